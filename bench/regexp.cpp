// The kit's regular expressions over long runs of "a" that fail late, without a match or
// with one only at the end. A plain unanchored search restarts at every position and
// takes time in the square of the text; the kit's stays linear.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/regexp.h"

namespace {

void Search(benchmark::State& state, const char* pattern) {
    const RWCRegexp re(pattern);
    const RWCString text(std::string(static_cast<size_t>(state.range(0)), 'a'));
    for (auto _ : state) benchmark::DoNotOptimize(re.index(text));
    state.SetComplexityN(state.range(0));
}

// A match only after a long run that fails late: "a...acab" searched for "a+b".
void LateMatch(benchmark::State& state) {
    const RWCRegexp re("a+b");
    const RWCString text(std::string(static_cast<size_t>(state.range(0)), 'a') + "cab");
    size_t len = 0;
    for (auto _ : state) benchmark::DoNotOptimize(re.index(text, &len));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK_CAPTURE(Search, starsThenSet, "a*a*a*a*a*a*a*a*[bc]")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 17)
    ->Complexity();
BENCHMARK_CAPTURE(Search, plusThenLetter, "a+b")
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 14)
    ->Complexity();
BENCHMARK(LateMatch)->RangeMultiplier(4)->Range(1 << 10, 1 << 17)->Complexity();

namespace {

// A 100 KB text of log-like lines without the searched pair of date-times.
RWCString logText() {
    std::string text;
    while (text.size() < 100000) text += "2005/11/30 09:00:00 cell 17 calls 42 drops 0\n";
    return RWCString(text);
}

// The date-time pair of measurement files: the extended dialect with intervals and an
// escaped bar, against the basic dialect spelling the repeats out.
void DateTimePairExtended(benchmark::State& state) {
    const RWTRegex<char> re("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8}\\|");
    const RWCString text = logText();
    for (auto _ : state) benchmark::DoNotOptimize(re.index(text));
}

void DateTimePairBasic(benchmark::State& state) {
    const RWCRegexp re("[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9:][0-9:][0-9:][0-9:][0-9:][0-9:][0-9:][0-9:]|");
    const RWCString text = logText();
    for (auto _ : state) benchmark::DoNotOptimize(re.index(text));
}

}  // namespace

BENCHMARK(DateTimePairExtended);
BENCHMARK(DateTimePairBasic);

// The kit's regular expressions over long texts without a match: a run of "a" searched
// for patterns of several quantifiers. A failing unanchored search would restart at every
// position; the one-pass existence test keeps both linear in the text.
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

}  // namespace

BENCHMARK_CAPTURE(Search, starsThenSet, "a*a*a*a*a*a*a*a*[bc]")
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 17)
    ->Complexity();
BENCHMARK_CAPTURE(Search, plusThenLetter, "a+b")
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 14)
    ->Complexity();

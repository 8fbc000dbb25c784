// Report field filters as the report engine runs them: one test per row and report
// ordinal, here a million calls each for INT and STRING relational tests, a DATE test and
// an IN list of ten items with one range.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "perftable/columns.h"
#include "reportsupport/criteria.h"

namespace {

// Date literals read through getdate templates, as at a site configured for ISO dates.
void isoDates() {
    static bool done = [] {
        char path[] = "/tmp/criteria-datemsk-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return false;
        const std::string templates = "%Y-%m-%d %H:%M:%S\n%Y-%m-%d\n";
        const bool ok = write(fd, templates.data(), templates.size()) == static_cast<ssize_t>(templates.size());
        close(fd);
        setenv("DATEMSK", path, 1);
        return ok;
    }();
    (void)done;
}

void run(benchmark::State& state, const char* text, AttributeType type, std::vector<std::string> values) {
    isoDates();
    CriteriaSet set(1);
    CriteriaTokenParser(&set).parse(text, 0);
    PerformColumnDef column("C", 0, 0, 0, 0, 0, "", type, nullptr);
    std::vector<RWEString> texts(values.begin(), values.end());
    constexpr int calls = 1000000;
    long passed = 0;
    for (auto _ : state)
        for (int i = 0; i < calls; ++i) passed += set.test(column, texts[static_cast<size_t>(i) % texts.size()], 0);
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(state.iterations() * calls);
    state.counters["ns_per_test"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * calls, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}

void IntRelational(benchmark::State& state) { run(state, "> 100", INT, {"5", "150", "100", "99999"}); }
void StringRelational(benchmark::State& state) {
    run(state, "= 'cell-0042'", STRING, {"cell-0042", "cell-0043", "bts-7", ""});
}
void DateRelational(benchmark::State& state) {
    run(state, ">= 2004-06-01", DATE, {"2004-05-31 00:00:00", "2004-06-01 00:00:00", "2004-06-02 00:00:00"});
}
void InGroupOfTen(benchmark::State& state) {
    run(state, "in (1, 3, 5, 7, 9, 11, 13, 15, 17, 20...30)", INT, {"2", "9", "25", "31"});
}

BENCHMARK(IntRelational)->Unit(benchmark::kMillisecond);
BENCHMARK(StringRelational)->Unit(benchmark::kMillisecond);
BENCHMARK(DateRelational)->Unit(benchmark::kMillisecond);
BENCHMARK(InGroupOfTen)->Unit(benchmark::kMillisecond);

}  // namespace

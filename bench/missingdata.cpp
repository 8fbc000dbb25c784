// The missing-data section of a large report: 10,000 instances with 31 days of missing
// data each (310,000 days of 3 hours). Building the section (every day collected, sorted
// and the first rows kept at the largest limit) and writing its rows, against sorting the
// same 310,000 row texts with std::sort; and, apart, filling the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/time.h"
#include "reportcore/missingdata.h"
#include "tracelog/trace.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kDays = 31;

// Instance i in a scattered order, so that neither the table nor the names come sorted.
int scattered(int i) { return static_cast<int>((static_cast<long long>(i) * 7919) % kInstances); }

// The missing times of every instance, latest day first and hours out of order (made once:
// local times are costly to make and are not what is measured).
const std::vector<RWTime>& missingTimes() {
    static const std::vector<RWTime> times = [] {
        std::vector<RWTime> out;
        const RWDate first(1, 3, 2024);
        for (int d = kDays - 1; d >= 0; --d)
            for (unsigned h : {14u, 3u, 9u}) out.emplace_back(first + d, h);
        return out;
    }();
    return times;
}

void fill(MissingDataTable& table) {
    const std::vector<RWTime>& times = missingTimes();
    char id[16], name[32];
    for (int n = 0; n < kInstances; ++n) {
        const int i = scattered(n);
        std::snprintf(id, sizeof id, "%d", i);
        std::snprintf(name, sizeof name, "Cell %05d", (i * 37) % kInstances);
        const RWEString idText(id), nameText(name);
        for (const RWTime& t : times) table.add(idText, nameText, t);
    }
}

struct Fixture {
    MissingDataTable table;
    std::vector<std::string> texts;
    Fixture() {
        CvEnvironment("CvMissingDataMax").putEnv("10000");
        fill(table);
        std::vector<MissingRow> rows;
        table.collectRows(rows);
        texts.reserve(rows.size());
        for (const MissingRow& r : rows) texts.push_back(r.description("|").str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_MissingDataSection(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        ReportDetailMissing section(f.table, "Cell", TimeAggHour, 0);
        size_t bytes = 0;
        for (int i = 0; i < section.rows(); ++i) bytes += section.row(i).length();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kInstances * kDays);
}
BENCHMARK(BM_MissingDataSection)->Unit(benchmark::kMillisecond);

void BM_SortRowTexts(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> texts = f.texts;
        state.ResumeTiming();
        std::sort(texts.begin(), texts.end());
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetItemsProcessed(state.iterations() * kInstances * kDays);
}
BENCHMARK(BM_SortRowTexts)->Unit(benchmark::kMillisecond);

void BM_FillMissingDataTable(benchmark::State& state) {
    for (auto _ : state) {
        MissingDataTable table;
        fill(table);
        benchmark::DoNotOptimize(table.dayCount());
    }
    state.SetItemsProcessed(state.iterations() * kInstances * kDays * 3);
}
BENCHMARK(BM_FillMissingDataTable)->Unit(benchmark::kMillisecond);

}  // namespace

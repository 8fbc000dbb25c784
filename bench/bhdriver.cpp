// The busy-hour row walk: BHEvaluationDriver::goFigure over 100,000 rows (10,000 instances x
// 10 hours) with one and with two determiners feeding instance managers, against evaluating
// the same four expressions over the package in a plain loop; the walk without a determiner
// (its own cost beyond the plain loop); and the walk's share of the plain loop's rows per
// second, the two timed back to back in each iteration (`...AgainstPlainLoop`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "kitext/getdate.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportdefs/timetruncator.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

// Heap allocations through operator new (every form), counted to report them per row.
std::atomic<long> allocations{0};

void* counted(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* countedAligned(std::size_t n, std::align_val_t a) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Kept out of line so that the compiler does not pair the malloc and free inside them with
// the new and delete of the callers.
__attribute__((noinline)) void* operator new(std::size_t n) { return counted(n); }
__attribute__((noinline)) void* operator new[](std::size_t n) { return counted(n); }
__attribute__((noinline)) void* operator new(std::size_t n, std::align_val_t a) { return countedAligned(n, a); }
__attribute__((noinline)) void* operator new[](std::size_t n, std::align_val_t a) { return countedAligned(n, a); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

constexpr int kInstances = 10000;
constexpr int kHours = 10;

bhgw::Gateway& gateway() {
    // As the programs do first thing in main: the local offset fixed for the run.
    static RWEZone zone;
    static bhgw::Gateway* net = [] {
        std::vector<bhgw::Row> rows;
        rows.reserve(kInstances * kHours);
        for (int h = 0; h < kHours; ++h) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2024-03-01 %02d:00:00", h);
            for (int i = 0; i < kInstances; ++i)
                rows.push_back({std::to_string(100 + i), stamp, "1", std::to_string((i * 7 + h * 13) % 97)});
        }
        return new bhgw::Gateway(rows);
    }();
    return *net;
}

BusyHourDeterminerDef definition() { return BusyHourDeterminerDef("BH", "6", "6", "f", "value", 0, 3, 0); }

// One walk of the package with `determiners` determiners feeding instance managers; answers
// the allocations made inside goFigure. The managers go with the walk unless `teardown` is
// given, which takes them (to be destroyed outside a timing).
struct Walk {
    std::vector<std::unique_ptr<BHInstanceManager>> managers;
    std::vector<std::unique_ptr<BHInstanceBuilder>> builders;
    std::vector<std::unique_ptr<BusyHourDeterminer>> list;
};

long walkOnce(int determiners, Walk* teardown = nullptr) {
    bhgw::Gateway& net = gateway();
    FilterableCollection* package = &net.p("cellhour");
    TruncateToPeriod day{CvTimeAggregation(TimeAggDay)};
    Walk walk;
    BHEvaluationDriver driver(&net.gateway, "valid", nullptr);
    for (int d = 0; d < determiners; ++d) {
        walk.managers.push_back(std::make_unique<BHInstanceManager>(PRContextManagerHandle(), definition(),
                                                                    CvTimeAggregation(TimeAggDay), ""));
        walk.builders.push_back(std::make_unique<BHInstanceBuilder>(walk.managers.back().get()));
        walk.list.push_back(std::make_unique<BusyHourDeterminer>(definition(), &day, walk.builders.back().get()));
        driver.addDeterminer(walk.list.back().get());
    }
    const long before = allocations.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(driver.goFigure(package, "value"));
    const long made = allocations.load(std::memory_order_relaxed) - before;
    if (teardown != nullptr) *teardown = std::move(walk);
    return made;
}

// The four evaluations per row alone.
void plainLoopOnce() {
    bhgw::Gateway& net = gateway();
    FilterableCollection* package = &net.p("cellhour");
    CvExpression id("instance_id", nullptr, package), stamp("TimeAndElement.tstamp", nullptr, package),
        valid("valid", nullptr, package), value("value", nullptr, package);
    double sum = 0;
    for (int i = 0; i < package->nFilterables(); ++i) {
        Filterable row = package->filterable(i);
        sum += id.evaluate(&row, nullptr).getInt();
        benchmark::DoNotOptimize(stamp.evaluate(&row, nullptr));
        sum += valid.evaluate(&row, nullptr).getInt();
        sum += value.evaluate(&row, nullptr).getDouble();
    }
    benchmark::DoNotOptimize(sum);
}

long rows() { return gateway().p("cellhour").nFilterables(); }

// With teardownTimed false the managers are destroyed outside the timing: the figure is the
// walk's alone (the managers' records freed at the end of a report are not part of it).
void walk(benchmark::State& state, int determiners, bool teardownTimed = true) {
    long walkAllocations = 0;
    for (auto _ : state) {
        Walk kept;
        walkAllocations += walkOnce(determiners, teardownTimed ? nullptr : &kept);
        if (!teardownTimed) {
            state.PauseTiming();
            kept = Walk();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * rows());
    // Inside goFigure alone: the key expressions, the records with their intervals and
    // samples (in chunks), the walk's own tables.
    state.counters["allocs/row"] = static_cast<double>(walkAllocations) / static_cast<double>(state.iterations() * rows());
    state.counters["allocs/walk"] = static_cast<double>(walkAllocations) / static_cast<double>(state.iterations());
}

// The walk's own cost: the four evaluations and the row time, no record.
void BM_GoFigureNoDeterminer(benchmark::State& state) { walk(state, 0); }
void BM_GoFigureOneDeterminer(benchmark::State& state) { walk(state, 1); }
void BM_GoFigureTwoDeterminers(benchmark::State& state) { walk(state, 2); }
void BM_GoFigureOneDeterminerWalkOnly(benchmark::State& state) { walk(state, 1, false); }
void BM_GoFigureTwoDeterminersWalkOnly(benchmark::State& state) { walk(state, 2, false); }

void BM_PlainLoop(benchmark::State& state) {
    for (auto _ : state) plainLoopOnce();
    state.SetItemsProcessed(state.iterations() * rows());
}

// The goal's figure itself: the walk's rows per second as a share of the plain loop's, each
// iteration timing one plain loop and one walk (managers destroyed, as in a report) back to
// back, so that both meet the same state of a shared machine; the counters are the median,
// lowest and highest share over the iterations.
void againstPlainLoop(benchmark::State& state, int determiners) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> shares;
    for (auto _ : state) {
        const auto start = Clock::now();
        plainLoopOnce();
        const auto plainDone = Clock::now();
        walkOnce(determiners);
        const auto walkDone = Clock::now();
        shares.push_back(std::chrono::duration<double>(plainDone - start).count() /
                         std::chrono::duration<double>(walkDone - plainDone).count());
    }
    std::sort(shares.begin(), shares.end());
    if (shares.empty()) return;
    state.counters["share_median"] = shares[shares.size() / 2];
    state.counters["share_low"] = shares.front();
    state.counters["share_high"] = shares.back();
}
void BM_OneDeterminerAgainstPlainLoop(benchmark::State& state) { againstPlainLoop(state, 1); }
void BM_TwoDeterminersAgainstPlainLoop(benchmark::State& state) { againstPlainLoop(state, 2); }

BENCHMARK(BM_GoFigureNoDeterminer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoFigureOneDeterminer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoFigureTwoDeterminers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoFigureOneDeterminerWalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoFigureTwoDeterminersWalkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDeterminerAgainstPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TwoDeterminersAgainstPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The load/report conflict checks of cvpm, which walk every pair of the owner's entries
// with all entries of the other kind: a loader's check against a few thousand report
// dependencies, and a report program's check against the loads.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kit/time.h"
#include "procmgr/dataconflict.h"
#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"

namespace {

class QuietPM : public CvProcessManager {
  public:
    void stopTask(int) override {}
};

// Report entries spread over 100 report programs, 50 keys and a day of hours; the
// loader's entries on the same keys, each an hour long.
struct Fixture {
    explicit Fixture(int reports, int loads) {
        for (int i = 0; i < 100; ++i)
            owners.push_back(std::make_unique<CvManagedProcess>("rpt|" + RWEString(i), pm));
        loader = std::make_unique<CvManagedProcess>("loader|1", pm);
        const RWTime day = RWTime::fromPosix(1710460800);
        for (int i = 0; i < reports; ++i) {
            RWTime start = day;
            start += 3600L * (i % 24);
            RWTime end = start;
            end += 1800;
            table.addReportDataDepend(owners[static_cast<size_t>(i % 100)].get(), i, i % 3 - 1,
                                      "key" + RWEString(i % 50), start, end);
        }
        for (int i = 0; i < loads; ++i) {
            RWTime start = day;
            start += 3600L * (i % 24);
            RWTime end = start;
            end += 3599;
            table.addLoadDataDepend(loader.get(), 1, "key" + RWEString(i % 50), start, end);
        }
    }
    QuietPM pm;
    CvDataConflict& table = pm.dataConflict();
    std::vector<std::unique_ptr<CvManagedProcess>> owners;
    std::unique_ptr<CvManagedProcess> loader;
};

void LoadCheck(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(f.table.loadDataDepend(f.loader.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(LoadCheck)->Args({1000, 10})->Args({5000, 10})->Args({5000, 100})->Unit(benchmark::kMicrosecond);

void ReportCheck(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(f.table.reportDataDepend(f.owners[0].get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReportCheck)->Args({5000, 100})->Unit(benchmark::kMicrosecond);

}  // namespace

// The load/report conflict checks of cvpm (through the index by key): a loader's check
// against a few thousand report dependencies, and a report program's check against the
// loads; and a network's tables of 300,000 rows each: a report's and a loader's on the same
// keys (one overlapping load row for each report row), their two checks, and taking a
// loader's table as its message arrived (its element) into the table that holds the other
// loader's 300,000 rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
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

// A network's rows: report row i and load row i share the key "cell" + i and overlap by
// half an hour; the report is one task on source 3, the load the same source.
struct Network {
    explicit Network(int rows) {
        report = std::make_unique<CvManagedProcess>("trg|1|61", pm);
        loader = std::make_unique<CvManagedProcess>("loader|2", pm);
        const RWTime day = RWTime::fromPosix(1710460800);
        RWTime start = day;
        RWTime end = day;
        end += 3600;
        RWTime loadStart = day;
        loadStart += 1800;
        RWTime loadEnd = loadStart;
        loadEnd += 3599;
        for (int i = 0; i < rows; ++i) {
            table.addReportDataDepend(report.get(), 61, 3, "cell" + RWEString(i), start, end);
            table.addLoadDataDepend(loader.get(), 3, "cell" + RWEString(i), loadStart, loadEnd);
        }
    }
    QuietPM pm;
    CvDataConflict& table = pm.dataConflict();
    std::unique_ptr<CvManagedProcess> report;
    std::unique_ptr<CvManagedProcess> loader;
};

void NetworkLoadCheck(benchmark::State& state) {
    Network n(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(n.table.loadDataDepend(n.loader.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NetworkLoadCheck)->Arg(20000)->Arg(50000)->Arg(300000)->Unit(benchmark::kMillisecond);

void NetworkReportCheck(benchmark::State& state) {
    Network n(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(n.table.reportDataDepend(n.report.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NetworkReportCheck)->Arg(20000)->Arg(50000)->Arg(300000)->Unit(benchmark::kMillisecond);

// A loader's table of `rows` records as cvpm's connection reads it: one element.
std::unique_ptr<CvXMLElement> loadTable(int rows, int first) {
    std::string text = "<RESPONSE Completed=\"\"><DATASET Separator=\"|\"><SCHEMA/><DATA>\n";
    for (int i = first; i < first + rows; ++i)
        text += " <OBJECT Class=\"pm_data_depend\" Id=\"" + std::to_string(i) + "\"><![CDATA[cell" +
                std::to_string(i) + "|03/15/24 10|03/15/24 11|3]]></OBJECT>\n";
    text += "</DATA></DATASET></RESPONSE>";
    return std::unique_ptr<CvXMLElement>(CvXMLio::elementFromString(RWEString(text), nullptr));
}

// Taking a loader's table of 300,000 rows while another loader's 300,000 are held, as the
// loader manager does with each table message (from the element the connection read); the
// rows are forgotten after each round.
void TakeLoaderTable(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    QuietPM pm;
    CvDataConflict& table = pm.dataConflict();
    // Two owners; the one that sorts first takes the table, the other holds its rows.
    auto a = std::make_unique<CvManagedProcess>("loader|3", pm);
    auto b = std::make_unique<CvManagedProcess>("loader|4", pm);
    CvManagedProcess* taker = std::less<CvManagedProcess*>()(a.get(), b.get()) ? a.get() : b.get();
    CvManagedProcess* holder = taker == a.get() ? b.get() : a.get();
    const std::unique_ptr<CvXMLElement> held = loadTable(rows, rows);
    CvXMLDataDepend(table, holder, 0).enter(*held);
    const std::unique_ptr<CvXMLElement> message = loadTable(rows, 0);
    for (auto _ : state) {
        CvXMLDataDepend(table, taker, 0).enter(*message);
        state.PauseTiming();
        table.clearDependData(taker);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(TakeLoaderTable)->Arg(300000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

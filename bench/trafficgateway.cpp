// Loading a report's traffic gateway through TrafficGatewayManager: three traffic packages of
// cells over 10,000 instances and 24 hourly periods, each package on its own connection of the
// "CvGateway" pool, in package rows loaded per second. The pool size is read once when the
// library loads: run once with CV_THREADPOOL_SIZE=1 and once with 4.
//
// Needs the local cluster (see scratchdb.h); skipped with the reason without one. One run
// of 3 loads of 720,000 rows each: pool 1: 10.9 s a load, 66,000 rows/s; pool 4: 5.4 s, 132,000 rows/s.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testsupport/gatewaydeffixture.h"
#include "gwmodel/package.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "scratchdb.h"
#include "trafficstore/scenarioloader.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

constexpr int kInstances = 10000;
const char* const kTables[] = {"cvn_cell_t1", "cvn_cell_t2", "cvn_cell_t3"};

// A transient report of one day: its scope is written on the report's connection.
class DayContent : public BHReportContent {
  public:
    DayContent(LogUser& log, DateTimeScope& scope)
        : BHReportContent(log, "R1", "3", "7", "0", TimeAggNone, TimeAggNone, 1, 3600, 0, 0, 0, "0"),
          _scope(scope) {}
    int transientReportDef() const override { return 1; }
    void storeTransientReportDef(SQLRunner& runner) override { _scope.store(runner, 0); }

  private:
    DateTimeScope& _scope;
};

std::string setupSql() {
    const std::string n = std::to_string(kInstances);
    std::string sql =
        "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (7, 'hour', 3600);"
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey, fullkey)"
        " SELECT g, 3, 7, 1, 'c' || g, '1.1.' || g FROM generate_series(1, ";
    sql += n;
    sql += ") g;";
    for (const char* table : kTables) {
        sql += "CREATE TABLE ";
        sql += table;
        sql += " (instance_id int, tstamp timestamp(0), summary_id int, drops int); INSERT INTO ";
        sql += table;
        sql += " SELECT i, timestamp '2024-03-01 00:00' + h * interval '1 hour', 0, h FROM generate_series(1, ";
        sql += n;
        sql += ") i, generate_series(0, 23) h;";
    }
    return sql;
}

// A scratch working directory for the run: the "All" summary class reads All/All.txt there.
class ScratchDir {
  public:
    ScratchDir() : _back(std::filesystem::current_path()) {
        char pattern[] = "/tmp/telvora_bench_gateway_XXXXXX";
        if (!mkdtemp(pattern)) return;
        _path = pattern;
        std::filesystem::current_path(_path);
        ::mkdir("All", 0755);
        std::ofstream("All/All.txt") << "1\n2\n3\n";
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::current_path(_back, ignored);
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

  private:
    std::filesystem::path _back;
    std::string _path;
};

void BM_LoadThreePackages10kInstances24Hours(benchmark::State& state) {
    const ScratchDir dir;
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "telvora_bench_gateway_", setupSql());
    if (!db) return;
    const char* password = std::getenv("DBPASSWD");
    PasswordCollector::_cachedPassword_ = password && *password ? RWEString(password) : RWEString("bench");
    PasswordCollector::init_ = true;
    try {
        {
            RWDBConnection conn = db->connection();
            ScenarioLoader loader(12, conn, kInstances);  // flush replaces the task's rows: one batch
            for (int i = 1; i <= kInstances; ++i) loader.addInstance(7, i);
            loader.flush();
        }
        const DbConnectionDef login = benchdb::definition(db->name());
        NullLogUser log;
        long rows = 0;
        for (auto _ : state) {
            AbsoluteDateTimeScope scope("12", 24);
            scope.addToHoursInDay(RWDate(1, 3, 2024), 0, 82800);
            DayContent content(log, scope);
            AggregationController control(new RawAggregationControl(2, TimeAggNone));
            gwdef::TestReportData data;
            ReportGatewayDef def(&content, login, control, "cvc_hourly", &scope, "7", "Traffic", nullptr, &data);
            ReportPackageDef* cell = def.packageDef("cell", "7", 1);
            for (const char* table : kTables) {
                ReportPackageDef* t = cell->createPackageDef(table, true, table, 7, "0", false, false,
                                                             CvRepository::DATABASE, 1);
                t->addAttribute(INT, "drops", table, "drops", "-", "", "0", 0);
            }
            def.summaryPackageDef(1, "7");  // the cell class relates to both summaries
            def.summaryPackageDef(2, "7");
            def.matrixPackageDef();
            RWOrdered sources;
            TrafficGatewayManager manager(log, PRContextManagerHandle(), &content, def, 12, login, nullptr, 7, 0,
                                          sources, nullptr, 0);
            manager.load(nullptr);
            for (const char* table : kTables) {
                CvPackage* p = manager.gateway().findPackage(table);
                rows += p ? p->nFilterables() : 0;
            }
        }
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
        state.counters["pool"] = TrafficGatewayManager::threadPoolSize();
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

}  // namespace

BENCHMARK(BM_LoadThreePackages10kInstances24Hours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A report run end to end: a report of 1,000 cells over 7 days of hourly rows (168,000)
// from its definition DATASET text through configureReportDef and determineReport to its
// XML result, against the SQL that gives the same answer over the same rows, through the
// same kind of connection (a pooled one of the run's database), in the same program run,
// alternated turn by turn:
// - the daily busy-hour report (the busiest hour of each cell and day by calls) against
//   SELECT DISTINCT ON (instance_id, tstamp::date) ... ORDER BY instance_id, tstamp::date,
//   calls DESC (7,000 rows);
// - the hourly report against its GROUP BY (168,000 rows).
// The goal: a run takes at most 3 times its SQL. The counter "xSQL" is the run's mean time
// over the SQL's mean time; "sqlMs" the SQL's mean time. BM_TrafficGatewayLoad times the
// traffic gateway's load alone (an hourly report's gateway, built beforehand); the busy-hour
// run's "xLoad" is its time over that load's mean time.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)") and python3 for the
// instance-name data server of the engine's tests; the benchmark makes and drops a
// database of its own and works in a folder of its own under /tmp (the gateway's "All"
// class reads All/All.txt there). Without a server it is skipped with the reason.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dicttrans/ddmanager.h"
#include "domtree/xmlelement.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/reportengine.h"
#include "rundefinitionrows.h"
#include "scratchdb.h"
#include "sysutil/loguser.h"
#include "sysutil/nulllog.h"
#include "sysutil/passwordcollector.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"
#include "tempfolder.h"

namespace {

constexpr int kFirstCell = 1001;
constexpr int kLastCell = 2000;
constexpr int kDays = 7;
constexpr long kRows = (kLastCell - kFirstCell + 1) * kDays * 24L;

class Options : public ReportOptions {
  public:
    RWEString reportId() const override { return "12"; }
    int store() const override { return 0; }
    int fixExpressions() const override { return 0; }
    int telvoraFormat() const override { return 0; }
    int resultSocketFD() const override { return -1; }
    int trackTimes() const override { return 0; }
    int waitForDataLoadTime() const override { return 0; }
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override { return 60; }
    RWEString bhDataService() const override { return RWEString(); }
    RWEString fxDataService() const override { return address; }
    RWEString processManagerService() const override { return RWEString(); }
    RWEString bhStoreProc() const override { return RWEString(); }
    RWEString nullFiller() const override { return RWEString(); }
    RWEString entityNameForDepend() const override { return "cell"; }
    RWEString spoolFile() const override { return "-"; }
    int timeAlignment() const override { return 0; }
    void checkStatus() override {}
    RWEString address;
};

class Engine : public ReportEngine {
  public:
    using ReportEngine::ReportEngine;
    using ReportEngine::_trafficGatewayManager;

  protected:
    void sleepSeconds(int) override {}
};

// The instance-name data server of the engine's tests for `connections` fetches; its
// address, empty when it did not start. Ends after its last connection; waits up to 600 s
// for each (a walk over the whole table takes a while).
class NamesPeer {
  public:
    explicit NamesPeer(int connections) {
        const std::string command = std::string("python3 ") + TELVORA_SOURCE_DIR +
                                    "/reporting/reportcore/tests/instancenames_peer.py error 0 " +
                                    std::to_string(connections) + " 600";
        _pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        if (_pipe && std::fgets(line, sizeof line, _pipe) && std::string(line).rfind("PORT ", 0) == 0)
            address = std::to_string(rwLeadingInt(line + 5)) + "@127.0.0.1";
    }
    ~NamesPeer() {
        if (_pipe) ::pclose(_pipe);
    }
    NamesPeer(const NamesPeer&) = delete;
    NamesPeer& operator=(const NamesPeer&) = delete;
    std::string address;

  private:
    FILE* _pipe = nullptr;
};

benchdb::ScratchDatabase* database(benchmark::State& state) {
    static bool filled = false;
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "telvora_bench_run_", "");
    if (!db || filled) return db;
    std::vector<std::string> rows = rundef::dictionaryRows();
    for (const std::string& sql : rundef::trafficRows(kFirstCell, kLastCell, kDays)) rows.push_back(sql);
    for (const std::string& sql : rundef::taskScopeRows(kDays)) rows.push_back(sql);
    const std::string cells = "generate_series(" + std::to_string(kFirstCell) + ", " + std::to_string(kLastCell) + ")";
    for (const std::string& sql : {
             std::string("DELETE FROM cv_frequency WHERE frequency_id = 7"),
             std::string("INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (7, 'hour', 3600)"),
             "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) SELECT i, 7, 'c' || i, 'C' || i"
             " FROM " + cells + " i",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
             " fullkey) SELECT i, 3, 7, 1, 'c' || i, '1.1.' || i FROM " + cells + " i",
             std::string("ANALYZE cvn_cell"),
         })
        rows.push_back(sql);
    RWDBConnection c = db->connection();
    for (const std::string& sql : rows) {
        RWDBResult r = c.executeSql(sql.c_str());
        if (!r.isValid()) {
            state.SkipWithError((sql + ": " + r.status().message().data()).c_str());
            return nullptr;
        }
    }
    // The gateway's "All" class reads All/All.txt of the working folder.
    static const benchdb::TempFolder folder("/tmp/telvora_bench_run_XXXXXX", true);
    if (!folder.ok() || ::mkdir("All", 0755) != 0) {
        state.SkipWithError("no working folder for the All class's file");
        return nullptr;
    }
    std::ofstream("All/All.txt") << "1\n";
    CvEnvironment("DBSID").putEnv(db->name().data());
    PasswordCollector::_cachedPassword_ = "unused";
    PasswordCollector::init_ = true;
    try {
        DDManager::instance()->configure(nullptr);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
        return nullptr;
    }
    filled = true;
    return db;
}

// The task's scenario, written afresh: a finished run leaves none of its task's rows.
void writeScenario(benchdb::ScratchDatabase& db) {
    RWDBConnection c = db.connection();
    c.executeSql("DELETE FROM rg_scenario WHERE task_id = 12");
    c.executeSql(("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) SELECT 12,"
                  " i, 7, 1, 'c' || i FROM generate_series(" +
                  std::to_string(kFirstCell) + ", " + std::to_string(kLastCell) + ") i")
                     .c_str());
}

// A configured engine of the definition on the scratch database.
std::unique_ptr<Engine> configured(LogUser& log, Options& options, benchdb::ScratchDatabase& db, bool busy) {
    auto engine = std::make_unique<Engine>(log, options, 0, nullptr);
    engine->setDatabase(db.name().data(), benchdb::env("DBUSER", "").data(), "");
    engine->configureReportDef(rundef::datasetText(*rundef::definition(log, busy, kDays)).c_str());
    return engine;
}

double loadSeconds = 0;

void BM_TrafficGatewayLoad(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    NullLogUser log;
    Options options;
    double total = 0;
    long loads = 0;
    try {
        for (auto _ : state) {
            writeScenario(*db);
            auto engine = configured(log, options, *db, false);
            engine->buildTrafficGateway();
            RWOrdered fields;
            const auto start = std::chrono::steady_clock::now();
            engine->_trafficGatewayManager->load(nullptr, fields);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            ++loads;
            if (engine->_trafficGatewayManager->gateway().findPackage("cvn_cell")->nFilterables() != kRows)
                state.SkipWithError("the load missed rows");
            engine->cleanTaskData();
        }
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
        return;
    }
    loadSeconds = loads ? total / static_cast<double>(loads) : 0;
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_TrafficGatewayLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The rows of the SQL that answers as the report: all read, as a report reads its rows.
long runReference(benchmark::State& state, benchdb::ScratchDatabase& db, bool busy) {
    static const char* const busySql =
        "SELECT DISTINCT ON (instance_id, tstamp::date) instance_id, tstamp, calls, drops FROM cvn_cell"
        " WHERE tstamp >= timestamp '2024-03-01' AND tstamp < timestamp '2024-03-08'"
        " ORDER BY instance_id, tstamp::date, calls DESC";
    static const char* const hourlySql =
        "SELECT instance_id, tstamp, sum(calls), sum(drops) FROM cvn_cell"
        " WHERE tstamp >= timestamp '2024-03-01' AND tstamp < timestamp '2024-03-08'"
        " GROUP BY instance_id, tstamp ORDER BY instance_id, tstamp";
    const DbConnectionDef def(db.name().data(), benchdb::env("DBUSER", "").data(), "");
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(def, 0);
    RWDBResult r = connection->executeSql(busy ? busySql : hourlySql);
    if (!r.isValid()) {
        state.SkipWithError(r.status().message().data());
        return 0;
    }
    RWDBReader reader = r.table().reader();
    std::vector<std::tuple<int, RWCString, double, double>> rows;
    int instance = 0;
    RWCString stamp;
    double calls = 0, drops = 0;
    while (reader()) {
        reader >> instance >> stamp >> calls >> drops;
        rows.emplace_back(instance, stamp, calls, drops);
    }
    return static_cast<long>(rows.size());
}

// The run of the busy-hour (busy) or hourly report, alternated with its SQL turn by turn.
// With REPORTRUN_BENCH_LOG set the run's log and trace lines go to standard error (for
// finding where its time goes).
void runAgainstSQL(benchmark::State& state, bool busy) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    NullLogUser quiet;
    LogUserEnv loud("bench_reportrun");
    LogUser& log = std::getenv("REPORTRUN_BENCH_LOG") ? static_cast<LogUser&>(loud) : quiet;
    Options options;
    double total = 0, sqlTotal = 0;
    long runs = 0;
    const long expected = busy ? (kLastCell - kFirstCell + 1) * kDays : kRows;
    try {
        for (auto _ : state) {
            const auto sqlStart = std::chrono::steady_clock::now();
            if (runReference(state, *db, busy) != expected) state.SkipWithError("the SQL missed rows");
            sqlTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - sqlStart).count();
            writeScenario(*db);
            // Busy hours: two busy-hour walks (slices of 5 days) and the run's own name fetch.
            NamesPeer peer(busy ? 3 : 1);
            if (peer.address.empty()) {
                state.SkipWithError("the instance-name data server did not start");
                return;
            }
            options.address = peer.address.c_str();
            const auto start = std::chrono::steady_clock::now();
            auto engine = configured(log, options, *db, busy);
            const std::unique_ptr<CvXMLElement> result(engine->determineReport(nullptr));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            ++runs;
            if (!result) state.SkipWithError("the run gave no result");
            engine->cleanTaskData();
        }
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
        return;
    }
    if (!runs) return;
    state.counters["sqlMs"] = sqlTotal / static_cast<double>(runs) * 1000;
    if (sqlTotal > 0) state.counters["xSQL"] = total / sqlTotal;
    if (busy && loadSeconds > 0) state.counters["xLoad"] = total / static_cast<double>(runs) / loadSeconds;
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DailyBusyHourRunToXML(benchmark::State& state) { runAgainstSQL(state, true); }
BENCHMARK(BM_DailyBusyHourRunToXML)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HourlyRunToXML(benchmark::State& state) { runAgainstSQL(state, false); }
BENCHMARK(BM_HourlyRunToXML)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

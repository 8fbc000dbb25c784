// Preparing a report task's work tables: rg_util.prepareReportTables for a task of 10,000
// instances (from the dictionary's instance table) over 24 hourly periods, on a traffic
// database connection, in rows written per second (the task's rows and the session's copies).
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "scratchdb.h"
#include "trafficstore/trafficdbconnection.h"

namespace {

constexpr int kInstances = 10000;

void BM_PrepareTask10kInstances24Hours(benchmark::State& state) {
    const std::string n = std::to_string(kInstances);
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(
        state, "telvora_bench_prepare_",
        "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (1, 'hour', 3600);"
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
        " localkey) SELECT 1000000 + g, 1, 3, NULL, g::text, g::text FROM generate_series(0, 99) g;"
        "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
        " localkey) SELECT g, 1, 7, 1000000 + g % 100, (g % 100) || '.' || g, g::text"
        " FROM generate_series(1, " +
            n + ") g;");
    if (!db) return;
    try {
        TrafficDBConnection conn(benchdb::definition(db->name()), nullptr);
        RWOrdered entity, frequency;
        entity.insert(new RWCollectableInt(7));
        frequency.insert(new RWCollectableInt(1));
        conn.populateLoaderSourceIds(entity);
        conn.bulkPopulateInt("rg_frequency_tmp", "frequency_id", frequency);
        entity.clearAndDestroy();
        frequency.clearAndDestroy();
        SQLConnection runner(conn.connection(), nullptr);
        runner.executeSQL("INSERT INTO rg_dtscopedef_tmp (scopetype, timeunit, howmanyunits) VALUES ('C', 'H', 0)");
        runner.executeSQL("INSERT INTO rg_calendardef_tmp VALUES (to_date('2024-03-01', 'YYYY-MM-DD'), 0, 82800)");
        long rows = 0;
        for (auto _ : state) {
            conn.prepareTables("rg_util.prepareReportTables", 7, false);
            // The task's rows and the session's copies of them.
            rows += 2L * conn.readNumrowsIn("cvda_scenario_instance_tmp") + 3L * conn.readNumDTScopePeriods() +
                    2L * conn.readNumReportPeriods() + 2L * conn.readNumTstampRanges();
        }
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

}  // namespace

BENCHMARK(BM_PrepareTask10kInstances24Hours)->Unit(benchmark::kMillisecond)->UseRealTime();

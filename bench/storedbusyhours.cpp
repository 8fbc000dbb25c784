// Reading stored busy hours: BHGenerator::fetchStoredBusyHours of 310,000 rg_stored_dbh rows
// (10,000 instances over 31 days) through the engine's in-process query connection into the
// busy-hour and N-high managers, against the same request (entity list, scenario, the
// select) answered in process without reading the rows, in rows per second.
// The goal: the read reaches at least 0.7 of the answer's rate.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/bhgenerator.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportdefs/absolutedatetimescope.h"
#include "scratchdb.h"
#include "sysutil/nulllog.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

constexpr long kInstances = 10000;
constexpr long kDays = 31;
constexpr long kRows = kInstances * kDays;

benchdb::ScratchDatabase* database(benchmark::State& state) {
    static bool filled = false;
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(
        state, "telvora_bench_sbh_",
        "INSERT INTO rg_stored_dbh SELECT 17, 100000 + g / 31, timestamp '2024-03-01 10:00' + (g % 31) * interval"
        " '1 day' + (g % 7) * interval '1 hour', g * 0.5 FROM generate_series(0, " +
            std::to_string(kRows - 1) + ") g");
    if (db && !filled) {
        RWDBConnection c = db->connection();
        for (const std::string& sql : {
                 std::string("INSERT INTO cvd_field_def (field_id, entity_id) VALUES (5, 3)"),
                 std::string("INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (5, 0, 'f5')"),
                 std::string("INSERT INTO pm_busyhour (id, name, field_id) VALUES (17, 'bh17', 5)"),
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, localkey,"
                 " fullkey) SELECT 100000 + g, 3, 3, 1, g::text, '1.' || g FROM generate_series(0, " +
                     std::to_string(kInstances - 1) + ") g",
             }) {
            RWDBResult r = c.executeSql(sql.c_str());
            if (!r.isValid()) {
                state.SkipWithError(r.status().message().data());
                return nullptr;
            }
        }
        filled = true;
    }
    return db;
}

void month(AbsoluteDateTimeScope& scope) {
    for (int day = 1; day <= 31; ++day) scope.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
}

void BM_FetchStoredBusyHours(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    try {
        ReportEngineDatabaseDetails details;
        details.setDatabase(db->name().data(), benchdb::env("DBUSER", "").data(), "");
        AbsoluteDateTimeScope scope("sbh", 24);
        month(scope);
        NullLogUser log;
        const BusyHourDeterminerDef def("17", "3", "3", "5", "f5", 0, 1, 0);
        long rows = 0;
        for (auto _ : state) {
            auto data = std::make_unique<BHDataManager>(BHDataManager::BDAV5);
            BHGenerator generator(log, DbConnectionDef(), PRContextManagerHandle(), nullptr, nullptr, data.get(),
                                  &scope, "12", "3", 0u, 3600, 7, "");
            generator.fetchStoredBusyHours(def, CvTimeAggregation(TimeAggDay), *details.xmlQueryInterface(),
                                           BHDataManager::DABH, "");
            if (data->bhInstanceManager()->instances() != kInstances) {
                state.SkipWithError("the read gave another number of instances");
                return;
            }
            rows += kRows;
            // The managers outlive the read in a report run: their destruction is not timed.
            state.PauseTiming();
            data.reset();
            state.ResumeTiming();
        }
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

const char* const kRequest =
    "<QUERY Type=\"DB\"><SET_VALUE Name=\"DB.DataSeparator\" Value=\"|\"/><TRANSACTION Action=\"begin\"/>"
    "<PROCEDURE Name=\"rg_common.initialize\"/><OSQL Query=\"DELETE FROM cvda_entitylist_tmp\"/>"
    "<OSQL Query=\"INSERT INTO cvda_entitylist_tmp SELECT field.entity_id FROM pm_busyhour, cvd_dict_field field"
    " WHERE pm_busyhour.id = :id AND field.field_id = pm_busyhour.field_id \"><BIND Type=\"INT\" Value=\"17\"/></OSQL>"
    "<PROCEDURE Name=\"rgu_scenario.ParseScenario\"><ARG Type=\"INT\" Value=\"\"/>"
    "<ARG Type=\"DATETIME\" Value=\"2024-03-01 00:00:00\"/><ARG Type=\"DATETIME\" Value=\"2024-03-31 23:59:59\"/>"
    "<ARG Type=\"STRING\" Value=\"N\"/></PROCEDURE>"
    "<OSQL Query=\"SELECT COALESCE(map.synthetic_id, dbh.instance_id) AS instance_id, to_char(dbh.tstamp,"
    " &apos;YYYY-MM-DD HH24:MI:SS&apos;), dbh.value FROM rg_stored_dbh dbh LEFT JOIN rg_scenario_remap_tmp map"
    " ON dbh.instance_id = map.instance_id AND dbh.tstamp BETWEEN map.starttime AND map.endtime JOIN"
    " cvda_scenario_instance_tmp scenario ON scenario.instance_id = COALESCE(map.synthetic_id, dbh.instance_id)"
    " WHERE dbh.summary_id = :id AND dbh.tstamp BETWEEN :first AND :second \"><BIND Type=\"INT\" Value=\"17\"/>"
    "<BIND Type=\"DATETIME\" Value=\"2024-03-01 00:00:00\"/><BIND Type=\"DATETIME\" Value=\"2024-03-31 23:59:59\"/>"
    "</OSQL><TRANSACTION Action=\"commit\"/></QUERY>";

void BM_SameRequestAnsweredInProcess(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    try {
        ReportEngineDatabaseDetails details;
        details.setDatabase(db->name().data(), benchdb::env("DBUSER", "").data(), "");
        const std::unique_ptr<CvXMLElement> request(CvXMLio::elementFromString(kRequest));
        long rows = 0;
        for (auto _ : state) {
            const std::unique_ptr<CvXMLElement> answer(details.xmlQueryInterface()->executeQuery(*request));
            benchmark::DoNotOptimize(answer.get());
            rows += kRows;
        }
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

}  // namespace

BENCHMARK(BM_FetchStoredBusyHours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameRequestAnsweredInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

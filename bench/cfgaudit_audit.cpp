// The group 1/2 neighbour audit over a generated network of 1,000 cells with 30 neighbours
// each (30,000 list entries, all non-reciprocal), under one ECP and under 400 (the
// argument): the whole report (procedure, header counts, seven sheets) through
// HarnexGroup1_2NA; apart, after an untimed preBuild, the seven sheet headers' count
// queries alone and the seven sheets (with their headers) alone; its procedure alone, and
// beside them one indexed self-join counting the non-reciprocal entries, both read through
// libpq in the same run; and the plain findings (the procedure and the seven finding tables
// read whole). The goals: the procedure within 10 times the self-join, the whole report
// within 1.5 times the plain findings at 400 ECPs. The reselection list audit the same way
// over the same cells with 30 reselection entries each (all non-reciprocal), under one ECP:
// the whole report (HarnexReselectionList, eight sheets), its procedure and its self-join.
//
// Needs the local cluster (db/cluster start DIR && eval "$(db/cluster env DIR)"): the
// network goes into a database cloned from its template, dropped at the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cfgaudit/neighbouraudits.h"
#include "clonednetwork.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "qiface/transactionquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "sysutil/nulllog.h"
#include "testing/database.h"
#include "tracelog/trace.h"
#include "vendortestsupport/fixturenetwork.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/reportrun.h"
#include "vendortestsupport/sqlscenario.h"

namespace {

constexpr long kEntries = 30000;

const char* const kSelfJoin =
    "SELECT count(*) FROM hrx_cfg_amps_nbr f WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_amps_nbr r"
    " WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system, r.nbr_ecp, r.nbr_cs,"
    " r.nbr_ant) = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_ant, f.system_id, f.ecp, f.cell,"
    " f.antenna))";

const char* const kReselSelfJoin =
    "SELECT count(*) FROM hrx_cfg_resel_list f WHERE NOT EXISTS (SELECT 1 FROM"
    " hrx_cfg_resel_list r WHERE (r.system_id, r.ecp, r.cell, r.antenna, r.nbr_system,"
    " r.nbr_ecp, r.nbr_cs, r.nbr_paf) = (f.nbr_system, f.nbr_ecp, f.nbr_cs, f.nbr_paf,"
    " f.system_id, f.ecp, f.cell, f.antenna))";

// System 9 (instance 900) with `ecps` ECPs (instances 700001 on, local keys 90 on) sharing
// cells 1 to 1000 (instances 500001 .., cell c under ECP 90 + (c - 1) % ecps), one face each;
// cell c lists cells c + 1 .. c + 30 (modulo 1000) in group 1 or 2, and the same cells on
// its reselection list, every face equipped as the entries say.
std::vector<std::string> networkSql(int ecps) {
    const std::string e = std::to_string(ecps);
    // The ECP local key of cell `c` (an SQL expression).
    const auto ecpOf = [&](const std::string& c) { return "(90 + (" + c + " - 1) % " + e + ")"; };
    const std::string nbr = "(1 + (c + k - 1) % 1000)";
    std::vector<std::string> statements = tvtest::fixtureNetworkSql();
    for (const std::string& sql : std::vector<std::string>{
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id,"
             " parentinstance_id, fullkey, localkey) VALUES (900, 1, 1, NULL, '9', '9')",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id,"
             " parentinstance_id, fullkey, localkey) SELECT 700000 + n, 1, 2, 900, '9-' || (89 + "
             "n),"
             " (89 + n)::text FROM generate_series(1, " +
                 e + ") n",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id,"
             " parentinstance_id, fullkey, localkey) SELECT 500000 + c, 1, 3, 700001 + (c - 1) % " +
                 e + ", '9-' || " + ecpOf("c") +
                 " || '-' || c, c::text FROM generate_series(1, 1000) c",
             "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label) SELECT"
             " instance_id, entity_id, 'I' || instance_id, 'L' || instance_id FROM"
             " cvn_instance_context WHERE instance_id > 500000 OR instance_id = 900",
             "INSERT INTO hrx_cfg_ecp_load SELECT 700000 + n, '2004-03-01 06:00:00' FROM"
             " generate_series(1, " +
                 e + ") n",
             "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES"
             " (90, 1, 900)",
             "DELETE FROM hrx_cfg_cell1",
             "DELETE FROM hrx_cfg_fci",
             "DELETE FROM hrx_cfg_amps_nbr",
             "DELETE FROM hrx_cfg_face_chan",
             "INSERT INTO hrx_cfg_cell1 SELECT 9, " + ecpOf("c") +
                 ", c, 1, 'C' || c FROM"
                 " generate_series(1, 1000) c",
             "INSERT INTO hrx_cfg_fci SELECT 600000 + c, 9, " + ecpOf("c") +
                 ", c, 1, 'y', 'y' FROM"
                 " generate_series(1, 1000) c",
             "INSERT INTO hrx_cfg_amps_nbr SELECT 500000 + c, 9, " + ecpOf("c") +
                 ", c, 1, 0, 1 + k % 2, 9, " + ecpOf(nbr) + ", 1, " + nbr +
                 ", 1, 0 FROM generate_series(1, 1000) c,"
                 " generate_series(1, 30) k",
             "INSERT INTO hrx_cfg_face_chan SELECT 9, " + ecpOf("c") +
                 ", c, 1, c % 400, 1, 'A', c % 3, c % 7"
                 " FROM generate_series(1, 1000) c",
             "DELETE FROM hrx_cfg_cell2",
             "DELETE FROM hrx_cfg_resel_list",
             "DELETE FROM hrx_cfg_resel_equip",
             "INSERT INTO hrx_cfg_cell2 SELECT 9, " + ecpOf("c") +
                 ", c, 1, 'C' || c FROM"
                 " generate_series(1, 1000) c",
             "INSERT INTO hrx_cfg_resel_list SELECT 500000 + c, 9, " + ecpOf("c") + ", c, 1, 9, " +
                 ecpOf(nbr) + ", 1, " + nbr +
                 ", 1, 'D', 600, 1, 2, 3, 4 FROM generate_series(1, 1000) c,"
                 " generate_series(1, 30) k",
             "INSERT INTO hrx_cfg_resel_equip SELECT 9, " + ecpOf("c") +
                 ", c, 1, 'e', 'D', 600, 1, 2, 3, 4, 'e',"
                 " 'e', 'e' FROM generate_series(1, 1000) c",
             "ANALYZE hrx_cfg_amps_nbr",
             "ANALYZE hrx_cfg_fci",
             "ANALYZE hrx_cfg_cell1",
             "ANALYZE hrx_cfg_face_chan",
             "ANALYZE hrx_cfg_cell2",
             "ANALYZE hrx_cfg_resel_list",
             "ANALYZE hrx_cfg_resel_equip"})
        statements.push_back(sql);
    return statements;
}

const std::string kScenario = "90";

tvtest::TaskNames taskOf(const std::string& scenarioId) {
    tvtest::TaskNames names;
    names.scenarioId = scenarioId;
    return names;
}

// The network of `ecps` ECPs, made again when the last one made had another count (one
// database holds one network at a time).
benchnet::ClonedNetwork& network(int ecps) {
    static int made = 0;
    static std::unique_ptr<benchnet::ClonedNetwork> n;
    if (made != ecps) {
        n = std::make_unique<benchnet::ClonedNetwork>(networkSql(ecps));
        made = ecps;
    }
    return *n;
}

// The report's setting over the network: its connection, scenario manager, deployment
// query set, data manager spooling into a scratch folder and task row; `iterations` runs
// the benchmark's loop with them.
template <class Iterations>
void overNetwork(benchmark::State& state, Iterations iterations) {
    benchnet::ClonedNetwork& n = network(static_cast<int>(state.range(0)));
    if (!n.ready(state)) return;
    const benchnet::SpoolFolder spool("/tmp/telvora_bench_nbraudit_XXXXXX", state);
    if (!spool.ok()) return;
    {
        NullLogUser log;
        LocalXMLQueryConnection server(n.def, "");
        tvtest::SqlScenario scenario(server);
        scenario.rows("SELECT rg_common.initialize()");
        auto set = benchnet::deployedQuerySet();
        ReportDataManager dm(1, spool.path(), scenario, &server);
        dm.setQuerySet(set.get());
        auto info = tvtest::taskInfo(taskOf(kScenario));
        iterations(server, dm, *info, log);
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The whole report, run as the report program runs it, `sheets` files each time.
template <class Report>
void wholeReport(benchmark::State& state, const char* name, size_t sheets) {
    overNetwork(state, [&](XMLQueryInterface& server, ReportDataManager& dm,
                           HarnexReportInfo& info, LogUser& log) {
        for (auto _ : state) {
            Report report(name, server, dm, log);
            tvtest::runReport(report, dm, server, info);
            if (report.sheetFiles.entries() != sheets) state.SkipWithError("not every sheet");
            dm.unlinkAllFiles();
        }
    });
}

void BM_Group12Report(benchmark::State& state) {
    wholeReport<HarnexGroup1_2NA>(state, "Group1_2NA", 7);
}
BENCHMARK(BM_Group12Report)->Arg(1)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReselectionReport(benchmark::State& state) {
    wholeReport<HarnexReselectionList>(state, "ReselectionList", 8);
}
BENCHMARK(BM_ReselectionReport)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One phase of the report timed: each iteration runs preBuild (the procedure and the
// result count) untimed inside the report's transaction, then `phase`, then rolls back.
template <class Phase>
void runPhase(benchmark::State& state, Phase phase) {
    overNetwork(state, [&](XMLQueryInterface& server, ReportDataManager& dm,
                           HarnexReportInfo& info, LogUser& log) {
        for (auto _ : state) {
            state.PauseTiming();
            {
                TransactionQuery fetch(server, 0);
                dm.populateScenarioInstanceTable(info.scenarioId, "ECP");
                fetch.commit();
            }
            {
                HarnexGroup1_2NA report("Group1_2NA", server, dm, log);
                TransactionQuery transaction(server, 0);
                report.configure(info);
                report.preBuild();
                state.ResumeTiming();
                phase(report);
                state.PauseTiming();
                if (report.sheetFiles.entries() != 7) state.SkipWithError("not every sheet");
            }
            dm.unlinkAllFiles();
            state.ResumeTiming();
        }
    });
}

// The header of each sheet: the per-ECP population counts and the finding table's counts.
void BM_Group12HeaderCounts(benchmark::State& state) {
    runPhase(state, [](HarnexGroup1_2NA& report) {
        const HarnexNeighbourAuditKind& kind = HarnexGroup1_2NA::kind;
        report.populationLabel = kind.populationLabel;
        report.populationTable = kind.populationTable;
        for (int i = 0; i < kind.sheetCount; ++i) {
            report.newStream();
            report.sheetTitle = kind.sheets[i].sheetTitle;
            report.findingLabel = kind.sheets[i].findingLabel;
            report.findingTable = kind.sheets[i].findingTable;
            report.generateHeader();
        }
    });
}
BENCHMARK(BM_Group12HeaderCounts)->Arg(1)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The seven sheets as buildReport writes them, headers included.
void BM_Group12Sheets(benchmark::State& state) {
    runPhase(state, [](HarnexGroup1_2NA& report) {
        report.buildReport();
        report.postBuild();
    });
}
BENCHMARK(BM_Group12Sheets)->Arg(1)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The procedure alone, and the self-join alone, through the kit's reader over libpq.
void runLibpq(benchmark::State& state, const char* sql, bool transaction) {
    benchnet::ClonedNetwork& n = network(static_cast<int>(state.range(0)));
    if (!n.ready(state)) return;
    {
        const RWDBDatabase db = RWEDBManager::rawDB(n.def);
        RWDBConnection conn = db.connection();
        for (auto _ : state) {
            if (transaction) conn.executeSql("BEGIN");
            RWDBResult result = conn.executeSql(sql);
            long rows = 0;
            for (RWDBTable t = result.table(); t.status().isValid(); t = result.table()) {
                RWDBReader rd = t.reader();
                while (rd()) ++rows;
            }
            if (transaction) conn.executeSql("COMMIT");
            if (rows != 1) state.SkipWithError("no answer");
            benchmark::DoNotOptimize(rows);
        }
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_Procedure(benchmark::State& state) {
    runLibpq(state, "SELECT hrx_cfg_reports.na_ampsnbraudit(90)", true);
}
BENCHMARK(BM_Procedure)->Arg(1)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain findings: the procedure and the seven finding tables read whole, in one
// transaction, through libpq: what the report shows without its layout.
void BM_Group12PlainFindings(benchmark::State& state) {
    benchnet::ClonedNetwork& n = network(static_cast<int>(state.range(0)));
    if (!n.ready(state)) return;
    {
        const RWDBDatabase db = RWEDBManager::rawDB(n.def);
        RWDBConnection conn = db.connection();
        conn.executeSql("SELECT rg_common.initialize()");
        const HarnexNeighbourAuditKind& kind = HarnexGroup1_2NA::kind;
        for (auto _ : state) {
            conn.executeSql("BEGIN");
            conn.executeSql("SELECT hrx_cfg_reports.na_ampsnbraudit(90)");
            long rows = 0;
            for (int i = 0; i < kind.sheetCount; ++i) {
                RWDBResult result = conn.executeSql(
                    (std::string("SELECT * FROM ") + kind.sheets[i].findingTable).c_str());
                for (RWDBTable t = result.table(); t.status().isValid(); t = result.table()) {
                    RWDBReader rd = t.reader();
                    while (rd()) ++rows;
                }
            }
            conn.executeSql("COMMIT");
            if (rows == 0) state.SkipWithError("no findings");
            benchmark::DoNotOptimize(rows);
        }
    }
    RWEDBManager::tidy();
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Group12PlainFindings)->Arg(1)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NonReciprocalSelfJoin(benchmark::State& state) {
    runLibpq(state, kSelfJoin, false);
}
BENCHMARK(BM_NonReciprocalSelfJoin)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReselProcedure(benchmark::State& state) {
    runLibpq(state, "SELECT hrx_cfg_reports.na_reselaudit(90)", true);
}
BENCHMARK(BM_ReselProcedure)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReselNonReciprocalSelfJoin(benchmark::State& state) {
    runLibpq(state, kReselSelfJoin, false);
}
BENCHMARK(BM_ReselNonReciprocalSelfJoin)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

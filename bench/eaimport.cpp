// The publisher's remote import (EA_IMP.IMP): an exported folder of N reports written into
// pm_folder and pm_report, against a plain INSERT ... SELECT of the same rows into the same
// table; and 500 reports imported while the table already holds 0 or 50,000 reports of other
// folders. The goal: 16,000 reports at most 10 times the plain insert, and the time of 500
// reports independent of what the table holds. Each iteration runs in a transaction that is
// rolled back, the export rows filled beforehand (not timed).
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/db.h"
#include "kitext/exception.h"
#include "scratchdb.h"

namespace {

benchdb::ScratchDatabase* database(benchmark::State& state) {
    return benchdb::scratchDatabase(state, "telvora_bench_eaimp_",
                                    "INSERT INTO pm_user (id, name) VALUES (1, 'cat');"
                                    "INSERT INTO PM_Folder (Id, Name, ParentId)"
                                    " SELECT 100000 + g, 'Other' || g, NULL FROM generate_series(1, 100) g");
}

bool run(benchmark::State& state, RWDBConnection& conn, const std::string& sql) {
    RWDBResult result = conn.executeSql(sql.c_str());
    if (!result.isValid() || !result.status().isValid()) {
        state.SkipWithError(result.status().message().data());
        return false;
    }
    return true;
}

// The export of one folder "Top" holding `reports` reports, as the publisher sends it.
std::string exportRows(long reports) {
    const std::string n = std::to_string(reports);
    return "SELECT cvcompat.session_init();"
           "INSERT INTO exp_def_tmp (table_name, column_name, ordinal) VALUES"
           " ('pm_folder', 'name', 1), ('pm_folder', 'parentid', 2), ('pm_folder', 'owner_id', 3),"
           " ('pm_report', 'name', 1), ('pm_report', 'folderid', 2), ('pm_report', 'filename', 3),"
           " ('pm_report', 'scenarioid', 4), ('pm_report', 'reporttype', 5), ('pm_report', 'owner_id', 6);"
           "INSERT INTO exp_dest_tmp (id, p_id, table_name, data) VALUES"
           " ('F1', NULL, 'pm_folder', '''Top'',NULL,cv_client.get_user_id(''cat'')');"
           "INSERT INTO exp_dest_tmp (id, p_id, table_name, data)"
           " SELECT 'R' || i, 'F1', 'pm_report', '''rep' || i || ''',NULL,''file' || i || '.xml'','"
           " || (i % 7) || ',''hourly'',cv_client.get_user_id(''cat'')' FROM generate_series(1, " + n + ") i;";
}

// One timed statement per iteration, between an untimed set-up and a rollback; `before`
// runs once, untimed, outside any transaction.
void timed(benchmark::State& state, const std::string& setup, const std::string& statement,
           const std::string& before = "") {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    try {
        RWDBConnection conn = db->connection();
        if (!before.empty() && !run(state, conn, before)) return;
        for (auto _ : state) {
            state.PauseTiming();
            if (!run(state, conn, "BEGIN") || !run(state, conn, setup)) return;
            state.ResumeTiming();
            if (!run(state, conn, statement)) return;
            state.PauseTiming();
            if (!run(state, conn, "ROLLBACK")) return;
            state.ResumeTiming();
        }
        state.counters["reports/s"] =
            benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

void BM_Import(benchmark::State& state) { timed(state, exportRows(state.range(0)), "SELECT EA_IMP.IMP('cat')"); }

void BM_PlainInsert(benchmark::State& state) {
    timed(state, "SELECT 1",
          "INSERT INTO PM_Report (Id, Name, folderId, FileName, ScenarioId, ReportType, owner_id)"
          " SELECT 100000 + i, 'rep' || i, 1, 'file' || i || '.xml', i % 7, 'hourly', 1"
          " FROM generate_series(1, " + std::to_string(state.range(0)) + ") i");
}

// 500 reports while the table already holds range(1) reports of other folders.
void BM_ImportBesideOthers(benchmark::State& state) {
    const std::string held = "INSERT INTO PM_Report (Id, Name, folderId, FileName, ScenarioId, ReportType)"
                             " SELECT 200000 + i, 'rep' || (i % 500), 100001 + i % 100, 'f', 1, 'x'"
                             " FROM generate_series(1, " + std::to_string(state.range(1)) + ") i;"
                             "ANALYZE PM_Report;";
    timed(state, held + exportRows(state.range(0)), "SELECT EA_IMP.IMP('cat')");
}

// N reports after imports that were rolled back, with statistics taken since: PM_Report
// holds no live row but the dead rows of those imports, which the planner cannot see, so a
// lookup plan that walks an index in id order costs what the dead rows do.
void BM_ImportOverDeadRows(benchmark::State& state) {
    std::string rolledBack;
    for (int i = 0; i < 3; ++i)
        rolledBack += "BEGIN;" + exportRows(state.range(0)) + "SELECT EA_IMP.IMP('cat'); ROLLBACK;";
    timed(state, exportRows(state.range(0)), "SELECT EA_IMP.IMP('cat')", rolledBack + "ANALYZE PM_Report;");
}

}  // namespace

BENCHMARK(BM_Import)->Arg(500)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainInsert)->Arg(500)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportBesideOthers)->Args({500, 0})->Args({500, 50000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportOverDeadRows)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();

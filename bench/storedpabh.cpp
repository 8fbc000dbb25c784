// Reading stored peak average busy hours: StoredPABHReader::fetch of 100,000 RG_Stored_PABH
// rows through the engine's in-process query connection into a PABH data set, against the
// same SELECT read value by value through the kit's reader (libpq), in rows per second.
// The goal: the reader reaches at least a quarter of the kit reader's rate.
//
// Storing a PABH upload: n rows of one definition (instances of 24 hours over two weeks),
// uploaded into rg_pabh_tmp in statements of 1,000 rows as the data server writes them,
// merged by bh_update.updatepabh and committed, against the same merge done plainly over a
// work table without triggers (upload, INSERT ... ON CONFLICT DO UPDATE, DELETE, COMMIT).
// The goal: at 96,000 rows the store takes at most 3 times the plain merge.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/timeaggregation.h"
#include "predict/pabh.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportcore/storedpabhreader.h"
#include "reportdefs/absolutedatetimescope.h"
#include "scratchdb.h"

namespace {

constexpr long kRows = 100000;

// 100,000 rows of definition 17: 4,167 instances of 24 hours in the week of 2024-03-03.
benchdb::ScratchDatabase* database(benchmark::State& state) {
    return benchdb::scratchDatabase(
        state, "telvora_bench_pabh_",
        "INSERT INTO RG_Stored_PABH SELECT 17, g / 24, timestamp '2024-03-03 00:00:00', g % 24, g * 0.5, g * 0.25,"
        " g, g + 1, g + 2, g + 3, NULL FROM generate_series(0, " +
            std::to_string(kRows - 1) + ") g");
}

void week(AbsoluteDateTimeScope& scope) {
    for (int day = 3; day <= 9; ++day) scope.addToHoursInDay(RWDate(day, 3, 2024), 0, 86400);
}

void BM_StoredPABHReaderFetch(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    try {
        ReportEngineDatabaseDetails details;
        details.setDatabase(db->name().data(), benchdb::env("DBUSER", "").data(), "");
        AbsoluteDateTimeScope scope("pabh", 24);
        week(scope);
        long rows = 0;
        for (auto _ : state) {
            PABHDataset dataset{CvTimeAggregation(TimeAggWeek)};
            StoredPABHReader(*details.xmlQueryInterface(), &dataset).fetch(17, &scope);
            benchmark::DoNotOptimize(dataset.instances());
            rows += kRows;
        }
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    } catch (const CvException& e) {
        state.SkipWithError(e.why());
    }
}

void BM_SameSelectThroughTheKitReader(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection conn = db->connection();
    const RWCString sql(
        "SELECT instance_id, to_char( trunc(tstamp, 'IW'), 'YYYY-MM-DD HH24:MI:SS') , to_char(tstamp,"
        " 'YYYY-MM-DD HH24:MI:SS'),  hour,  mondayValue,  tuesdayValue,  wednesdayValue,  thursdayValue,"
        "  fridayValue,  saturdayValue,  sundayValue FROM RG_Stored_PABH WHERE summary_id = 17  AND tstamp"
        " BETWEEN timestamp '2024-03-03 00:00:00' AND timestamp '2024-03-09 23:59:59' ");
    long rows = 0;
    for (auto _ : state) {
        RWDBResult result = conn.executeSql(sql);
        if (!result.isValid()) {
            state.SkipWithError(result.status().message().data());
            return;
        }
        RWDBTable table = result.table();
        RWDBReader rd = table.reader();
        long read = 0;
        while (rd()) {
            for (size_t i = 0; i < table.numberOfColumns(); ++i) {
                RWDBValue v;
                rd >> v;
            }
            ++read;
        }
        if (read != kRows) {
            state.SkipWithError("the SELECT read another number of rows");
            return;
        }
        rows += read;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The upload statements of n rows into `table`, definition 50, 1,000 rows each.
std::vector<std::string> uploads(const std::string& table, long n) {
    std::vector<std::string> out;
    const std::string half = std::to_string(n / 2);
    for (long from = 0; from < n; from += 1000)
        out.push_back("INSERT INTO " + table + " SELECT 50, (g % " + half + ") / 24, timestamp '2024-03-03' + (g / " +
                      half + ") * interval '7 days', g % 24, g * 0.5, g * 0.25, g, g + 1, g + 2, g + 3, NULL"
                      " FROM generate_series(" + std::to_string(from) + ", " +
                      std::to_string(std::min(from + 999, n - 1)) + ") g");
    return out;
}

bool run(benchmark::State& state, RWDBConnection& conn, const std::string& sql) {
    RWDBResult r = conn.executeSql(sql.c_str());
    if (r.isValid()) return true;
    state.SkipWithError((sql + ": " + r.status().message().data()).c_str());
    return false;
}

// One store per iteration over an empty RG_Stored_PABH; `merge` are the statements after
// the upload, before the commit.
void storeUploads(benchmark::State& state, const std::string& table, const std::vector<std::string>& merge) {
    benchdb::ScratchDatabase* db = database(state);  // registered after the reader's, which needs its rows
    if (!db) return;
    RWDBConnection conn = db->connection();
    if (!run(state, conn, "CREATE TEMP TABLE IF NOT EXISTS plain_tmp (LIKE rg_pabh_tmp)") ||
        !run(state, conn, "CREATE INDEX IF NOT EXISTS plain_tmp_summary ON plain_tmp (summary_id)"))
        return;
    const std::vector<std::string> upload = uploads(table, state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!run(state, conn, "TRUNCATE RG_Stored_PABH, rg_pabh_tmp, rg_pabh_tmp_pending, plain_tmp")) return;
        state.ResumeTiming();
        if (!run(state, conn, "BEGIN")) return;
        for (const std::string& sql : upload)
            if (!run(state, conn, sql)) return;
        for (const std::string& sql : merge)
            if (!run(state, conn, sql)) return;
        if (!run(state, conn, "COMMIT")) return;
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_PABHStoreThroughUpdatePABH(benchmark::State& state) {
    storeUploads(state, "rg_pabh_tmp", {"SELECT bh_update.updatepabh(50)"});
}

void BM_PABHStorePlainMerge(benchmark::State& state) {
    storeUploads(state, "plain_tmp",
                 {"INSERT INTO RG_Stored_PABH SELECT DISTINCT ON (instance_id, tstamp, hour) * FROM plain_tmp"
                  " WHERE summary_id = 50 ORDER BY instance_id, tstamp, hour, ctid DESC"
                  " ON CONFLICT (summary_id, instance_id, tstamp, hour) DO UPDATE SET mondayValue = EXCLUDED.mondayValue,"
                  " tuesdayValue = EXCLUDED.tuesdayValue, wednesdayValue = EXCLUDED.wednesdayValue,"
                  " thursdayValue = EXCLUDED.thursdayValue, fridayValue = EXCLUDED.fridayValue,"
                  " saturdayValue = EXCLUDED.saturdayValue, sundayValue = EXCLUDED.sundayValue",
                  "DELETE FROM plain_tmp WHERE summary_id = 50"});
}

}  // namespace

BENCHMARK(BM_StoredPABHReaderFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameSelectThroughTheKitReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PABHStoreThroughUpdatePABH)->Arg(3000)->Arg(6000)->Arg(12000)->Arg(24000)->Arg(48000)->Arg(96000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PABHStorePlainMerge)->Arg(3000)->Arg(6000)->Arg(12000)->Arg(24000)->Arg(48000)->Arg(96000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

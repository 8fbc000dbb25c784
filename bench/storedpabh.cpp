// Reading stored peak average busy hours: StoredPABHReader::fetch of 100,000 RG_Stored_PABH
// rows through the engine's in-process query connection into a PABH data set, against the
// same SELECT read value by value through the kit's reader (libpq), in rows per second.
// The goal: the reader reaches at least a quarter of the kit reader's rate.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace

BENCHMARK(BM_StoredPABHReaderFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SameSelectThroughTheKitReader)->Unit(benchmark::kMillisecond)->UseRealTime();

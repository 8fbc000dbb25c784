// Rows per second of the traffic gateway's bulk loaders: 1,000,000 busy hours through
// LoadBusyHourTmp (batches of 4,096) into the connection's rg_busyhour_tmp, and 100,000 ids
// through BulkLoadInteger (batches of 4,096) into a table of one integer column. Needs the
// local cluster (see scratchdb.h); skipped with the reason without one.
#include <benchmark/benchmark.h>

#include "kit/db.h"
#include "kit/time.h"
#include "scratchdb.h"
#include "trafficstore/bulkload.h"

namespace {

constexpr int kBusyHours = 1000000;
constexpr int kIds = 100000;

benchdb::ScratchDatabase* database(benchmark::State& state) {
    return benchdb::scratchDatabase(state, "telvora_bench_trafficstore_", "CREATE TABLE bench_ids (id int)");
}

void LoadBusyHours(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection conn = db->connection();
    const RWTime first(RWDate(1, 3, 2024), 0);
    for (auto _ : state) {
        LoadBusyHourTmp loader(conn, 4096);
        for (int i = 0; i < kBusyHours; ++i)
            loader.addBusyHour(i / 24, RWTime(first.seconds() + 3600UL * (i % 24)), i % 24, i * 0.25);
        loader.flush();
        state.PauseTiming();
        conn.executeSql("TRUNCATE rg_busyhour_tmp");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBusyHours);
}
BENCHMARK(LoadBusyHours)->Unit(benchmark::kMillisecond)->UseRealTime();

void LoadIds(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection conn = db->connection();
    for (auto _ : state) {
        BulkLoadInteger loader("bench_ids", "id", conn, 4096);
        for (int i = 0; i < kIds; ++i) loader.addValue(i);
        loader.flush();
        state.PauseTiming();
        conn.executeSql("TRUNCATE bench_ids");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kIds);
}
BENCHMARK(LoadIds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

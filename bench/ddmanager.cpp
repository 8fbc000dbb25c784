// The dictionary manager over a generated dictionary of 50 entities, 20,000 stored counters,
// 2,000 system calculations and 200 UDCs, read 1,000 rows per fetch: a full traffic build
// (refreshUDC: every select, the calculations, the dependency set and the UDC translation
// with its writes), and the handle copies of readers while no build runs. Skipped without a
// database server (see scratchdb.h).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dicttrans/ddmanager.h"
#include "scratchdb.h"
#include "sysutil/passwordcollector.h"

namespace {

const char* const kDictionary =
    "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Traffic', 'R');"
    "INSERT INTO cvn_entity (entity_id, entity_name) SELECT g, 'E' || g FROM generate_series(1, 50) g;"
    "INSERT INTO cvn_entity_context (entity_id, context_id) SELECT g, 1 FROM generate_series(1, 50) g;"
    "INSERT INTO cvd_dict_table SELECT g, g, 'E' || g || '_TAB', 0, NULL, 'N' FROM generate_series(1, 50) g;"
    "INSERT INTO cv_file_table_map SELECT g, 7 FROM generate_series(1, 50) g;"
    "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id)"
    " SELECT g, 'E' || g, 3 FROM generate_series(1, 50) g;"
    // Counter f<g> lies on entity 1 + g % 50.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)"
    " SELECT 100000 + g, 1 + g % 50, 'S', 'S', 'C', 1 FROM generate_series(0, 19999) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 100000 + g, 0, 'f' || g FROM generate_series(0, 19999) g;"
    "INSERT INTO cvd_col_def (field_id, table_id, col_name) SELECT 100000 + g, 1 + g % 50, 'c' || g"
    " FROM generate_series(0, 19999) g;"
    // Calculation calc<g> on entity 1 + g % 50 adds two counters of its entity.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type, datatype)"
    " SELECT 200000 + g, 1 + g % 50, 'S', 'S', 'E', 2 FROM generate_series(0, 1999) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 200000 + g, 0, 'calc' || g FROM generate_series(0, 1999) g;"
    "INSERT INTO cvd_calc_def SELECT 200000 + g, 'f' || g || ' + f' || (g + 50) FROM generate_series(0, 1999) g;"
    // UDC udc<g> on entity 1 + g % 50 doubles a counter and adds a calculation of its entity.
    "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator, field_type)"
    " SELECT 300000 + g, 1 + g % 50, 'S', 'U', 'U' FROM generate_series(0, 199) g;"
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name)"
    " SELECT 300000 + g, 0, 'udc' || g FROM generate_series(0, 199) g;"
    "INSERT INTO cvd_udc_def SELECT 300000 + g, 1 + g % 50, 'N',"
    " '[E' || (1 + g % 50) || ']![f' || g || '] * 2 + [E' || (1 + g % 50) || ']![calc' || g || ']', NULL, NULL, 'N'"
    " FROM generate_series(0, 199) g;";

// The process's manager over the scratch database, configured once; null when skipped.
DDManager* configuredManager(benchmark::State& state) {
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "telvora_bench_ddmanager_", kDictionary);
    if (!db) return nullptr;
    static DDManager* manager = [&]() -> DDManager* {
        CvEnvironment("DBSID").putEnv(db->name().data());
        const char* password = std::getenv("DBPASSWD");
        PasswordCollector::_cachedPassword_ = RWEString(password && *password ? password : "unused");
        PasswordCollector::init_ = true;
        DDManager* made = DDManager::instance();
        made->configure(nullptr);
        return made;
    }();
    return manager;
}

void BM_TrafficBuild(benchmark::State& state) {
    DDManager* manager = configuredManager(state);
    if (!manager) return;
    for (auto _ : state) benchmark::DoNotOptimize(manager->refreshUDC(nullptr));
}
BENCHMARK(BM_TrafficBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrafficHandleCopy(benchmark::State& state) {
    static DDManager* manager = nullptr;
    if (state.thread_index() == 0) manager = configuredManager(state);
    for (auto _ : state) {
        if (!manager) break;
        PRContextManagerHandle handle = manager->trafficHandle();
        benchmark::DoNotOptimize(handle.getBody());
    }
}
BENCHMARK(BM_TrafficHandleCopy)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

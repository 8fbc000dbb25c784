// The dictionary manager over a generated dictionary of 50 entities, 20,000 stored counters,
// 2,000 system calculations and 200 UDCs, read 1,000 rows per fetch: a full traffic build
// (refreshUDC: every select, the calculations, the dependency set and the UDC translation
// with its writes), and the handle copies of readers while no build runs. Skipped without a
// database server (see scratchdb.h).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dicttrans/ddmanager.h"
#include "generateddictionary.h"
#include "scratchdb.h"
#include "sysutil/passwordcollector.h"

namespace {

// The process's manager over the scratch database, configured once; null when skipped.
DDManager* configuredManager(benchmark::State& state) {
    benchdb::ScratchDatabase* db = benchdb::scratchDatabase(state, "telvora_bench_ddmanager_", benchdict::kDictionary);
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

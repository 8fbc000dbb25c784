// Connections per second: handed out again by the pool (used moments ago, so without a
// liveness round trip; DBMS_OUTPUT disabled without waiting for the answer) against a
// dedicated and a fresh session for every request.
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server; for the local cluster run
//     db/cluster start DIR && eval "$(db/cluster env DIR)"
// first. Without one every benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "tracelog/trace.h"

namespace {

RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

DbConnectionDef definition() {
    DbConnectionDef def;  // no password: libpq's own sources
    def.sid(env("DBSID", "postgres"));
    def.username(env("DBUSER", ""));
    return def;
}

// The reason no server can be used, or empty.
RWCString unreachable() {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    const RWDBDatabase db = RWEDBManager::rawDB(definition());
    return db.isValid() ? RWCString() : "no database server: " + db.status().message();
}

// Measures one request per iteration; makeRequest runs only when a server is reachable.
template <class MakeRequest>
void measure(benchmark::State& state, MakeRequest makeRequest) {
    if (const RWCString why = unreachable(); !why.isNull()) {
        state.SkipWithError(why.data());
        return;
    }
    auto request = makeRequest();
    request();  // the database is open and, for the pool, one session is idle
    for (auto _ : state) benchmark::DoNotOptimize(request());
    state.SetItemsProcessed(state.iterations());
    RWEDBManager::tidy();
}

void BM_PooledConnection(benchmark::State& state) {
    measure(state, [] {
        return [def = definition()] { return RWEDBManager::connection(def, 0).get() != nullptr; };
    });
}
BENCHMARK(BM_PooledConnection)->UseRealTime();

void BM_DedicatedConnection(benchmark::State& state) {
    measure(state, [] {
        return [def = definition()] { return RWEDBManager::connection(def, 1).get() != nullptr; };
    });
}
BENCHMARK(BM_DedicatedConnection)->UseRealTime();

void BM_FreshConnection(benchmark::State& state) {
    measure(state, [] {
        return [db = RWEDBManager::unmanagedDB(definition())] { return db.connection().isValid(); };
    });
}
BENCHMARK(BM_FreshConnection)->UseRealTime();

}  // namespace

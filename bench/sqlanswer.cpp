// Rows per second of an SQL request's answer: the whole result read before the answer is
// built, against rows read one at a time as the server sends them (what SQL requests do, so
// that a large answer holds one row on the client besides the answer itself).
//
// Needs a reachable server: DBSID names the database ("postgres" when unset), DBUSER the
// user, PGHOST/PGPORT the server; for the local cluster run
//     db/cluster start DIR && eval "$(db/cluster env DIR)"
// first. Without one every benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/xmlfromquery.h"
#include "domtree/xmlelement.h"
#include "kit/db.h"
#include "tracelog/trace.h"

namespace {

RWCString env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? RWCString(v) : RWCString(fallback);
}

RWCString query(long rows) {
    return RWEString::format(
        "SELECT g AS id, g * 0.5 AS amount, 'cell ' || g AS name, now()::timestamp(0) AS at"
        " FROM generate_series(1, %ld) g",
        rows);
}

// Reads every value of every row through the kit's reader.
long readAll(RWDBResult result) {
    long values = 0;
    for (RWDBTable t = result.table(); t.status().isValid(); t = result.table()) {
        RWDBReader rd = t.reader();
        while (rd()) {
            for (size_t i = 0; i < t.numberOfColumns(); ++i) {
                RWDBValue v;
                rd >> v;
                ++values;
            }
        }
    }
    return values;
}

template <class Run>
void measure(benchmark::State& state, Run run) {
    CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
    DbConnectionDef def;  // no password: libpq's own sources
    def.sid(env("DBSID", "postgres"));
    def.username(env("DBUSER", ""));
    const RWDBDatabase db = RWEDBManager::rawDB(def);
    if (!db.isValid()) {
        state.SkipWithError(("no database server: " + db.status().message()).data());
        return;
    }
    RWDBConnection conn = db.connection();
    const RWCString sql = query(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(run(conn, sql));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WholeResult(benchmark::State& state) {
    measure(state,
            [](RWDBConnection& c, const RWCString& sql) { return readAll(c.executeSql(sql)); });
}
BENCHMARK(BM_WholeResult)->Arg(100)->Arg(10000)->UseRealTime();

void BM_RowByRowResult(benchmark::State& state) {
    measure(state,
            [](RWDBConnection& c, const RWCString& sql) { return readAll(c.executeSqlRows(sql)); });
}
BENCHMARK(BM_RowByRowResult)->Arg(100)->Arg(10000)->UseRealTime();

// The whole request: the answer's data set built from the rows.
void BM_SqlRequestAnswer(benchmark::State& state) {
    measure(state, [](RWDBConnection& c, const RWCString& sql) {
        XMLFromQuery executor(c, "bench");
        CvXMLElement request(nullptr, "SQL");
        request.setAttribute("Query", sql, 0);
        std::unique_ptr<CvXMLElement> answer(executor.fetchXML(&request));
        return answer.get() != nullptr;
    });
}
BENCHMARK(BM_SqlRequestAnswer)->Arg(100)->Arg(10000)->UseRealTime();

}  // namespace

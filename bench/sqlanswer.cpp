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
#include "kitdb.h"
#include "tracelog/trace.h"

namespace {

RWCString query(long rows) {
    return RWEString::format(
        "SELECT g AS id, g * 0.5 AS amount, 'cell ' || g AS name, now()::timestamp(0) AS at"
        " FROM generate_series(1, %ld) g",
        rows);
}

template <class Run>
void measure(benchmark::State& state, Run run) {
    RWCString why;
    RWDBConnection conn = benchdb::rawConnection(why);
    if (!why.isNull()) {
        state.SkipWithError(why.data());
        return;
    }
    const RWCString sql = query(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(run(conn, sql));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WholeResult(benchmark::State& state) {
    measure(state,
            [](RWDBConnection& c, const RWCString& sql) { return benchdb::readAll(c.executeSql(sql)); });
}
BENCHMARK(BM_WholeResult)->Arg(100)->Arg(10000)->UseRealTime();

void BM_RowByRowResult(benchmark::State& state) {
    measure(state,
            [](RWDBConnection& c, const RWCString& sql) { return benchdb::readAll(c.executeSqlRows(sql)); });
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

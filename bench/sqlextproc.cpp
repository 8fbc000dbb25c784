// The server's C functions of libsqlextproc against the same work in the server's own
// languages, in the same run: the Erlang-B recursion as a PL/pgSQL function (goal: the C
// function at least 5x faster) and a pattern test with one pattern over every row against
// PostgreSQL's own regular expressions (goal: at most 2x slower; one compile per pattern).
//
// Needs a database that holds the functions: DBSID names it (a database cloned from the
// local cluster's template, or the run database of scripts/start), DBUSER the user,
// PGHOST/PGPORT the server. Without one every benchmark is skipped with the reason.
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

struct Session {
    RWDBConnection conn;
    RWCString why;
};

Session& session() {
    static Session s = [] {
        Session out;
        CvEnvironment("CV_ORACLEVERSION").putEnv("Oracle10g");
        DbConnectionDef def;
        def.sid(env("DBSID", "postgres"));
        def.username(env("DBUSER", ""));
        const RWDBDatabase db = RWEDBManager::rawDB(def);
        if (!db.isValid()) {
            out.why = "no database server: " + db.status().message();
            return out;
        }
        out.conn = db.connection();
        RWDBResult r = out.conn.executeSql("SELECT cv_erlangb_gos(1, 1.0)");
        if (!r.isValid()) {
            out.why = "no libsqlextproc functions in DBSID's database";
            return out;
        }
        out.conn.executeSql(
            "CREATE OR REPLACE FUNCTION pg_temp.erlangb(n integer, a double precision) "
            "RETURNS double precision LANGUAGE plpgsql IMMUTABLE AS $$ "
            "DECLARE b double precision := 1; BEGIN FOR k IN 1..n LOOP b := a * b / (k + a * b); END LOOP; "
            "RETURN b; END $$");
        out.conn.executeSql("CREATE TEMP TABLE bench_texts AS SELECT 'cell' || g || 'x' || (g % 97) AS t "
                            "FROM generate_series(1, 100000) g");
        return out;
    }();
    return s;
}

void runQuery(benchmark::State& state, const char* sql) {
    Session& s = session();
    if (!s.why.isNull()) {
        state.SkipWithError(s.why.data());
        return;
    }
    for (auto _ : state) {
        RWDBResult r = s.conn.executeSql(sql);
        if (!r.isValid()) {
            state.SkipWithError(r.status().message().data());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_ErlangBGosC(benchmark::State& state) {
    runQuery(state, "SELECT sum(cv_erlangb_gos(10, x)) FROM generate_series(1, 100000) x");
}
void BM_ErlangBGosPlpgsql(benchmark::State& state) {
    runQuery(state, "SELECT sum(pg_temp.erlangb(10, x)) FROM generate_series(1, 100000) x");
}
void BM_MatchesRE(benchmark::State& state) {
    runQuery(state, "SELECT count(*) FROM bench_texts WHERE matchesre(t, 'cell[0-9]+x(1|2)', 0) = 1");
}
void BM_PostgresRegex(benchmark::State& state) {
    runQuery(state, "SELECT count(*) FROM bench_texts WHERE t ~ ('^' || 'cell[0-9]+x(1|2)')");
}

}  // namespace

BENCHMARK(BM_ErlangBGosC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErlangBGosPlpgsql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesRE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostgresRegex)->Unit(benchmark::kMillisecond);

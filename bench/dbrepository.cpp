// Rows per second of the gateway's database loading path: 1,000,000 rows of 5 columns
// (int, varchar, float8, real, timestamp) read into a package by the database repository
// (blocks of 4,096 rows into typed buffers, copied into the column segments), beside the
// same SELECT through the kit's plain reader (executeSql, the reader's >> per value); and
// 100,000 rows answered by the XML bulk query (blocks of 1,000). Each runs with and without
// the timestamp column, whose conversion to a local time dominates the reading.
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes (db/cluster start DIR && eval "$(db/cluster env DIR)"); the benchmark makes
// and drops a database of its own. Without one it is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbrepo/dbrepository.h"
#include "scratchdb.h"
#include "dbrepo/xmlbulkquery.h"
#include "domtree/xmlelement.h"
#include "formula/value.h"
#include "gwmodel/package.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "tracelog/trace.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kXmlRows = 100000;
const char* const kSelect = "select id, name, v, f, ts from bench_cells";
const char* const kSelectWithoutTime = "select id, name, v, f from bench_cells";

using benchdb::definition;
using benchdb::env;
using BenchDatabase = benchdb::ScratchDatabase;

BenchDatabase* database(benchmark::State& state) {
    return benchdb::scratchDatabase(
        state, "telvora_bench_dbrepo_",
        "CREATE TABLE bench_cells (id int, name varchar(20), v float8, f real,"
        " ts timestamp(0));"
        "INSERT INTO bench_cells SELECT g, 'cell-' || g % 5000, g / 7.0, (g % 1000) / 8.0,"
        " timestamp '2005-03-01' + (g % 86400) * interval '1 second'"
        " FROM generate_series(1, " +
            std::to_string(kRows) + ") g; ANALYZE bench_cells");
}

void BM_DbRepositoryLoad1MRows5Columns(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db) return;
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto package = std::make_unique<CvPackage>("CELL", nullptr);
        package->addAttributeColumn("id", INT);
        package->addAttributeColumn("name", STRING);
        package->addAttributeColumn("v", DOUBLE);
        package->addAttributeColumn("f", FLOAT);
        package->addAttributeColumn("ts", TIME);
        auto r = std::make_unique<CvDbRepository>(package.get(), 4096, nullptr, 0, nullptr);
        CvNamedValuePairs pairs;
        pairs.add("SID", db->name());
        pairs.add("User", env("DBUSER", ""));
        pairs.add("Condition", "from bench_cells");
        r->configure(pairs);
        for (const char* f : {"id", "name", "v", "f", "ts"})
            if (state.range(0) || std::string(f) != "ts") r->addField(f, CvNamedValuePairs());
        state.ResumeTiming();
        rows += r->load(nullptr);
        state.PauseTiming();
        r.reset();
        package.reset();
        state.ResumeTiming();
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_PlainReader1MRows5Columns(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection conn = RWEDBManager::unmanagedDB(definition(db->name())).connection();
    long rows = 0;
    for (auto _ : state) {
        RWDBReader reader =
            conn.executeSql(state.range(0) ? kSelect : kSelectWithoutTime).table().reader();
        int id = 0;
        RWCString name;
        double v = 0;
        double f = 0;
        RWDateTime ts;
        while (reader()) {
            reader >> id >> name >> v >> f;
            if (state.range(0)) reader >> ts;
            benchmark::DoNotOptimize(id);
            ++rows;
        }
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_XMLBulkQuery100kRows(benchmark::State& state) {
    BenchDatabase* db = database(state);
    if (!db) return;
    RWDBConnection conn = RWEDBManager::unmanagedDB(definition(db->name())).connection();
    const RWEString request = "<SQL Query=\"" + RWEString(kSelect) + " where id &lt;= " +
                              std::to_string(kXmlRows) + "\"/>";
    long rows = 0;
    for (auto _ : state) {
        XMLBulkQuery query(conn, "bench", "%Y/%m/%d %H:%M:%S", 1000);
        std::unique_ptr<CvXMLElement> answer(query.fetchXML(request));
        benchmark::DoNotOptimize(answer.get());
        rows += kXmlRows;
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

}  // namespace

// Argument 1: with the timestamp column (5 columns); 0: without it (4 columns).
BENCHMARK(BM_DbRepositoryLoad1MRows5Columns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainReader1MRows5Columns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XMLBulkQuery100kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

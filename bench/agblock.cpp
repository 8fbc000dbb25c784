// Aggregation columns and blocks. Result objects from 4 threads, one column each, 100,000
// look-ups over 1,000 keys: through the column's key cache (CvAgColDef::findObject) beside
// the same look-ups straight into the result package (CvAgPackage::findObject). And a block
// of 1,000,000 rows of 20 columns loaded through CvAgBlockDef::buildGateway and its loader
// beside the same table read by a gateway of a plain CvDbRepositoryFactory.
//
// The block benchmarks need a reachable server where DBUSER may create a database from the
// local cluster's template (db/cluster start DIR && eval "$(db/cluster env DIR)"); without
// one they are skipped with the reason.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agpackage.h"
#include "dbext/localxmlquery.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "kitext/stringcollection.h"
#include "agsite.h"
#include "scratchdb.h"

namespace {

constexpr int kKeys = 1000;
constexpr int kLookups = 100000;
constexpr int kThreads = 4;
constexpr int kRows = 1000000;
constexpr int kColumns = 20;

class Column : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return nullptr; }
    CvAgColDef* clone() override { return new Column; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

const std::vector<RWEString>& keys() {
    static const std::vector<RWEString> k = [] {
        std::vector<RWEString> out;
        for (int i = 0; i < kKeys; ++i) out.push_back("cell-" + RWEString(i));
        return out;
    }();
    return k;
}

struct Shared {
    CvGateway gateway;
    RWTime time{RWTime(1700000000)};
    CvAgPackage package{"Out", &gateway, time};
    Column columns[kThreads];
    Shared() {
        package.addAttributeColumn("Key", STRING);
        package.addAttributeColumn("TSTAMP", TIME);
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_ColumnKeyCache(benchmark::State& state) {
    Shared& s = shared();
    Column& column = s.columns[state.thread_index()];
    const auto& k = keys();
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i)
            benchmark::DoNotOptimize(
                column.findObject(k[static_cast<size_t>(i) % kKeys], &s.package));
    }
    state.counters["lookups/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kLookups, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColumnKeyCache)->Threads(kThreads)->UseRealTime();

void BM_PackageFindObject(benchmark::State& state) {
    Shared& s = shared();
    const auto& k = keys();
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i)
            benchmark::DoNotOptimize(s.package.findObject(k[static_cast<size_t>(i) % kKeys]));
    }
    state.counters["lookups/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kLookups, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PackageFindObject)->Threads(kThreads)->UseRealTime();

// ---- blocks

std::string setupSql() {
    std::ostringstream columns, select, fields, names, cols;
    for (int c = 1; c <= kColumns; ++c) {
        const char* sep = c > 1 ? ", " : "";
        columns << ", c" << c << (c % 2 ? " integer" : " double precision");
        if (c % 2)
            select << ", g % " << 1000 + c;
        else
            select << ", g / " << c << ".0";
        fields << sep << "(" << c << ", 1, " << (c % 2 ? 1 : 2) << ")";
        names << sep << "(" << c << ", 0, 'c" << c << "')";
        cols << sep << "(" << c << ", 10, 'c" << c << "')";
    }
    std::ostringstream sql;
    sql << "INSERT INTO cvn_entity VALUES (1, 'BENCH'); INSERT INTO cvn_context VALUES (1, 'R');"
           "INSERT INTO cvn_entity_context VALUES (1, 1, NULL);"
           "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
           " (10, 1, 'bench_block', 0);"
        << "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES " << fields.str()
        << ";"
        << "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES " << names.str() << ";"
        << "INSERT INTO cvd_col_def VALUES " << cols.str() << ";"
        << "CREATE TABLE bench_block (tstamp timestamp(0)" << columns.str() << ");"
        << "INSERT INTO bench_block SELECT timestamp '2004-01-02 03:00:00' + (g % 3600) * interval"
           " '1 second'"
        << select.str() << " FROM generate_series(1, " << kRows << ") g; ANALYZE bench_block";
    return sql.str();
}


struct Block {
    CvAgJob job{RWTime(RWDate(2, 1, 2004), 3)};
    CvAgTask* task = nullptr;
    SmartPtr<CvAgDDEntity> dictionary;
    Block(const RWCString& sid) {
        task = new CvAgTask(&job, 1);
        job.addTask(task);
        RWEStringCollection row;
        for (const char* item : {"1", "BENCH", "def", "f.xml", "3600", "5", "", "", "3600", ""})
            row.insert(RWEString(item));
        auto* def = new CvAgDef(row);
        auto* column = new Column;
        RWEString key;
        for (int c = 1; c <= kColumns; ++c) key += (c > 1 ? " + c" : "c") + RWEString(c);
        column->columnMap()->keyExpression(key);
        def->addColumn(column);
        task->aggrDef(def);
        task->setFailed(0);
        DbConnectionDef connection = benchdb::definition(sid);
        LocalXMLQueryConnection server(connection, "dictionary");
        dictionary = SmartPtr<CvAgDDEntity>(new CvAgDDEntity("BENCH"));
        dictionary->load(server);
    }
    std::unique_ptr<CvAgBlockDef> make() {
        RWTime start(RWDate(2, 1, 2004), 3), end(RWDate(2, 1, 2004), 4);
        auto block = std::make_unique<CvAgBlockDef>(task, start, end);
        block->addTask(task);
        CvAgDefVisitor visitor;
        task->aggrDef()->collectDetails(visitor);
        block->addDetails(visitor);
        block->setDataDictionary(dictionary);
        return block;
    }
};

void BM_BlockGateway1MRows20Columns(benchmark::State& state) {
    static benchdb::AgSite site("telvora-bench-agblock");
    benchdb::ScratchDatabase* db =
        benchdb::scratchDatabase(state, "telvora_bench_agblock_", setupSql());
    if (!db) return;
    static Block block(db->name());
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<CvAgBlockDef> def = block.make();
        CvGatewayHandle handle;
        state.ResumeTiming();
        std::unique_ptr<CvGatewayLoader> loader(
            def->buildGateway(handle, benchdb::definition(db->name())));
        loader->loadGateway();
        rows += handle.nObjects();
        state.PauseTiming();
        loader.reset();
        handle = CvGatewayHandle();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockGateway1MRows20Columns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_PlainGateway1MRows20Columns(benchmark::State& state) {
    benchdb::ScratchDatabase* db =
        benchdb::scratchDatabase(state, "telvora_bench_agblock_", setupSql());
    if (!db) return;
    std::ostringstream text;
    text << "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"BENCH\">";
    for (int c = 1; c <= kColumns; ++c)
        text << "<DATAMEMBER Name=\"c" << c << "\" Type=\"" << (c % 2 ? "INT" : "DOUBLE") << "\"/>";
    text << "</CLASS></SCHEMA><REPOSITORY Type=\"DATABASE\"><CLASS Name=\"BENCH\" SID=\""
         << db->name().data() << "\" User=\"" << benchdb::env("DBUSER", "").data()
         << "\" Condition=\"from bench_block where tstamp &gt;= timestamp '2004-01-02 03:00:00'"
            " and tstamp &lt; timestamp '2004-01-02 04:00:00'\">";
    for (int c = 1; c <= kColumns; ++c)
        text << "<DATAMEMBER Name=\"c" << c << "\" Alias=\"c" << c << "\"/>";
    text << "</CLASS></REPOSITORY></DATASET></RESPONSE>";
    const std::string definition = text.str();
    benchdb::timePlainGatewayLoad(state, definition);
}
BENCHMARK(BM_PlainGateway1MRows20Columns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

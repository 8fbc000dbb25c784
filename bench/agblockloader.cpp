// The block loader's own work over the plain load. One block of 1,000,000 rows (cell,
// drops, calls) loaded by CvAgBlockLoader::doLoad with two expression rules, one counter and
// a filter used by three column actions (so cached once), beside the same rows and columns
// read by a gateway of a plain CvDbRepositoryFactory, in the same run. Goal: rules,
// counters and the filter cache add at most 50 % to the load.
//
// Needs a reachable server where DBUSER may create a database from the local cluster's
// template (db/cluster start DIR && eval "$(db/cluster env DIR)"); without one the
// benchmarks are skipped with the reason.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "aggcore/rules.h"
#include "aggengine/agblockloader.h"
#include "dbext/localxmlquery.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "kitext/stringcollection.h"
#include "agsite.h"
#include "scratchdb.h"

namespace {

constexpr int kRows = 1000000;

class Column : public CvAgColDef {
  public:
    CvAgActionDef* createAction() override { return nullptr; }
    CvAgColDef* clone() override { return new Column; }
    CvValue getNullReplacement(RWEString) override { return CvValue(); }
};

std::string setupSql() {
    std::ostringstream sql;
    sql << "INSERT INTO cvn_entity VALUES (1, 'BENCH'); INSERT INTO cvn_context VALUES (1, 'R');"
           "INSERT INTO cvn_entity_context VALUES (1, 1, NULL);"
           "INSERT INTO cvd_dict_table (table_id, entity_id, table_name, summary_id) VALUES"
           " (10, 1, 'bench_loader', 0);"
           "INSERT INTO cvd_field_def (field_id, entity_id, datatype) VALUES (1, 1, 1), (2, 1, 1),"
           " (3, 1, 2);"
           "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (1, 0, 'cell'),"
           " (2, 0, 'drops'), (3, 0, 'calls');"
           "INSERT INTO cvd_col_def VALUES (1, 10, 'cell'), (2, 10, 'drops'), (3, 10, 'calls');"
           "CREATE TABLE bench_loader (tstamp timestamp(0), cell integer, drops integer, calls"
           " double precision);"
           "INSERT INTO bench_loader SELECT timestamp '2004-01-02 03:00:00' + (g % 3600) *"
           " interval '1 second', g % 5000, g % 11, (g % 97) / 3.0 FROM generate_series(1, "
        << kRows << ") g; ANALYZE bench_loader";
    return sql.str();
}


struct Block {
    CvAgJob job{RWTime(RWDate(2, 1, 2004), 3)};
    CvAgTask* task = nullptr;
    SmartPtr<CvAgDDEntity> dictionary;
    std::unique_ptr<CvAgRuleSet> rules;
    // Without `computed`, the definition reads the three columns and nothing else.
    Block(const RWCString& sid, bool computed) {
        task = new CvAgTask(&job, 1);
        job.addTask(task);
        RWEStringCollection row;
        for (const char* item : {"1", "BENCH", "def", "f.xml", "3600", "5", "", "", "3600", ""})
            row.insert(RWEString(item));
        auto* def = new CvAgDef(row);
        RWEStringCollection ruleRow;
        for (const char* item : {"5", "BENCH", "rs", "r.xml"}) ruleRow.insert(RWEString(item));
        rules = std::make_unique<CvAgRuleSet>(ruleRow);
        rules->add(new CvAgRule("twice", "drops * 2", CvAgRule::EXPRESSION, INT));
        rules->add(new CvAgRule("ratio", "drops / (calls + 1)", CvAgRule::EXPRESSION, DOUBLE));
        def->ruleSet(rules.get());
        auto* first = new Column;
        first->name("c0");
        first->columnMap()->keyExpression(computed ? "twice + ratio + cell"
                                                   : "drops + calls + cell");
        if (computed) {
            auto* counter = new CvAgCounterDef("attempts");
            counter->initialValue("calls");
            first->addCounter(counter);
        }
        def->addColumn(first);
        for (int i = 1; computed && i <= 3; ++i) {
            auto* c = new Column;
            c->name("c" + RWEString(i));
            c->columnMap()->keyExpression("cell");
            c->setColumnsLevelFilterString("drops > 5");
            def->addColumn(c);
        }
        task->aggrDef(def);
        task->setFailed(0);
        DbConnectionDef connection = benchdb::definition(sid);
        LocalXMLQueryConnection server(connection, "dictionary");
        dictionary = SmartPtr<CvAgDDEntity>(new CvAgDDEntity("BENCH"));
        dictionary->load(server);
    }
    CvAgBlockDef* make() {
        RWTime start(RWDate(2, 1, 2004), 3), end(RWDate(2, 1, 2004), 4);
        auto* block = new CvAgBlockDef(task, start, end);
        block->addTask(task);
        CvAgDefVisitor visitor;
        task->aggrDef()->collectDetails(visitor);
        block->addDetails(visitor);
        block->setDataDictionary(dictionary);
        return block;
    }
};

void loadBlocks(benchmark::State& state, bool computed) {
    static benchdb::AgSite site("telvora-bench-agblockloader");
    benchdb::ScratchDatabase* db =
        benchdb::scratchDatabase(state, "telvora_bench_agblockloader_", setupSql());
    if (!db) return;
    static Block withComputed(db->name(), true);
    static Block plain(db->name(), false);
    Block& block = computed ? withComputed : plain;
    CvAgServerPool pool(1, 1, 2);
    DbConnectionDef connection = benchdb::definition(db->name());
    CvAgBlockLoader loader(connection, pool);
    long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CvAgBlockDef* def = block.make();
        state.ResumeTiming();
        CvAgBlockResult result = loader.doLoad(def);
        if (result.exception()) {
            state.SkipWithError(result.exception()->why());
            return;
        }
        rows += result.getGateway().nObjects();
        state.PauseTiming();
        result = CvAgBlockResult();
        state.ResumeTiming();
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
void BM_BlockLoaderRulesCountersFilter1MRows(benchmark::State& state) {
    loadBlocks(state, true);
}
BENCHMARK(BM_BlockLoaderRulesCountersFilter1MRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The same loader over a definition without rules, counters or filters.
void BM_BlockLoaderNothingComputed1MRows(benchmark::State& state) {
    loadBlocks(state, false);
}
BENCHMARK(BM_BlockLoaderNothingComputed1MRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_PlainRepository1MRows(benchmark::State& state) {
    benchdb::ScratchDatabase* db =
        benchdb::scratchDatabase(state, "telvora_bench_agblockloader_", setupSql());
    if (!db) return;
    std::ostringstream text;
    text << "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"BENCH\">"
            "<DATAMEMBER Name=\"calls\" Type=\"DOUBLE\"/><DATAMEMBER Name=\"cell\" Type=\"INT\"/>"
            "<DATAMEMBER Name=\"drops\" Type=\"INT\"/>"
            "</CLASS></SCHEMA><REPOSITORY Type=\"DATABASE\"><CLASS Name=\"BENCH\" SID=\""
         << db->name().data() << "\" User=\"" << benchdb::env("DBUSER", "").data()
         << "\" Condition=\"from bench_loader where tstamp &gt;= timestamp '2004-01-02 03:00:00'"
            " and tstamp &lt; timestamp '2004-01-02 04:00:00'\">"
            "<DATAMEMBER Name=\"calls\" Alias=\"calls\"/><DATAMEMBER Name=\"cell\" Alias=\"cell\"/>"
            "<DATAMEMBER Name=\"drops\" Alias=\"drops\"/>"
            "</CLASS></REPOSITORY></DATASET></RESPONSE>";
    const std::string definition = text.str();
    benchdb::timePlainGatewayLoad(state, definition);
}
BENCHMARK(BM_PlainRepository1MRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

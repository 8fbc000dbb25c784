// The old gateway's database repository: exporting 100,000 objects of a package (one INSERT
// per object, each under its savepoint, one commit), and a load action's bulk insert of
// 100,000 rows from data files (INT, STRING and DATE columns, batches of 1,000).
//
// Needs a reachable server where DBUSER may create a database from the template the local
// cluster makes; the benchmark makes and drops a database of its own. Without one it is
// skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/collections.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/dbtoolsrepository.h"
#include "oldgateway/sqlcommand.h"
#include "benchdb.h"
#include "scratchdb.h"
#include "sysutil/status.h"

namespace {

constexpr int kObjects = 100000;

benchdb::ScratchDatabase* database(benchmark::State& state) {
    Status::_errorHandler = [](const Status&) {};
    return benchdb::scratchDatabase(state, "telvora_bench_oldgwdb_",
                                    "CREATE TABLE bench_site (Id varchar(20) PRIMARY KEY, name varchar(40), cnt integer);"
                                    "CREATE TABLE bench_bulk (n integer, s varchar(127), d timestamp(0))");
}

void BM_OldGatewayExport100kObjects(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    std::ostringstream errors;
    RWETokenizer tokens{RWCString("bench_site { STRING Id STRING name INT cnt }")};
    AttributeFactory package(tokens, errors);
    AttributeDef& name = *package.findAttributeDef("name");
    AttributeDef& cnt = *package.findAttributeDef("cnt");
    for (int i = 0; i < kObjects; ++i) {
        char id[32], text[32];
        std::snprintf(id, sizeof id, "s%d", i);
        std::snprintf(text, sizeof text, "site %d", i);
        AttributeDictionary* o = package.create(RWEString(id));
        o->attribute("name")->stringVal(name, text);
        o->attribute("cnt")->intVal(cnt, i);
        o->setCreated(true);
    }
    package.endOfDictionaryBuild();
    RWDBConnection admin = db->connection();
    for (auto _ : state) {
        state.PauseTiming();
        admin.executeSql("TRUNCATE bench_site");
        state.ResumeTiming();
        Repository repository(admin.database());
        package.write(repository);
        repository.commitTransaction();
        if (repository.rowCount() != kObjects) state.SkipWithError("not every object was written");
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_OldGatewayExport100kObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OldGatewayBulkInsert100kRows(benchmark::State& state) {
    benchdb::ScratchDatabase* db = database(state);
    if (!db) return;
    benchdb::RowFile ints, texts, times;
    {
        std::ofstream n(ints.path()), s(texts.path()), d(times.path());
        for (int i = 0; i < kObjects; ++i) {
            n << i << "\n";
            s << "row text " << i << "\n";
            d << 3000000000UL + static_cast<unsigned long>(i) << "\n";
        }
    }
    RWDBConnection admin = db->connection();
    for (auto _ : state) {
        state.PauseTiming();
        admin.executeSql("TRUNCATE bench_bulk");
        SQLBulkInserterCommand command("bench_bulk");
        const std::string rows = std::to_string(kObjects);
        for (const std::string& line : {"INT n " + rows + "\t" + ints.path(), "STRING s " + rows + "\t" + texts.path(),
                                        "DATE d " + rows + " RWTime\t" + times.path()}) {
            RWETokenizer tokens{RWCString(line.c_str())};
            command.addColumnData(tokens);
        }
        state.ResumeTiming();
        Repository repository(admin.database());
        if (!command.execute(*repository.implementation())) state.SkipWithError("the bulk insert failed");
        repository.commitTransaction();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_OldGatewayBulkInsert100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

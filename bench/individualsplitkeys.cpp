// The individual table's split-key columns: 100,000 instances of one period
// (TELVORA_BENCH_SPLITKEY_OBJECTS to change it) collated in 4 tasks on the pool "CvGateway"
// with the two split-key columns the report engine adds ("rgSubKey(instance_id, 1)" and
// "(instance_id, 2)", each cell asking the engine's rgSubKeyForInstance over the report
// names), against the same table without them in the same run. Rows per second; the load
// average beside each figure ("load1").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "dictmodel/contexts.h"
#include "enginefixture.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "reportcore/reportnamefinder.h"
#include "reportcore/reporttabledef.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/nulllog.h"
#include "tracelog/trace.h"

namespace {

int objectCount() {
    const char* text = std::getenv("TELVORA_BENCH_SPLITKEY_OBJECTS");
    const int n = text ? rwLeadingInt(text) : 0;
    return n > 0 ? n : 100000;
}

// "cell" objects of one period and their report names in "Instance".
struct Network {
    CvGateway gateway;
    int objects = objectCount();
    Network() {
        for (const char* p : {"All", "TimeAndElement", "ElementAndTime"}) gateway.addPackage(p);
        CvPackage* cells = gateway.addPackage("cell");
        cells->addAttributeColumn("instance_id", INT);
        cells->addAttributeColumn("NUMHOURS", DOUBLE);
        CvPackage* names = gateway.addPackage("Instance");
        for (const char* c : {"instance_id", "parentinstance_id", "entity_id"}) names->addAttributeColumn(c, INT);
        for (const char* c : {"reportName", "localkey", "name", "label"}) names->addAttributeColumn(c, STRING);
        names->addIndex("Id", "unique", "hashed")->addField("instance_id");
        for (int i = 0; i < objects; ++i) {
            const std::string id = std::to_string(i);
            CvObjectBody* o = cells->createManagedObject();
            cells->column("instance_id")->setUnknownType(o->rowRef(), id.c_str());
            cells->column("NUMHOURS")->setUnknownType(o->rowRef(), "1");
            o->setIdValue(*cells->column("instance_id"));
            CvObjectBody* n = names->createManagedObject();
            names->column("instance_id")->setUnknownType(n->rowRef(), id.c_str());
            names->column("entity_id")->setUnknownType(n->rowRef(), "7");
            std::string name("R");
            name.append(std::to_string(i % 50)).append(",K").append(std::to_string(i % 10)).append(",C").append(id);
            names->column("reportName")->setUnknownType(n->rowRef(), name.c_str());
        }
        names->buildIndexes();
    }
};

Network& network() {
    static Network* net = new Network;
    return *net;
}

class Engine : public enginetest::Engine {
  public:
    using ReportEngine::_entityContext;
    using ReportEngine::_nameFinder;
    using enginetest::Engine::Engine;
};

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// Argument: 1 with the two split-key columns, 0 without.
void IndividualTable(benchmark::State& state) {
    CvEnvironment tasks("CV_MAX_TASK_THREADS");
    tasks.putEnv("4");
    NullLogUser log;
    enginetest::Options options;
    enginetest::Dictionary dictionary({{"7", "cell"}});
    Engine engine(log, options, 0, nullptr);
    enginetest::Def& def = engine.define(log);
    def.setStrategy(2);  // time and element: the individual table shows the keys
    def._outputOptions.splitKey = "Region,1,Cluster,2";
    engine._ddHandle = dictionary.handle;
    engine._entityContext = dictionary.manager->findEntityContext("1", "7");
    Network& net = network();
    engine._nameFinder = std::make_unique<ReportNameFinder>(net.gateway, &engine, -1, " ");
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto table = std::make_unique<ReportTableDef>("individual", &net.gateway, log, engine, nullptr, "cell",
                                                      nullptr);
        table->addColumn("InstanceId", "cell", "instance_id", 1, 0, 0, 1, 0, 0, nullptr);
        if (state.range(0)) engine.addSplitKeys(table.get(), 2, 2);
        table->addColumn("Column 3", "cell", "NUMHOURS", 0, 0, 0, 0, 0, 0, nullptr);
        state.ResumeTiming();
        table->buildTable(&engine);
        state.PauseTiming();
        rows = table->tableHandle()->table()->rowCount();
        table.reset();
        state.ResumeTiming();
    }
    if (rows != net.objects) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * net.objects);
    state.counters["load1"] = loadAverage();
    engine._nameFinder.reset();
    tasks.putEnv(nullptr);
}
BENCHMARK(IndividualTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// Collating a table from a gateway package: the per-object cost of every load and report.
// A definition of five columns (one key, an SQL column with two braced expressions, three
// expression columns) over 100,000 objects; objects per second. The threaded definition
// collates the same package in 1, 2 and 4 tasks on the pool "CvGateway".
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/placeholder.h"
#include "perftable/tabledef.h"
#include "perftable/thrtabledef.h"
#include "sysutil/nulllog.h"
#include "tracelog/trace.h"

namespace {

constexpr int kObjects = 100000;

struct Network {
    CvGateway gateway;
    CvPackage* cells;
    Network() {
        cells = gateway.addPackage("Cell");
        for (const char* c : {"Id", "Name", "Zone"}) cells->addAttributeColumn(c, STRING);
        cells->addAttributeColumn("power", INT);
        CvColumn* id = cells->column("Id");
        CvColumn* name = cells->column("Name");
        CvColumn* zone = cells->column("Zone");
        CvColumn* power = cells->column("power");
        for (int i = 0; i < kObjects; ++i) {
            CvObjectBody* o = cells->createManagedObject();
            const std::string n = std::to_string(i);
            id->setUnknownType(o->rowRef(), ("cell" + n).c_str());
            name->setUnknownType(o->rowRef(), ("name" + n).c_str());
            zone->setUnknownType(o->rowRef(), ("zone" + std::to_string(i % 97)).c_str());
            power->setUnknownType(o->rowRef(), std::to_string(i % 1000).c_str());
            o->setIdValue(*id);
        }
    }
};

Network& network() {
    static Network* net = new Network;
    return *net;
}

void addColumns(PerformTableDef& def) {
    def.addColumn("id", "Cell", "Id", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("sql", "Cell", "select x from t where a = {Name} and b = {power}", 0, 1, 0, 0, 0,
                  0, nullptr);
    def.addColumn("zone", "Cell", "Zone", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("double", "Cell", "power * 2", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("name", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
}

void CollatePackage(benchmark::State& state) {
    NullLogUser log;
    PerformTableDef def("bench", &network().gateway, log, 0);
    addColumns(def);
    for (auto _ : state) {
        def.buildTable(nullptr);
        benchmark::DoNotOptimize(def.tableHandle()->table()->rowCount());
    }
    if (def.tableHandle()->table()->rowCount() != kObjects) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(CollatePackage)->Unit(benchmark::kMillisecond);

class Context : public PerformEvaluationContext {
  public:
    using PerformEvaluationContext::PerformEvaluationContext;
    void initialiseRun(CvExpState*, Filterable*) override {}
    void terminateRun(CvExpState*, Filterable*) override {}
};

class ThrDefinition : public ThrPerformTableDef {
  public:
    explicit ThrDefinition(LogUser& log)
        : ThrPerformTableDef("bench", &network().gateway, log, nullptr, nullptr) {
        addColumns(*this);
    }
    PerformEvaluationContext* createContext(FilterableCollection* c) override {
        return new Context(c);
    }
};

// Argument: the task count.
void ThrCollatePackage(benchmark::State& state) {
    CvEnvironment tasks("CV_MAX_TASK_THREADS");
    tasks.putEnv(std::to_string(state.range(0)).c_str());
    NullLogUser log;
    ThrDefinition def(log);
    for (auto _ : state) {
        def.buildTable(nullptr);
        benchmark::DoNotOptimize(def.tableHandle()->table()->rowCount());
    }
    tasks.putEnv(nullptr);
    if (def.tableHandle()->table()->rowCount() != kObjects) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(ThrCollatePackage)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

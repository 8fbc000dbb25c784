// Collating a table from a gateway package: the per-object cost of every load and report.
// A definition of five columns (one key, an SQL column with two braced expressions, three
// expression columns) over 100,000 objects; objects per second.
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>

#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "perftable/tabledef.h"
#include "sysutil/nulllog.h"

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


void CollatePackage(benchmark::State& state) {
    static Network net;
    NullLogUser log;
    PerformTableDef def("bench", &net.gateway, log, 0);
    def.addColumn("id", "Cell", "Id", 1, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("sql", "Cell", "select x from t where a = {Name} and b = {power}", 0, 1, 0, 0, 0,
                  0, nullptr);
    def.addColumn("zone", "Cell", "Zone", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("double", "Cell", "power * 2", 0, 0, 0, 0, 0, 0, nullptr);
    def.addColumn("name", "Cell", "Name", 0, 0, 0, 0, 0, 0, nullptr);
    for (auto _ : state) {
        def.buildTable(nullptr);
        benchmark::DoNotOptimize(def.tableHandle()->table()->rowCount());
    }
    if (def.tableHandle()->table()->rowCount() != kObjects) state.SkipWithError("rows missing");
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(CollatePackage)->Unit(benchmark::kMillisecond);

}  // namespace

// The data server's gateway query path: 100,000 cells under 1,000 BSCs asked for with a
// filter and three data members (Id, NAME, X), walked from the BSCs to their cells and
// written as DATASET text (rows per second). The gateway is built once; each iteration
// stamps a new load time so that the extracter executes instead of reusing its answer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwtools/extracterfactory.h"
#include "gwtools/hierarchyextracter.h"

namespace {

constexpr int kCells = 100000;
constexpr int kBscs = 1000;

CvRowRef row(CvObjectBody* o) {
    return o->rowRef();
}

struct Network {
    CvGateway gateway;
    CvPackage* bsc = gateway.addPackage("BSC");
    CvPackage* cell = gateway.addPackage("CELL");
    Network() {
        bsc->addAttributeColumn("Id", INT);
        bsc->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("BSCID", INT);
        cell->addAttributeColumn("NAME", STRING);
        cell->addAttributeColumn("X", DOUBLE);
        CvRelationSpec up("bsc", "BSC", "byId", "cells", 1, 0);
        up.addColumnName("BSCID");
        cell->addRelation(up);
        gateway.createRelationColumns();
        bsc->makeRoom(kBscs);
        for (int i = 0; i < kBscs; ++i) {
            const CvRowRef r = row(bsc->createManagedObject());
            bsc->column("Id")->segment(r.segment)->setInt(r.row, i);
        }
        cell->makeRoom(kCells);
        for (int i = 0; i < kCells; ++i) {
            CvObjectBody* o = cell->createManagedObject();
            const CvRowRef r = row(o);
            cell->column("Id")->segment(r.segment)->setInt(r.row, i);
            cell->column("BSCID")->segment(r.segment)->setInt(r.row, (i * 7) % kBscs);
            const std::string name = "cell-" + std::to_string(i);
            cell->column("NAME")->segment(r.segment)->setString(r.row, name.c_str());
            cell->column("X")->segment(r.segment)->setDouble(r.row, (i % 100) * 0.5);
        }
        gateway.buildIndexes();
        gateway.buildRelations();
    }
};

Network& network() {
    static Network n;
    return n;
}

SmartPtr<HierarchyExtracter> cellQuery(Network& n) {
    HierarchyExtracterFactory factory(n.gateway, 0, 1, 0, "|", nullptr, nullptr);
    RWEString error;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(
        R"(<QUERY><CLASS Name="BSC"/><CLASS Name="CELL"><FILTER>X &lt; 45</FILTER>
           <DATAMEMBER Name="Id">Id</DATAMEMBER><DATAMEMBER Name="NAME">NAME</DATAMEMBER>
           <DATAMEMBER Name="X">X</DATAMEMBER></CLASS></QUERY>)",
        &error));
    return factory.make(*query);
}

// The walk into the data set, and with `text` the DATASET text written from it.
void walk(benchmark::State& state, bool text) {
    Network& n = network();
    SmartPtr<HierarchyExtracter> extracter = cellQuery(n);
    unsigned long loaded = 3000000000UL;
    size_t rows = 0;
    for (auto _ : state) {
        RWTime t(++loaded);
        n.cell->setLoadTime(&t);
        if (!extracter->run(n.gateway)) state.SkipWithError("run failed");
        SmartPtr<DataSetCreator> result = extracter->latestResult();
        if (text) {
            std::unique_ptr<CvXMLElement> dataset(result->generateElement());
            const RWEString written = CvXMLio::writeToString(dataset.get());
            benchmark::DoNotOptimize(written.data());
        }
        rows = result->dataSetClass(0)->rowCount();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
}

void walkAndDatasetText(benchmark::State& state) {
    walk(state, true);
}
BENCHMARK(walkAndDatasetText)->Unit(benchmark::kMillisecond);

void walkOnly(benchmark::State& state) {
    walk(state, false);
}
BENCHMARK(walkOnly)->Unit(benchmark::kMillisecond);

}  // namespace

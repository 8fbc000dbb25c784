// Reading a loaded gateway: the path site.Name compiled once and followed from each of a
// million cells, sorting 100,000 objects by two keys (a text ascending, a number
// descending), and printing a million cells as a text table (rows per second). The
// gateways are built once, outside the timings.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "gwmodel/relations.h"
#include "gwmodel/sorter.h"

namespace {

constexpr int kCells = 1000000;
constexpr int kSites = 1000;
constexpr int kSorted = 100000;

void setInt(CvPackage& p, CvObjectBody* o, const char* column, int value) {
    p.column(column)->segment(o->rowRef().segment)->setInt(o->rowRef().row, value);
}

// The text `prefix` followed by the number.
void setText(CvPackage& p, CvObjectBody* o, const char* column, const char* prefix, int n) {
    std::string value(prefix);
    value += std::to_string(n);
    p.column(column)->segment(o->rowRef().segment)->setString(o->rowRef().row, value.c_str());
}

// Sites 0 to 999 and a million cells spread over them, with the relation Cell.site.
struct Network {
    CvGateway gateway;
    CvPackage* site = gateway.addPackage("Site");
    CvPackage* cell = gateway.addPackage("Cell");
    Network() {
        site->addAttributeColumn("Id", INT);
        site->addAttributeColumn("Name", STRING);
        site->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("SiteId", INT);
        cell->addAttributeColumn("Label", STRING);
        CvRelationSpec up("site", "Site", "byId", "cells", 1, 0);
        up.addColumnName("SiteId");
        cell->addRelation(up);
        gateway.createRelationColumns();
        site->makeRoom(kSites);
        for (int i = 0; i < kSites; ++i) {
            CvObjectBody* o = site->createManagedObject();
            setInt(*site, o, "Id", i);
            setText(*site, o, "Name", "site-", i);
        }
        cell->makeRoom(kCells);
        for (int i = 0; i < kCells; ++i) {
            CvObjectBody* o = cell->createManagedObject();
            setInt(*cell, o, "Id", i);
            setInt(*cell, o, "SiteId", (i * 7) % kSites);
            setText(*cell, o, "Label", "c", i % 3000);
        }
        gateway.buildIndexes();
        gateway.buildRelations();
    }
};

Network& network() {
    static Network n;
    return n;
}

void pathOverMillionCells(benchmark::State& state) {
    Network& n = network();
    CvExpression path("site.Name", nullptr, n.cell);
    if (!path.isValid()) state.SkipWithError(path.errorString().data());
    for (auto _ : state) {
        for (CvObjectBody* o : n.cell->objects().objects()) {
            Filterable f(o);
            benchmark::DoNotOptimize(path.evaluate(&f, nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(pathOverMillionCells)->Unit(benchmark::kMillisecond);

void sortByTwoKeys(benchmark::State& state) {
    CvPackage p("P", nullptr);
    p.addAttributeColumn("Name", STRING);
    p.addAttributeColumn("N", INT);
    for (int i = 0; i < kSorted; ++i) {
        CvObjectBody* o = p.createManagedObject();
        setText(p, o, "Name", "name-", static_cast<int>((i * 7919LL) % 997));
        setInt(p, o, "N", static_cast<int>((i * 104729LL) % 100003));
    }
    DictionarySorter sorter(p);
    sorter.addExpression("Name", 1, nullptr, nullptr);
    sorter.addExpression("N", 0, nullptr, nullptr);
    RWOrdered objects(kSorted);
    for (auto _ : state) {
        state.PauseTiming();
        objects.clear();
        for (CvObjectBody* o : p.objects().objects()) objects.append(o);
        state.ResumeTiming();
        sorter.sort(objects, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kSorted);
}
BENCHMARK(sortByTwoKeys)->Unit(benchmark::kMillisecond);

// Only the cells: the restricted printer leaves the sites out.
void tablePrinting(benchmark::State& state) {
    Network& n = network();
    for (auto _ : state) {
        CvTablePrinterTarget target('\t');
        CvRestrictedGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(3));
        printer.addPackage("Cell");
        printer.print(&n.gateway);
        benchmark::DoNotOptimize(target.writeAsString().length());
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(tablePrinting)->Unit(benchmark::kMillisecond);

}  // namespace

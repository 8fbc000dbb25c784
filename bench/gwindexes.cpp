// Package indexes and relations: unique int, string and compound index builds over a
// million objects, hashed and sorted finds (by one int and by two), and relating a million
// cells to 10,000 sites.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "gwmodel/gateway.h"
#include "gwmodel/package.h"

namespace {

constexpr int kMillion = 1000000;
constexpr int kSites = 10000;

// Sites {Id, Name} with the unique hashed index byId; Cells {Id, Name, Site} related to
// their site through it.
struct Model {
    CvGateway gateway;
    CvPackage* sites = gateway.addPackage("Site");
    CvPackage* cells = gateway.addPackage("Cell");
    Model() {
        CvColumn* siteId = sites->addAttributeColumn("Id", INT);
        sites->addIndex("byId", "unique", "hashed")->addField("Id");
        for (int n = 0; n < kSites; ++n) {
            CvObjectBody* o = sites->createManagedObject();
            siteId->segment(o->rowRef().segment)->setInt(o->rowRef().row, n);
        }
        CvColumn* id = cells->addAttributeColumn("Id", INT);
        CvColumn* name = cells->addAttributeColumn("Name", STRING);
        CvColumn* site = cells->addAttributeColumn("Site", INT);
        for (int n = 0; n < kMillion; ++n) {
            CvObjectBody* o = cells->createManagedObject();
            const CvRowRef r = o->rowRef();
            id->segment(r.segment)->setInt(r.row, n);
            char text[24];
            std::snprintf(text, sizeof text, "cell-%d", n);
            name->segment(r.segment)->setString(r.row, RWEString(text));
            site->segment(r.segment)->setInt(r.row, n % kSites);
        }
        CvRelationSpec spec("site", "Site", "byId", "cells", 1, 0);
        spec.addColumnName("Site");
        cells->addRelation(spec);
        gateway.createRelationColumns();
        sites->buildIndexes();
    }
};

Model& model() {
    static Model m;
    return m;
}

void buildIndex(benchmark::State& state, const char* method,
                std::initializer_list<const char*> columns) {
    Model& m = model();
    static int serial = 0;
    CvPackageIndex* index = m.cells->addIndex(RWEString::format("i%d", ++serial), "unique", method);
    for (const char* c : columns) index->addField(c);
    CvObjectList objects;
    m.cells->getFilterables(objects);
    for (auto _ : state) benchmark::DoNotOptimize(index->build(objects));
    state.SetItemsProcessed(state.iterations() * kMillion);
}

void BM_BuildHashedInt(benchmark::State& s) {
    buildIndex(s, "hashed", {"Id"});
}
void BM_BuildSortedInt(benchmark::State& s) {
    buildIndex(s, "sorted", {"Id"});
}
void BM_BuildHashedString(benchmark::State& s) {
    buildIndex(s, "hashed", {"Name"});
}
void BM_BuildSortedString(benchmark::State& s) {
    buildIndex(s, "sorted", {"Name"});
}
void BM_BuildHashedCompound(benchmark::State& s) {
    buildIndex(s, "hashed", {"Site", "Name"});
}
void BM_BuildSortedDualInt(benchmark::State& s) {
    buildIndex(s, "sorted", {"Site", "Id"});
}
BENCHMARK(BM_BuildHashedInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSortedInt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHashedString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSortedString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHashedCompound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSortedDualInt)->Unit(benchmark::kMillisecond);

// Finds of keys made by `key` from a number that walks the million ids.
int findSerial = 0;
template <typename MakeKey>
void find(benchmark::State& state, const char* method, std::initializer_list<const char*> columns, MakeKey key) {
    Model& m = model();
    CvPackageIndex* index = m.cells->addIndex(RWEString::format("f%d", ++findSerial), "unique", method);
    for (const char* c : columns) index->addField(c);
    CvObjectList objects;
    m.cells->getFilterables(objects);
    index->build(objects);
    int n = 0;
    for (auto _ : state) {
        auto k = key(n);
        benchmark::DoNotOptimize(index->find(&k));
        n = (n + 7919) % kMillion;
    }
    state.SetItemsProcessed(state.iterations());
}

CvIntKey idKey(int n) { return CvIntKey(n, nullptr); }

void BM_FindHashed(benchmark::State& s) {
    find(s, "hashed", {"Id"}, idKey);
}
void BM_FindSorted(benchmark::State& s) {
    find(s, "sorted", {"Id"}, idKey);
}
BENCHMARK(BM_FindHashed);
BENCHMARK(BM_FindSorted);

// Keyed by site and id, as an entity's rows are related to its traffic by instance and hour.
void BM_FindSortedDualInt(benchmark::State& s) {
    find(s, "sorted", {"Site", "Id"}, [](int n) { return CvDualIntKey(n % kSites, n, nullptr); });
}
BENCHMARK(BM_FindSortedDualInt);

void BM_RelateMillionCells(benchmark::State& state) {
    Model& m = model();
    for (auto _ : state) {
        m.cells->clearRelations();
        m.cells->buildRelations();
    }
    state.SetItemsProcessed(state.iterations() * kMillion);
}
BENCHMARK(BM_RelateMillionCells)->Unit(benchmark::kMillisecond);

}  // namespace

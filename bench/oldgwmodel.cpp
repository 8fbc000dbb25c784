// The loader's path through the model gateway: 1,000,000 objects bulk-created in batches
// of 1,000 (each batch ended by endOfDictionaryBuild), then one rebuildRelations linking
// 1,000 parents with 1,000 children each; and one parent with 100,000 children, linked
// and taken out again.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"

namespace {

struct Loader {
    std::ostringstream log;
    std::unique_ptr<ModelGateWay> gw = std::make_unique<ModelGateWay>(log);
    ModelFactory* parents = add("q { INT Id }");
    ModelFactory* children = add("p { INT Id RELATION up q REVERSE downs }");
    AttributeDef* up = children->findAttributeDef("up");

    Loader() { gw->warmStart(); }
    ModelFactory* add(const char* text) {
        RWETokenizer tokens{RWCString(text)};
        auto* p = dynamic_cast<ModelFactory*>(gw->create(tokens, log));
        gw->addFactory(p);
        return p;
    }
    // `count` children in batches of 1,000, child i pointing at parent i % parentCount.
    void createChildren(int count, int parentCount) {
        std::vector<ModelDictionary*> made;
        for (int first = 0; first < count; first += 1000) {
            made.clear();
            children->bulkCreate(made, std::min(1000, count - first), first);
            for (size_t k = 0; k < made.size(); ++k) {
                const std::string key = std::to_string((first + static_cast<int>(k)) % parentCount);
                made[k]->fetch(up)->stringVal(*up, key.c_str());
            }
            children->endOfDictionaryBuild();
        }
    }
    void createParents(int count) {
        std::vector<ModelDictionary*> made;
        parents->bulkCreate(made, count, 0);
        parents->endOfDictionaryBuild();
    }
};

void BM_BulkCreateAndRebuild(benchmark::State& state) {
    for (auto _ : state) {
        Loader l;
        l.createParents(1000);
        l.createChildren(1000000, 1000);
        l.gw->rebuildRelations();
        Relation* downs = l.parents->find("7")->const_fetchRelation(l.parents->findRelationDef("downs"));
        benchmark::DoNotOptimize(downs->first());
        if (downs->size() != 1000) state.SkipWithError("wrong number of children");
        state.PauseTiming();
        l.gw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_BulkCreateAndRebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Only the relinking, over a model already made.
void BM_RebuildOnly(benchmark::State& state) {
    Loader l;
    l.createParents(1000);
    l.createChildren(1000000, 1000);
    for (auto _ : state) {
        l.gw->rebuildRelations();
        Relation* downs = l.parents->find("7")->const_fetchRelation(l.parents->findRelationDef("downs"));
        benchmark::DoNotOptimize(downs->last());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_RebuildOnly)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OneParentWith100000Children(benchmark::State& state) {
    Loader l;
    l.createParents(1);
    l.createChildren(100000, 1);
    for (auto _ : state) {
        l.gw->rebuildRelations();
        Relation* downs = l.parents->find("0")->const_fetchRelation(l.parents->findRelationDef("downs"));
        benchmark::DoNotOptimize(downs->first());
        if (downs->size() != 100000) state.SkipWithError("wrong number of children");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_OneParentWith100000Children)->Iterations(5)->Unit(benchmark::kMillisecond);

// The children leave one by one (relations reset on both ends), as an update or a removal
// takes them out of the parent's many-relation.
void BM_RemoveEveryChildOfOneParent(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Loader l;
        l.createParents(1);
        l.createChildren(100000, 1);
        l.gw->rebuildRelations();
        std::vector<ModelDictionary*> all;
        for (AttributeDictionary* o : l.children->objects()) all.push_back(static_cast<ModelDictionary*>(o));
        state.ResumeTiming();
        l.children->removeDictionaries(all, 0);
        state.PauseTiming();
        if (!l.children->objects().empty()) state.SkipWithError("children left");
        l.gw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_RemoveEveryChildOfOneParent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

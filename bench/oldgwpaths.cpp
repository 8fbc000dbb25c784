// A filter over model objects through one relation step with a filter on the step:
// owner[cnt > 1].name == "x" on 1,000,000 cells owned by 1,000 sites (every other site
// counts above 1, every third is named "x"). The path is compiled once; each object
// follows its relation position. Objects per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formula/traversal.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modelgateway.h"

namespace {

struct Model {
    std::ostringstream log;
    std::unique_ptr<ModelGateWay> gw = std::make_unique<ModelGateWay>(log);
    ModelFactory* sites = add("site { INT Id STRING name INT cnt }");
    ModelFactory* cells = add("cell { INT Id RELATION owner site REVERSE cells }");

    Model(int cellCount, int siteCount) {
        gw->warmStart();
        std::vector<ModelDictionary*> made;
        sites->bulkCreate(made, siteCount, 0);
        AttributeDef* name = sites->findAttributeDef("name");
        AttributeDef* cnt = sites->findAttributeDef("cnt");
        for (size_t i = 0; i < made.size(); ++i) {
            made[i]->fetch(name)->stringVal(*name, i % 3 == 0 ? "x" : "y");
            made[i]->fetch(cnt)->stringVal(*cnt, i % 2 == 0 ? "2" : "1");
        }
        sites->endOfDictionaryBuild();
        AttributeDef* owner = cells->findAttributeDef("owner");
        for (int first = 0; first < cellCount; first += 10000) {
            made.clear();
            cells->bulkCreate(made, std::min(10000, cellCount - first), first);
            for (size_t k = 0; k < made.size(); ++k) {
                const std::string key = std::to_string((first + static_cast<int>(k)) % siteCount);
                made[k]->fetch(owner)->stringVal(*owner, key.c_str());
            }
            cells->endOfDictionaryBuild();
        }
        gw->rebuildRelations();
    }
    ModelFactory* add(const char* text) {
        RWETokenizer tokens{RWCString(text)};
        auto* p = dynamic_cast<ModelFactory*>(gw->create(tokens, log));
        gw->addFactory(p);
        return p;
    }
};

void BM_FilterThroughFilteredRelation(benchmark::State& state) {
    static Model model(1000000, 1000);
    Filter filter(*model.cells, "owner[cnt > 1].name == \"x\"", nullptr, 0, nullptr);
    RWEString why;
    if (!filter.valid(why)) {
        state.SkipWithError(why.data());
        return;
    }
    long kept = 0;
    for (auto _ : state) {
        kept = 0;
        for (AttributeDictionary* o : model.cells->objects()) kept += filter.apply(Filterable(o)) == 1;
        benchmark::DoNotOptimize(kept);
    }
    // Sites divisible by 6 pass both: 167 of 1,000, each owning 1,000 cells.
    if (kept != 167000) state.SkipWithError("wrong number of objects kept");
    state.SetItemsProcessed(state.iterations() * static_cast<long>(model.cells->objects().size()));
}
BENCHMARK(BM_FilterThroughFilteredRelation)->Unit(benchmark::kMillisecond);

}  // namespace

// Aggregates over a relation: sum and rank over 10,000 objects with 100 related objects
// each (one million objects visited per pass), in the accumulator form (sum(links, value)),
// the list form (sum(links.value)) and rank (one pass, no per-object allocation).
#include <benchmark/benchmark.h>

#include <memory>

#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/literals.h"

namespace {

constexpr int hubs = 10000;
constexpr int related = 100;
constexpr int items = 20000;

// hubs, each linked to 100 of the items; every object has a DOUBLE value.
std::unique_ptr<FixtureModel> makeModel() {
    auto model = std::make_unique<FixtureModel>();
    FixtureCollection* itemPackage = model->addCollection("items");
    const int itemValue = itemPackage->addAttribute("value", DOUBLE);
    FixtureCollection* hubPackage = model->addCollection("hubs");
    const int hubValue = hubPackage->addAttribute("value", DOUBLE);
    const int links = hubPackage->addRelation("links", true, itemPackage);
    for (int i = 0; i < items; ++i)
        itemPackage->addObject(RWEString(i))
            ->set(itemValue, CvValue(new CvExpDoubleAttr((i * 37) % 1000)));
    for (int h = 0; h < hubs; ++h) {
        FixtureObject* hub = hubPackage->addObject(RWEString(h));
        hub->set(hubValue, CvValue(new CvExpDoubleAttr(h % 1000)));
        for (int r = 0; r < related; ++r)
            hub->link(links, itemPackage->object((h * 7 + r * 131) % items));
    }
    return model;
}

FixtureModel& model() {
    static std::unique_ptr<FixtureModel> m = makeModel();
    return *m;
}

// Evaluates the text on every hub once per iteration.
void OverAllHubs(benchmark::State& state, const char* text) {
    FixtureCollection* hubPackage = model().collection("hubs");
    CvExpression e(text, nullptr, hubPackage);
    if (!e.isValid()) {
        state.SkipWithError(e.errorString().data());
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        for (int h = 0; h < hubs; ++h) {
            Filterable hub = hubPackage->filterable(h);
            total += e.evaluate(&hub).getDouble();
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * hubs * related);
}

void SumAccumulated(benchmark::State& state) {
    OverAllHubs(state, "sum(links, value)");
}
BENCHMARK(SumAccumulated)->Unit(benchmark::kMillisecond);

void SumListed(benchmark::State& state) {
    OverAllHubs(state, "sum(links.value)");
}
BENCHMARK(SumListed)->Unit(benchmark::kMillisecond);

void RankAscending(benchmark::State& state) {
    OverAllHubs(state, "rankAscending(value, links, value)");
}
BENCHMARK(RankAscending)->Unit(benchmark::kMillisecond);

}  // namespace

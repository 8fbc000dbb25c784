// Old gateway values, the loader's most numerous objects: 1,000,000 values made from
// data-line tokens (an integer, a double and a text field per line) and printed again;
// and 1,000,000 evaluations of s == "CELL.*" through the engine (a value body borrowing
// an AttString, against a text literal), which compiles its pattern once.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "formula/literals.h"
#include "oldgateway/attributebody.h"
#include "oldgateway/attgroupdef.h"

namespace {

std::unique_ptr<AttributeDef> makePackage() {
    RWETokenizer tokens{RWCString("p { INT n FLOAT x STRING s }")};
    return std::make_unique<AttributeDef>(tokens);
}

void BM_ValuesFromTokens(benchmark::State& state) {
    auto pkg = makePackage();
    AttributeDef& n = *pkg->findAttributeDef("n");
    AttributeDef& x = *pkg->findAttributeDef("x");
    AttributeDef& s = *pkg->findAttributeDef("s");
    const RWCString line("12345\t3.25\tCELL0042");
    RWEString out;
    for (auto _ : state) {
        RWETokenizer tokens(line);
        std::unique_ptr<Attribute> a(n.newValue(tokens)), b(x.newValue(tokens)),
            c(s.newValue(tokens));
        a->valueAsString(out);
        b->valueAsString(out);
        c->valueAsString(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ValuesFromTokens)->Iterations(1000000 / 3);

void BM_PatternThroughEngine(benchmark::State& state) {
    auto pkg = makePackage();
    AttributeDef& s = *pkg->findAttributeDef("s");
    std::vector<std::unique_ptr<AttString>> values;
    for (int i = 0; i < 1000; ++i) {
        values.push_back(std::make_unique<AttString>());
        values.back()->stringVal(s, i % 3 ? "CELL0042" : "SITE0042");
    }
    const CvValue pattern(new CvExpStringAttr("CELL.*"));
    size_t i = 0;
    long hits = 0;
    for (auto _ : state) {
        const CvValue v(new AttributeBody(*values[i++ % values.size()], &s));
        hits += v.EQ(pattern).getInt();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternThroughEngine)->Iterations(1000000);

}  // namespace

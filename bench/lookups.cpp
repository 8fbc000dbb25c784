// Lookup functions in compiled expressions: matchLookup over 1,000,000 evaluations against
// a 10,000-row hashed table, and thresholdLookup against a 20-row table (lookups per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupdefloader.h"
#include "lookups/lookupmanager.h"

namespace {

constexpr int kRows = 10000;
constexpr int kHostObjects = 4096;

std::string table(const char* package, int rows, int step) {
    std::string text =
        std::string("<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"") + package +
        "\"><DATAMEMBER Name=\"k\" Type=\"INT\"/><DATAMEMBER Name=\"r\" Type=\"STRING\"/>"
        "<INDEX Name=\"byK\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"k\"/>"
        "</INDEX></CLASS></SCHEMA><REPOSITORY Type=\"XML\"><CLASS Name=\"" + package +
        "\"/></REPOSITORY><DATA>";
    for (int i = 0; i < rows; ++i) {
        text += std::string("<OBJECT Class=\"") + package + "\"><![CDATA[";
        text += std::to_string(i * step);
        text += "|r";
        text += std::to_string(i);
        text += "]]></OBJECT>";
    }
    return text + "</DATA></DATASET></RESPONSE>";
}

// The manager with both tables, the host objects (v INT) and one state around a context.
struct Fixture {
    CvLookupManager manager;
    CvPackage host{"HOST", nullptr};
    std::vector<Filterable> objects;
    std::unique_ptr<CvExpLookupState> state;
    Fixture() {
        manager.registerLookupFunctions();
        CvGatewayLookupDefLoader loader(&manager);
        loader.loadFromString("big", table("CELLS", kRows, 1).c_str(), 0);
        loader.loadFromString("small", table("LEVELS", 20, 10).c_str(), 0);
        CvColumn* v = host.addAttributeColumn("v", INT);
        for (int i = 0; i < kHostObjects; ++i) {
            CvObjectBody* o = host.createManagedObject();
            v->segment(o->rowRef().segment)->setInt(o->rowRef().row, (i * 7919) % kRows);
            objects.emplace_back(o);
        }
        state = std::make_unique<CvExpLookupState>(manager.createLookupContext());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void run(benchmark::State& state, const char* text) {
    Fixture& f = fixture();
    CvExpression e(text, nullptr, &f.host, nullptr, 0, nullptr, nullptr, f.state.get());
    if (!e.isValid()) {
        state.SkipWithError(e.errorString().data());
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.evaluate(&f.objects[i], f.state.get()));
        if (++i == f.objects.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MatchLookup(benchmark::State& state) {
    run(state, "matchLookup(\"CELLS@big\", \"byK\", \"r\", v)");
}
BENCHMARK(BM_MatchLookup)->Iterations(1000000);

void BM_ThresholdLookup(benchmark::State& state) {
    run(state, "thresholdLookup(\"LEVELS@small\", \"k\", \"r\", v % 200)");
}
BENCHMARK(BM_ThresholdLookup);

}  // namespace

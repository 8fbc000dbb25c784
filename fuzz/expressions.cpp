// Expressions: compile and evaluate a text, alone (the first input byte even) or against
// the test cell model, on each of its cells (odd).
#include <memory>
#include <sstream>
#include <string>

#include "fixture/cellmodeltext.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "fuzzinput.h"
#include "geometry/polygons.h"

namespace {

FixtureModel& model() {
    static FixtureModel* m = [] {
        auto* made = new FixtureModel;
        std::istringstream in(cellModelText());
        made->load(in);
        return made;
    }();
    return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    static PolygonProvider polygons(false);  // the geometry functions look polygons up
    const std::string text = fuzz::cstr(fuzz::text(data + 1, size - 1));
    if (!(data[0] & 1)) {
        CvExpression e(text.c_str());
        if (e.isValid()) {
            (void)e.evaluate(nullptr);
            (void)e.asString(1);
        }
        return 0;
    }
    FixtureCollection* cells = model().collection("cells");
    CvExpression e(text.c_str(), nullptr, cells, nullptr, 0, model().pdcTable());
    if (!e.isValid()) return 0;
    for (int i = 0; i < cells->nFilterables(); ++i) {
        Filterable handle = cells->filterable(i);
        (void)e.evaluate(&handle);
    }
    std::unique_ptr<CvExpression> copy(e.clone());
    (void)copy->asString(1);
    return 0;
}

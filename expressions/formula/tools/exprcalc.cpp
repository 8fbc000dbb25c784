// exprcalc TEXT
// exprcalc --fixture FILE --object COLLECTION:ID TEXT
// exprcalc --fixture FILE --collection COLLECTION TEXT
// Each form may start with --polygons FILE (a polygon file for inPolygon) and --utm-zone
// LON,LAT (the reference point of the UTM zone that latitude/longitude texts are projected
// into).
// Compiles one expression text, pre-evaluates, optimises and evaluates it (without a
// fixture on an object that has no attributes), and prints the value's type and text, or "null", or
// the error text (exit 1). With a fixture model (the text format of fixture/fixturemodel.h) the
// expression is compiled against a collection of the model, with the model's predefined
// calculations, and evaluated on one object or on every object of the collection, one line "ID:
// value" each. A wrong command line, or a fixture that cannot be read, prints the reason to
// standard error (exit 2).
#include <cstdio>
#include <cstring>
#include <string>

#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "geometry/polygons.h"
#include "geometry/utm.h"
#include "kitext/exception.h"

namespace {

const char* usage =
    "usage: exprcalc TEXT\n"
    "       exprcalc --fixture FILE --object COLLECTION:ID TEXT\n"
    "       exprcalc --fixture FILE --collection COLLECTION TEXT\n"
    "each may start with --polygons FILE and --utm-zone LON,LAT\n";

std::string show(const CvValue& value) {
    if (value.isNull()) return "null";
    RWEString text;
    value.valueAsString(text);
    return std::string(value.typeAsString().data()) + " " + text.data();
}

int onModel(const char* file, const char* where, bool one, const char* text) {
    std::unique_ptr<FixtureModel> model;
    try {
        model = FixtureModel::loadFile(file);
    } catch (const CvException& e) {
        std::fprintf(stderr, "%s\n", e.why());
        return 2;
    }
    std::string collectionName = where;
    std::string id;
    if (one) {
        const size_t colon = collectionName.find(':');
        if (colon == std::string::npos) {
            std::fputs(usage, stderr);
            return 2;
        }
        id = collectionName.substr(colon + 1);
        collectionName.resize(colon);
    }
    FixtureCollection* collection = model->collection(collectionName.c_str());
    if (!collection) {
        std::fprintf(stderr, "no collection %s\n", collectionName.c_str());
        return 2;
    }
    FixtureObject* object = one ? collection->object(id.c_str()) : nullptr;
    if (one && !object) {
        std::fprintf(stderr, "no object %s in %s\n", id.c_str(), collectionName.c_str());
        return 2;
    }
    CvExpression expression(text, nullptr, collection, nullptr, 0, model->pdcTable());
    if (!expression.isValid()) {
        std::printf("%s\n", expression.errorString().data());
        return 1;
    }
    if (one) {
        Filterable handle(object);
        std::printf("%s\n", show(expression.evaluate(&handle)).c_str());
        return 0;
    }
    for (int i = 0; i < collection->nFilterables(); ++i) {
        Filterable handle = collection->filterable(i);
        std::printf("%s: %s\n", handle.idValue().data(),
                    show(expression.evaluate(&handle)).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    PolygonProvider polygons(false);  // inPolygon needs a provider, empty or not
    for (; argc > 3; argc -= 2, argv += 2) {
        if (std::strcmp(argv[1], "--polygons") == 0) {
            if (!polygons.loadPolygons(argv[2], 0, 0)) {
                std::fprintf(stderr, "cannot read polygons from %s\n", argv[2]);
                return 2;
            }
        } else if (std::strcmp(argv[1], "--utm-zone") == 0) {
            double lon = 0, lat = 0;
            char end = 0;
            if (std::sscanf(argv[2], "%lf,%lf%c", &lon, &lat, &end) != 2 ||
                !utm.setzone(Dpoint(lon, lat))) {
                std::fprintf(stderr, "no UTM zone at %s\n", argv[2]);
                return 2;
            }
        } else {
            break;
        }
    }
    if (argc == 6 && std::strcmp(argv[1], "--fixture") == 0) {
        const bool one = std::strcmp(argv[3], "--object") == 0;
        if (one || std::strcmp(argv[3], "--collection") == 0)
            return onModel(argv[2], argv[4], one, argv[5]);
    }
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    CvExpression expression(argv[1]);
    if (!expression.isValid()) {
        std::printf("%s\n", expression.errorString().data());
        return 1;
    }
    // Functions that need an object to run on (sysdate, nullValue, inPolygon ...) get one
    // without attributes or relations, so the tool shows what they give.
    FixtureModel model;
    Filterable empty(model.addCollection("object")->addObject(""));
    const CvValue value = expression.evaluate(&empty);
    std::printf("%s\n", show(value).c_str());
    return 0;
}

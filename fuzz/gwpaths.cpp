// Attribute paths over packages: the input (the first byte chooses the compiling package,
// extended paths and attribute-only lookups) is compiled as a path on a small Site and
// Cell gateway with a self-relation; a compiled path must be valid, read back its own
// text, be followed to a collection of the gateway, and be evaluated on every object;
// a refused one must say why.
#include <string>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "fuzzinput.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kit/collections.h"
#include "kitext/ordered.h"

namespace {

void set(CvPackage& p, CvObjectBody* o, const char* column, const char* text) {
    p.column(column)->setUnknownType(o->rowRef(), text);
}

// Site (Id, Name) and Cell (Id, SiteId, Label, Next) with Cell.site (reverse Site.cells)
// and the self-relation Cell.next.
struct Model {
    CvGateway gateway;
    CvPackage* site = gateway.addPackage("Site");
    CvPackage* cell = gateway.addPackage("Cell");
    Model() {
        site->addAttributeColumn("Id", INT);
        site->addAttributeColumn("Name", STRING);
        site->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("SiteId", INT);
        cell->addAttributeColumn("Label", STRING);
        cell->addAttributeColumn("Next", INT);
        cell->addIndex("byId", "unique", "hashed")->addField("Id");
        CvRelationSpec up("site", "Site", "byId", "cells", 1, 0);
        up.addColumnName("SiteId");
        cell->addRelation(up);
        CvRelationSpec next("next", "Cell", "byId", "", 0, 0);
        next.addColumnName("Next");
        cell->addRelation(next);
        gateway.createRelationColumns();
        const char* sites[][2] = {{"7", "North"}, {"8", "South"}};
        for (const auto& s : sites) {
            CvObjectBody* o = site->createManagedObject();
            set(*site, o, "Id", s[0]);
            set(*site, o, "Name", s[1]);
        }
        const char* cells[][4] = {{"1", "7", "A", "2"}, {"2", "7", "B", "3"}, {"3", "9", "", "1"}};
        for (const auto& c : cells) {
            CvObjectBody* o = cell->createManagedObject();
            set(*cell, o, "Id", c[0]);
            set(*cell, o, "SiteId", c[1]);
            set(*cell, o, "Label", c[2]);
            set(*cell, o, "Next", c[3]);
        }
        gateway.buildIndexes();
        gateway.buildRelations();
    }
};

Model& model() {
    static Model m;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Model& m = model();
    const uint8_t flags = data[0];
    const std::string path = fuzz::cstr(fuzz::text(data + 1, size - 1));
    CvPackage* package = (flags & 1) ? m.site : m.cell;
    RWEString title;
    RWEString message;
    TraversalSpec* spec =
        package->generateSpec(path.c_str(), &title, &message, (flags >> 1) & 1, (flags >> 2) & 1, 0);
    if (!spec) {
        fuzz::check(!title.isNull() && !message.isNull(), "a refused path says why");
        return 0;
    }
    const std::unique_ptr<TraversalSpec> owned(spec);
    fuzz::check(spec->isValid() || spec->fromCollection(), "a compiled path is valid");
    fuzz::check(spec->text() == RWEString(path.c_str()), "a compiled path keeps its text");
    fuzz::check(spec->nAssociations() <= CvPackage::maxPathSteps, "a path stays within the limit");
    RWOrdered used;
    FilterableCollection* end = package->followSpec(*spec, 0, &used, 1);
    fuzz::check(end == m.site || end == m.cell, "a path ends in a package of the gateway");
    fuzz::check(used.entries() >= 1 && used.entries() <= 2, "a path records the packages it uses");
    if (spec->specifiesAttr()) {
        CvValueList values(4);
        package->getAttrs(*spec, values, nullptr);
    }
    RWEOrdered objects;
    package->getFilterables(*spec, objects, nullptr);
    // The path through the expression language too.
    CvExpression expression(path.c_str(), nullptr, package, nullptr, (flags >> 2) & 1);
    for (int i = 0; i < package->nFilterables(); ++i) {
        Filterable f = package->filterable(i);
        expression.evaluate(&f, nullptr);
    }
    return 0;
}

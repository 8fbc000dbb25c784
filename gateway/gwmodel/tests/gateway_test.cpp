// The gateway: unique package names, name order, pattern lookup, event concerns, clones,
// package factories and the name lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gwmodel/events.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/regexp.h"
#include "kitext/exception.h"

namespace {

std::vector<std::string> names(const std::vector<CvPackage*>& packages) {
    std::vector<std::string> out;
    for (CvPackage* p : packages) out.emplace_back(p->name().data());
    return out;
}

std::vector<std::string> names(const CvGateway& g) {
    std::vector<std::string> out;
    for (int i = 0; i < g.nPackages(); ++i) out.emplace_back(g.package(i)->name().data());
    return out;
}

TEST(Gateway, UniqueNamesInNameOrder) {
    CvGateway g;
    g.addPackage("Site");
    CvPackage* cell = g.addPackage("Cell");
    g.addPackage("Area");
    EXPECT_EQ(names(g), (std::vector<std::string>{"Area", "Cell", "Site"}));
    EXPECT_EQ(g.findPackage("Cell"), cell);
    EXPECT_EQ(cell->packageManager(), &g);
    EXPECT_EQ(g.findCollection(nullptr), nullptr);
    try {
        g.addPackage("Cell");
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(),
                     "Unique constraint violation. Duplicate package names are not allowed in a "
                     "gateway: Cell");
    }
    EXPECT_EQ(g.nPackages(), 3);
    EXPECT_EQ(g.valid(), 0);
    g.addPackage("Zone");
    EXPECT_EQ(g.valid(), 0);

    // A renamed package is still found by its new name; removal hands it back.
    cell->name("Cells");
    EXPECT_EQ(g.findPackage("Cells"), cell);
    CvPackage stranger("Cells", nullptr);
    g.removePackage(&stranger);
    EXPECT_EQ(g.nPackages(), 4);
    g.removePackage(cell);
    EXPECT_EQ(g.findPackage("Cells"), nullptr);
    delete cell;
}

TEST(Gateway, WholeNamePatterns) {
    CvGateway g;
    g.addPackage("Cells");
    g.addPackage("Cell");
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    } cases[] = {{"Cell", {"Cell"}}, {"Cell.*", {"Cell", "Cells"}}, {"Cel", {}}};
    for (const Case& c : cases) {
        RWCRegexp pattern(c.pattern);
        RWOrdered found;
        EXPECT_EQ(g.findMatchingFactories(pattern, found), static_cast<int>(c.expected.size()));
        std::vector<std::string> got;
        for (RWCollectable* p : found) got.emplace_back(static_cast<CvPackage*>(p)->name().data());
        EXPECT_EQ(got, c.expected) << c.pattern;
    }
}

TEST(Gateway, PackagesConcernedByEvents) {
    CvGateway g;
    g.addPackage("Sites");
    g.addPackage("Cells");
    g.addPackage("Other");
    CvEvent cells, sites;
    cells.setId("Cells");
    sites.setId("Sites");
    RWTPtrOrderedVector<CvEvent> events;
    events.insert(&cells);
    events.insert(&sites);
    RWBitVec mask(2);
    mask.setBit(0);
    EXPECT_EQ(names(g.factoriesToUpdate(events, mask)), std::vector<std::string>{"Cells"});
    EXPECT_EQ(names(g.factoriesToUpdate(events)), (std::vector<std::string>{"Cells", "Sites"}));
    EXPECT_TRUE(g.factoriesToUpdate(events, RWBitVec(2)).empty());
    EXPECT_TRUE(g.factoriesToUpdate(RWTPtrOrderedVector<CvEvent>()).empty());
}

TEST(Gateway, CloneHasStructureOnly) {
    SmartPtr<CvPackageFactory> timed(new CvTimedPackageFactory());
    CvGateway g(timed);
    CvPackage* t = g.addPackage("T");
    ASSERT_EQ(t->nColumns(), 1);
    EXPECT_EQ(t->columnsByName()[0]->name(), "__updateTime__");
    EXPECT_EQ(t->columnsByName()[0]->attributeType(), TIME);
    t->addAttributeColumn("x", INT);
    t->addIndex("byX", "unique", "hashed")->addField("x");
    t->createManagedObject();
    EXPECT_EQ(g.nObjects(), 1);

    std::unique_ptr<CvGateway> copy(g.clone());
    ASSERT_EQ(copy->nPackages(), 1);
    CvPackage* c = copy->package(0);
    EXPECT_EQ(c->name(), "T");
    EXPECT_EQ(c->nColumns(), 2);
    EXPECT_EQ(c->packageManager(), copy.get());
    ASSERT_NE(c->findIndex("byX"), nullptr);
    EXPECT_EQ(c->findIndex("byX")->columns()[0], c->column("x"));
    EXPECT_EQ(copy->nObjects(), 0);
    EXPECT_EQ(copy->factory().get(), nullptr);
    EXPECT_EQ(copy->addPackage("Plain")->nColumns(), 0);
}

TEST(Gateway, FactoryLookup) {
    CvGateway g;
    CvPackage* cell = g.addPackage("Cell");
    FactoryLookup lookup(&g);
    const RWEString name("Cell"), missing("X");
    EXPECT_EQ(lookup[&name], cell);
    cell->name("Renamed");  // the lookup keeps its own copy of the name
    EXPECT_EQ(lookup[&name], cell);
    try {
        lookup[&missing];
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Gateway does not contain package called X");
    }
}

}  // namespace

// Relations on a small site/cell gateway: wiring, forward and mirror cells, one-to-one
// couplings, referrer order, compound matching, wiring failures, paths through relations
// and function-based indexes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwtest.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"

namespace {

using gwtest::add;
using gwtest::why;

int idOf(CvObjectBody* o) {
    return CvValue(o->attrGet("Id")).body()->getInt();
}

std::vector<int> related(CvRelationColumn* c, CvObjectBody* o) {
    std::vector<int> out;
    for (int i = 0; i < c->cardinality(o->rowRef()); ++i)
        out.push_back(idOf(c->object(o->rowRef(), i)));
    return out;
}

// Site {7 North, 8 South} with the unique hashed index byId; Cell {1->7, 2->7, 3->9, 4->8}
// with the relation site (reverse cells, coupling "parent").
struct Sites {
    CvGateway gateway;
    CvPackage* site = gateway.addPackage("Site");
    CvPackage* cell = gateway.addPackage("Cell");
    std::vector<CvObjectBody*> sites, cells;

    explicit Sites(const char* coupling = "parent", const char* reverse = "cells") {
        site->addAttributeColumn("Id", INT);
        site->addAttributeColumn("Name", STRING);
        site->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("SiteId", INT);
        sites.push_back(add(*site, {{"Id", "7"}, {"Name", "North"}}));
        sites.push_back(add(*site, {{"Id", "8"}, {"Name", "South"}}));
        const int links[][2] = {{1, 7}, {2, 7}, {3, 9}, {4, 8}};
        for (const auto& l : links)
            cells.push_back(
                add(*cell, {{"Id", std::to_string(l[0])}, {"SiteId", std::to_string(l[1])}}));
        int parent, oneToOne;
        CvRelationSpec::couplingFlags(coupling, parent, oneToOne);
        CvRelationSpec spec("site", "Site", "byId", reverse, parent, oneToOne);
        spec.addColumnName("SiteId");
        cell->addRelation(spec);
    }
    void wire() {
        gateway.createRelationColumns();
        gateway.buildIndexes();
        gateway.buildRelations();
    }
    CvRelationColumn* forward() const { return cell->relationColumn("site"); }
    CvRelationColumn* mirror() const { return site->relationColumn("cells"); }
};

TEST(Relations, ForwardAndMirrorCells) {
    Sites g;
    g.wire();
    CvRelationColumn* f = g.forward();
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g.mirror(), nullptr);
    EXPECT_EQ(f->mirror(), g.mirror());
    EXPECT_EQ(g.mirror()->mirror(), f);
    EXPECT_EQ(g.mirror()->attributeType(), RELATION_MANY);
    EXPECT_EQ(f->description(), "Cell.site(to Site)");
    EXPECT_EQ(g.cell->parentPackage(), g.site);
    EXPECT_EQ(g.site->parentRelation(), nullptr);
    EXPECT_EQ(g.site->referringPackages(), std::vector<CvPackage*>{g.cell});
    EXPECT_EQ(g.cell->findRelationDefIndex("site"), 0u);
    EXPECT_EQ(g.cell->hasUnbuiltRelations(), 0);

    // The cells of a left join of cells with sites.
    const std::vector<std::vector<int>> expected = {{7}, {7}, {}, {8}};
    for (size_t i = 0; i < g.cells.size(); ++i) EXPECT_EQ(related(f, g.cells[i]), expected[i]) << i;
    EXPECT_EQ(related(g.mirror(), g.sites[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(related(g.mirror(), g.sites[1]), std::vector<int>{4});

    // A second build without clearing lists referrers twice; clearing first does not.
    f->build();
    EXPECT_EQ(related(g.mirror(), g.sites[1]), (std::vector<int>{4, 4}));
    g.gateway.clearRelations();
    EXPECT_EQ(g.cell->hasUnbuiltRelations(), 1);
    EXPECT_EQ(related(f, g.cells[0]), std::vector<int>{});
    g.gateway.buildRelations();
    EXPECT_EQ(related(g.mirror(), g.sites[1]), std::vector<int>{4});
}

// Rows in runs of one key, a key without a site inside and after a run, and a key coming
// back after another: each row finds its own site, for every key type.
TEST(Relations, RunsOfEqualKeysEachFindTheirSite) {
    const struct {
        AttributeType type;
        const char* method;
        std::vector<const char*> sites, keys;
    } cases[] = {
        {INT, "sorted", {"7", "8"}, {"7", "7", "9", "9", "7", "8", "8", "7", "9"}},
        {STRING, "sorted", {"a7", "a8"}, {"a7", "a7", "a9", "a9", "a7", "a8", "a8", "a7", "a9"}},
        {STRING, "hashed", {"a7", "a8"}, {"a7", "a7", "a9", "a9", "a7", "a8", "a8", "a7", "a9"}},
        {DOUBLE, "sorted", {"0.5", "-0.25"}, {"0.5", "0.5", "2", "2", "0.5", "-0.25", "-0.25", "0.5", "2"}},
    };
    const std::vector<int> expected = {1, 1, 0, 0, 1, 2, 2, 1, 0};  // site number, 0: none
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.keys[0]);
        CvGateway gateway;
        CvPackage* site = gateway.addPackage("Site");
        CvPackage* cell = gateway.addPackage("Cell");
        site->addAttributeColumn("Id", INT);
        site->addAttributeColumn("Key", c.type);
        site->addIndex("byKey", "unique", c.method)->addField("Key");
        cell->addAttributeColumn("Id", INT);
        cell->addAttributeColumn("SiteKey", c.type);
        for (size_t i = 0; i < c.sites.size(); ++i) add(*site, {{"Id", std::to_string(i + 1)}, {"Key", c.sites[i]}});
        std::vector<CvObjectBody*> cells;
        for (size_t i = 0; i < c.keys.size(); ++i)
            cells.push_back(add(*cell, {{"Id", std::to_string(i + 1)}, {"SiteKey", c.keys[i]}}));
        CvRelationSpec spec("site", "Site", "byKey", "cells", 0, 0);
        spec.addColumnName("SiteKey");
        cell->addRelation(spec);
        gateway.createRelationColumns();
        gateway.buildIndexes();
        gateway.buildRelations();
        std::vector<int> found;
        for (CvObjectBody* o : cells) {
            const std::vector<int> r = related(cell->relationColumn("site"), o);
            found.push_back(r.empty() ? 0 : r.at(0));
        }
        EXPECT_EQ(found, expected);
        CvRelationColumn* back = site->relationColumn("cells");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(related(back, site->objects().objects().at(0)), (std::vector<int>{1, 2, 5, 8}));
        EXPECT_EQ(related(back, site->objects().objects().at(1)), (std::vector<int>{6, 7}));
    }
}

TEST(Relations, OneToOneRefusesASecondReferrer) {
    Sites g("Symmetric Parent");
    g.gateway.createRelationColumns();
    EXPECT_EQ(g.mirror()->attributeType(), RELATION_ONE);
    EXPECT_EQ(g.cell->parentPackage(), g.site);
    g.gateway.buildIndexes();
    EXPECT_EQ(why([&] { g.gateway.buildRelations(); }),
              "bad symmetric relation Cell.site(to Site). Duplicate object referenced in reverse.");
}

TEST(Relations, ManyReferrersKeepCellOrder) {
    Sites g("", "");
    for (int i = 5; i < 16; ++i)
        g.cells.push_back(add(*g.cell, {{"Id", std::to_string(i)}, {"SiteId", "8"}}));
    g.cell->clearAndDeleteRelationColumns();
    CvRelationSpec spec("home", "Site", "byId", "residents", 0, 0);
    spec.addColumnName("SiteId");
    EXPECT_EQ(why([&] { spec.addColumnName("SiteId"); }),
              "Duplicate column name defined for relation: home");
    g.cell->addRelation(spec);
    g.wire();
    EXPECT_EQ(g.cell->relationColumn("site")->mirror(), nullptr);  // no reverse name
    // Twelve referrers overflow the eight inline slots and keep their order.
    std::vector<int> expected = {4};
    for (int i = 5; i < 16; ++i) expected.push_back(i);
    CvRelationColumn* residents = g.site->relationColumn("residents");
    ASSERT_NE(residents, nullptr);
    EXPECT_EQ(related(residents, g.sites[1]), expected);
    EXPECT_EQ(related(residents, g.sites[0]), (std::vector<int>{1, 2}));
}

TEST(Relations, IntAndTimeKeysMatchByCompoundKey) {
    CvGateway gateway;
    CvPackage* hour = gateway.addPackage("Hour");
    CvPackage* count = gateway.addPackage("Count");
    for (CvPackage* p : {hour, count}) {
        p->addAttributeColumn("Id", INT);
        p->addAttributeColumn("At", TIME);
    }
    CvPackageIndex* index = hour->addIndex("key", "unique", "sorted");
    index->addField("Id");
    index->addField("At");
    auto at = [](CvPackage* p, CvObjectBody* o, int seconds) {
        p->column("At")->segment(o->rowRef().segment)->setInt(o->rowRef().row, seconds);
        return o;
    };
    CvObjectBody* h = at(hour, add(*hour, {{"Id", "1"}}), 36000);
    at(hour, add(*hour, {{"Id", "1"}}), 39600);
    CvObjectBody* c = at(count, add(*count, {{"Id", "1"}}), 36000);
    CvRelationSpec spec("hour", "Hour", "key", "", 0, 0);
    spec.addColumnName("Id");
    spec.addColumnName("At");
    count->addRelation(spec);
    gateway.createRelationColumns();
    gateway.buildIndexes();
    gateway.buildRelations();
    CvRelationColumn* r = count->relationColumn("hour");
    ASSERT_EQ(r->cardinality(c->rowRef()), 1);
    EXPECT_EQ(r->object(c->rowRef(), 0), h);
}

TEST(Relations, WiringFailures) {
    struct Case {
        const char* remote;
        const char* index;
        const char* column;  // the local key column
        const char* reverse;
        const char* expected;
    } cases[] = {
        {"Nope", "byId", "SiteId", "",
         "Remote package Nope not found for relation site on package Cell"},
        {"Site", "byName", "SiteId", "",
         "Index Site.byName not found for relation site on package Cell"},
        {"Site", "byId", "Label", "",
         "Relation definition Cell.site must have the same number and types of columns as the "
         "target index: Site.byId"},
        {"Site", "byId", "SiteId", "Id2",
         "Relation Cell.site must have a unique reverse name, as Id2 is already used."},
    };
    for (const Case& c : cases) {
        CvGateway gateway;
        CvPackage* site = gateway.addPackage("Site");
        CvPackage* cell = gateway.addPackage("Cell");
        site->addAttributeColumn("Id", INT);
        site->addIndex("byId", "unique", "hashed")->addField("Id");
        cell->addAttributeColumn("SiteId", INT);
        cell->addAttributeColumn("Label", STRING);
        if (*c.reverse) {
            // The remote package already has a relation column of the reverse name.
            cell->addIndex("none", "", "sorted")->addField("SiteId");
            CvRelationSpec back("Id2", "Cell", "none", "", 0, 0);
            back.addColumnName("Id");
            site->addRelation(back);
            site->createRelationColumns();
        }
        CvRelationSpec spec("site", c.remote, c.index, c.reverse, 0, 0);
        spec.addColumnName(c.column);
        cell->addRelation(spec);
        EXPECT_EQ(why([&] { cell->createRelationColumns(); }), c.expected);
        if (*c.reverse) {
            EXPECT_NE(cell->relationColumn("site"), nullptr);  // made before the failure
        }
    }
}

TEST(Relations, PathsThroughRelations) {
    Sites g;
    g.wire();
    TraversalSpec spec(g.cell, 1);
    spec.addAssociationIndex(static_cast<int>(g.cell->findRelationDefIndex("site")), nullptr, 0);
    spec.specifyAttr("Name", g.site->attrIndex("Name"));
    EXPECT_EQ(Filterable(g.cells[0]).specAttrGet(spec, 0, 0).getString(), "North");
    EXPECT_TRUE(Filterable(g.cells[2]).specAttrGet(spec, 0, 0).isNull());
    EXPECT_EQ(Filterable(g.cells[3]).filterableGet(spec, 0, 0).body(), g.sites[1]);

    // From a site through its cells: every referrer, depth first; a filter keeps an object
    // only when it answers 1 (a broken filter answers -1).
    auto cellIds = [&g](const char* filter) {
        TraversalSpec back(g.site, 1);
        back.addAssociationIndex(static_cast<int>(g.site->findRelationDefIndex("cells")),
                                 new Filter(*g.cell, filter, nullptr, 0, nullptr), 0);
        back.specifyAttr("Id", g.cell->attrIndex("Id"));
        CvValueList values;
        RWEOrdered reached;
        const int n = Filterable(g.sites[0]).specAttrsGet(back, values, 0, 0);
        EXPECT_EQ(Filterable(g.sites[0]).filterablesGet(back, reached, 0, 0), n);
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) ids.push_back(values.value(i).getInt());
        return ids;
    };
    EXPECT_EQ(cellIds("Id > 0"), (std::vector<int>{1, 2}));
    EXPECT_EQ(cellIds("Id > 1"), std::vector<int>{2});
    EXPECT_EQ(cellIds("Nope + 1"), std::vector<int>{});
}

TEST(FunctionBasedIndexes, LazyKeysFromExpressions) {
    Sites g;
    CvFunctionBasedIndex* doubled = g.cell->functionBasedIndex("Id * 2");
    EXPECT_EQ(g.cell->functionBasedIndex("Id * 2"), doubled);
    EXPECT_NE(g.cell->functionBasedIndex("Id  *  2"), doubled);  // other blanks, other index
    EXPECT_EQ(g.cell->nFunctionBasedIndexes(), 2);

    CvExpression four("4");
    ASSERT_TRUE(four.isValid());
    SmartPtr<CvKey> key = CvFunctionBasedIndex::makeKey(four.root(), g.cells[0], nullptr);
    EXPECT_EQ(doubled->lookup(key, nullptr), g.cells[1]);
    EXPECT_EQ(doubled->built(), 1);

    // A changed value is seen only after the package rebuilds its indexes.
    g.cell->column("Id")->setUnknownType(g.cells[1]->rowRef(), "5");
    CvExpression ten("10");
    SmartPtr<CvKey> tenKey = CvFunctionBasedIndex::makeKey(ten.root(), g.cells[0], nullptr);
    EXPECT_EQ(doubled->lookup(tenKey, nullptr), nullptr);
    g.cell->buildIndexes();
    EXPECT_EQ(doubled->built(), 0);
    EXPECT_EQ(doubled->lookup(tenKey, nullptr), g.cells[1]);

    CvFunctionBasedIndex* bySite = g.cell->functionBasedIndex("SiteId");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(why([&] { bySite->lookup(key, nullptr); }),
                  "Unique constraint violation in index Cell::SiteId for value: 7");

    const std::string invalid = why([&] { g.cell->functionBasedIndex("Id +"); });
    EXPECT_EQ(invalid.rfind("Invalid expression for function based index ( Id +) :- \"", 0), 0u)
        << invalid;
}

}  // namespace

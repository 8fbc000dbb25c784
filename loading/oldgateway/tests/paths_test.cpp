// Attribute paths over model packages: compiling relation steps with filters, last steps
// naming relations, whole-package steps and the primary object; following a path for the
// packages it depends on; evaluating filters and cached aggregates over related packages,
// also after an update of a related package.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "modeltest.h"
#include "oldgateway/virtualmap.h"

namespace {

using gwtest::Model;
using Strings = std::vector<std::string>;

class Paths : public ::testing::Test {
  protected:
    Model m;
    ModelFactory* area = m.add("area { STRING Id STRING name }");
    ModelFactory* site = m.add("site { STRING Id STRING name INT cnt RELATION region area REVERSE sites }");
    ModelFactory* cell = m.add("cell { STRING Id INT n RELATION owner site REVERSE cells "
                               "VIRTUAL where = owner.region.name }");

    void SetUp() override {
        m.gw->warmStart();
        ASSERT_TRUE(m.messages().empty());
        Model::make(area, "a1", {{"name", "north"}});
        Model::make(site, "s1", {{"name", "n1"}, {"cnt", "2"}, {"region", "a1"}});
        Model::make(site, "s2", {{"name", "n1"}, {"cnt", "1"}, {"region", "a1"}});
        Model::make(site, "s3", {{"name", "n2"}, {"cnt", "5"}});
        const char* owners[] = {"s1", "s2", "s3", "s1", ""};
        for (int i = 0; i < 5; ++i) {
            std::string id("c");
            id += std::to_string(i + 1);
            ModelDictionary* c = Model::make(cell, id.c_str(), {{"n", "1"}});
            if (*owners[i]) Model::set(c, "owner", owners[i]);
        }
        for (ModelFactory* p : {area, site, cell}) p->endOfDictionaryBuild();
        m.gw->rebuildRelations();
    }

    struct Compiled {
        std::unique_ptr<TraversalSpec> spec;
        RWEString error, detail;
    };
    static Compiled compile(ModelFactory* p, const char* text, int level = 0) {
        Compiled c;
        c.spec.reset(p->generateSpec(text, &c.error, &c.detail, 0, level, 0));
        return c;
    }
    // The ids of the objects of `p` the filter keeps.
    static Strings kept(ModelFactory* p, const char* text) {
        Filter f(*p, text, nullptr, 0, nullptr);
        RWEString why;
        EXPECT_TRUE(f.valid(why)) << text << ": " << why;
        Strings out;
        for (AttributeDictionary* o : p->objects())
            if (f.apply(Filterable(o)) == 1) out.emplace_back(o->idValueText().data());
        return out;
    }
    static std::string value(ModelFactory* p, const char* text, const char* id, int level = 0) {
        CvExpression e(text, nullptr, p, nullptr, level);
        EXPECT_TRUE(e.isValid()) << text << ": " << e.errorString();
        Filterable f(p->find(id));
        RWEString out("<null>");
        const CvValue v = e.evaluate(&f);
        if (!v.isNull()) v.valueAsString(out);
        return out.data();
    }
    static Strings names(const RWOrdered& used) {
        Strings out;
        for (RWCollectable* c : used) out.emplace_back(static_cast<FilterableCollection*>(c)->collectionName().data());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Replaces site's objects by the records read (tab-separated, column order).
    void updateSites(const char* records) {
        Repository r(0);
        std::istringstream in(records);
        r.preRead(&in);
        ASSERT_EQ(m.gw->updateAttributeDictionary(site, r, 1), site);
    }
};

TEST_F(Paths, WholePackageStepsInAnyCaseStandForEveryObject) {
    for (const char* text : {"PACKAGE(THIS)", "package(this)", "PACKAGE()", "Package( cell )"}) {
        SCOPED_TRACE(text);
        Compiled c = compile(cell, text);
        ASSERT_TRUE(c.spec) << c.detail;
        EXPECT_TRUE(c.spec->fromCollection());
        EXPECT_TRUE(c.spec->isMultiple());
        EXPECT_EQ(c.spec->type(), unsigned{ATT_TYPE_RELATIONMANY});
        EXPECT_EQ(c.spec->startCollection(), cell);
        EXPECT_EQ(c.spec->endCollection(), cell);
        EXPECT_EQ(c.spec->nAssociations(), 0);
        EXPECT_EQ(c.spec->text(), RWEString(text));
    }
    // A filter using it sees every object, whichever object it is applied to.
    EXPECT_EQ(kept(cell, "count(PACKAGE(THIS)) == 5"), (Strings{"c1", "c2", "c3", "c4", "c5"}));
    EXPECT_EQ(value(cell, "count(PACKAGE(site)[cnt > 1])", "c5"), "2");
    EXPECT_EQ(value(cell, "sum(PACKAGE(site).cnt)", "c1"), "8");

    Compiled rest = compile(cell, "PACKAGE(site)[cnt > 1].region.name");
    ASSERT_TRUE(rest.spec) << rest.detail;
    EXPECT_TRUE(rest.spec->fromCollection() && rest.spec->isMultiple() && rest.spec->filter());
    EXPECT_EQ(rest.spec->startCollection(), site);
    EXPECT_EQ(rest.spec->nAssociations(), 1);
}

TEST_F(Paths, FaultsGiveTheirHeadingAndDetail) {
    const RWEString ownerFilterWhy = [&] {
        Filter f(*site, "nosuch > 1", nullptr, 0, nullptr);
        return f.errormessage();
    }();
    ASSERT_FALSE(ownerFilterWhy.isNull());
    struct Case {
        const char* text;
        const char* error;
        RWEString detail;
    } cases[] = {
        {"PACKAGE(nope)", "No Such Package", "Package \"nope\" does not exist"},
        {"PACKAGE(site)[nosuch > 1].name", "Invalid Filter",
         "Invalid filter [nosuch > 1] for Package site (" + ownerFilterWhy + ")"},
        {"x.name", "Relation traversal failure", "No such relation x for Package cell"},
        {"owner.x.name", "Relation traversal failure", "No such relation x for Package site"},
        {"owner[nosuch > 1].name", "Invalid Filter",
         "Invalid filter [nosuch > 1] for Package cell (" + ownerFilterWhy + ")"},
        {"owner[nosuch > 1]", "Invalid Filter", "Invalid filter [nosuch > 1] for Package cell"},
        {"owner.", "Syntax Error", "Empty attribute or relation name"},
        {"", "Syntax Error", "No attribute or relation name specified in string "},
        {"nosuch", "Attribute Spec Invalid", "nosuch is not a valid attribute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Compiled got = compile(cell, c.text);
        EXPECT_FALSE(got.spec);
        EXPECT_EQ(got.error, RWEString(c.error));
        EXPECT_EQ(got.detail, c.detail);
    }
    // Null texts are left alone.
    EXPECT_EQ(cell->generateSpec("PACKAGE(nope)", nullptr, nullptr, 0, 0, 0), nullptr);
    // An absurdly long path is refused before anything is compiled.
    std::string longPath;
    for (int i = 0; i < 2 * ModelFactory::maxPathSteps; ++i) longPath += "cells.owner.";
    longPath += "name";
    Compiled deep = compile(site, longPath.c_str());
    EXPECT_FALSE(deep.spec);
    EXPECT_EQ(deep.error, RWEString("Syntax Error"));
}

TEST_F(Paths, RelationStepsCompileInPathOrder) {
    const int owner = cell->findRelationDefIndex("owner");
    const int region = site->findRelationDefIndex("region");
    const int sites = area->findRelationDefIndex("sites");
    const int cells = site->findRelationDefIndex("cells");

    Compiled one = compile(cell, "owner.name");
    ASSERT_TRUE(one.spec) << one.detail;
    EXPECT_EQ(one.spec->nAssociations(), 1);
    EXPECT_EQ(one.spec->association(0)->relationIndex(), owner);
    EXPECT_FALSE(one.spec->isMultiple());
    EXPECT_EQ(one.spec->startCollection(), cell);
    EXPECT_EQ(one.spec->endCollection(), site);
    EXPECT_EQ(one.spec->attrName(), RWEString("name"));

    struct Case {
        ModelFactory* from;
        const char* text;
        std::vector<int> steps;
        bool multiple;
    } cases[] = {
        {cell, "owner.region.name", {owner, region}, false},
        {area, "sites.cells.n", {sites, cells}, true},
        {cell, "owner.cells.n", {owner, cells}, true},
        {site, "cells.owner.name", {cells, owner}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Compiled got = compile(c.from, c.text);
        ASSERT_TRUE(got.spec) << got.detail;
        std::vector<int> steps;
        for (int i = 0; i < got.spec->nAssociations(); ++i) steps.push_back(got.spec->association(i)->relationIndex());
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(got.spec->isMultiple() != 0, c.multiple);
        EXPECT_EQ(got.spec->startCollection(), c.from);
        EXPECT_EQ(got.spec->text(), RWEString(c.text));
    }

    // A last step naming a relation: its value is the relation itself.
    Compiled rel = compile(cell, "owner[cnt > 1]");
    ASSERT_TRUE(rel.spec) << rel.detail;
    EXPECT_EQ(rel.spec->type(), unsigned{ATT_TYPE_RELATION});
    EXPECT_FALSE(rel.spec->isMultiple());
    EXPECT_FALSE(rel.spec->specifiesAttr());
    EXPECT_TRUE(rel.spec->association(0)->filter());
    EXPECT_EQ(rel.spec->endCollection(), site);
    Compiled many = compile(site, "cells");
    ASSERT_TRUE(many.spec);
    EXPECT_EQ(many.spec->type(), unsigned{ATT_TYPE_RELATIONMANY});
    EXPECT_TRUE(many.spec->isMultiple());
    // With attributeOnly the relation attribute's value is meant.
    std::unique_ptr<TraversalSpec> attr(cell->generateSpec("owner", nullptr, nullptr, 1, 0, 0));
    ASSERT_TRUE(attr);
    EXPECT_EQ(attr->attrName(), RWEString("owner"));

    // The traversal path of a relation definition.
    std::unique_ptr<TraversalSpec> byDef(site->generateSpec(site->findRelationDef("cells")));
    ASSERT_TRUE(byDef);
    EXPECT_EQ(byDef->association(0)->relationIndex(), cells);
    EXPECT_EQ(byDef->type(), unsigned{ATT_TYPE_RELATIONMANY});
    EXPECT_EQ(site->generateSpec(cell->findRelationDef("owner")), nullptr);
}

TEST_F(Paths, FiltersFollowRelationsAndSeeUpdatesOfRelatedPackages) {
    const char* text = "owner[cnt > 1].name == \"n1\"";
    EXPECT_EQ(kept(cell, text), (Strings{"c1", "c4"}));
    EXPECT_EQ(value(cell, "owner.region.name", "c2"), "north");
    EXPECT_EQ(value(cell, "owner.region.name", "c3"), "<null>");
    EXPECT_EQ(value(cell, "where", "c1"), "north");
    EXPECT_EQ(value(site, "cells.n", "s1"), "{1, 1}");

    Filter filter(*cell, text, nullptr, 0, nullptr);
    CvExpression cached("sum(PACKAGE(site).cnt)", nullptr, cell);
    ASSERT_TRUE(cached.isValid()) << cached.errorString();
    Filterable c1(cell->find("c1"));
    EXPECT_EQ(cached.evaluate(&c1).getInt(), 8);
    // A result cached on the cell package under the collections the expression uses.
    RWOrdered used;
    cached.collectionsUsed(used);
    EXPECT_EQ(names(used), (Strings{"cell", "site"}));
    ASSERT_EQ(cell->addToResultCache("total", cached.evaluate(&c1), used), 1);
    CvValue hit;
    EXPECT_EQ(cell->findInResultCache("total", hit), 1);
    EXPECT_EQ(hit.getInt(), 8);

    updateSites("s1\tn1\t2\ta1\ns2\tn1\t3\ta1\ns3\tn2\t5\t\n");
    auto applied = [&] {
        Strings out;
        for (AttributeDictionary* o : cell->objects())
            if (filter.apply(Filterable(o)) == 1) out.emplace_back(o->idValueText().data());
        return out;
    };
    EXPECT_EQ(applied(), (Strings{"c1", "c2", "c4"}));
    Filterable again(cell->find("c1"));
    EXPECT_EQ(cached.evaluate(&again).getInt(), 10);
    EXPECT_EQ(cell->findInResultCache("total", hit), 0);  // stale through site's change
}

TEST_F(Paths, FollowingAPathNamesEveryPackageItTouches) {
    struct Case {
        ModelFactory* from;
        const char* text;
        Strings used;
        ModelFactory* end;
    } cases[] = {
        {cell, "n", {"cell"}, cell},
        {cell, "owner[cnt > 1].name", {"cell", "site"}, site},
        {cell, "owner[region.name == \"x\"].name", {"area", "cell", "site"}, site},
        {cell, "PACKAGE(site).name", {"cell", "site"}, site},
        {cell, "PACKAGE(site)[region.name == \"x\"].cnt", {"area", "cell", "site"}, site},
        {cell, "where", {"area", "cell", "site"}, cell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Compiled got = compile(c.from, c.text);
        ASSERT_TRUE(got.spec) << got.detail;
        RWOrdered used;
        EXPECT_EQ(c.from->followSpec(*got.spec, 0, &used, 1), c.end);
        EXPECT_EQ(names(used), c.used);
        EXPECT_EQ(c.from->followSpec(*got.spec, 0, nullptr, 1), c.end);
    }
}

TEST_F(Paths, ThePrimaryObjectIsAPathStart) {
    struct Case {
        const char* text;
        const char* error;
        const char* detail;
    } cases[] = {
        {"primaryObject", "Invalid use of primaryObject", "No attribute specified with primaryObject"},
        {"primaryObjectname", "Invalid use of primaryObject", "No attribute specified with primaryObject"},
        {"primaryObject.name", "No primaryObject", "primaryObject is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Compiled got = compile(cell, c.text, 1);
        EXPECT_FALSE(got.spec);
        EXPECT_EQ(got.error, RWEString(c.error));
        EXPECT_EQ(got.detail, RWEString(c.detail));
    }
    // At level 0 the name is no special object.
    EXPECT_EQ(compile(cell, "primaryObject.name").error, RWEString("Relation traversal failure"));

    m.gw->primaryObject("site", "s3");
    Compiled got = compile(cell, "primaryObject.name", 1);
    ASSERT_TRUE(got.spec) << got.detail;
    EXPECT_EQ(got.spec->special(), 1U);
    EXPECT_EQ(got.spec->startCollection(), site);
    EXPECT_EQ(got.spec->text(), RWEString("primaryObject.name"));
    EXPECT_EQ(value(cell, "primaryObject.name", "c1", 1), "n2");
    EXPECT_EQ(value(cell, "primaryObject.cells.Id", "c1", 1), "{c3}");
    RWOrdered used;
    cell->followSpec(*got.spec, 0, &used, 1);
    EXPECT_EQ(names(used), (Strings{"cell", "site"}));

    // Naming the primary object postpones building from level 2 on.
    EXPECT_TRUE(cell->postponeExpressionBuild("primaryObject.x", 2));
    EXPECT_FALSE(cell->postponeExpressionBuild("primaryObject.x", 1));
    EXPECT_FALSE(cell->postponeExpressionBuild("PRIMARYOBJECT.x", 2));
    EXPECT_FALSE(cell->postponeExpressionBuild("", 2));
    RWEString name;
    EXPECT_EQ(ModelFactory::usesSpecial("n + primaryObject.cnt", name), 1);
    EXPECT_EQ(name, RWEString("primaryObject"));
    EXPECT_EQ(ModelFactory::usesSpecial("n", name), 0);
    // A postponed expression builds on first use, once the primary object is known.
    m.gw->primaryObject("", "");
    CvExpression later("primaryObject.cnt + n", nullptr, cell, nullptr, 2);
    EXPECT_TRUE(later.postponed());
    m.gw->primaryObject("site", "s1");
    Filterable c2(cell->find("c2"));
    EXPECT_EQ(later.evaluate(&c2).getInt(), 3);
}

}  // namespace

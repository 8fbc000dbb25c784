// Attribute paths over the Site and Cell gateway: what a path compiles to, the failure
// texts, package selectors and the primaryObject prefix, the step limit over a
// self-relation, following a path for its collections, whole-package evaluation with
// filters, and one compiled path evaluated by several threads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formula/expression.h"
#include "formula/traversal.h"
#include "gwmodel/relations.h"
#include "gwtest.h"
#include "kit/collections.h"
#include "kitext/ordered.h"

namespace {

using gwtest::SiteAndCell;

struct Compiled {
    std::unique_ptr<TraversalSpec> spec;
    RWEString title;
    RWEString message;
};

Compiled compile(CvPackage& p, const std::string& path, int attributeOnly = 0, int extended = 0) {
    Compiled c;
    c.spec.reset(p.generateSpec(path.c_str(), &c.title, &c.message, attributeOnly, extended, 0));
    return c;
}

std::string text(const CvValue& v) {
    if (v.isNull()) return "null";
    RWEString s;
    v.valueAsString(s);
    return s.data();
}

// Every object's answer, in package order.
std::vector<std::string> answers(CvExpression& e, CvPackage& p) {
    std::vector<std::string> out;
    for (CvObjectBody* o : p.objects().objects()) {
        Filterable f(o);
        out.push_back(text(e.evaluate(&f, nullptr)));
    }
    return out;
}

TEST(Paths, CompileToSpecifications) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    CvPackage& site = g.p("Site");

    Compiled label = compile(cell, "Label");
    ASSERT_TRUE(label.spec);
    EXPECT_EQ(label.spec->attrIndex(), 1);  // Id, Label, SiteId
    EXPECT_EQ(label.spec->type(), 7u);
    EXPECT_FALSE(label.spec->numeric());
    EXPECT_EQ(label.spec->nAssociations(), 0);
    EXPECT_EQ(label.spec->startCollection(), &cell);
    EXPECT_EQ(label.spec->endCollection(), &cell);
    EXPECT_TRUE(compile(cell, "SiteId").spec->numeric());

    Compiled up = compile(cell, "site");
    ASSERT_TRUE(up.spec);
    EXPECT_EQ(up.spec->type(), 10u);
    EXPECT_FALSE(up.spec->isMultiple());
    EXPECT_EQ(up.spec->endCollection(), &site);
    EXPECT_FALSE(up.spec->specifiesAttr());
    // Read as an attribute only, a relation name is no attribute.
    Compiled asAttribute = compile(cell, "site", 1);
    EXPECT_FALSE(asAttribute.spec);
    EXPECT_EQ(asAttribute.title, "Attribute Spec Invalid");
    EXPECT_EQ(asAttribute.message, "site is not a valid attribute of Cell");

    Compiled down = compile(site, "cells");
    ASSERT_TRUE(down.spec);
    EXPECT_EQ(down.spec->type(), 11u);
    EXPECT_TRUE(down.spec->isMultiple());

    Compiled name = compile(cell, "site.Name");
    ASSERT_TRUE(name.spec);
    ASSERT_EQ(name.spec->nAssociations(), 1);
    EXPECT_EQ(name.spec->association(0)->filter(), nullptr);
    EXPECT_EQ(name.spec->association(0)->relationIndex(),
              static_cast<int>(cell.findRelationDefIndex("site")));
    EXPECT_EQ(name.spec->endCollection(), &site);
    EXPECT_EQ(name.spec->startCollection(), &cell);
    EXPECT_EQ(name.spec->attrIndex(), 1);  // Id, Name
    EXPECT_EQ(name.spec->text(), "site.Name");
    EXPECT_FALSE(name.spec->isMultiple());

    // The filter is compiled against Site: it passes site 8 and not site 7.
    Compiled filtered = compile(cell, "site[Id > 7].Name");
    ASSERT_TRUE(filtered.spec);
    ASSERT_EQ(filtered.spec->nAssociations(), 1);
    Filter* f = filtered.spec->association(0)->filter();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->apply(site.filterable(0)), 0);
    EXPECT_EQ(f->apply(site.filterable(1)), 1);

    // A "." inside the brackets does not split the path.
    Compiled dotted = compile(site, "cells[Label = \"A.B\"].Label");
    ASSERT_TRUE(dotted.spec) << dotted.message;
    EXPECT_EQ(dotted.spec->nAssociations(), 1);
    EXPECT_TRUE(dotted.spec->isMultiple());
    // Many, then single: multiple, steps in path order.
    Compiled twoSteps = compile(site, "cells.site.Name");
    ASSERT_TRUE(twoSteps.spec);
    ASSERT_EQ(twoSteps.spec->nAssociations(), 2);
    EXPECT_EQ(twoSteps.spec->association(0)->relationIndex(),
              static_cast<int>(site.findRelationDefIndex("cells")));
    EXPECT_EQ(twoSteps.spec->association(1)->relationIndex(),
              static_cast<int>(cell.findRelationDefIndex("site")));
    EXPECT_TRUE(twoSteps.spec->isMultiple());
}

TEST(Paths, PackageSelectors) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    CvPackage& site = g.p("Site");
    Compiled whole = compile(cell, "PACKAGE( Site )");
    ASSERT_TRUE(whole.spec);
    EXPECT_TRUE(whole.spec->isMultiple());
    EXPECT_TRUE(whole.spec->fromCollection());
    EXPECT_EQ(whole.spec->type(), 11u);
    EXPECT_EQ(whole.spec->startCollection(), &site);
    EXPECT_EQ(whole.spec->endCollection(), &site);

    for (const char* self : {"PACKAGE(THIS)", "package(this)", "PACKAGE()"}) {
        Compiled c = compile(cell, self);
        ASSERT_TRUE(c.spec) << self;
        EXPECT_EQ(c.spec->startCollection(), &cell) << self;
    }

    Compiled filtered = compile(cell, "PACKAGE(Site)[Id > 7].Name");
    ASSERT_TRUE(filtered.spec);
    ASSERT_NE(filtered.spec->filter(), nullptr);
    EXPECT_EQ(filtered.spec->startCollection(), &site);
    EXPECT_EQ(filtered.spec->text(), "PACKAGE(Site)[Id > 7].Name");
    EXPECT_TRUE(filtered.spec->isMultiple());

    // Without parentheses the word is an ordinary name; below the top level no selector.
    EXPECT_EQ(compile(cell, "PACKAGE").title, "Attribute Spec Invalid");
    Compiled nested = compile(cell, "site.PACKAGE(Cell)");
    EXPECT_FALSE(nested.spec);
    EXPECT_EQ(nested.message, "PACKAGE(Cell) is not a valid attribute of Site");

    struct Case {
        const char* path;
        const char* title;
        const char* message;
    };
    const Case failures[] = {
        {"PACKAGE(Nope)", "No Such Package", "Package \"Nope\" does not exist"},
        {"PACKAGE(Site)[Nope > 1]", "Invalid Filter", "Invalid filter [Nope > 1] for Package Site ("},
        {"nosuch.Name", "Relation traversal failure", "No such relation nosuch for Package Cell"},
        {"", "Syntax Error", "Empty attribute or relation name"},
        {"Nope", "Attribute Spec Invalid", "Nope is not a valid attribute of Cell"},
        {"site.Nope", "Attribute Spec Invalid", "Nope is not a valid attribute of Site"},
        {"site[Nope > 1]", "Invalid Filter", "Invalid filter [Nope > 1] for Package Cell"},
        {"site[Nope > 1].Name", "Invalid Filter", "Invalid filter [Nope > 1] for Package Cell ("},
        {"site[Id > 1.Name", "Unbalanced square brackets", "Unbalanced [] in string site[Id > 1.Name"},
        {"site[].Name", "Syntax Error", "Empty Filter specified in string site[]"},
    };
    for (const Case& c : failures) {
        Compiled r = compile(cell, c.path);
        EXPECT_FALSE(r.spec) << c.path;
        EXPECT_EQ(r.title, c.title) << c.path;
        // A message ending in "(" goes on with the filter's own error text.
        const std::string expected = c.message;
        const std::string got = r.message.data();
        if (expected.back() == '(')
            EXPECT_EQ(got.rfind(expected, 0), 0u) << c.path << ": " << got;
        else
            EXPECT_EQ(got, expected) << c.path;
    }
}

TEST(Paths, PrimaryObjectWithExtendedPaths) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    Compiled named = compile(cell, "primaryObject.Name", 0, 1);
    EXPECT_FALSE(named.spec);
    EXPECT_EQ(named.title, "No primaryObject");
    EXPECT_EQ(named.message, "primaryObject is not set");
    Compiled bare = compile(cell, "primaryObject", 0, 1);
    EXPECT_FALSE(bare.spec);
    EXPECT_EQ(bare.title, "Invalid use of primaryObject");
    EXPECT_EQ(bare.message, "No attribute specified with primaryObject");
    // Without extended paths the word is an ordinary step.
    EXPECT_EQ(compile(cell, "primaryObject.Name").title, "Relation traversal failure");
    // Without a package manager too.
    CvPackage alone("Alone", nullptr);
    EXPECT_EQ(compile(alone, "primaryObject", 0, 1).title, "Attribute Spec Invalid");
}

// Node objects 1 to 5, each with "up" leading to the one before (node 1 to itself).
struct Chain {
    CvGateway gateway;
    CvPackage* node = gateway.addPackage("Node");
    Chain() {
        node->addAttributeColumn("Id", INT);
        node->addAttributeColumn("Up", INT);
        node->addAttributeColumn("Name", STRING);
        node->addIndex("byId", "unique", "hashed")->addField("Id");
        CvRelationSpec up("up", "Node", "byId", "", 0, 0);
        up.addColumnName("Up");
        node->addRelation(up);
        gateway.createRelationColumns();
        for (int i = 1; i <= 5; ++i) {
            std::string name("n");
            name += std::to_string(i);
            gwtest::add(*node, {{"Id", std::to_string(i)},
                                {"Up", std::to_string(i > 1 ? i - 1 : 1)},
                                {"Name", name}});
        }
        gateway.buildIndexes();
        gateway.buildRelations();
    }
};

std::string steps(int relations, const char* last) {
    std::string path;
    for (int i = 0; i < relations; ++i) path += "up.";
    return path + last;
}

TEST(Paths, StepLimitOverASelfRelation) {
    Chain c;
    // 1000 steps compile and are followed.
    Compiled longest = compile(*c.node, steps(999, "Name"));
    ASSERT_TRUE(longest.spec) << longest.message;
    EXPECT_EQ(longest.spec->nAssociations(), 999);
    EXPECT_EQ(c.node->followSpec(*longest.spec, 0, nullptr, 1), c.node);
    EXPECT_EQ(text(c.node->filterable(4).specAttrGet(*longest.spec, 0, 1)), "n1");
    for (int relations : {1000, 100000}) {
        Compiled refused = compile(*c.node, steps(relations, "Name"));
        EXPECT_FALSE(refused.spec);
        EXPECT_EQ(refused.title, "Syntax Error");
        EXPECT_EQ(refused.message, "Attribute path of more than 1000 steps");
    }
    // Through the expression language as well.
    CvExpression deep(steps(100000, "Name").c_str(), nullptr, c.node);
    EXPECT_FALSE(deep.isValid());
    EXPECT_NE(std::string(deep.errorString().data()).find("more than 1000 steps"), std::string::npos);
}

TEST(Paths, FollowRecordsTheCollections) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    CvPackage& site = g.p("Site");
    Compiled name = compile(cell, "site.Name");
    RWOrdered used;
    EXPECT_EQ(cell.followSpec(*name.spec, 0, &used, 1), &site);
    ASSERT_EQ(used.entries(), 2u);
    EXPECT_EQ(used.at(0), &cell);
    EXPECT_EQ(used.at(1), &site);
    EXPECT_EQ(cell.followSpec(*name.spec, 2, nullptr, 1), nullptr);

    // A selector starts at its package; its filter's collections count too.
    Compiled whole = compile(cell, "PACKAGE(Site)[Id > 7].cells.Label");
    ASSERT_TRUE(whole.spec) << whole.message;
    RWOrdered wholeUsed;
    EXPECT_EQ(cell.followSpec(*whole.spec, 0, &wholeUsed, 1), &cell);
    EXPECT_EQ(wholeUsed.entries(), 2u);
    EXPECT_TRUE(wholeUsed.find(&site));
    EXPECT_TRUE(wholeUsed.find(&cell));
}

TEST(Paths, WholePackageEvaluationWithFilters) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    Compiled id = compile(cell, "Id");
    Filter onSeven(cell, "SiteId = 7", nullptr, 0, nullptr);
    RWEOrdered collected;
    EXPECT_EQ(cell.getFilterables(*id.spec, collected, &onSeven), 2);
    ASSERT_EQ(collected.entries(), 2u);
    EXPECT_EQ(collected.at(0), cell.objects()[0]);
    EXPECT_EQ(collected.at(1), cell.objects()[1]);

    // A filter that does not return a number passes nothing.
    Filter broken(cell, "Label", nullptr, 0, nullptr);
    EXPECT_EQ(broken.apply(cell.filterable(0)), -1);
    RWEOrdered none;
    EXPECT_EQ(cell.getFilterables(*id.spec, none, &broken), 0);

    // Values along a relation, and the objects it reaches (each once).
    Compiled name = compile(cell, "site.Name");
    CvValueList names(4);
    EXPECT_EQ(cell.getAttrs(*name.spec, names, nullptr), 3);
    EXPECT_EQ(text(names.value(0)), "North");
    EXPECT_EQ(text(names.value(2)), "South");
    Compiled up = compile(cell, "site");
    RWEOrdered sites;
    EXPECT_EQ(cell.getFilterables(*up.spec, sites, nullptr), 2);

    // Expressions: single steps, filters on steps and selectors, many-relations.
    CvExpression siteName("site.Name", nullptr, &cell);
    ASSERT_TRUE(siteName.isValid()) << siteName.errorString();
    EXPECT_EQ(answers(siteName, cell), (std::vector<std::string>{"North", "North", "null", "South"}));
    CvExpression south("site[Id > 7].Name", nullptr, &cell);
    EXPECT_EQ(answers(south, cell), (std::vector<std::string>{"null", "null", "null", "South"}));
    CvExpression selector("PACKAGE(Site)[Id > 7].Name", nullptr, &cell);
    ASSERT_TRUE(selector.isValid()) << selector.errorString();
    EXPECT_EQ(answers(selector, cell), std::vector<std::string>(4, "{South}"));
    CvExpression labels("cells.Label", nullptr, &g.p("Site"));
    EXPECT_EQ(answers(labels, g.p("Site")), (std::vector<std::string>{"{A, B}", "{D}"}));
}

TEST(Paths, OneCompiledPathEvaluatedByFourThreads) {
    SiteAndCell g;
    CvPackage& cell = g.p("Cell");
    CvExpression siteName("site.Name", nullptr, &cell);
    CvExpression selector("PACKAGE(Site)[Id > 7].cells.Label", nullptr, &cell);
    ASSERT_TRUE(siteName.isValid());
    ASSERT_TRUE(selector.isValid()) << selector.errorString();
    const std::vector<std::string> names = answers(siteName, cell);
    const std::vector<std::string> labels = answers(selector, cell);
    EXPECT_EQ(labels, std::vector<std::string>(4, "{D}"));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                if (answers(siteName, cell) != names || answers(selector, cell) != labels)
                    ++mismatches[static_cast<size_t>(t)];
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace

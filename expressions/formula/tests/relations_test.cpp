// Aggregates, rank, bridge, package name and the evaluate node over an in-memory model of
// areas, cells and carriers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "aggregatemodel.h"
#include "formula/aggregatefunctions.h"
#include "formula/attrnode.h"
#include "formulatest.h"
#include "functions/relationfunctions.h"
#include "kit/collections.h"

using ftest::show;

namespace {
struct Case {
    const char* collection;
    const char* id;
    const char* text;
    const char* expected;
};

class Relations : public ::testing::Test {
  protected:
    FixtureCollection* collection(const char* name) { return model_->collection(name); }

    // The value of the text on one object, or the error text.
    std::string on(const char* collectionName, const char* id, const char* text) {
        FixtureCollection* c = collection(collectionName);
        CvExpression e(text, nullptr, c, nullptr, 0, model_->pdcTable());
        if (!e.isValid()) return e.errorString().data();
        Filterable object(c->object(id));
        return show(e.evaluate(&object));
    }

    void check(const Case* begin, const Case* end) {
        for (const Case* c = begin; c != end; ++c)
            EXPECT_EQ(on(c->collection, c->id, c->text), c->expected) << c->text << " on " << c->id;
    }

    std::unique_ptr<FixtureModel> model_ = ftest::aggregateModel();
};

template <size_t N>
const Case* endOf(const Case (&cases)[N]) {
    return cases + N;
}
}  // namespace

TEST_F(Relations, StatisticsInBothForms) {
    // (R, E) runs the accumulator, (R.attr) the list form: both agree.
    const Case cases[] = {
        {"areas", "north", "variance(cells, load)", "DOUBLE 4.0"},
        {"areas", "north", "variance(cells.load)", "DOUBLE 4.0"},
        {"areas", "north", "stddev(cells, load)", "DOUBLE 2.0"},
        {"areas", "north", "stddev(cells.load)", "DOUBLE 2.0"},
        {"areas", "north", "median(cells, load)", "DOUBLE 4.5"},
        {"areas", "north", "median(cells.load)", "DOUBLE 4.5"},
        {"areas", "north", "mean(cells, load)", "DOUBLE 5.0"},
        {"areas", "north", "average(cells.load)", "DOUBLE 5.0"},
        {"areas", "north", "sum(cells, load)", "DOUBLE 40.0"},
        {"areas", "north", "sum(cells, load * 2)", "DOUBLE 80.0"},
        {"areas", "north", "min(cells, load)", "DOUBLE 2.0"},
        {"areas", "north", "max(cells.label)", "STRING d"},
        {"areas", "north", "min(cells, label)", "STRING a"},
        {"areas", "north", "mode(cells, load)", "DOUBLE 4.0"},
        {"areas", "north", "mode(cells.label)", "STRING a"},
        // Counters near 1e9: the one-pass formula would give 0.0 here.
        {"areas", "big", "variance(cells, counter)", "DOUBLE 0.66666666666667"},
        {"areas", "big", "variance(cells.counter)", "DOUBLE 0.66666666666667"},
        {"areas", "big", "stddev(cells, counter)", "DOUBLE 0.81649658092773"},
        {"areas", "big", "stddev(cells.counter)", "DOUBLE 0.81649658092773"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, SumsOfIntegersStayIntegersWhileTheyFit) {
    const Case cases[] = {
        {"areas", "wide", "sum(cells, calls)", "DOUBLE 2147483648.0"},
        {"areas", "wide", "sum(cells.calls)", "DOUBLE 2147483648.0"},
        {"areas", "narrow", "sum(cells, calls)", "INT -2147483644"},
        {"areas", "narrow", "sum(cells.calls)", "INT -2147483644"},
        {"areas", "lower", "sum(cells, calls)", "DOUBLE -2147483645.0"},
        {"areas", "north", "sum(cells, calls)", "null"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, NullsAndEmptyRelations) {
    const Case cases[] = {
        {"areas", "south", "sum(cells, load)", "null"},
        {"areas", "south", "median(cells.load)", "null"},
        {"areas", "south", "max(cells, label)", "null"},
        {"areas", "south", "count(cells)", "INT 0"},
        {"areas", "big", "mean(cells, load)", "null"},  // every value null
        {"areas", "mixed", "mean(cells, load)", "DOUBLE 2.0"},
        {"areas", "mixed", "max(cells, label)", "STRING b"},
        {"areas", "mixed", "count(cells)", "INT 2"},  // c9 is reached twice
        {"areas", "north", "AGGR(cells, load)", "null"},
        {"areas", "north", "AGGR(cells.load)", "null"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, CountOfAPackage) {
    const Case cases[] = {
        {"areas", "north", "count()", "INT 7"},
        {"carriers", "k1", "count()", "INT 4"},
        {"areas", "south", "count(carriers)", "INT 4"},  // the whole carriers package
        {"areas", "south", "sum(carriers.traffic)", "DOUBLE 80.0"},
        {"cells", "c1", "count(carriers)", "INT 4"},
        {"cells", "c2", "count(carriers)", "INT 0"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, TypeErrors) {
    const Case cases[] = {
        {"areas", "north", "sum(cells, label)",
         "Argument Type Mismatch: Function sum() can only work on NUMERIC attributes, not "
         "STRING.\nsum(cells, label)"},
        {"areas", "north", "mean(cells.label)",
         "Argument Type Mismatch: Function mean() can only work on NUMERIC attributes, not "
         "STRING.\nmean(cells.label)"},
        {"areas", "north", "stddev(cells, label)",
         "Argument Type Mismatch: Function stddev() can only work on NUMERIC attributes, not "
         "STRING.\nstddev(cells, label)"},
        {"areas", "north", "sum(cells.load, load)",
         "Argument Type Mismatch: Function sum(). RELATION expected, not STRING.\n"
         "sum(cells.load, load)"},
        {"areas", "north", "sum(cells)",
         "Argument Type Mismatch: Function sum(). ATTRIBUTE expected, not RELATION.\nsum(cells)"},
        {"areas", "north", "median(hub)",
         "Argument Type Mismatch: Function median(). ATTRIBUTE expected, not RELATION.\n"
         "median(hub)"},
        {"areas", "north", "count(cells.load)",
         "Argument Type Mismatch: Function count(). RELATION expected, not STRING.\n"
         "count(cells.load)"},
        {"areas", "north", "sum(5, load)",
         "Argument Type Mismatch: Function sum(). First argument must be a relation, list "
         "and/or  attribute specifier.\nsum(5, load)"},
    };
    check(cases, endOf(cases));
    // E names attributes of the related package, not of the current one.
    EXPECT_NE(on("areas", "north", "sum(cells, name)"), "null");
    EXPECT_EQ(on("cells", "c1", "sum(bridgeList(\"a\", neighbours, label))"),
              "Argument Type Mismatch: Function sum(). EXPRESSION expected after a LIST "
              "argument.\nsum(bridgeList(\"a\", neighbours, label))");
}

TEST_F(Relations, RankAmongRelatedValues) {
    // Carrier traffic 10, 20, 20, 30; k3 is inactive, k4 has no activity flag.
    const Case cases[] = {
        {"cells", "c1", "rankAscending(20, carriers, traffic)", "INT 2"},
        {"cells", "c1", "rankAscending(30, carriers, traffic)", "INT 4"},
        {"cells", "c1", "rankAscending(25, carriers, traffic)", "INT 4"},
        {"cells", "c1", "rankAscending(5, carriers, traffic)", "INT 1"},
        {"cells", "c1", "rankAscending(35, carriers, traffic)", "INT 5"},
        {"cells", "c1", "rankDescending(20, carriers, traffic)", "INT 2"},
        {"cells", "c1", "rankDescending(30, carriers, traffic)", "INT 1"},
        {"cells", "c1", "rankDescending(10, carriers, traffic)", "INT 4"},
        {"cells", "c1", "rankAscending(25, carriers, traffic, active)", "INT 3"},
        {"cells", "c1", "rankDescending(5, carriers, traffic, active)", "INT 4"},
        {"cells", "c1", "rankAscending(nullInt(), carriers, traffic)", "null"},
        {"cells", "c2", "rankAscending(20, carriers, traffic)", "null"},
        {"cells", "c1", "rankAscending(load, carriers, traffic)", "INT 1"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, RankRefusesWrongArguments) {
    const Case cases[] = {
        {"cells", "c1", "rankAscending(20, carriers.traffic, traffic)",
         "Argument Type Mismatch: Function rankAscending(). RELATION expected, not STRING.\n"
         "rankAscending(20, carriers.traffic, traffic)"},
        {"cells", "c1", "rankAscending(20, carriers, kind)",
         "Expressions must both return numeric types not INT and STRING\n"
         "rankAscending(20, carriers, kind)"},
        {"cells", "c1", "rankDescending(label, carriers, traffic)",
         "Expressions must both return numeric types not STRING and DOUBLE\n"
         "rankDescending(label, carriers, traffic)"},
        {"cells", "c1", "rankAscending(20, carriers, traffic, kind)",
         "\"Include in rank\" test must return numeric not STRING\n"
         "rankAscending(20, carriers, traffic, kind)"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, BridgeFollowsTheRelationInItsOrder) {
    // c1's neighbours are c2 (d), c4 (a, counter 4) and c3 (a, counter 3), in that order.
    const Case cases[] = {
        {"cells", "c1", "bridge(\"a\", neighbours, label, counter)", "DOUBLE 4.0"},
        {"cells", "c1", "bridge(\"d\", neighbours, label, load)", "DOUBLE 4.0"},
        {"cells", "c1", "bridge(\"z\", neighbours, label, load)", "null"},
        {"cells", "c1", "bridge(nullString(), neighbours, label, load)", "null"},
        {"cells", "c1", "bridge(label, neighbours, label, load)", "null"},
        {"cells", "c2", "bridge(\"a\", neighbours, label, load)", "null"},
        {"cells", "c1", "bridge(\"North\", area, name, name)", "STRING North"},
        {"cells", "c1", "sum(bridgeList(\"a\", neighbours, label), counter)", "DOUBLE 7.0"},
        {"cells", "c1", "max(bridgeList(\"a\", neighbours, label), counter)", "DOUBLE 4.0"},
        {"cells", "c1", "count(bridgeList(\"a\", neighbours, label))", "INT 2"},
        {"cells", "c1", "sum(bridgeList(\"z\", neighbours, label), counter)", "null"},
        {"cells", "c1", "isNull(bridgeList(\"z\", neighbours, label))", "INT 1"},
        {"cells", "c1", "bridge(1, neighbours, label, load)",
         "Incompatible arguments: Cannot compare INT with STRING\n"
         "bridge(1, neighbours, label, load)"},
        {"cells", "c1", "bridge(\"a\", neighbours.label, label, load)",
         "Argument Type Mismatch: Function bridge(). RELATION expected, not STRING.\n"
         "bridge(\"a\", neighbours.label, label, load)"},
        {"cells", "c1", "bridgeList(\"a\", bridgeList(\"a\", neighbours, label), label)",
         "Argument Type Mismatch: Function bridgeList(). RELATION expected, not LIST.\n"
         "bridgeList(\"a\", bridgeList(\"a\", neighbours, label), label)"},
    };
    check(cases, endOf(cases));
}

TEST_F(Relations, PackageName) {
    const Case cases[] = {
        {"cells", "c1", "packageName()", "STRING cells"},
        {"cells", "c5", "packageName()", "STRING cells"},
        {"cells", "c1", "packageName(carriers)", "STRING carriers"},
        {"cells", "c1", "packageName(area.name)", "STRING areas"},
        {"areas", "north", "packageName(hub)", "STRING cells"},
        {"areas", "north", "packageName(cells)", "STRING cells"},
        {"areas", "north", "packageName(hub.area)", "STRING areas"},
        {"cells", "c1", "packageName(5)",
         "Argument Type Mismatch: Function packageName(). RELATION/ATTR expected, not INT.\n"
         "packageName(5)"},
    };
    check(cases, endOf(cases));
    CvExpression e("packageName()", nullptr, collection("cells"));
    EXPECT_TRUE(e.isConstant());
}

TEST_F(Relations, EvaluateNodeFollowsAToOneRelation) {
    auto node = [](std::initializer_list<const char*> args) {
        auto* n = new CvExpEvaluateFunctionNode("evaluate");
        RWOrdered list;
        for (const char* a : args) list.insert(new CvExpFilterableAttrNode(a, nullptr));
        n->init(list);
        return std::unique_ptr<CvExpEvaluateFunctionNode>(n);
    };
    FixtureCollection* cells = collection("cells");
    auto name = node({"area", "name"});
    EXPECT_EQ(name->returnType(), UNKNOWN);
    RWEString error;
    ASSERT_EQ(name->preeval(error, nullptr, cells, nullptr, 0), 1) << error.data();
    EXPECT_EQ(name->returnType(), STRING);
    Filterable c1(cells->object("c1"));
    EXPECT_EQ(show(name->evaluate(&c1, nullptr)), "STRING North");
    EXPECT_EQ(name->isA(), 635u);

    auto alone = node({"area"});
    EXPECT_EQ(alone->preeval(error, nullptr, cells, nullptr, 0), 0);
    EXPECT_STREQ(error.data(),
                 "Invalid number of arguments for function evaluate(). Expected 2 arguments, "
                 "not 1.\nevaluate(area)");
    auto many = node({"carriers", "traffic"});
    EXPECT_EQ(many->preeval(error, nullptr, cells, nullptr, 0), 0);
    EXPECT_STREQ(error.data(),
                 "Argument Type Mismatch: Function evaluate(). relation of cardinality 1 "
                 "expected.\nevaluate(carriers, traffic)");
    auto attr = node({"load", "traffic"});
    EXPECT_EQ(attr->preeval(error, nullptr, cells, nullptr, 0), 0);
    EXPECT_STREQ(error.data(),
                 "Argument Type Mismatch: Function evaluate(). RELATION expected, not DOUBLE.\n"
                 "evaluate(load, traffic)");
}

namespace {
// The text of the expression after rewriting with the template, and its value on the
// object.
struct Warped {
    std::string text;
    std::string value;
};
}  // namespace

class Rewriting : public Relations {
  protected:
    Warped warp(const char* collectionName, const char* id, const char* text,
                CvExpNode& aggregator) {
        FixtureCollection* c = collection(collectionName);
        CvExpression e(text, nullptr, c, nullptr, 0, model_->pdcTable());
        EXPECT_TRUE(e.isValid()) << e.errorString().data();
        CvExpIntAttrNode unit("1");
        e.warpForAggregation(&aggregator, &unit);
        const std::string warped = e.asString(1).data();
        Filterable object(c->object(id));
        // The null aggregator is no function of the table: its tree is evaluated as made.
        if (warped.find("nullout") != std::string::npos) return {warped, show(e.evaluate(&object))};
        // The rewritten text compiles and runs against the same package.
        CvExpression again(warped.c_str(), nullptr, c, nullptr, 0, model_->pdcTable());
        if (!again.isValid()) return {warped, again.errorString().data()};
        return {warped, show(again.evaluate(&object))};
    }
};

TEST_F(Rewriting, PlaceholderTakesTheTemplatesKind) {
    CvExpSumFunctionNode sum("sum");
    CvExpMeanFunctionNode mean("mean");
    CvExpMinMaxFunctionNode max("max", 0);
    CvExpNulloutFunctionNode nullout;
    const struct {
        CvExpNode* aggregator;
        const char* text;
        const char* warped;
        const char* value;
    } cases[] = {
        {&sum, "AGGR(cells, load)", "sum(cells, load)", "DOUBLE 40.0"},
        {&mean, "AGGR(cells, load)", "mean(cells, load)", "DOUBLE 5.0"},
        {&max, "AGGR(cells, load)", "max(cells, load)", "DOUBLE 9.0"},
        {&nullout, "AGGR(cells, load)", "nullout(cells, load)", "null"},
        {&sum, "AGGR(cells.load)", "sum(cells.load)", "DOUBLE 40.0"},
        {&mean, "AGGR(cells, load) + 1", "(mean(cells, load) + 1)", "DOUBLE 6.0"},
        {&nullout, "AGGR(cells, load) * 2", "(nullout(cells, load) * 2)", "null"},
        // A real aggregate over (R, E) keeps its kind under any template.
        {&nullout, "sum(cells, load)", "sum(cells, load)", "DOUBLE 40.0"},
        {&sum, "sum(cells, load)", "sum(cells, load)", "DOUBLE 40.0"},
        {&sum, "mean(cells.load)", "mean(cells.load)", "DOUBLE 5.0"},
    };
    for (const auto& c : cases) {
        const Warped w = warp("areas", "north", c.text, *c.aggregator);
        EXPECT_EQ(w.text, c.warped) << c.text;
        EXPECT_EQ(w.value, c.value) << c.text;
    }
}

TEST_F(Rewriting, AggregateUnderAPathIsQualified) {
    CvExpSumFunctionNode sum("sum");
    FixtureCollection* cells = collection("cells");
    CvExpression e("AGGR(carriers, traffic)", nullptr, cells);
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    CvExpIntAttrNode unit("1");
    std::unique_ptr<CvExpNode> under(e.root()->warpForAggregation(&sum, "cells", &unit));
    EXPECT_STREQ(under->asString().data(), "sum(cells.carriers, traffic)");
    CvExpression listed("sum(carriers, traffic)", nullptr, cells);
    std::unique_ptr<CvExpNode> same(listed.root()->warpForAggregation(&sum, "cells", &unit));
    EXPECT_STREQ(same->asString().data(), "sum(cells.carriers, traffic)");
}

TEST_F(Rewriting, BridgeArgumentsTakeTheMaximum) {
    CvExpSumFunctionNode sum("sum");
    const Warped w =
        warp("cells", "c1", "bridge(\"b\", area.hub, label, AGGR(carriers, traffic))", sum);
    EXPECT_EQ(w.text, "bridge(\"b\", area.hub, label, max(carriers, traffic))");
    EXPECT_EQ(w.value, "DOUBLE 30.0");
}

TEST_F(Relations, PackageWideResultsGoToThePackageCache) {
    FixtureCollection* areas = collection("areas");
    const struct {
        const char* text;
        const char* cached;  // "-" when nothing may be stored
    } cases[] = {
        {"count()", "INT 7"},
        {"count(carriers)", "INT 4"},
        {"sum(carriers.traffic)", "DOUBLE 80.0"},
        {"max(carriers, kind)", "STRING y"},
        {"sum(carriers[traffic > 100], traffic)", "null"},  // a null result is stored too
        {"count(cells)", "-"},
        {"sum(cells, load)", "-"},
    };
    for (const auto& c : cases) {
        areas->clearResultCache();
        CvExpression e(c.text, nullptr, areas);
        ASSERT_TRUE(e.isValid()) << c.text << ": " << e.errorString().data();
        Filterable north(areas->object("north"));
        e.evaluate(&north);
        CvValue stored;
        const int found = areas->findInResultCache(e.root()->asString(), stored);
        EXPECT_EQ(found ? show(stored) : std::string("-"), c.cached) << c.text;
        // The base reads the stored value back; an aggregate always computes.
        auto* base = dynamic_cast<CvExpFiltBaseFunctionNode*>(e.root());
        ASSERT_NE(base, nullptr);
        if (found) {
            EXPECT_EQ(show(base->CvExpFiltBaseFunctionNode::evaluate(&north, nullptr)), c.cached);
        }
    }
}

TEST_F(Rewriting, ListBasedPlaceholder) {
    CvExpMeanFunctionNode mean("mean");
    ftest::Stdout out;
    const Warped listed =
        warp("cells", "c1", "AGGR(bridgeList(\"a\", neighbours, label), counter)", mean);
    EXPECT_EQ(out.text(), "WARPING a list-based AGGR.\n");
    EXPECT_EQ(listed.text, "mean(bridgeList(\"a\", neighbours, label), counter)");
    EXPECT_EQ(listed.value, "DOUBLE 3.5");
}

TEST(LargeRelations, EachObjectVisitedOnce) {
    // One hub reaching 300 items twice over (forwards, then backwards).
    FixtureModel model;
    FixtureCollection* items = model.addCollection("items");
    const int value = items->addAttribute("value", DOUBLE);
    FixtureCollection* hubs = model.addCollection("hubs");
    const int links = hubs->addRelation("links", true, items);
    FixtureObject* hub = hubs->addObject("h");
    for (int i = 0; i < 300; ++i)
        items->addObject(RWEString(i))->set(value, CvValue(new CvExpDoubleAttr(i)));
    for (int i = 0; i < 600; ++i) hub->link(links, items->object(i < 300 ? i : 599 - i));
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"count(links)", "INT 300"},
        {"rankAscending(150, links, value)", "INT 151"},
        {"rankDescending(150, links, value)", "INT 150"},
        {"count(bridgeList(299, links, value))", "INT 1"},
        {"bridge(42, links, value, value * 2)", "DOUBLE 84.0"},
    };
    Filterable object(hub);
    for (const auto& c : cases) {
        CvExpression e(c.text, nullptr, hubs);
        ASSERT_TRUE(e.isValid()) << e.errorString().data();
        EXPECT_EQ(show(e.evaluate(&object)), c.expected) << c.text;
    }
}

TEST_F(Rewriting, BridgeUnderAPathIsWrappedWhole) {
    CvExpSumFunctionNode sum("sum");
    CvExpression e("bridge(\"b\", area.hub, label, AGGR(carriers, traffic))", nullptr,
                   collection("cells"));
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    CvExpIntAttrNode unit("1");
    std::unique_ptr<CvExpNode> under(e.root()->warpForAggregation(&sum, "P", &unit));
    EXPECT_STREQ(under->asString().data(),
                 "sum(P, bridge(\"b\", area.hub, label, max(carriers, traffic)))");
}

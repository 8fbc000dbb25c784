// Relation aggregates: list and accumulator forms, type checks, templates and rewriting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "formula/aggregatefunctions.h"
#include "formula/attrnode.h"
#include "formulatest.h"
#include "kit/collections.h"

using ftest::D;
using ftest::I;
using ftest::S;
using ftest::show;

namespace {
CvValueList listOf(const std::vector<CvValue>& values) {
    CvValueList list;
    for (const CvValue& v : values) list.add(v);
    return list;
}

// A node over the argument texts given, each an attribute reference.
template <class Node>
std::unique_ptr<Node> over(Node* node, std::vector<const char*> paths) {
    RWOrdered args;
    for (const char* p : paths) args.insert(new CvExpFilterableAttrNode(p, nullptr));
    node->init(args);
    return std::unique_ptr<Node>(node);
}
}  // namespace

TEST(MinMax, ClonesKeepNameFlagAndArguments) {
    for (int flag : {0, 1}) {
        auto node =
            over(new CvExpMinMaxFunctionNode(flag ? "min" : "max", flag), {"cells", "load"});
        std::unique_ptr<CvExpNode> copy(node->clone());
        auto* m = dynamic_cast<CvExpMinMaxFunctionNode*>(copy.get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->isMin(), flag);
        EXPECT_EQ(m->isA(), 534u);
        EXPECT_STREQ(m->asString().data(), flag ? "min(cells, load)" : "max(cells, load)");
        node.reset();  // the copy owns copies of the arguments
        EXPECT_STREQ(m->asString().data(), flag ? "min(cells, load)" : "max(cells, load)");
    }
}

TEST(MinMax, ListFormKeepsTheFirstExtreme) {
    CvExpMinMaxFunctionNode min("min", 1);
    CvExpMinMaxFunctionNode max("max", 0);
    const CvValue one = I(1);
    const CvValue otherOne = I(1);
    CvValueList ints = listOf({I(3), one, otherOne});
    EXPECT_TRUE(min.evaluateList(ints, nullptr).identical(one));
    CvValueList strings = listOf({S("b"), S("a")});
    EXPECT_EQ(show(max.evaluateList(strings, nullptr)), "STRING b");
    EXPECT_EQ(show(min.evaluateList(strings, nullptr)), "STRING a");
}

namespace {
struct ListCase {
    const char* function;
    std::vector<double> values;
    const char* expected;
};

std::unique_ptr<CvExpFiltListFunctionNode> prototype(const char* function) {
    CvExpFunctionTable table;
    return std::unique_ptr<CvExpFiltListFunctionNode>(
        dynamic_cast<CvExpFiltListFunctionNode*>(CvExpFunctionTable::cloneFunction(function)));
}

std::string listForm(const char* function, const std::vector<CvValue>& values) {
    auto node = prototype(function);
    EXPECT_NE(node, nullptr) << function;
    if (!node) return "";
    CvValueList list = listOf(values);
    return show(node->evaluateList(list, nullptr));
}
}  // namespace

TEST(Statistics, ListFormsOfTheNumericAggregates) {
    const std::vector<double> loads = {2, 4, 4, 4, 5, 5, 7, 9};
    const ListCase cases[] = {
        {"variance", loads, "DOUBLE 4.0"},
        {"stddev", loads, "DOUBLE 2.0"},
        {"median", loads, "DOUBLE 4.5"},
        {"mean", loads, "DOUBLE 5.0"},
        {"average", {1, 2}, "DOUBLE 1.5"},
        {"variance", {7}, "DOUBLE 0.0"},
        {"stddev", {7}, "DOUBLE 0.0"},
        // Cumulative counters: the one-pass formula loses every digit here.
        {"variance", {1e9 + 1, 1e9 + 2, 1e9 + 3}, "DOUBLE 0.66666666666667"},
        {"stddev", {1e12 + 1, 1e12 + 3}, "DOUBLE 1.0"},
        // Equal values whose squares round differently still give exactly 0.
        {"stddev", {0.1, 0.1, 0.1}, "DOUBLE 0.0"},
        {"variance", {1e15 + 0.3, 1e15 + 0.3, 1e15 + 0.3}, "DOUBLE 0.0"},
        {"median", {3, 1, 2}, "DOUBLE 2.0"},
        {"median", {4, 1, 3, 2}, "DOUBLE 2.5"},
        {"sum", {1, 2}, "DOUBLE 3.0"},
    };
    for (const ListCase& c : cases) {
        std::vector<CvValue> values;
        for (double v : c.values) values.push_back(D(v));
        EXPECT_EQ(listForm(c.function, values), c.expected) << c.function;
    }
}

TEST(Statistics, VarianceIsNeverNegative) {
    // Values that defeat sum(x^2)/n - m^2 in both directions.
    for (double base : {1e8, 3.3e9, 7.77e10, 1e16}) {
        std::vector<CvValue> values;
        for (int i = 0; i < 50; ++i) values.push_back(D(base + (i % 3) * 0.25));
        auto node = prototype("variance");
        CvValueList list = listOf(values);
        const double v = node->evaluateList(list, nullptr).getDouble();
        EXPECT_GE(v, 0.0) << base;
    }
}

TEST(Statistics, ModeAndMedianOfAnyComparableType) {
    EXPECT_EQ(listForm("mode", {I(1), I(2), I(2), I(3), I(3)}), "INT 2");  // smallest of a tie
    EXPECT_EQ(listForm("mode", {I(3), I(3), I(2), I(2), I(1)}), "INT 2");
    EXPECT_EQ(listForm("mode", {S("x")}), "STRING x");
    EXPECT_EQ(listForm("mode", {S("b"), S("a"), S("b")}), "STRING b");
    EXPECT_EQ(listForm("median", {S("b"), S("d"), S("a"), S("c")}), "STRING b");
    EXPECT_EQ(listForm("median", {S("b"), S("c"), S("a")}), "STRING b");
}

TEST(Statistics, ModeAndMinHandBackTheCollectedValue) {
    const CvValue two = I(2);
    CvValueList list = listOf({I(1), two, I(2)});
    EXPECT_TRUE(prototype("mode")->evaluateList(list, nullptr).identical(two));
}

TEST(Aggregates, FirstArgumentMustBeARelationOrList) {
    for (const char* f : {"sum", "min", "median", "AGGR", "count"}) {
        const std::string text = std::string(f) + "(5)";
        const std::string name = std::string(f) == "AGGR" ? "AGGR" : f;
        EXPECT_EQ(ftest::run(text.c_str()).value,
                  "Argument Type Mismatch: Function " + name +
                      "(). First argument must be a relation, list and/or  attribute "
                      "specifier.\n" +
                      name + "(5)");
    }
    CvExpCountFunctionNode count("count");
    EXPECT_EQ(show(count.evaluate(nullptr, nullptr)), "INT 0");  // no object, no package
    EXPECT_EQ(ftest::run("sum()").value,
              "Invalid number of arguments for function sum(). Expected 1..2 arguments, not "
              "0.\nsum()");
}

TEST(Aggregates, NulloutNeverFailsItsPreevaluation) {
    CvExpNulloutFunctionNode node;
    RWOrdered args;
    args.insert(new CvExpIntAttrNode("5"));
    node.init(args);
    RWEString error;
    EXPECT_EQ(node.preeval(error, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_NE(std::string(error.data()).find("First argument must be a relation"),
              std::string::npos);
    EXPECT_TRUE(node.evaluate(nullptr, nullptr).isNull());
}

namespace {
std::string made(CvExpNode& aggregator, const char* path, CvExpNode* argument) {
    std::unique_ptr<CvExpNode> node(aggregator.cloneAggregator(path, argument));
    return node ? node->asString().data() : "none";
}

CvExpNode* constant(const char* text) {
    auto* node = new CvExpIntAttrNode(text);
    node->optimise(nullptr);
    return node;
}
}  // namespace

TEST(Templates, AggregatesMadeOverAPath) {
    CvExpSumFunctionNode sum("sum");
    CvExpMeanFunctionNode mean("mean");
    CvExpMinMaxFunctionNode min("min", 1);
    CvExpVarianceFunctionNode variance("variance");
    CvExpStdDevFunctionNode stddev("stddev");
    CvExpNulloutFunctionNode nullout;
    CvExpCountFunctionNode count("count");
    CvExpAGGRFunctionNode aggr;
    auto load = [] { return new CvExpFilterableAttrNode("load", nullptr); };

    EXPECT_EQ(made(sum, "cells", load()), "sum(cells, load)");
    EXPECT_EQ(made(sum, "cells", nullptr), "sum(cells)");
    EXPECT_EQ(made(sum, "", load()), "sum()");
    EXPECT_EQ(made(sum, "cells", constant("5")), "(count(cells) * 5)");
    EXPECT_EQ(made(sum, "", constant("5")), "sum()");
    EXPECT_EQ(made(mean, "cells", constant("5")), "5");
    EXPECT_EQ(made(min, "cells", constant("5")), "5");
    EXPECT_EQ(made(min, "a.b", load()), "min(a.b, load)");
    EXPECT_EQ(made(variance, "cells", constant("5")), "0.0");
    EXPECT_EQ(made(stddev, "cells", load()), "stddev(cells, load)");
    EXPECT_EQ(made(nullout, "cells", constant("5")), "nullout(cells, 5)");
    EXPECT_EQ(made(count, "cells", load()), "none");
    EXPECT_EQ(made(aggr, "cells", load()), "none");

    std::unique_ptr<CvExpNode> m(min.cloneAggregator("cells", load()));
    EXPECT_EQ(dynamic_cast<CvExpMinMaxFunctionNode&>(*m).isMin(), 1);
    std::unique_ptr<CvExpNode> zero(variance.cloneAggregator("cells", constant("5")));
    EXPECT_EQ(show(zero->evaluate(nullptr, nullptr)), "DOUBLE 0.0");
}

TEST(Templates, AggregateOverOneArgumentOrAListIsCopied) {
    CvExpSumFunctionNode sum("sum");
    auto node = over(new CvExpMeanFunctionNode("mean"), {"cells.load"});
    std::unique_ptr<CvExpNode> warped(node->warpForAggregation(&sum, "area", nullptr));
    EXPECT_STREQ(warped->asString().data(), "mean(cells.load)");
}

TEST(Templates, PlaceholderRewrittenByTheTemplate) {
    CvExpSumFunctionNode sum("sum");
    CvExpMeanFunctionNode mean("mean");
    CvExpNulloutFunctionNode nullout;
    auto placeholder = over(new CvExpAGGRFunctionNode(), {"carriers", "load"});
    placeholder->arg(1)->setProtectedExpression();  // as optimisation marks an attribute
    auto warped = [&](CvExpNode& aggregator, const char* prefix) {
        std::unique_ptr<CvExpNode> w(placeholder->warpForAggregation(&aggregator, prefix, nullptr));
        return std::string(w->asString().data());
    };
    EXPECT_EQ(warped(sum, ""), "sum(carriers, load)");
    EXPECT_EQ(warped(mean, ""), "mean(carriers, load)");
    EXPECT_EQ(warped(sum, "area"), "sum(area.carriers, load)");
    EXPECT_EQ(warped(nullout, ""), "nullout(carriers, load)");
    auto bare = over(new CvExpAGGRFunctionNode(), {"carriers.load"});
    std::unique_ptr<CvExpNode> w(bare->warpForAggregation(&sum, "", nullptr));
    EXPECT_STREQ(w->asString().data(), "sum(carriers.load)");
    // Unprotected E: the aggregation is pushed into E, no aggregate at the top.
    auto open = over(new CvExpAGGRFunctionNode(), {"carriers", "load"});
    std::unique_ptr<CvExpNode> pushed(open->warpForAggregation(&sum, "", nullptr));
    EXPECT_STREQ(pushed->asString().data(), "carriers.load");
}

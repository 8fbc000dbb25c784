// "protect", "elemprotect" and "percent".
#include <gtest/gtest.h>

#include <memory>

#include "formula/aggregatefunctions.h"
#include "formula/operatornodes.h"
#include "formulatest.h"
#include "functions/protectfunctions.h"
#include "kit/collections.h"
#include "nodetest.h"

using ftest::run;

TEST(Percent, ValueOrFallback) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"percent(1, 4)", "DOUBLE 25.0"},           {"percent(1, 0)", "DOUBLE 0.0"},
        {"percent(1, 0, -1)", "DOUBLE -1.0"},       {"percent(1, 0.0, 2.5)", "DOUBLE 2.5"},
        {"percent(nullInt(), 4, 7)", "DOUBLE 7.0"}, {"percent(1, nullFloat(), 7)", "DOUBLE 7.0"},
        {"percent(1, 0, nullInt())", "DOUBLE 0.0"}, {"percent(3, 2)", "DOUBLE 150.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.text).value, c.expected) << c.text;
    EXPECT_EQ(run("percent(\"1\", 4)").value,
              "Argument Type Mismatch: Function percent(). NUMBER expected, not STRING.\n"
              "percent(\"1\", 4)");
    EXPECT_EQ(run("percent(1, 4, \"x\")").value,
              "Argument Type Mismatch: Function percent(). NUMBER expected, not STRING.\n"
              "percent(1, 4, \"x\")");
}

TEST(Protect, PassesItsArgumentThrough) {
    for (const char* f : {"protect", "elemprotect"}) {
        const std::string text = std::string(f) + "(6 / 4)";
        EXPECT_EQ(run(text.c_str()).value, "DOUBLE 1.5") << f;
        CvExpression e(text.c_str());
        EXPECT_TRUE(e.isConstant()) << f;
        EXPECT_EQ(e.returnType(), DOUBLE);
    }
}

namespace {
// protect(x + y) over two attribute-like leaves, optimised as an expression would be.
template <class Node>
std::unique_ptr<Node> protectedSum() {
    auto node = std::make_unique<Node>();
    RWOrdered args;
    auto* sum = new CvExpAdditionNode();
    sum->init(new ntest::Var("x", INT), new ntest::Var("y", INT));
    args.insert(sum);
    node->init(args);
    node->optimise(nullptr);
    return node;
}
}  // namespace

TEST(Protect, RewrittenWholeUnderAPath) {
    ntest::Aggregate aggregator("", nullptr);
    auto check = [&](CvExpNode& node, const char* expectedName) {
        EXPECT_TRUE(node.isProtectedExpression());
        EXPECT_TRUE(node.isLinearPolynomial());
        std::unique_ptr<CvExpNode> root(node.warpForAggregation(&aggregator, "", nullptr));
        EXPECT_EQ(std::string(root->asString().data()), std::string(expectedName) + "((x + y))");
        std::unique_ptr<CvExpNode> under(node.warpForAggregation(&aggregator, "cells", nullptr));
        EXPECT_STREQ(under->asString().data(), "sum(cells, (x + y))");
    };
    check(*protectedSum<CvExpProtectFunctionNode>(), "protect");
    check(*protectedSum<CvExpElemProtectFunctionNode>(), "elemprotect");
}

TEST(Protect, ClassesAndKeys) {
    CvExpFunctionTable table;
    std::unique_ptr<CvExpFunctionNode> p(CvExpFunctionTable::cloneFunction("protect"));
    std::unique_ptr<CvExpFunctionNode> e(CvExpFunctionTable::cloneFunction("elemprotect"));
    std::unique_ptr<CvExpFunctionNode> c(CvExpFunctionTable::cloneFunction("percent"));
    EXPECT_EQ(p->isA(), 618u);
    EXPECT_EQ(e->isA(), 679u);
    EXPECT_EQ(c->isA(), 541u);
    EXPECT_STREQ(e->name().data(), "elemprotect");
}

// The node base: text forms, flags, folding, form-file descriptions, traversal, copies and
// the generic aggregation rules.
#include <gtest/gtest.h>

#include "formulatest.h"
#include "kitext/exception.h"
#include "nodetest.h"

using namespace ntest;

TEST(Nodes, FullyParenthesisedTexts) {
    Plus sum(new Plus(new Var("a", INT), new Var("b", INT)), new Var("c", INT));
    EXPECT_EQ(sum.asString(), "((a + b) + c)");
    EXPECT_EQ(sum.basicAsString(), "((a + b) + c)");
    Neg neg(new Plus(new Var("a", INT), new Var("b", INT)));
    EXPECT_EQ(neg.asString(), "-(a + b)");
    EXPECT_EQ(Neg(new Var("a", INT)).asString(), "-a");
    EXPECT_EQ(neg.returnType(), INT);
    EXPECT_EQ(neg.returnTypeAsString(), "INT");

    Brackets printer;
    EXPECT_EQ(sum.print(printer), "[((a + b) + c)]");
    EXPECT_EQ(neg.print(printer), "[-(a + b)]");
}

TEST(Nodes, ClassIdentifiers) {
    Plus sum(lit(1), lit(2));
    Neg neg(lit(1));
    EXPECT_EQ(static_cast<CvExpBinaryNode&>(sum).CvExpBinaryNode::isA(), 527);
    EXPECT_EQ(static_cast<CvExpUnaryNode&>(neg).CvExpUnaryNode::isA(), 596);
    EXPECT_EQ(sum.CvExpOperatorNode::isA(), 574);
    EXPECT_EQ(sum.CvExpNode::isA(), 572);
    EXPECT_TRUE(CvExpStringAttrNode("x").isLiteralString());
    EXPECT_FALSE(CvExpIntAttrNode("1").isLiteralString());
    EXPECT_EQ(CvValue(CvExpNode::_trueAttr).getInt(), 1);
    EXPECT_EQ(CvValue(CvExpNode::_falseAttr).type(), INT);
}

TEST(Nodes, FoldingComputesConstantsOnce) {
    auto* inner = new Plus(lit(1), lit(2));
    const auto innerComputations = inner->computations_;
    CvValue x = ftest::I(4);
    Plus sum(inner, new Var("x", INT, &x));
    EXPECT_EQ(described(sum),
              "(ROOT (BinaryExpression + (Flags ----) (BinaryExpression + (Flags ----) "
              "(INT 1 (Flags C---)) (INT 2 (Flags C---))) (x (Flags ----))))");
    EXPECT_EQ(sum.optimise(nullptr), 0);
    EXPECT_TRUE(inner->isConstant());
    EXPECT_EQ(*innerComputations, 1);
    EXPECT_EQ(ftest::show(inner->cachedResult()), "INT 3");

    for (int v : {4, 10}) {
        x = ftest::I(v);
        EXPECT_EQ(sum.evaluate(nullptr, nullptr).getInt(), 3 + v);
    }
    // Later evaluations read the cached value; the folded node never recomputes.
    EXPECT_EQ(*innerComputations, 1);
    EXPECT_EQ(inner->evaluate(nullptr, nullptr).body(), inner->cachedResult().body());

    EXPECT_EQ(described(sum),
              "(ROOT (BinaryExpression + (Flags ----) (BinaryExpression + (Flags C---) "
              "(Cached 3) (INT 1 (Flags C---)) (INT 2 (Flags C---))) (x (Flags --L-))))");
}

TEST(Nodes, NullCachedResultIsNotDescribed) {
    // 1 + a string would fold to a text; a sum with a null side folds to null.
    Plus sum(lit(1), new CvExpStringAttrNode("a"));
    sum.optimise(nullptr);
    EXPECT_NE(described(sum).find("(Cached 1a)"), std::string::npos);
    Plus nothing(lit(1), new CvExpIntAttrNode(static_cast<const char*>(nullptr)));
    EXPECT_EQ(nothing.optimise(nullptr), 1);
    EXPECT_TRUE(nothing.cachedResult().isNull());
    EXPECT_EQ(described(nothing).find("Cached"), std::string::npos);
}

TEST(Nodes, MaxLinearProtectsTheSubtree) {
    Plus sum(new Var("a", INT), new Var("b", INT));
    EXPECT_EQ(sum.flagsAsString(), "----");
    sum.setMaxLinearPolynomial();
    EXPECT_EQ(sum.flagsAsString(), "-M-P");
    EXPECT_EQ(sum.left()->flagsAsString(), "---P");
    EXPECT_EQ(sum.right()->flagsAsString(), "---P");

    Neg neg(new Var("a", INT));
    neg.optimise(nullptr);
    EXPECT_EQ(neg.flagsAsString(), "--L-");  // linear like its operand
    Neg top(new Neg(new Var("a", INT)));
    static_cast<Neg*>(top.operand())->operand()->setMaxLinearPolynomial();
    top.optimise(nullptr);
    EXPECT_EQ(top.flagsAsString(), "-MLP");
    EXPECT_EQ(top.operand()->flagsAsString(), "-MLP");
}

TEST(Nodes, UnaryFolding) {
    Neg neg(lit(5));
    EXPECT_EQ(neg.optimise(nullptr), 1);
    EXPECT_EQ(ftest::show(neg.evaluate(nullptr, nullptr)), "INT -5");
    EXPECT_EQ(described(neg), "(ROOT (UnaryExpression - (Flags C---) (INT 5 (Flags C---))))");
}

TEST(Nodes, ReadingTheCacheOfANonConstantOperatorThrows) {
    Raw raw(new Var("a", INT), lit(1));
    try {
        raw.evaluate(nullptr, nullptr);
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(),
                     "Reading CvExpOperatorNode::_cachedResult for non-constant expression.");
    }
    Raw folded(lit(1), lit(2));
    EXPECT_THROW(folded.optimise(nullptr), CvException);  // folding evaluates the node
}

TEST(Nodes, PreevalStopsAtTheFirstFailure) {
    auto* a = new Var("a", INT);
    auto* b = new Var("b", INT);
    a->fail_ = "bad a";
    const auto bCalls = b->preevals_;
    Plus sum(a, b);
    RWEString error;
    EXPECT_EQ(sum.preeval(error, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(error, "bad a");
    EXPECT_EQ(*bCalls, 0);

    a->fail_.clear();
    b->fail_ = "bad b";
    error = "";
    EXPECT_EQ(sum.preeval(error, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(error, "bad b");

    Neg neg(new Var("c", INT));
    static_cast<Var*>(neg.operand())->fail_ = "bad c";
    EXPECT_EQ(neg.preeval(error, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(error, "bad c");

    Plus missing(nullptr, lit(1));
    EXPECT_EQ(missing.preeval(error, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(error, "Missing operand in ( + 1)");
}

TEST(Nodes, TraversalIsPreOrder) {
    Plus sum(new Neg(new Var("a", INT)), new Var("b", INT));
    Recorder r;
    sum.traverse(static_cast<CvExpVisitor&>(r));
    EXPECT_EQ(r.seen, (std::vector<std::string>{"(-a + b)", "-a", "a", "b"}));
    Recorder rc;
    static_cast<const Plus&>(sum).traverse(static_cast<CvExpVisitorConst&>(rc));
    EXPECT_EQ(rc.seen, r.seen);
}

TEST(Nodes, CopiesOfAnOptimisedTreeEvaluateAlike) {
    CvValue x = ftest::I(4);
    Plus sum(new Plus(lit(1), lit(2)), new Neg(new Var("x", INT, &x)));
    sum.optimise(nullptr);
    std::unique_ptr<CvExpNode> copy(sum.clone());
    EXPECT_EQ(copy->asString(), sum.asString());
    EXPECT_EQ(copy->flagsAsString(), sum.flagsAsString());
    auto* copiedInner = static_cast<Plus*>(static_cast<Plus*>(copy.get())->left());
    EXPECT_TRUE(copiedInner->isConstant());
    EXPECT_EQ(copiedInner->cachedResult().body(),
              static_cast<Plus*>(sum.left())->cachedResult().body());  // shared, not copied
    EXPECT_NE(static_cast<Plus*>(copy.get())->left(), sum.left());     // operands are deep copies
    EXPECT_EQ(copy->evaluate(nullptr, nullptr).getInt(), -1);
    EXPECT_EQ(sum.evaluate(nullptr, nullptr).getInt(), -1);
    EXPECT_EQ(*copiedInner->computations_, 1);  // a folded copy never recomputes
}

TEST(Nodes, InitReplacesOperands) {
    Plus sum(lit(1), lit(2));
    sum.init(lit(5), lit(6));
    EXPECT_EQ(sum.asString(), "(5 + 6)");
    Neg neg(lit(1));
    neg.init(lit(7));
    EXPECT_EQ(neg.asString(), "-7");
}

TEST(Nodes, GenericAggregationRules) {
    Aggregate aggregator("", nullptr);
    const auto calls = aggregator.calls_;
    auto warped = [&](CvExpNode& node, const char* path) {
        std::unique_ptr<CvExpNode> w(node.warpForAggregation(&aggregator, path, nullptr));
        return std::string(w->asString().data());
    };

    // With an empty path nothing is aggregated.
    Plus sum(new Var("x", INT), new Neg(new Var("y", INT)));
    EXPECT_EQ(warped(sum, ""), "(x + -y)");
    sum.setProtectedExpression();
    EXPECT_EQ(warped(sum, ""), "(x + -y)");
    EXPECT_EQ(*calls, 0);

    // A protected node under a path is aggregated as a whole.
    EXPECT_EQ(warped(sum, "cells"), "sum(cells, (x + -y))");
    EXPECT_EQ(*calls, 1);

    // An unprotected binary node passes the path to its operands.
    Plus open(new Var("x", INT), new Neg(new Var("y", INT)));
    open.right()->setProtectedExpression();
    EXPECT_EQ(warped(open, "cells"), "(x + sum(cells, -y))");
    Var leaf("z", INT);
    EXPECT_EQ(warped(leaf, "cells"), "z");
    leaf.setProtectedExpression();
    EXPECT_EQ(warped(leaf, "cells"), "sum(cells, z)");

    // The base aggregator takes the argument and makes nothing.
    Var base("b", INT);
    EXPECT_EQ(base.cloneAggregator("p", new Var("q", INT)), nullptr);
    EXPECT_EQ(sum.asString(), "(x + -y)");  // the warped tree is unchanged
}

TEST(Nodes, BaseDefaults) {
    Var v("v", INT);
    EXPECT_EQ(v.isRelationNode(nullptr), 0);
    EXPECT_EQ(v.endCollection(), nullptr);
    EXPECT_EQ(static_cast<const Var&>(v).endCollection(), nullptr);
    RWEString error("kept");
    EXPECT_EQ(v.CvExpNode::preeval(error, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(v.CvExpNode::optimise(nullptr), 0);
    RWOrdered list;
    v.collapseTree(list, nullptr);
    EXPECT_EQ(list.entries(), 0u);
}

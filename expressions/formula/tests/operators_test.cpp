// Arithmetic, comparison, logical, negation, not and conditional nodes.
#include <gtest/gtest.h>

#include <functional>

#include "formula/operatornodes.h"
#include "formulatest.h"
#include "kit/collections.h"
#include "nodetest.h"
#include "tracelog/trace.h"

using ftest::D;
using ftest::I;
using ftest::S;
using ftest::show;
using namespace ntest;

namespace {
using Tree = std::unique_ptr<CvExpNode>;

template <class Op>
CvExpNode* bin(CvExpNode* l, CvExpNode* r) {
    auto* node = new Op;
    node->init(l, r);
    return node;
}
template <class Op>
CvExpNode* un(CvExpNode* operand) {
    auto* node = new Op;
    node->init(operand);
    return node;
}
CvExpNode* tern(CvExpNode* t, CvExpNode* a, CvExpNode* b) {
    auto* node = new CvExpTernaryNode;
    node->init(t, a, b);
    return node;
}
CvExpNode* dbl(const char* v) {
    return new CvExpDoubleAttrNode(v);
}
CvExpNode* str(const char* v) {
    return new CvExpStringAttrNode(v);
}
CvExpNode* date(const char* v) {
    return new CvExpDateAttrNode(v);
}

// The compiled answer: "TYPE value" (or "null") on success, else the error text.
std::string run(CvExpNode* root, std::string* text = nullptr) {
    Tree tree(root);
    if (text) *text = tree->asString().data();
    RWEString error;
    if (!tree->preeval(error, nullptr, nullptr, nullptr, 0)) return error.data();
    const std::string before = show(tree->evaluate(nullptr, nullptr));
    tree->optimise(nullptr);
    const std::string after = show(tree->evaluate(nullptr, nullptr));
    EXPECT_EQ(before, after) << text;
    return std::string(CvValue::toString(tree->returnType()).data()) + ": " + after;
}

class Operators : public ftest::FixedTime {};
}  // namespace

TEST_F(Operators, ValuesAndReturnTypes) {
    struct Case {
        CvExpNode* tree;
        const char* text;
        const char* answer;
    };
    const Case cases[] = {
        {bin<CvExpAdditionNode>(lit(1), bin<CvExpMultiplicationNode>(lit(2), lit(3))),
         "(1 + (2 * 3))", "INT: INT 7"},
        {bin<CvExpDivisionNode>(lit(7), lit(2)), "(7 / 2)", "DOUBLE: DOUBLE 3.5"},
        {bin<CvExpModulusNode>(lit(7), lit(2)), "(7 % 2)", "INT: INT 1"},
        {bin<CvExpPowerNode>(bin<CvExpPowerNode>(lit(2), lit(3)), lit(2)), "((2 ^ 3) ^ 2)",
         "DOUBLE: DOUBLE 64.0"},
        {bin<CvExpPowerNode>(un<CvExpNegateNode>(lit(2)), lit(2)), "(-2 ^ 2)",
         "DOUBLE: DOUBLE 4.0"},
        {bin<CvExpSubtractionNode>(date("2004/03/01"), date("2004/02/01")), nullptr, "INT: INT 29"},
        {bin<CvExpAdditionNode>(lit(2), date("2004/02/28")), nullptr, "DATE: DATE 03/01/04"},
        {bin<CvExpAdditionNode>(str("a"), lit(2)), "(\"a\" + 2)", "STRING: STRING a2"},
        {bin<CvExpSubtractionNode>(lit(1), dbl("0.5")), nullptr, "DOUBLE: DOUBLE 0.5"},
        // Comparisons promote; all results are INT truth values.
        {bin<CvExpEqualityNode>(lit(1), dbl("1.0")), "(1 = 1.0)", "INT: INT 1"},
        {bin<CvExpInequalityNode>(lit(1), lit(1)), "(1 <> 1)", "INT: INT 0"},
        {bin<CvExpLessThanNode>(lit(1), dbl("1.5")), nullptr, "INT: INT 1"},
        {bin<CvExpLessThanEqualNode>(lit(2), lit(2)), nullptr, "INT: INT 1"},
        {bin<CvExpGreaterThanNode>(str("b"), str("a")), nullptr, "INT: INT 1"},
        {bin<CvExpGreaterThanEqualNode>(lit(1), lit(2)), nullptr, "INT: INT 0"},
        {bin<CvExpAndNode>(lit(2), dbl("0.5")), "(2 AND 0.5)", "INT: INT 1"},
        {bin<CvExpOrNode>(lit(0), dbl("0.0")), nullptr, "INT: INT 0"},
        {un<CvExpNotNode>(dbl("2.5")), "!2.5", "INT: INT 0"},
        {un<CvExpNegateNode>(dbl("2.5")), "-2.5", "DOUBLE: DOUBLE -2.5"},
        // Conditionals: the test binds as built; branches are converted to the result type.
        {tern(bin<CvExpAndNode>(lit(0), lit(1)), lit(2), lit(3)), "((0 AND 1) ? 2 : 3)",
         "INT: INT 3"},
        {tern(lit(0), lit(1), tern(lit(0), lit(2), lit(3))), "(0 ? 1 : (0 ? 2 : 3))", "INT: INT 3"},
        {tern(lit(1), lit(1), dbl("2.5")), nullptr, "DOUBLE: DOUBLE 1.0"},
        {tern(lit(1), str("x"), str("y")), nullptr, "STRING: STRING x"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(run(c.tree, &text), c.answer) << text;
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST_F(Operators, TypeErrors) {
    const std::pair<CvExpNode*, const char*> cases[] = {
        {bin<CvExpMultiplicationNode>(str("a"), lit(2)),
         "Incompatible Operands: Cannot multiply STRING * INT\n(\"a\" * 2)"},
        {bin<CvExpModulusNode>(dbl("1.5"), lit(2)),
         "Incompatible Operands: Cannot % (MOD) DOUBLE % INT\n(1.5 % 2)"},
        {bin<CvExpLessThanNode>(lit(1), str("a")),
         "Incompatible Operands: Cannot evaluate INT < STRING\n(1 < \"a\")"},
        {bin<CvExpAndNode>(str("a"), str("b")),
         "Incompatible Operands: Cannot evaluate STRING AND STRING\nBoth operands must return "
         "numeric values.\n(\"a\" AND \"b\")"},
        {bin<CvExpAndNode>(str("a"), lit(1)),
         "Incompatible Operands: Cannot evaluate STRING AND INT\n(\"a\" AND 1)"},
        {un<CvExpNotNode>(str("a")), "Cannot apply NOT operator (!) to type STRING \"!\"a\"\""},
        {un<CvExpNegateNode>(str("a")), "Cannot negate STRING \"-\"a\"\""},
        {tern(dbl("1.5"), lit(1), lit(2)),
         "Ternary  test expression must return an  INT, not a DOUBLE\n1.5"},
        {tern(lit(1), lit(1), str("a")),
         "Both Operands in Ternary  ?: must return the same type, not INT and STRING\nOperand1 = "
         "1\nOperand2 = \"a\""},
        // An operand's own error is passed on unchanged.
        {bin<CvExpAdditionNode>(lit(1), bin<CvExpMultiplicationNode>(str("a"), lit(2))),
         "Incompatible Operands: Cannot multiply STRING * INT\n(\"a\" * 2)"},
    };
    for (const auto& [tree, error] : cases) EXPECT_EQ(run(tree), error);
}

TEST(ArithmeticReturnTypes, TableLookup) {
    auto type = [](AttributeType l, AttributeType r, CvExpNode* op) {
        Tree node(op);
        static_cast<CvExpBinaryNode*>(op)->init(new Var("l", l), new Var("r", r));
        return node->returnType();
    };
    EXPECT_EQ(type(DATE, DATE, new CvExpSubtractionNode), INT);
    EXPECT_EQ(type(INT, DATE, new CvExpSubtractionNode), INCOMPARABLE);  // not commutative
    EXPECT_EQ(type(INT, DATE, new CvExpAdditionNode), DATE);
    EXPECT_EQ(type(STRING, INT, new CvExpAdditionNode), STRING);
    EXPECT_EQ(type(FLOAT, INT, new CvExpMultiplicationNode), INCOMPARABLE);
    EXPECT_EQ(type(INT, INT, new CvExpPowerNode), DOUBLE);
    const CvExpArithmeticReturnType empty[] = {{INCOMPARABLE, INCOMPARABLE, INCOMPARABLE, 0}};
    EXPECT_EQ(CvExpArithmeticNode::findReturnType(INT, INT, empty), INCOMPARABLE);
    // The last matching row wins.
    const CvExpArithmeticReturnType twice[] = {
        {INT, INT, INT, 0}, {INT, INT, DOUBLE, 0}, {INCOMPARABLE, INCOMPARABLE, INCOMPARABLE, 0}};
    EXPECT_EQ(CvExpArithmeticNode::findReturnType(INT, INT, twice), DOUBLE);
}

// Missing values: arithmetic is null, comparisons false, not true, AND and OR take a missing
// operand as false in both forms; the right operand is not evaluated once the answer is known.
TEST_F(Operators, MissingValues) {
    CvValue none;
    auto x = [&] { return new Var("x", INT, &none); };
    const std::pair<CvExpNode*, const char*> cases[] = {
        {bin<CvExpEqualityNode>(bin<CvExpModulusNode>(lit(5), lit(0)), lit(1)), "INT: INT 0"},
        {un<CvExpNotNode>(bin<CvExpModulusNode>(lit(5), lit(0))), "INT: INT 1"},
        {bin<CvExpAdditionNode>(x(), lit(1)), "INT: null"},
        {bin<CvExpPowerNode>(lit(2), x()), "DOUBLE: null"},
        {un<CvExpNegateNode>(x()), "INT: null"},
        {bin<CvExpEqualityNode>(x(), lit(5)), "INT: INT 0"},
        {bin<CvExpInequalityNode>(x(), lit(5)), "INT: INT 0"},
        {bin<CvExpLessThanNode>(lit(5), x()), "INT: INT 0"},
        {un<CvExpNotNode>(bin<CvExpEqualityNode>(x(), lit(5))), "INT: INT 1"},
        {un<CvExpNotNode>(x()), "INT: INT 1"},
        {bin<CvExpOrNode>(x(), lit(1)), "INT: INT 1"},
        {bin<CvExpOrNode>(bin<CvExpOrNode>(x(), lit(0)), lit(1)), "INT: INT 1"},
        {bin<CvExpAndNode>(lit(1), x()), "INT: INT 0"},
        {tern(x(), lit(1), lit(2)), "INT: null"},
        {tern(lit(1), x(), lit(2)), "INT: null"},
    };
    for (const auto& [tree, answer] : cases) EXPECT_EQ(run(tree), answer) << tree->asString();

    // Short circuits: the operand after a decided answer is never evaluated.
    CvValue poison = I(7);
    int evaluations = 0;
    class Watch : public Var {
      public:
        Watch(CvValue* v, int* n) : Var("w", INT, v), n_(n) {}
        CvValue evaluate(Filterable* o, CvExpState* s) override {
            ++*n_;
            return Var::evaluate(o, s);
        }
        int* n_;
    };
    const std::function<CvExpNode*(CvExpNode*)> skips[] = {
        [&](CvExpNode* w) { return bin<CvExpAndNode>(lit(0), w); },
        [&](CvExpNode* w) { return bin<CvExpOrNode>(lit(1), w); },
        [&](CvExpNode* w) { return bin<CvExpAdditionNode>(x(), w); },
        [&](CvExpNode* w) { return bin<CvExpLessThanNode>(x(), w); },
        [&](CvExpNode* w) { return tern(lit(0), w, lit(1)); },
        [&](CvExpNode* w) { return tern(lit(1), lit(1), w); },
        [&](CvExpNode* w) { return tern(x(), w, lit(1)); },
    };
    for (const auto& make : skips) {
        Tree tree(make(new Watch(&poison, &evaluations)));
        RWEString error;
        ASSERT_EQ(tree->preeval(error, nullptr, nullptr, nullptr, 0), 1) << error;
        tree->evaluate(nullptr, nullptr);
        EXPECT_EQ(evaluations, 0) << tree->asString();
    }
}

// Chains of three or more equal junctions evaluate over one flat list, with the same answers
// as the nested form.
TEST_F(Operators, CollapsedChains) {
    CvValue a, b, c;
    auto chain = [&](auto op) {
        using Op = decltype(op);
        auto* top = new Op;
        top->init(bin<Op>(new Var("a", INT, &a), new Var("b", INT, &b)), new Var("c", INT, &c));
        return top;
    };
    const CvValue vals[] = {CvValue(), I(0), I(1), D(0.5)};
    for (int collapse = 0; collapse < 2; ++collapse) {
        std::unique_ptr<CvExpAndNode> all(chain(CvExpAndNode()));
        std::unique_ptr<CvExpOrNode> any(chain(CvExpOrNode()));
        if (collapse) {
            all->optimise(nullptr);
            any->optimise(nullptr);
            ASSERT_NE(all->collapsedList(), nullptr);
            ASSERT_EQ(all->collapsedList()->entries(), 3u);
            ASSERT_EQ(any->collapsedList()->entries(), 3u);
            EXPECT_EQ(static_cast<CvExpBinaryNode*>(all->left())->left(),
                      all->collapsedList()->at(0));
            // The inner node of two operands keeps no list; a copy starts without one.
            EXPECT_EQ(static_cast<CvExpAndNode*>(all->left())->collapsedList(), nullptr);
            std::unique_ptr<CvExpAndNode> copy(static_cast<CvExpAndNode*>(all->clone()));
            EXPECT_EQ(copy->collapsedList(), nullptr);
            EXPECT_TRUE(all->isProtectedExpression() && all->left()->isProtectedExpression());
        }
        for (const CvValue& va : vals)
            for (const CvValue& vb : vals)
                for (const CvValue& vc : vals) {
                    a = va, b = vb, c = vc;
                    auto t = [](const CvValue& v) { return !v.isNull() && v.getDouble() != 0; };
                    EXPECT_EQ(all->evaluate(nullptr, nullptr).getInt(), t(a) && t(b) && t(c));
                    EXPECT_EQ(any->evaluate(nullptr, nullptr).getInt(), t(a) || t(b) || t(c));
                    EXPECT_TRUE(all->evaluate(nullptr, nullptr).identical(CvValueBody::_true_) ||
                                all->evaluate(nullptr, nullptr).identical(CvValueBody::_false_));
                }
    }
    // a AND (b OR c) AND d keeps a, (b OR c), d; (a AND b) OR c keeps nothing.
    Tree mixed(
        bin<CvExpAndNode>(bin<CvExpAndNode>(new Var("a", INT),
                                            bin<CvExpOrNode>(new Var("b", INT), new Var("c", INT))),
                          new Var("d", INT)));
    mixed->optimise(nullptr);
    const RWOrdered* list = static_cast<CvExpAndNode*>(mixed.get())->collapsedList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(static_cast<CvExpNode*>(list->at(1))->asString(), "(b OR c)");
    Tree pair(bin<CvExpOrNode>(bin<CvExpAndNode>(new Var("a", INT), new Var("b", INT)),
                               new Var("c", INT)));
    pair->optimise(nullptr);
    EXPECT_EQ(static_cast<CvExpOrNode*>(pair.get())->collapsedList(), nullptr);
    EXPECT_EQ(
        static_cast<CvExpAndNode*>(static_cast<CvExpOrNode*>(pair.get())->left())->collapsedList(),
        nullptr);

    CvEnvironment off("CV_EXP_DONT_COLLAPSE_NODES");
    off.putEnv("1");
    std::unique_ptr<CvExpAndNode> plain(chain(CvExpAndNode()));
    plain->optimise(nullptr);
    EXPECT_EQ(plain->collapsedList(), nullptr);
    off.getEnv();
}

TEST_F(Operators, FoldingAndLinearFlags) {
    Tree folded(
        bin<CvExpAdditionNode>(new Var("a", INT), bin<CvExpMultiplicationNode>(lit(2), lit(3))));
    folded->optimise(nullptr);
    auto* product = static_cast<CvExpBinaryNode*>(folded.get())->right();
    EXPECT_TRUE(product->isConstant());
    EXPECT_NE(described(*product).find("Cached"), std::string::npos);
    EXPECT_EQ(show(product->evaluate(nullptr, nullptr)), "INT 6");
    EXPECT_TRUE(folded->isLinearPolynomial());  // a + constant

    Tree product2(bin<CvExpMultiplicationNode>(new Var("a", INT), new Var("b", INT)));
    product2->optimise(nullptr);
    auto* p = static_cast<CvExpBinaryNode*>(product2.get());
    EXPECT_FALSE(p->isLinearPolynomial());
    EXPECT_EQ(std::string(p->left()->flagsAsString().data()), "-MLP");
    EXPECT_EQ(std::string(p->right()->flagsAsString().data()), "-MLP");

    Tree quotient(bin<CvExpDivisionNode>(lit(2), new Var("a", INT)));
    quotient->optimise(nullptr);
    EXPECT_FALSE(quotient->isLinearPolynomial());  // constant / linear is not linear

    // A conditional is protected after optimising, and everything below it too.
    Tree cond(tern(new Var("t", INT), new Var("a", INT), lit(1)));
    cond->optimise(nullptr);
    auto* ternary = static_cast<CvExpTernaryNode*>(cond.get());
    EXPECT_TRUE(ternary->isProtectedExpression() && ternary->test()->isProtectedExpression() &&
                ternary->second()->isProtectedExpression());
    EXPECT_TRUE(ternary->first()->isMaxLinearPolynomial());
}

TEST_F(Operators, Warping) {
    Aggregate agg("", nullptr);
    // A protected sum's constant term becomes constant * weight, folded when both are constant.
    Tree sum(bin<CvExpAdditionNode>(new Var("a", INT), lit(5)));
    sum->setProtectedExpression();
    Tree weight(lit(3));
    Tree warped(sum->warpForAggregation(&agg, "", weight.get()));
    EXPECT_EQ(std::string(warped->asString().data()), "(a + (5 * 3))");
    CvExpNode* term = static_cast<CvExpBinaryNode*>(warped.get())->right();
    EXPECT_TRUE(term->isConstant() && term->isProtectedExpression());
    EXPECT_EQ(show(term->evaluate(nullptr, nullptr)), "INT 15");
    // Modulus under a path: the aggregator takes the whole node, whose operands were warped
    // with no path.
    Tree mod(bin<CvExpModulusNode>(new Var("a", INT), new Var("b", INT)));
    Tree wm(mod->warpForAggregation(&agg, "rel", weight.get()));
    EXPECT_EQ(std::string(wm->asString().data()), "sum(rel, (a % b))");
    EXPECT_EQ(*agg.calls_, 1);
    // Comparisons warp both operands with the same path and keep their kind.
    Tree cmp(bin<CvExpLessThanNode>(bin<CvExpModulusNode>(new Var("a", INT), lit(2)), lit(1)));
    Tree wc(cmp->warpForAggregation(&agg, "rel", weight.get()));
    EXPECT_EQ(std::string(wc->asString().data()), "(sum(rel, (a % 2)) < 1)");
    EXPECT_EQ(wc->isA(), CvExpClassId::LessThanNode);
    // A warped conditional is typed again by preeval; until then branches pass unconverted.
    Tree cond(tern(new Var("t", INT), bin<CvExpModulusNode>(new Var("a", INT), lit(2)), lit(0)));
    Tree wt(cond->warpForAggregation(&agg, "rel", weight.get()));
    EXPECT_EQ(std::string(wt->asString().data()), "sum(rel, (t ? (a % 2) : 0))");
    EXPECT_EQ(*agg.calls_, 3);
}

TEST_F(Operators, CloneAndDescribe) {
    Tree cond(tern(bin<CvExpGreaterThanNode>(new Var("a", INT), lit(0)), new Var("a", INT),
                   un<CvExpNegateNode>(new Var("a", INT))));
    EXPECT_EQ(std::string(cond->asString().data()), "((a > 0) ? a : -a)");
    RWEString error;
    ASSERT_EQ(cond->preeval(error, nullptr, nullptr, nullptr, 0), 1);
    Tree copy(cond->clone());
    EXPECT_EQ(copy->asString(), cond->asString());
    EXPECT_EQ(copy->returnType(), INT);
    const std::string text = described(*cond);
    EXPECT_NE(text.find("TernaryExpression"), std::string::npos) << text;
    EXPECT_EQ(text.find("Cached"), std::string::npos) << text;
    Recorder seen;
    cond->traverse(static_cast<CvExpVisitor&>(seen));
    EXPECT_EQ(seen.seen.size(), 7u);  // ?:, >, a, 0, a, -, a
    Brackets printer;
    EXPECT_EQ(std::string(cond->print(printer).data()), "[((a > 0) ? a : -a)]");
}

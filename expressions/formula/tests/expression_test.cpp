// Compiled expressions end to end: texts, their trees, values and error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/operatornodes.h"
#include "formulatest.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "tracelog/trace.h"

using ftest::show;

namespace {
class Expressions : public ftest::FixedTime {};

// "TYPE value" (or "null") for a valid text, else its error text.
std::string answer(const char* text) {
    CvExpression e(text);
    if (!e.isValid()) return e.errorString().data();
    return show(e.evaluate(nullptr));
}

std::string repeated(const char* first, const char* more, int n) {
    std::string text = first;
    for (int i = 1; i < n; ++i) text += more;
    return text;
}
}  // namespace

TEST_F(Expressions, ValuesTreesAndErrors) {
    struct Case {
        const char* text;
        const char* tree;  // null: not checked
        const char* answer;
    };
    const Case cases[] = {
        {"1 + 2 * 3", "(1 + (2 * 3))", "INT 7"},
        {"2 ^ 3 ^ 2", "((2 ^ 3) ^ 2)", "DOUBLE 64.0"},
        {"-2 ^ 2", "(-2 ^ 2)", "DOUBLE 4.0"},
        {"0 AND 1 ? 2 : 3", "(0 AND (1 ? 2 : 3))", "INT 0"},
        {"1 OR 0 ? 5 : 6", "(1 OR (0 ? 5 : 6))", "INT 1"},
        {"0 ? 1 : 0 ? 2 : 3", "(0 ? 1 : (0 ? 2 : 3))", "INT 3"},
        {"1 = 2 ? 3 : 4", "((1 = 2) ? 3 : 4)", "INT 4"},
        {"1 ? 2 OR 0 : 3", "(1 ? (2 OR 0) : 3)", "INT 1"},
        {"7 / 2", "(7 / 2)", "DOUBLE 3.5"},
        {"7 % 2 * 3", "((7 % 2) * 3)", "INT 3"},
        {"10 - 4 - 3", "((10 - 4) - 3)", "INT 3"},
        {"1 = 1 = 1", "((1 = 1) = 1)", "INT 1"},
        {"! 0 = 1", "(!0 = 1)", "INT 1"},
        {"(INT) 2.7 + 1", "((INT)2.7 + 1)", "INT 3"},
        {"(float)1 / 4", "((FLOAT)1 / 4)", "DOUBLE 0.25"},
        {"'2004/03/01' - '2004/02/01'", nullptr, "INT 29"},
        {"2004/03/01 - 2004/02/01", nullptr, "INT 29"},
        {"\"a\\tb\" + 1", nullptr, "STRING a\tb1"},
        {"1 || 0 && 0", "(1 OR (0 AND 0))", "INT 1"},
        {"3.5e-2 * 100", nullptr, "DOUBLE 3.5"},
        {"1 <> 2 # a comment", "(1 <> 2)", "INT 1"},
        {"(5 % 0) = 1", nullptr, "INT 0"},
        {"!(5 % 0)", nullptr, "INT 1"},
        {"(5 % 0) + 1", nullptr, "null"},
        {"-(5 % 0)", nullptr, "null"},
        {"(5 % 0) ? 1 : 2", nullptr, "null"},
        {"(5 % 0) OR 1", nullptr, "INT 1"},
        {"1 2", nullptr, "Syntax Error: Last token parsed was \"2\" "},
        {"(1 + 2", nullptr, "Syntax Error: Unexpected end of expression."},
        {"a=>b", nullptr, "Syntax Error: Last token parsed was \"=>\" "},
        {"", nullptr, "Empty Expression"},
        {"# only a comment", nullptr, "Syntax Error: Unexpected end of expression."},
        {"1 + )", nullptr, "Syntax Error: Last token parsed was \")\" "},
        {"1 ? 2", nullptr, "Syntax Error: Unexpected end of expression."},
        {"1 $ 2", nullptr, "Syntax Error: Last token parsed was \"$\" "},
        {"\"a\" * 2", nullptr, "Incompatible Operands: Cannot multiply STRING * INT\n(\"a\" * 2)"},
        {"1 < \"a\"", nullptr, "Incompatible Operands: Cannot evaluate INT < STRING\n(1 < \"a\")"},
        {"\"a\" AND \"b\"", nullptr,
         "Incompatible Operands: Cannot evaluate STRING AND STRING\nBoth operands must return "
         "numeric values.\n(\"a\" AND \"b\")"},
        {"1.5 ? 1 : 2", nullptr, "Ternary  test expression must return an  INT, not a DOUBLE\n1.5"},
        {"1 ? 1 : \"a\"", nullptr,
         "Both Operands in Ternary  ?: must return the same type, not INT and STRING\nOperand1 = "
         "1\nOperand2 = \"a\""},
        {"x + 1", nullptr, "No FilterableCollection to get attribute spec for x"},
        {"a-b", nullptr, "No FilterableCollection to get attribute spec for a-b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.text), c.answer) << c.text;
        if (c.tree) {
            CvExpression e(c.text);
            EXPECT_EQ(std::string(e.asString(1).data()), c.tree) << c.text;
        }
    }
}

TEST_F(Expressions, ConstantsFoldAndInvalidTextsEvaluateToNull) {
    CvExpression constant("2 * 3");
    EXPECT_TRUE(constant.isValid());
    EXPECT_TRUE(constant.isConstant());
    EXPECT_EQ(constant.returnType(), INT);
    EXPECT_EQ(show(constant.evaluate(nullptr)), "INT 6");

    CvExpression empty(nullptr);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(std::string(empty.asString(1).data()), "");
    EXPECT_TRUE(empty.evaluate(nullptr).isEmpty());

    CvExpression bad("1 2");
    EXPECT_EQ(bad.root(), nullptr);
    EXPECT_TRUE(bad.evaluate(nullptr).isEmpty());
    EXPECT_EQ(std::string(bad.asString(1).data()), "1 2");

    // A copy evaluates on its own tree.
    std::unique_ptr<CvExpression> copy(constant.clone());
    EXPECT_NE(copy->root(), constant.root());
    EXPECT_EQ(show(copy->evaluate(nullptr)), "INT 6");

    // Named expressions compare by name; unnamed ones only to themselves.
    CvExpression a("1", "n"), b("2", "n"), c("1"), d("1");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(c.isEqual(&d));
    EXPECT_TRUE(c.isEqual(&c));

    // Dropping the tree for aggregation leaves an empty text evaluating to null.
    CvExpression warped("1 + 2");
    warped.warpForAggregation(nullptr, nullptr);
    EXPECT_EQ(std::string(warped.asString(0).data()), "");
    EXPECT_TRUE(warped.evaluate(nullptr).isEmpty());

    TypeNodeRecorder adds(CvExpClassId::AdditionNode);
    CvExpression sums("1 + 2 + 3 * 4");
    sums.traverse(adds);
    EXPECT_EQ(adds.nodeCount(), 2);
    EXPECT_THROW(adds.node(2), RWBoundsErr);
}

TEST_F(Expressions, VerboseParseErrorPrintsOneLine) {
    CvEnvironment verbose("CV_EXP_VERBOSE_PARSE_ERROR");
    verbose.putEnv("1");
    ftest::Stdout out;
    CvExpression bad("(1 + 2");
    verbose.getEnv();
    EXPECT_EQ(out.text(),
              "ERROR: Syntax Error: Unexpected end of expression. while parsing expression <(1 + "
              "2>\n");
}

// Deep trees: the height limit refuses a text with a syntax error instead of overflowing the
// stack in parsing or in any later walk.
TEST_F(Expressions, TreeHeightIsBounded) {
    CvExpression sum(repeated("1", " + 1", CvExpParser::kMaxTreeHeight).c_str());
    ASSERT_TRUE(sum.isValid()) << sum.errorString().data();
    EXPECT_EQ(show(sum.evaluate(nullptr)), "INT 1000");
    std::unique_ptr<CvExpression> copy(sum.clone());
    EXPECT_EQ(copy->asString(1).length(), sum.asString(1).length());

    const std::string tooDeep[] = {
        repeated("1", " + 1", CvExpParser::kMaxTreeHeight + 1),
        repeated("1", " + 1", 100000),
        repeated("(", "(", 100000) + "1",
        repeated("-", "-", 100000) + "1",
        repeated("!", " !", 100000) + "1",
        repeated("1", " ? 1 : 1", 100000),
        repeated("(INT)", "(INT)", 100000) + "1",
    };
    for (const std::string& text : tooDeep) {
        CvExpression e(text.c_str());
        EXPECT_FALSE(e.isValid());
        EXPECT_EQ(std::string(e.errorString().data()),
                  "Syntax Error: Expression nested too deeply (more than 1000 levels).");
    }
}

// Each parser keeps its own state: a parser lent to an expression still works after another
// parser lived and died during its lifetime.
TEST_F(Expressions, LentParserSurvivesNestedParsers) {
    auto lent = std::make_unique<CvExpParser>();
    {
        CvExpression inner("1 + 1");
        EXPECT_TRUE(inner.isValid());
    }
    CvExpression outer("2 * 5", nullptr, nullptr, nullptr, 0, nullptr, lent.get());
    EXPECT_EQ(show(outer.evaluate(nullptr)), "INT 10");

    // Parsing on another thread waits for this thread's parsers.
    std::atomic<bool> parsed{false};
    std::thread other([&] {
        CvExpression e("1");
        parsed = true;
    });
    EXPECT_FALSE(parsed.load());  // the lent parser holds the lock until it goes
    lent.reset();
    other.join();
    EXPECT_TRUE(parsed.load());
}

namespace {
// An expression that answers a value of its own, whatever its tree.
class FixedAnswer : public CvExpression {
  public:
    FixedAnswer() : CvExpression("1") {}
    CvValue evaluate(Filterable*, CvExpState*) override { return CvValue(new CvExpIntAttr(42)); }
};
}  // namespace

// The scalar form of a value is null exactly when evaluate()'s value is, and gives that
// value up unchanged, through the bodies as well as unboxed; a kind of expression with an
// evaluate() of its own answers through it.
TEST_F(Expressions, ScalarEvaluationIsTheValueOfEvaluate) {
    const char* const texts[] = {"1 + 2 * 3", "7 / 2", "\"a\" + 1", "2004/03/01 - 2004/02/01", "1 2", "", "nosuchname + 1"};
    const bool unboxed = CvExpNode::unboxedEvaluation();
    for (const bool mode : {true, false}) {
        CvExpNode::unboxedEvaluation(mode);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(text) + (mode ? " unboxed" : " bodies"));
            CvExpression e(text);
            const CvValue value = e.evaluate(nullptr);
            CvScalar scalar;
            e.evaluateScalar(nullptr, nullptr, scalar);
            EXPECT_EQ(scalar.isNull(), value.isNull() != 0);
            EXPECT_EQ(show(scalar.release()), show(value));
        }
    }
    CvExpNode::unboxedEvaluation(unboxed);
    FixedAnswer fixed;
    CvScalar scalar;
    fixed.evaluateScalar(nullptr, nullptr, scalar);
    EXPECT_EQ(show(scalar.release()), "INT 42");
}

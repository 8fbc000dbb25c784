// The numeric function bases and the mathematical functions, through whole expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formula/mathfunctions.h"
#include "formulatest.h"
#include "testing/capture.h"

using ftest::Outcome;
using ftest::run;
using ftest::show;

namespace {
class MathFunctions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { CvExpFunctionTable table; }
};

}  // namespace

TEST_F(MathFunctions, Values) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"log(100)", "DOUBLE 2.0"},
        {"sqrt(0)", "DOUBLE 0.0"},
        {"sqrt(6.25)", "DOUBLE 2.5"},
        {"abs(-3)", "INT 3"},
        {"abs(-2.5)", "DOUBLE 2.5"},
        {"abs(-2147483647 - 1)", "INT 2147483647"},
        {"round(2.5)", "DOUBLE 2.0"},
        {"round(3.5)", "DOUBLE 4.0"},
        {"floor(-0.5)", "DOUBLE -1.0"},
        {"ceil(1.2)", "DOUBLE 2.0"},
        {"trunc(-2.7)", "DOUBLE -2.0"},
        {"exp(0)", "DOUBLE 1.0"},
        {"ln(exp(2.0))", "DOUBLE 2.0"},
        {"sqr(3)", "DOUBLE 9.0"},
        {"pi()", "DOUBLE 3.1415926535898"},
        {"numToString(3.14159, 2)", "STRING 3.14"},
        {"numToString(3.14159, 2, 8)", "STRING 00003.14"},
        {"numToString(-3.5, 1, 6)", "STRING -003.5"},
        {"SQRT(4)", "DOUBLE 2.0"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.text);
        EXPECT_EQ(o.value, c.value) << c.text;
        EXPECT_EQ(o.output, "") << c.text;
    }
}

TEST_F(MathFunctions, ExactValuesAndSignedZero) {
    CvExpression pi("pi()");
    EXPECT_EQ(pi.evaluate(nullptr).getDouble(), 3.141592653589793);
    CvExpression ceil("ceil(-0.5)");
    const double c = ceil.evaluate(nullptr).getDouble();
    EXPECT_EQ(c, 0.0);
    EXPECT_TRUE(std::signbit(c));
    CvExpression sqr("sqr(1e200)");
    tvtest::captureStdout();
    EXPECT_TRUE(std::isinf(sqr.evaluate(nullptr).getDouble()));
    EXPECT_EQ(tvtest::capturedStdout(), "");
}

TEST_F(MathFunctions, OutOfDomainGivesNullWithOneLine) {
    struct Case {
        const char* text;
        const char* output;
    } cases[] = {
        {"log(0)", "Expression Error: Trying to calculate log(0)\n"},
        {"ln(0)", "Expression Error: Trying to calculate ln(0)\n"},
        {"sqrt(-1)", "Expression Error: Trying to calculate sqrt(-1)\n"},
        {"exp(1000)", "Expression Error: Out of FLOAT range trying to calculate exp(1000)\n"},
        {"numToString(1.0, 11)",
         "Expression Error: Precision out of range in function numToString(1.0, 11)\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.text);
        EXPECT_EQ(o.value, "null") << c.text;
        EXPECT_EQ(o.output, c.output) << c.text;
    }
}

TEST_F(MathFunctions, WidthOutOfRangeWarnsAndStillFormats) {
    Outcome o = run("numToString(1.0, 2, 0)");
    EXPECT_EQ(o.value, "STRING 1.00");
    EXPECT_EQ(o.output,
              "Expression Warning: Field width out of range in function numToString(1.0, 2, 0)\n");
    o = run("numToString(1.0, 2, 150)");
    EXPECT_EQ(o.value, "STRING " + std::string(146, '0') + "1.00");
    o = run("numToString(1.0, 2, 65535)");
    EXPECT_EQ(o.value.size(), std::string("STRING ").size() + 65535);
}

TEST_F(MathFunctions, WidthAboveTheTextLimitGivesNull) {
    const Outcome o = run("numToString(1.0, 2, 2147483647)");
    EXPECT_EQ(o.value, "null");
    EXPECT_NE(o.output.find("Expression Warning: Field width out of range"), std::string::npos);
}

TEST_F(MathFunctions, PreevaluationErrors) {
    EXPECT_EQ(run("sqrt(\"a\")").value,
              "Argument Type Mismatch: Function sqrt(). NUMBER expected, not STRING.\nsqrt(\"a\")");
    EXPECT_NE(run("numToString(1.0, 2.0)").value.find("Argument Type Mismatch for arg(1)"),
              std::string::npos);
    EXPECT_EQ(run("numToString(1.0)").value,
              "Invalid number of arguments for function numToString(). Expected 2..3 arguments, "
              "not 1.\nnumToString(1.0)");
}

TEST_F(MathFunctions, Trigonometry) {
    const double pi = 3.141592653589793;
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"radians(180)", pi},      {"degrees(pi())", 180.0}, {"arcSin(1.0)", pi / 2},
        {"arcCos(-1.0)", pi},      {"cos(0)", 1.0},          {"tan(0.0)", 0.0},
        {"arcTan(1e300)", pi / 2}, {"sin(0)", 0.0},
    };
    for (const Case& c : cases) {
        CvExpression e(c.text);
        EXPECT_EQ(e.evaluate(nullptr).getDouble(), c.value) << c.text;
    }
    CvExpression sine("sin(radians(30))");
    EXPECT_NEAR(sine.evaluate(nullptr).getDouble(), 0.5, 1e-15);
    const Outcome o = run("arcSin(1.0000001)");
    EXPECT_EQ(o.value, "null");
    EXPECT_EQ(o.output, "Expression Error: Trying to calculate arcSin(1.0000001)\n");
    EXPECT_EQ(run("arcCos(-1.5)").value, "null");
}

TEST_F(MathFunctions, ClassIdentifiersAndPiIsConstantFromConstruction) {
    CvExpPiFunctionNode pi("pi");
    EXPECT_TRUE(pi.isConstant());
    EXPECT_EQ(pi.isA(), 564);
    EXPECT_EQ(CvExpSqrtFunctionNode("sqrt").isA(), 563);
    EXPECT_EQ(CvExpAbsFunctionNode("abs").isA(), 554);
    EXPECT_EQ(CvExpNumToStringFunctionNode("numToString").isA(), 565);
}

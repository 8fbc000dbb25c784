// rand and randPoisson over the table's shared generator.
#include <gtest/gtest.h>

#include <string>

#include "formula/expression.h"
#include "formula/functionnode.h"
#include "formulatest.h"
#include "functions/randomfunctions.h"
#include "sysutil/random.h"
#include "testing/capture.h"

using ftest::show;

namespace {
class RandomFunctions : public ::testing::Test {
  protected:
    void SetUp() override { CvExpFunctionTable table; }
};
}  // namespace

// The table's generator starts from seed 0; optimising "rand()" takes one draw.
TEST_F(RandomFunctions, RandReplaysTheSequenceOfSeedZero) {
    CvRandom reference(0);
    CvExpression e("rand()");
    reference.rand();
    for (int i = 0; i < 100; ++i) {
        const double x = e.evaluate(nullptr).getDouble();
        EXPECT_EQ(x, static_cast<double>(reference.rand()));
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
    }
}

TEST_F(RandomFunctions, PoissonDraws) {
    CvExpression e("randPoisson(3.5)");
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    double sum = 0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
        const int k = e.evaluate(nullptr).getInt();
        EXPECT_GE(k, 0);
        sum += k;
    }
    EXPECT_NEAR(sum / n, 3.5, 0.2);
    CvExpression null("randPoisson(nullFloat())");
    EXPECT_EQ(show(null.evaluate(nullptr)), "null");
}

// A mean the generator refuses gives null with a line instead of an exception.
TEST_F(RandomFunctions, PoissonMeanOutOfRangeGivesNull) {
    tvtest::captureStdout();
    CvExpression e("randPoisson(1e30)");
    EXPECT_EQ(show(e.evaluate(nullptr)), "null");
    EXPECT_NE(tvtest::capturedStdout().find(
                  "Expression Error: Mean out of range in function randPoisson("),
              std::string::npos);
}

// Emptying the table leaves the generator to the nodes that still use it.
TEST_F(RandomFunctions, LiveNodesOutliveTidy) {
    CvExpression e("rand()");
    CvExpression p("randPoisson(2.0)");
    CvExpFunctionTable::tidy();
    const double x = e.evaluate(nullptr).getDouble();
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    EXPECT_GE(p.evaluate(nullptr).getInt(), 0);
}

TEST_F(RandomFunctions, ClassIdentifiers) {
    auto generator = std::make_shared<CvRandom>(1);
    EXPECT_EQ(CvExpRandomFunctionNode(generator).isA(), 653);
    EXPECT_EQ(CvExpRandomPoissonFunctionNode(generator).isA(), 654);
    EXPECT_EQ(CvExpRandomFunctionNode(generator).name(), RWEString("rand"));
}

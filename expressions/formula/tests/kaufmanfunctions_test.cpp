// The Kaufman-Roberts functions against the model they call.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "formula/functionnode.h"
#include "functions/kaufmanfunctions.h"
#include "traffic/gos.h"
#include "trafficmath/trafficmath.h"
#include "traffictest.h"

using ttest::expectFormula;
using ttest::run;

namespace {
class KaufmanFunctions : public ::testing::Test {
  protected:
    void SetUp() override { CvExpFunctionTable table; }
};

// The model of the classes given as (traffic, class) pairs.
CvKaufmanRoberts model(std::initializer_list<std::pair<double, int>> pairs) {
    std::vector<int> classes;
    std::vector<double> traffic;
    for (auto [a, b] : pairs) {
        traffic.push_back(a);
        classes.push_back(b);
    }
    return CvKaufmanRoberts(static_cast<int>(classes.size()), classes.data(), traffic.data());
}

double value(const char* text) {
    const ttest::Run r = run(text);
    EXPECT_TRUE(r.valid) << text << ": " << r.error;
    EXPECT_FALSE(r.value.isNull()) << text;
    return r.value.getDouble();
}
}  // namespace

// One service of bandwidth 1 is an Erlang-B group: blocking and capacity agree.
TEST_F(KaufmanFunctions, OneClassIsErlangB) {
    for (int c : {1, 3, 10}) {
        for (double a : {0.25, 0.5, 1.0}) {
            const double erlangB = GOS::ErlangB::offered::GOS(c, a).value;
            const std::string pairs = std::to_string(a) + ", 1)";
            const std::string pb = "KaufmanPB(0, " + std::to_string(c) + ", " + pairs;
            const std::string maxpb = "KaufmanMaxPB(" + std::to_string(c) + ", " + pairs;
            EXPECT_NEAR(value(pb.c_str()), erlangB, 1e-13 * erlangB) << pb;
            EXPECT_NEAR(value(maxpb.c_str()), erlangB, 1e-13 * erlangB) << maxpb;
        }
    }
    for (double p : {0.3, 0.01, 1e-6}) {
        // The least capacity blocked below p is the fewest circuits reaching p (no capacity
        // meets p exactly here).
        const int circuits = GOS::ErlangB::offered::Circuits(p, 0.8).value;
        const std::string minc = "KaufmanMinC(0, " + std::to_string(p) + ", 0.8, 1)";
        const std::string allc = "KaufmanAllC(" + std::to_string(p) + ", 0.8, 1)";
        EXPECT_EQ(value(minc.c_str()), circuits) << minc;
        EXPECT_EQ(value(allc.c_str()), circuits) << allc;
    }
}

TEST_F(KaufmanFunctions, SeveralClassesAnswerAsTheModel) {
    const CvKaufmanRoberts m = model({{0.4, 2}, {0.3, 1}, {0.9, 3}});
    expectFormula("KaufmanPB(1, 10, 0.4, 2, 0.3, 1, 0.9, 3)", m.PB(1, 10));
    expectFormula("KaufmanPB(2, 6, 0.4, 2, 0.3, 1, 0.9, 3)", m.PB(2, 6));
    expectFormula("KaufmanMaxPB(6, 0.4, 2, 0.3, 1, 0.9, 3)", m.MaxPB(6));
    expectFormula("KaufmanMinC(2, 0.01, 0.4, 2, 0.3, 1, 0.9, 3)", m.MinC(2, 0.01));
    expectFormula("KaufmanAllC(0.01, 0.4, 2, 0.3, 1, 0.9, 3)", m.AllC(0.01));
    // Refusals of the model: a negative index or capacity, a zero probability.
    expectFormula("KaufmanPB(-1, 6, 0.4, 2, 0.3, 1)", m.PB(-1, 6));
    expectFormula("KaufmanMaxPB(-6, 0.4, 2, 0.3, 1)", m.MaxPB(-6));
    expectFormula("KaufmanAllC(0.0, 0.4, 2, 0.3, 1)", m.AllC(0.0));
    expectFormula("KaufmanAllC(0.01, 0.5, 2)", model({{0.5, 2}}).AllC(0.01));
}

// Traffic is limited to 0..1, a negative class read as 0; a pair with a null member is left
// out, and INDEX counts the pairs kept.
TEST_F(KaufmanFunctions, PairsAreLimitedAndNullPairsLeftOut) {
    EXPECT_EQ(value("KaufmanPB(0, 5, 1.7, 1)"), value("KaufmanPB(0, 5, 1.0, 1)"));
    EXPECT_EQ(value("KaufmanPB(1, 5, 0.5, 1, -0.2, 2)"), value("KaufmanPB(1, 5, 0.5, 1, 0.0, 2)"));
    expectFormula("KaufmanPB(0, 3, 0.5, -3, 0.5, 1)", model({{0.5, 0}, {0.5, 1}}).PB(0, 3));
    const CvKaufmanRoberts kept = model({{0.4, 2}, {0.3, 1}});
    expectFormula("KaufmanPB(1, 10, nullFloat(), 1, 0.4, 2, 0.3, 1)", kept.PB(1, 10));
    expectFormula("KaufmanPB(1, 10, 0.4, 2, 0.9, nullInt(), 0.3, 1)", kept.PB(1, 10));
    ttest::expectSilentNull(
        {"KaufmanPB(1, 10, 0.5, 1)", "KaufmanPB(2, 10, nullFloat(), 1, 0.4, 2, 0.3, 1)",
         "KaufmanMaxPB(10, nullFloat(), 1, 0.4, nullInt())", "KaufmanMinC(0, 1.5, 0.5, 1)",
         "KaufmanMinC(0, -0.5, 0.5, 1)", "KaufmanAllC(1.01, 0.5, 1)",
         "KaufmanPB(nullInt(), 10, 0.5, 1)", "KaufmanAllC(nullFloat(), 0.5, 1)",
         "KaufmanMaxPB(nullInt(), 0.5, 1)"});
}

// A null A leaves its pair out without evaluating B.
TEST_F(KaufmanFunctions, NullTrafficLeavesItsClassUnevaluated) {
    CvExpKaufmanRobertsMaxPB call;
    auto* a = new ttest::Probe("a", DOUBLE, CvValue());
    auto* b = new ttest::Probe("b", INT, ftest::I(1));
    ttest::give(call, {new ttest::Probe("c", INT, ftest::I(4)), a, b});
    EXPECT_TRUE(call.evaluate(nullptr, nullptr).isNull());
    EXPECT_EQ(*b->evaluations_, 0);
    *a->value_ = ftest::D(0.5);
    EXPECT_EQ(call.evaluate(nullptr, nullptr).getDouble(), model({{0.5, 1}}).MaxPB(4).value);
}

TEST_F(KaufmanFunctions, ArgumentTypesAndPairsAreChecked) {
    ttest::expectRefused({
        {"KaufmanAllC(0.01, 0.5, 1, 0.3)",
         "Argument count mismatch. Argument( 4) of function KaufmanAllC(). Expected INT.\n"
         "KaufmanAllC(0.01, 0.5, 1, 0.3)"},
        {"KaufmanAllC(0.01, 0.5, 1.0)",
         "Argument Type Mismatch for arg(2) in function KaufmanAllC(). Expect INT, not DOUBLE.\n"
         "KaufmanAllC(0.01, 0.5, 1.0)"},
        {"KaufmanAllC(0.01, 1, 1)",
         "Argument Type Mismatch for arg(1) in function KaufmanAllC(). Expect DOUBLE, not INT.\n"
         "KaufmanAllC(0.01, 1, 1)"},
        {"KaufmanPB(0, 10.0, 0.5, 1)",
         "Argument Type Mismatch for arg(1) in function KaufmanPB(). Expect INT, not DOUBLE.\n"
         "KaufmanPB(0, 10.0, 0.5, 1)"},
        {"KaufmanMinC(0.0, 0.5, 0.5, 1)",
         "Argument Type Mismatch for arg(0) in function KaufmanMinC(). Expect INT, not DOUBLE.\n"
         "KaufmanMinC(0.0, 0.5, 0.5, 1)"},
        {"KaufmanMinC(0, 1, 0.5, 1)",
         "Argument Type Mismatch for arg(1) in function KaufmanMinC(). Expect DOUBLE, not INT.\n"
         "KaufmanMinC(0, 1, 0.5, 1)"},
        {"KaufmanMaxPB(10)",
         "Invalid number of arguments for function KaufmanMaxPB(). Expected 3..23 arguments, not "
         "1.\nKaufmanMaxPB(10)"},
    });
    // Eleven pairs are accepted, twelve are not.
    std::string eleven = "KaufmanMaxPB(4";
    for (int i = 0; i < 11; ++i) eleven += ", 0.1, 1";
    const std::string twelve = eleven + ", 0.1, 1)";
    eleven += ")";
    EXPECT_TRUE(run(eleven.c_str()).valid);
    const ttest::Run r = run(twelve.c_str());
    EXPECT_EQ(r.error.substr(0, r.error.find('\n')),
              "Invalid number of arguments for function KaufmanMaxPB(). Expected 3..23 arguments, "
              "not 25.");
}

// A call evaluated without pre-evaluation keeps to the eleven classes it has room for.
TEST_F(KaufmanFunctions, UncheckedCallsStayWithinElevenClasses) {
    CvExpKaufmanRobertsMaxPB call;
    RWOrdered args;
    args.append(new ttest::Probe("c", INT, ftest::I(20)));
    for (int i = 0; i < 13; ++i) {
        args.append(new ttest::Probe("a", DOUBLE, ftest::D(0.1)));
        args.append(new ttest::Probe("b", INT, ftest::I(1)));
    }
    args.append(new ttest::Probe("a", DOUBLE, ftest::D(0.1)));
    call.init(args);
    std::vector<int> classes(11, 1);
    std::vector<double> traffic(11, 0.1);
    EXPECT_EQ(call.evaluate(nullptr, nullptr).getDouble(),
              CvKaufmanRoberts(11, classes.data(), traffic.data()).MaxPB(20).value);
}

TEST_F(KaufmanFunctions, ConstantCallsAreFoldedAndProtected) {
    CvExpression e("KaufmanMinC(0, 0.01, 0.5, 1)");
    ttest::expectFoldedAndProtected(e);
    EXPECT_EQ(e.evaluate(nullptr).getInt(), model({{0.5, 1}}).MinC(0, 0.01).value);
}

TEST_F(KaufmanFunctions, ClassesAndKeys) {
    std::unique_ptr<CvExpKaufmanRoberts> nodes[] = {
        std::make_unique<CvExpKaufmanRobertsMinC>(), std::make_unique<CvExpKaufmanRobertsAllC>(),
        std::make_unique<CvExpKaufmanRobertsPB>(), std::make_unique<CvExpKaufmanRobertsMaxPB>()};
    const char* keys[] = {"KaufmanMinC", "KaufmanAllC", "KaufmanPB", "KaufmanMaxPB"};
    const AttributeType types[] = {INT, INT, DOUBLE, DOUBLE};
    for (int i = 0; i < 4; ++i) {
        std::unique_ptr<CvExpNode> copy(nodes[i]->clone());
        EXPECT_EQ(copy->isA(), 666 + i);
        EXPECT_EQ(copy->returnType(), types[i]);
        EXPECT_EQ(static_cast<CvExpFunctionNode&>(*copy).name(), RWEString(keys[i]));
    }
}

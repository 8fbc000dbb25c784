// The Erlang C functions against the formulas they call.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formula/functionnode.h"
#include "functions/erlangcfunctions.h"
#include "testing/capture.h"
#include "trafficmath/trafficmath.h"
#include "traffictest.h"

using ttest::expectFormula;
using ttest::run;

namespace {
class ErlangCFunctions : public ::testing::Test {
  protected:
    void SetUp() override { CvExpFunctionTable table; }
};
}  // namespace

TEST_F(ErlangCFunctions, AnswerAsTheFormulas) {
    using C = TrafficErlangC;
    expectFormula("delayProbabilityC(10, 7.5, 20.0, 180.0)",
                  C::DelayProbability::Acceptable(10, 7.5, 20.0, 180.0));
    expectFormula("notAcceptDelayProbabilityC(10, 7.5, 20.0, 180.0)",
                  C::DelayProbability::Unacceptable(10, 7.5, 20.0, 180.0));
    expectFormula("avrgDelayAllCallsC(10, 7.5, 20.0, 180.0)", C::Delay::All(10, 7.5, 20.0, 180.0));
    expectFormula("avrgDelayDelayedCallsC(10, 7.5, 20.0, 180.0)",
                  C::Delay::Delayed(10, 7.5, 20.0, 180.0));
    expectFormula("criticalTrafficOfferedC(10, 0.2, 20.0, 180.0)",
                  C::Offered(10, 0.2, 20.0, 180.0));
    expectFormula("criticalTrafficCarriedC(10, 0.2, 20.0, 180.0)",
                  C::Carried(10, 0.2, 20.0, 180.0));
    expectFormula("numCircuitsC(7.5, 0.2, 20.0, 180.0)", C::Circuits(7.5, 0.2, 20.0, 180.0));
    // Refusals: no circuits, an overloaded group's mean delay, a zero probability, no
    // holding time.
    expectFormula("delayProbabilityC(0, 7.5, 20.0, 180.0)",
                  C::DelayProbability::Acceptable(0, 7.5, 20.0, 180.0));
    expectFormula("avrgDelayAllCallsC(5, 7.5, 20.0, 180.0)", C::Delay::All(5, 7.5, 20.0, 180.0));
    expectFormula("criticalTrafficOfferedC(10, 0.0, 20.0, 180.0)",
                  C::Offered(10, 0.0, 20.0, 180.0));
    expectFormula("numCircuitsC(7.5, 0.0, 20.0, 180.0)", C::Circuits(7.5, 0.0, 20.0, 180.0));
    expectFormula("numCircuitsC(7.5, 0.2, 20.0, 0.0)", C::Circuits(7.5, 0.2, 20.0, 0.0));
    ttest::expectSilentNull(
        {"delayProbabilityC(0, 7.5, 20.0, 180.0)", "avrgDelayAllCallsC(5, 7.5, 20.0, 180.0)",
         "numCircuitsC(7.5, 0.0, 20.0, 180.0)", "numCircuitsC(nullFloat(), 0.2, 20.0, 180.0)"});
}

// numCircuitsC is declared DOUBLE but answers an INT.
TEST_F(ErlangCFunctions, NumCircuitsDeclaresDoubleAndAnswersInt) {
    CvExpression e("numCircuitsC(7.5, 0.2, 20.0, 180.0)");
    EXPECT_EQ(e.returnType(), DOUBLE);
    EXPECT_EQ(ftest::show(e.evaluate(nullptr)),
              "INT " + std::to_string(TrafficErlangC::Circuits(7.5, 0.2, 20.0, 180.0).value));
}

TEST_F(ErlangCFunctions, ArgumentTypesAreCheckedExactly) {
    ttest::expectRefused({
        {"delayProbabilityC(10, 7, 20.0, 180.0)",
         "Argument Type Mismatch for arg(1) in function delayProbabilityC(). Expect DOUBLE, not "
         "INT.\ndelayProbabilityC(10, 7, 20.0, 180.0)"},
        {"delayProbabilityC(10.0, 7.5, 20.0, 180.0)",
         "Argument Type Mismatch for arg(0) in function delayProbabilityC(). Expect INT, not "
         "DOUBLE.\ndelayProbabilityC(10.0, 7.5, 20.0, 180.0)"},
        {"criticalTrafficCarriedC(10, 0.2, 20.0, 180)",
         "Argument Type Mismatch for arg(3) in function criticalTrafficCarriedC(). Expect DOUBLE, "
         "not INT.\ncriticalTrafficCarriedC(10, 0.2, 20.0, 180)"},
        {"numCircuitsC(7, 0.2, 20.0, 180.0)",
         "Argument Type Mismatch for arg(0) in function numCircuitsC(). Expect DOUBLE, not "
         "INT.\nnumCircuitsC(7, 0.2, 20.0, 180.0)"},
        {"avrgDelayAllCallsC(10, 7.5, 20.0)",
         "Invalid number of arguments for function avrgDelayAllCallsC(). Expected 4 arguments, "
         "not 3.\navrgDelayAllCallsC(10, 7.5, 20.0)"},
    });
}

TEST_F(ErlangCFunctions, NullArgumentStopsTheEvaluation) {
    CvExpAvrgDelayDelayedCallsCFunctionNode call("avrgDelayDelayedCallsC");
    auto* third = new ttest::Probe("d", DOUBLE, ftest::D(20.0));
    auto* fourth = new ttest::Probe("h", DOUBLE, ftest::D(180.0));
    auto* second = new ttest::Probe("a", DOUBLE, CvValue());
    ttest::give(call, {new ttest::Probe("c", INT, ftest::I(10)), second, third, fourth});
    EXPECT_TRUE(call.evaluate(nullptr, nullptr).isNull());
    EXPECT_EQ(*third->evaluations_ + *fourth->evaluations_, 0);
    *second->value_ = ftest::D(7.5);
    EXPECT_EQ(call.evaluate(nullptr, nullptr).getDouble(),
              TrafficErlangC::Delay::Delayed(10, 7.5, 20.0, 180.0).value);
}

// Every Erlang C function, numCircuitsC included, turns an exception into a warning.
TEST_F(ErlangCFunctions, ExceptionsBecomeWarningsInEveryFunction) {
    const CvValue unreadable(new ttest::ThrowingDouble);
    std::unique_ptr<CvExpErlangCFunctionNode> calls[] = {
        std::make_unique<CvExpDelayProbabilityCFunctionNode>("delayProbabilityC"),
        std::make_unique<CvExpCriticalTrafficOfferedCFunctionNode>("criticalTrafficOfferedC"),
        std::make_unique<CvExpNumCircuitsCFunctionNode>("numCircuitsC")};
    for (auto& call : calls) {
        const bool circuitsInt = call->isA() != 664;
        ttest::give(*call, {new ttest::Probe("c", circuitsInt ? INT : DOUBLE,
                                             circuitsInt ? ftest::I(10) : ftest::D(7.5)),
                            new ttest::Probe("q", DOUBLE, ftest::D(0.2)),
                            new ttest::Probe("d", DOUBLE, unreadable),
                            new ttest::Probe("h", DOUBLE, ftest::D(180.0))});
        tvtest::captureStderr();
        CvValue v;
        EXPECT_NO_THROW(v = call->evaluate(nullptr, nullptr)) << call->name().data();
        EXPECT_TRUE(v.isNull());
        EXPECT_EQ(tvtest::capturedStderr(), std::string("Expression Warning: ") +
                                                call->name().data() + "\nvalue not readable\n");
    }
}

TEST_F(ErlangCFunctions, ConstantCallsAreFoldedAndProtected) {
    CvExpression e("criticalTrafficOfferedC(10, 0.2, 20.0, 180.0)");
    ttest::expectFoldedAndProtected(e);
    EXPECT_EQ(e.evaluate(nullptr).getDouble(), TrafficErlangC::Offered(10, 0.2, 20.0, 180.0).value);
}

TEST_F(ErlangCFunctions, ClassesCopiesAndInstances) {
    std::unique_ptr<CvExpErlangCFunctionNode> nodes[] = {
        std::make_unique<CvExpDelayProbabilityCFunctionNode>("delayProbabilityC"),
        std::make_unique<CvExpNotAcceptDelayProbabilityCFunctionNode>("x"),
        std::make_unique<CvExpAvrgDelayDelayedCallsCFunctionNode>("x"),
        std::make_unique<CvExpAvrgDelayAllCallsCFunctionNode>("x"),
        std::make_unique<CvExpCriticalTrafficOfferedCFunctionNode>("x"),
        std::make_unique<CvExpCriticalTrafficCarriedCFunctionNode>("x"),
        std::make_unique<CvExpNumCircuitsCFunctionNode>("x")};
    RWClassID id = 658;
    for (auto& node : nodes) {
        std::unique_ptr<CvExpNode> copy(node->clone());
        std::unique_ptr<CvExpErlangCFunctionNode> other(node->instance("other"));
        EXPECT_EQ(node->isA(), id);
        EXPECT_EQ(copy->isA(), id);
        EXPECT_EQ(other->isA(), id);
        EXPECT_EQ(other->name(), RWEString("other"));
        EXPECT_EQ(other->entries(), 0);
        ++id;
    }
    EXPECT_TRUE(nodes[6]->erlangReturnValue(10, 0.2, 20.0, 180.0).error);
}

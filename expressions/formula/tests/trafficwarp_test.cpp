// Rewriting the traffic functions for aggregated data: each argument becomes its maximum
// over the aggregated rows, and the call is aggregated as a whole under a path.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/aggregatefunctions.h"
#include "formula/functionnode.h"
#include "functions/erlangcfunctions.h"
#include "functions/kaufmanfunctions.h"
#include "functions/trafficfunctions.h"
#include "traffictest.h"

namespace {
// What one argument was asked when warped.
struct Seen {
    RWClassID aggregator = 0;
    int isMin = -1;
    std::string path = "unset";
    CvExpNode* unit = nullptr;
};

// An argument that records how it is warped and becomes "max(name)".
class WarpProbe : public ntest::Var {
  public:
    WarpProbe(const char* name, AttributeType type, std::shared_ptr<std::vector<Seen>> log)
        : ntest::Var(name, type), log_(std::move(log)) {}
    CvExpNode* clone() const override { return new WarpProbe(*this); }
    CvExpNode* warpForAggregation(CvExpNode* aggregator, RWEString path, CvExpNode* unit) override {
        const auto* extreme = dynamic_cast<CvExpMinMaxFunctionNode*>(aggregator);
        log_->push_back({aggregator ? aggregator->isA() : RWClassID(0),
                         extreme ? extreme->isMin() : -1, path.data(), unit});
        return new ntest::Var((RWEString("max(") + asString() + ")").data(), returnType());
    }

  private:
    std::shared_ptr<std::vector<Seen>> log_;
};

struct Call {
    CvExpFunctionNode* node;
    std::vector<AttributeType> types;
};
}  // namespace

TEST(TrafficWarp, ArgumentsBecomeTheirMaximaAndThePathWrapsTheCall) {
    const Call calls[] = {
        {new CvExpGOSFunctionNode("gosP", true), {INT, DOUBLE}},
        {new CvExpCircuitsFunctionNode("circuits", 0), {DOUBLE, DOUBLE}},
        {new CvExpTrafficOfferedFunctionNode("capacityP", 1), {INT, DOUBLE}},
        {new CvExpGosCarriedFunctionNode("gosCarriedP", 1), {INT, DOUBLE}},
        {new CvExpOffTrafficFunctionNode("offTraffic", 0), {INT, DOUBLE}},
        {new CvExpRequiredCircuitsFunctionNode("requiredCircuitsP", 1), {INT, DOUBLE, DOUBLE}},
        {new CvExpNotAcceptDelayProbabilityCFunctionNode("notAcceptDelayProbabilityC"),
         {INT, DOUBLE, DOUBLE, DOUBLE}},
        {new CvExpNumCircuitsCFunctionNode("numCircuitsC"), {DOUBLE, DOUBLE, DOUBLE, DOUBLE}},
        {new CvExpKaufmanRobertsPB, {INT, INT, DOUBLE, INT, DOUBLE, INT}},
        {new CvExpKaufmanRobertsAllC, {DOUBLE, DOUBLE, INT}},
    };
    ntest::Var unit("unit", INT);
    for (const Call& c : calls) {
        std::unique_ptr<CvExpFunctionNode> call(c.node);
        SCOPED_TRACE(call->name().data());
        auto log = std::make_shared<std::vector<Seen>>();
        RWOrdered args;
        std::string maxima;
        for (size_t i = 0; i < c.types.size(); ++i) {
            const std::string name = std::string("a").append(std::to_string(i));
            args.append(new WarpProbe(name.c_str(), c.types[i], log));
            maxima.append(i ? ", max(" : "max(").append(name).append(")");
        }
        call->init(args);
        const std::string text = call->asString().data();
        const std::string warpedText = std::string(call->name().data()) + "(" + maxima + ")";

        std::unique_ptr<CvExpNode> warped(call->warpForAggregation(nullptr, RWEString(), &unit));
        EXPECT_EQ(warped->asString().data(), warpedText);
        EXPECT_EQ(warped->isA(), call->isA());
        ASSERT_EQ(log->size(), c.types.size());
        for (const Seen& s : *log) {
            EXPECT_EQ(s.aggregator, RWClassID(534));  // a min/max node ...
            EXPECT_EQ(s.isMin, 0);                    // ... taking the maximum
            EXPECT_EQ(s.path, "");
            EXPECT_EQ(s.unit, &unit);
        }
        if (auto* traffic = dynamic_cast<CvExpTrafficFunctionNode*>(call.get())) {
            EXPECT_EQ(dynamic_cast<CvExpTrafficFunctionNode&>(*warped).poisson(),
                      traffic->poisson());
        }
        // The warped call checks and reads its arguments as the original does.
        RWEString error;
        EXPECT_TRUE(
            static_cast<CvExpFunctionNode&>(*warped).preeval(error, nullptr, nullptr, nullptr, 0))
            << error.data();

        ntest::Aggregate sum("", nullptr);
        std::unique_ptr<CvExpNode> wrapped(call->warpForAggregation(&sum, "cells", &unit));
        EXPECT_EQ(wrapped->asString().data(), "sum(cells, " + warpedText + ")");
        EXPECT_EQ(*sum.calls_, 1);
        EXPECT_EQ(call->asString().data(), text);  // the call itself is unchanged
    }
}

// Literal arguments stay as they are; the expression text follows the new tree.
TEST(TrafficWarp, ExpressionsOfLiteralsKeepTheirText) {
    CvExpFunctionTable table;
    CvExpMinMaxFunctionNode max("max", 0);
    CvExpIntAttrNode one("1");
    for (const char* text : {"gos(10, 5.0)", "requiredCircuits(10, 5.0, 0.01)",
                             "criticalTrafficCarriedC(10, 0.2, 20.0, 180.0)",
                             "KaufmanMinC(0, 0.01, 0.5, 1, 0.25, 2)"}) {
        CvExpression e(text);
        ASSERT_TRUE(e.isValid()) << e.errorString().data();
        e.warpForAggregation(&max, &one);
        EXPECT_EQ(e.asString(0), RWEString(text));
    }
}

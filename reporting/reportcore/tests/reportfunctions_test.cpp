// The report functions of expressions (libreportfn) over a report gateway: names and
// sub-keys through the state's function access, the evaluation error without one, the
// trending functions' class and fingerprint, the forecasts and limits, and NUMHOURS as the
// weight of a warped aggregate.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "formula/aggregatefunctions.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/filterable.h"
#include "formula/trending.h"
#include "kitext/exception.h"
#include "reportfn/reportfunctions.h"
#include "reportgateway.h"

namespace {

class ReportFunctions : public ::testing::Test {
  protected:
    ReportFunctions() : net({{"3", "5", "0.25"}}) {
        access.names[3] = "Net A,  7";
        state.add(RWEString(ReportFunctionAccessState::entryName),
                  new ReportFunctionAccessState(access), 1);
    }
    // The expression's value on the one cell, as text ("null" for a null value).
    std::string value(const char* text, CvExpState* with) {
        CvExpression e(text, nullptr, &net.p("cell"));
        EXPECT_TRUE(e.isValid()) << text << ": " << e.errorString().data();
        Filterable object(net.p("cell").filterable(0));
        CvValue v = e.evaluate(&object, with);
        return v.isNull() ? std::string("null") : std::string(v.getString().data());
    }

    CvExpReportFunctionTable table;
    reportgw::Gateway net;
    reportgw::RecordingAccess access;
    CvExpState state;
};

TEST_F(ReportFunctions, NamesAndSubKeysComeFromTheAccess) {
    EXPECT_EQ(value("reportName(instance_id)", &state), "Net A,  7");
    EXPECT_EQ(value("rgSubKey(instance_id, 1)", &state), "sub 3/1");
    EXPECT_EQ(access.calls.front(), "reportNameForInstance 3");
}

TEST_F(ReportFunctions, EveryFunctionCallsItsOperation) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"daysInReport()", "7"},
        {"isoWeekDate(\"2026-12-01\")", "W:2026-12-01"},
        {"instanceName(instance_id)", "name 3"},
        {"instanceLabel(instance_id)", "label 3"},
        {"instanceFDN(instance_id)", "fdn 3"},
        {"scenarioInstance(instance_id)", "103"},
        {"numPeriods(2)", "3.0"},
        {"isValidExpression(1)", "ok"},
        {"forecastPABH(instance_id, tstamp, 4)", "4.0"},
        {"forecastDimension(instance_id, tstamp)", "null"},  // a null forecast
        {"forecastGrowth(instance_id)", "6.0"},
        {"forecastSamples(instance_id)", "12"},
        {"forecastBusyHour(instance_id, tstamp)", "3.0"},
        {"forecastDays(instance_id)", "30"},
        {"nHighBusyHour(tstamp, instance_id, 1, 2, 0.5)", "6.5"},
        {"getDefaultMinNumDataPoints()", "5"},
        {"getLimit(\"Cell\", \"calls\", \"high\")", "30.0"},
        {"reportName(calls / 0)", "null"},  // a null argument
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text, &state), c.expected) << c.text;
    EXPECT_EQ(access.lastFingerprint, "Cell-#-calls-#-high");
}

TEST_F(ReportFunctions, WithoutTheAccessTheEvaluationFailsNamingTheFunction) {
    CvExpState bare;
    CvExpression e("reportName(instance_id)", nullptr, &net.p("cell"));
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    Filterable object(net.p("cell").filterable(0));
    try {
        e.evaluate(&object, &bare);
        FAIL() << "no error";
    } catch (const CvException& x) {
        EXPECT_NE(std::string(x.what()).find("reportName"), std::string::npos) << x.what();
    }
    EXPECT_THROW(e.evaluate(&object, nullptr), CvException);
}

TEST_F(ReportFunctions, TrendingFunctionsCarryTheirFingerprint) {
    CvExpression e("trend(\"calls\", \"bh1\", \"Cell\", tstamp, \"30\")", nullptr, &net.p("cell"));
    ASSERT_TRUE(e.isValid()) << e.errorString().data();
    auto* node = dynamic_cast<CvExpTrendingFunctionNode*>(e.root());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->isA(), 676u);
    EXPECT_STREQ(node->getFunctionFingerprint().key().data(), "calls-#-bh1-#-Cell-#-30");
    EXPECT_EQ(node->getFunctionFingerprint().classId(), 676);
    EXPECT_EQ(value("trend(\"calls\", \"bh1\", \"Cell\", tstamp, \"30\")", &state), "3005.0");
    EXPECT_EQ(access.lastFingerprint, "calls-#-bh1-#-Cell-#-30");

    CvExpression p("projectTime(\"calls\", \"bh2\", \"Cell\", tstamp, \"7\", 100)", nullptr,
                   &net.p("cell"));
    ASSERT_TRUE(p.isValid()) << p.errorString().data();
    EXPECT_EQ(p.root()->isA(), 677u);
    EXPECT_EQ(value("projectTime(\"calls\", \"bh2\", \"Cell\", tstamp, \"7\", 100)", &state),
              "108.0");
    EXPECT_EQ(access.lastFingerprint, "calls-#-bh2-#-Cell-#-7");
}

TEST_F(ReportFunctions, NumHoursAsTheWeightOfAWarpedAggregate) {
    CvExpression e("calls", nullptr, &net.p("cell"));
    ASSERT_TRUE(e.isValid());
    auto* sum = new CvExpSumFunctionNode("sum");
    auto* hours = new CvExpNumHoursFunctionNode();
    e.warpForAggregation(sum, hours);
    delete sum;
    delete hours;
    const std::string text = e.asString(1).data();
    EXPECT_NE(text.find("calls"), std::string::npos) << text;
    // The warped tree stands on its own: it prints and compiles again.
    CvExpression again(text.c_str(), nullptr, &net.p("cell"));
    EXPECT_TRUE(again.isValid()) << text << ": " << again.errorString().data();
    Filterable object(net.p("cell").filterable(0));
    EXPECT_EQ(e.evaluate(&object, &state).getInt(), 5);
}

}  // namespace

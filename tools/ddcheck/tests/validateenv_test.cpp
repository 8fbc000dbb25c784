// The validator's option handling without a dictionary: the -dsTimeout values and the
// split of the -query value.
#include "ddcheck/validateenv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/expstate.h"
#include "formula/functionnode.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/args.h"

namespace {

int parse(ValidateEnv& env, const std::vector<std::string>& words) {
    std::vector<char*> argv{const_cast<char*>("ddcheck")};
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    Args args(static_cast<int>(argv.size()), argv.data());
    return env.parseArgs(args);
}

TEST(ValidateEnvTest, DsTimeoutIsMillisecondsAndAtLeastOneSecond) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 1000}, {"-5", 1000}, {"abc", 1000}, {"60", 60000}, {"1", 1000}, {"2", 2000}};
    for (const auto& [value, ms] : cases) {
        ValidateEnv env;
        // Args would take "-5" for an option of its own: the option is made here.
        Arg arg("-dsTimeout");
        arg.addValue(value);
        EXPECT_EQ(env.parseArg(arg), 1) << value;
        EXPECT_EQ(env.dsTimeout(), ms) << value;
    }
}

TEST(ValidateEnvTest, QueryValueSplit) {
    struct Case {
        std::string value;
        int accepted;
        std::string entity, attribute;
    };
    const std::vector<Case> cases = {
        {"a.b.c", 1, "a", "b.c"}, {".x", 1, "", "x"}, {"Cell.", 1, "", ""}, {"all", 1, "ALL", ""},
        {"Html", 1, "HTML", ""}, {"Foo", 0, "", ""}};
    for (const auto& c : cases) {
        ValidateEnv env;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse(env, {"-q", c.value}), c.accepted) << c.value;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(env.queryEntity().data(), c.entity) << c.value;
        EXPECT_EQ(env.queryAttribute().data(), c.attribute) << c.value;
        EXPECT_EQ(env.currentExitStatus(), c.accepted ? 0 : -1) << c.value;
        if (!c.accepted) {
            EXPECT_EQ(err.find("Error: -query must specify Entity.Attr, All or html \n"), 0u) << err;
        }
    }
}

TEST(ValidateEnvTest, NumDaysIsRegisteredAndTheReportAnswersAreEmpty) {
    ValidateEnv env;
    EXPECT_NE(CvExpFunctionTable::findFunction("numDays"), nullptr);
    EXPECT_EQ(env.daysInReport(), 0);
    EXPECT_TRUE(env.instanceName(3).isNull());
    EXPECT_TRUE(env.forecastGrowth(1).isNull());
    EXPECT_EQ(env.forecastThreshold(), 0.0);
}

// The report's day count through the state entry; null without a report.
class TenDays : public ValidateEnv {
  public:
    int daysInReport() override { return 10; }
};

TEST(ValidateEnvTest, NumDaysAnswersTheDaysOfTheStatesReport) {
    TenDays report;
    CvExpNumDaysFunction node;
    CvExpState withReport;
    withReport.add(RWEString(ReportFunctionAccessState::entryName), new ReportFunctionAccessState(report), 1);
    CvValue days = node.evaluate(nullptr, &withReport);
    ASSERT_FALSE(days.isNull());
    EXPECT_EQ(days.getInt(), 10);
    CvExpState without;
    EXPECT_TRUE(node.evaluate(nullptr, &without).isNull());
    EXPECT_TRUE(node.evaluate(nullptr, nullptr).isNull());
}

}  // namespace

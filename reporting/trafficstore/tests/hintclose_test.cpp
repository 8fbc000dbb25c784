// "CvTrafficHint" holding "*/" would end the hint comment: it is ignored, with one line on
// the error stream when the library loads (before this program's tests run).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testsupport/gatewaydeffixture.h"
#include "testing/program.h"

TEST(TrafficHintSwitch, AValueThatEndsTheCommentIsIgnored) {
    gwdef::Report r;
    auto* cell = r.def.packageDef("cell", "7", 1);
    auto* t = static_cast<TrafficPackageDef*>(
        cell->createPackageDef("cvn_cell", true, "cvn_cell_traffic", 0, "0", false, false, CvRepository::ASCII, -1));
    EXPECT_EQ(gwdef::text(t->hint()), "/*+ ORDERED USE_HASH( rg_scenario traffic rg_dtscope ) */");
}

// The library loads again in a child of this program that runs no test: its whole error
// stream is the one line about the ignored value.
TEST(TrafficHintSwitch, TheIgnoredValueIsReportedOnceOnTheErrorStream) {
    tvtest::EnvVar hint("CvTrafficHint", "FULL(x) */ DROP");
    const tvtest::ProgramRun run = tvtest::runProgram({"/proc/self/exe", "--gtest_filter=-*"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("CvTrafficHint"), std::string::npos) << run.err;
}

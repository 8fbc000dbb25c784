// The time-trace switch of the report base, with TIME_TRACE set to the empty text in this
// program's environment before the library loaded: present counts, whatever the value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "vendortestsupport/querysetbuilder.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

class ProcedureReport : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;
    void buildReport() override {}
    void populateSteeringData(HarnexSteeringData&) override {}
};

}  // namespace

TEST(TimeTraceSwitch, AnEmptyValueTurnsItOn) {
    const char* value = std::getenv("TIME_TRACE");
    ASSERT_NE(value, nullptr) << "run this program with TIME_TRACE set empty";
    EXPECT_STREQ(value, "");
    EXPECT_TRUE(HarnexConfigReport::timeTrace());
}

// One trace line per procedure call, also when the call gets no reply.
TEST(TimeTraceSwitch, EachProcedureCallWritesOneLine) {
    tvtest::ScratchDir spool;
    tvtest::ScenarioStandIn scenario;
    tvtest::RecordingQueryInterface silent(nullptr);
    tvtest::SinkCapture log;
    std::unique_ptr<CvXMLElement> querySet =
        tvtest::querySetFromText("<QUERYSET><QUERY Name=\"R\"/></QUERYSET>");
    ReportDataManager dm(77, spool.str().c_str(), scenario, &silent);
    dm.setQuerySet(querySet.get());
    ProcedureReport report("R", silent, dm, log);
    std::vector<int> ints{1};
    testing::internal::CaptureStdout();
    report.executeStoredProc("P", "PKG", &ints, nullptr);
    report.executeStoredProc("Q", "", nullptr, nullptr);
    // The time is minutes and seconds; its value depends on the machine, not checked.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex("TIME_TRACE: Executed procedure PKG\\.P in [0-9]{2}:[0-9]{2}\n"
                                                 "TIME_TRACE: Executed procedure Q in [0-9]{2}:[0-9]{2}\n")))
        << out;
    EXPECT_EQ(silent.requests().size(), 2u);
}

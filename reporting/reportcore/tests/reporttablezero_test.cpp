// Report tables with CV_THREADPOOL_SIZE=0 and no CV_MAX_TASK_THREADS: one task on the
// calling thread, and the fallback traced once per process.
#include <gtest/gtest.h>

#include <string>

#include "collationtest.h"
#include "perftable/collationdriver.h"

using namespace collationtest;

TEST(ReportTableZero, SizesBelowOneCollateInOneTaskTracedOnce) {
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
    reportgw::Gateway net(reportgw::cells(5));
    std::string trace;
    for (int run = 0; run < 2; ++run) {
        Definition def(net, log, access);
        tvtest::CaptureStderr err;
        def.buildTable(nullptr);
        trace += err.take();
        EXPECT_EQ(def.capacities, std::vector<unsigned>{5});
        EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
    }
    EXPECT_TRUE(log.messages.empty());  // no wait
    size_t traced = 0;
    for (size_t at = 0; (at = trace.find("PerformCollationDriver::taskCount", at)) != std::string::npos; ++at)
        ++traced;
    EXPECT_EQ(traced, 1u) << trace;
}

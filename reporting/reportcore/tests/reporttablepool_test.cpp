// Report tables with CV_THREADPOOL_SIZE=3 and no CV_MAX_TASK_THREADS: three tasks.
#include <gtest/gtest.h>

#include <string>

#include "collationtest.h"
#include "perftable/collationdriver.h"

using namespace collationtest;

TEST(ReportTablePool, EightObjectsInThreeChunks) {
    ASSERT_EQ(PerformCollationDriver::taskCount(), 3);
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
    reportgw::Gateway net(reportgw::cells(8));
    Definition def(net, log, access);
    tvtest::CaptureStderr err;
    def.buildTable(nullptr);
    EXPECT_EQ(def.capacities, (std::vector<unsigned>{3, 3, 2}));
    int done = 0;
    std::vector<int> sizes = partSizes(err.take(), done);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{2, 3, 3}));
    EXPECT_EQ(done, 3);
    EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
}

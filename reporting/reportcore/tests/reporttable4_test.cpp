// Report tables with CV_MAX_TASK_THREADS=4: chunks of ceil(n/4) objects on the pool
// "CvGateway", the trace and wait lines, an empty package, two tasks stopped by "Client
// disconnect", and keys shared by several chunks merged into one row each.
#include <gtest/gtest.h>

#include <string>

#include "collationtest.h"
#include "kit/thread.h"
#include "perftable/collationdriver.h"

using namespace collationtest;

namespace {

class ReportTable4 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(PerformCollationDriver::taskCount(), 4); }
    Texts waitLines() const {
        Texts out;
        for (const auto& m : log.messages)
            if (m.rfind("ReportPerformTableDef::wait", 0) == 0) out.push_back(m);
        return out;
    }
    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
};

TEST_F(ReportTable4, SevenObjectsInFourChunks) {
    reportgw::Gateway net(reportgw::cells(7));
    Definition def(net, log, access);
    tvtest::CaptureStderr err;
    ASSERT_EQ(def.buildTable(nullptr), 1);
    const std::string trace = err.take();
    EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net));
    EXPECT_EQ(def.contexts, 4);
    EXPECT_EQ(def.capacities, (std::vector<unsigned>{2, 2, 2, 1}));
    int done = 0;
    std::vector<int> sizes = partSizes(trace, done);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(done, 4);
    EXPECT_EQ(waitLines(), (Texts{ready(0), ready(1), ready(2), ready(3), allDone, cleanedUp}));
    for (VerbosityLevel level : log.levels) EXPECT_EQ(level, 2);
}

TEST_F(ReportTable4, AnEmptyPackageMakesNoTaskAndNoContext) {
    reportgw::Gateway net({});
    Definition def(net, log, access);
    tvtest::CaptureStderr err;
    def.buildTable(nullptr);
    EXPECT_EQ(def.contexts, 0);
    EXPECT_EQ(err.take().find("collateThr"), std::string::npos);
    EXPECT_EQ(waitLines(), (Texts{allDone, cleanedUp}));
    EXPECT_TRUE(rows(*def.tableHandle()->table()).empty());
}

TEST_F(ReportTable4, ClientDisconnectInTwoOfFourTasks) {
    reportgw::Gateway net(reportgw::cells(8));  // four chunks of 2: one question each
    Status status({1, 2});
    Definition def(net, log, access, &status);
    tvtest::CaptureStderr quiet;
    try {
        def.buildTable(nullptr);
        FAIL() << "no error";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.what(), "Client disconnect");
    }
    EXPECT_EQ(status.calls, 4);
    const Texts lines = waitLines();
    ASSERT_EQ(lines.size(), 8u);
    int caught = 0;
    for (size_t i = 0; i < 6; ++i)
        caught += lines[i] == "ReportPerformTableDef::wait - exception caught: Client disconnect\n";
    EXPECT_EQ(caught, 2);
    EXPECT_EQ(lines[6], allDone);
    EXPECT_EQ(lines[7], cleanedUp);
    // The stopped tasks added none of their rows.
    EXPECT_EQ(rows(*def.tableHandle()->table()).size(), 4u);
}

TEST_F(ReportTable4, KeysOfSeveralChunksShareOneRow) {
    const std::vector<Column> columns = {{"tid", "tid", 1}, {"calls", "calls", 0}};
    reportgw::Gateway net(sharedKeys(12, 3), 1, 3);
    for (int run = 0; run < 5; ++run) {
        Definition def(net, log, access, nullptr, nullptr, columns);
        tvtest::CaptureStderr quiet;
        def.buildTable(nullptr);
        EXPECT_EQ(rows(*def.tableHandle()->table()), singleThread(net, columns));
        PerformTable* table = def.tableHandle()->table();
        EXPECT_STREQ(table->fetchFirstRow("3", 0)->columnValue(1).data(), "30");
    }
}

}  // namespace

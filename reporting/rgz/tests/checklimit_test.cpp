// The limit check of a server report task when the fx data server is gone: five attempts
// with growing sleeps (5 to 25 s, 75 s in all) and reconnections, then an answer of false
// (the report counts as within its limits) and a log line.
#include <gtest/gtest.h>

#include <memory>

#include "hubclient/dsconnection.h"
#include "rgz/reporttasks.h"
#include "rgztest.h"
#include "testing/dataserver.h"

namespace {

using rgztest::holds;

TEST(LimitCheck, AGoneFxServerCountsAsNoLimitAfterFiveAttempts) {
    rgztest::TestGroup group;
    // The server logs the connection in and goes away.
    tvtest::FakeDataServer gone("report", {"close"});
    ASSERT_TRUE(gone.started());
    auto fx = std::make_unique<DSConnection>(gone.address().c_str(), 2000, group.log, 1);
    EXPECT_TRUE(gone.finish()) << gone.report();
    group.fxConnection = fx.get();

    ReportTaskData data;
    data.taskId = 17;
    ServerReportTask task(group, data, 0);
    EXPECT_FALSE(task.checkLimit());
    const std::string log = group.log.text();
    size_t retries = 0;
    for (size_t at = 0; (at = log.find("Retrying connection to FX...", at)) != std::string::npos;
         ++at)
        ++retries;
    EXPECT_EQ(retries, 5u) << log;
    EXPECT_TRUE(holds(log, "Unable to check the file limit of task 17")) << log;
}

}  // namespace

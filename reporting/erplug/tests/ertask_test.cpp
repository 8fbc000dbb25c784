// Enterprise tasks made from rows as the manager's task query gives them: their fields,
// states, status texts, remote status and error messages.
#include "erplug/ertask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "taskrows.h"
#include "testing/thrown.h"

namespace {

using ertest::asRow;
using ertest::Row;

std::unique_ptr<ERTask> task(const Row& r) {
    return std::make_unique<ERTask>(asRow(r));
}

TEST(ERTask, ReadsEveryValueOfTheRow) {
    const Row r{.task = "11",
                .job = "42",
                .jobTime = "2026/12/01 10:20:30",
                .state = "2",
                .remoteTask = "501",
                .remoteJob = "502",
                .remoteSchedule = "503",
                .remoteGroup = "504",
                .server = "7",
                .remoteStatus = "3",
                .remoteMessage = "busy",
                .report = "100",
                .reportPath = "/reports/a",
                .firstAttempt = "2026/12/01 10:21:00",
                .lastAttempt = "2026/12/01 10:25:00",
                .attempt = "2"};
    const auto t = task(r);
    EXPECT_EQ(t->taskId(), "11");
    EXPECT_EQ(t->jobId(), "42");
    EXPECT_EQ(t->jobTime().asString(ERTask::timeFormat), "2026/12/01 10:20:30");
    EXPECT_EQ(t->state(), ERTask::Running);
    EXPECT_EQ(t->remoteTaskId(), "501");
    EXPECT_EQ(t->remoteJobId(), "502");
    EXPECT_EQ(t->remoteScheduleId(), "503");
    EXPECT_EQ(t->remoteRptGrpId(), "504");
    EXPECT_EQ(t->remoteServerId(), "7");
    EXPECT_EQ(t->remoteStatus(), 3);
    EXPECT_EQ(t->remoteMessage(), "busy");
    EXPECT_EQ(t->reportId(), "100");
    EXPECT_EQ(t->reportPath(), "/reports/a");
    EXPECT_EQ(t->firstAttemptTime().asString(ERTask::timeFormat), "2026/12/01 10:21:00");
    EXPECT_EQ(t->lastAttemptTime().asString(ERTask::timeFormat), "2026/12/01 10:25:00");
    EXPECT_EQ(t->attemptNumber(), 2);
    EXPECT_EQ(t->errorMessage(), "");
    EXPECT_EQ(t->job(), nullptr);
    EXPECT_EQ(t->remoteJob(), nullptr);
    EXPECT_TRUE(t->hasRemoteDetails());

    // Compared and hashed by the task id.
    const RWCollectableString id("11");
    EXPECT_TRUE(t->isEqual(&id));
    EXPECT_EQ(t->hash(), id.hash());
}

TEST(ERTask, EmptyNumbersAndTimesReadAsZero) {
    const auto t = task({.state = "", .remoteStatus = "", .attempt = ""});
    EXPECT_EQ(static_cast<int>(t->state()), 0);
    EXPECT_EQ(t->remoteStatus(), 0);
    EXPECT_EQ(t->attemptNumber(), 0);
    EXPECT_EQ(t->firstAttemptTime().seconds(), 0u);
    EXPECT_EQ(t->lastAttemptTime().seconds(), 0u);
    EXPECT_FALSE(t->isTaskFinished());
    EXPECT_FALSE(t->didTaskFail());
}

TEST(ERTask, ShortRowIsRefused) {
    RWEStringCollection row = asRow({});
    row.pop();
    EXPECT_NE(tvtest::messageOf([&] { ERTask t(row); }), "(no exception)");
}

TEST(ERTask, StatusDetails) {
    struct Case {
        std::string state;
        std::string attempt;
        std::string message;  // given as error message first
        const char* text;
        JobStatusCode code;
    };
    const Case cases[] = {
        {"1", "0", "", "Starting report", JobStatusRunning},
        {"1", "2", "", "Unable to connect to remote server, will try again later",
         JobStatusRunning},
        {"2", "0", "", "Remote report running", JobStatusRunning},
        {"6", "0", "", "Remote report running", JobStatusRunning},
        {"3", "0", "", "Collecting report results", JobStatusRunning},
        {"4", "0", "", "Report finished", JobStatusFinished},
        {"4", "0", "m", "Report finished", JobStatusFinished},
        {"5", "0", "", "Report failed", JobStatusFailed},
        {"5", "0", "m", "m", JobStatusFailed},
        // An empty stored state has not been placed yet: it is answered as starting.
        {"", "0", "", "Starting report", JobStatusRunning},
        {"0", "1", "", "Unable to connect to remote server, will try again later",
         JobStatusRunning},
    };
    for (const Case& c : cases) {
        const auto t = task({.state = c.state, .attempt = c.attempt});
        if (!c.message.empty()) t->errorMessage(c.message.c_str());
        RWEString text = "earlier text";
        EXPECT_EQ(t->statusDetails(text), c.code) << c.state << "/" << c.attempt;
        EXPECT_EQ(text, c.text) << c.state << "/" << c.attempt;
    }
}

TEST(ERTask, FinishedAndFailedStates) {
    for (int s = 1; s <= 6; ++s) {
        const auto t = task({.state = std::to_string(s)});
        EXPECT_EQ(t->isTaskFinished() != 0, s == 4 || s == 5) << s;
        EXPECT_EQ(t->didTaskFail() != 0, s == 5) << s;
    }
}

TEST(ERTask, RemoteStatusMovesToCollecting) {
    struct Case {
        int code;
        ERTask::State state;
        const char* message;
    };
    const Case cases[] = {
        {4, ERTask::Collecting, ""},
        {5, ERTask::Collecting, "remote disk full"},
        {6, ERTask::Collecting, "Remote task was deleted!"},
        {3, ERTask::Running, ""},
        {0, ERTask::Running, ""},
    };
    for (const Case& c : cases) {
        const auto t = task({.state = "2", .remoteMessage = "remote disk full"});
        t->remoteStatus(c.code);
        EXPECT_EQ(t->remoteStatus(), c.code);
        EXPECT_EQ(t->state(), c.state) << c.code;
        EXPECT_EQ(t->errorMessage(), c.message) << c.code;
    }
}

TEST(ERTask, RemoteFailureWithoutAMessageShowsReportFailed) {
    const auto t = task({.state = "2"});
    t->remoteStatus(5);
    EXPECT_EQ(t->state(), ERTask::Collecting);
    EXPECT_EQ(t->errorMessage(), "");
    t->setFinalState();
    EXPECT_EQ(t->state(), ERTask::Failed);
    RWEString text;
    EXPECT_EQ(t->statusDetails(text), JobStatusFailed);
    EXPECT_EQ(text, "Report failed");
}

TEST(ERTask, FirstErrorMessageStays) {
    const auto t = task({.state = "2"});
    t->errorMessage("x");
    t->remoteStatus(6);
    EXPECT_EQ(t->errorMessage(), "x");
    t->errorMessage("y");
    EXPECT_EQ(t->errorMessage(), "x");
    t->remoteMessage("z");
    t->remoteStatus(5);
    EXPECT_EQ(t->errorMessage(), "x");
}

TEST(ERTask, FinalState) {
    struct Case {
        std::string state;
        int remoteStatus;
        ERTask::State result;
    };
    const Case cases[] = {
        {"3", 4, ERTask::Finished}, {"3", 5, ERTask::Failed},   {"3", 0, ERTask::Failed},
        {"1", 4, ERTask::Finished}, {"4", 5, ERTask::Finished}, {"5", 4, ERTask::Failed},
    };
    for (const Case& c : cases) {
        const auto t = task({.state = c.state, .remoteStatus = std::to_string(c.remoteStatus)});
        t->setFinalState();
        EXPECT_EQ(t->state(), c.result) << c.state << "/" << c.remoteStatus;
    }
}

TEST(ERTask, RemoteDetailsNeedBothIds) {
    EXPECT_FALSE(task({.remoteJob = "502"})->hasRemoteDetails());
    EXPECT_FALSE(task({.remoteTask = "501"})->hasRemoteDetails());
    EXPECT_FALSE(task({})->hasRemoteDetails());
    const auto t = task({.remoteJob = "502"});
    t->remoteTaskId("501");
    EXPECT_TRUE(t->hasRemoteDetails());
}

}  // namespace

// Child report tasks with the report program stub: the command line, the descriptors the
// program inherits, the run count and the data-load wait, failed starts, raw wait
// statuses, stopping, and the process clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "rgz/reporttasks.h"
#include "rgztest.h"
#include "sysutil/childprocess.h"
#include "testing/clock.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

using rgztest::str;

class ChildTasks : public ::testing::Test {
  protected:
    std::unique_ptr<ChildReportTask> task(int id, const std::string& program = RGZ_STUB) {
        ReportTaskData data;
        data.taskId = id;
        data.program = program.c_str();
        return std::make_unique<ChildReportTask>(manager, group, data);
    }
    // Runs the task with the stub acting as `action`.
    void start(ChildReportTask& t, const std::string& action) {
        tvtest::EnvVar a("RGZ_STUB_ACTION", action);
        tvtest::EnvVar r("RGZ_STUB_RECORD", record);
        t.run();
    }
    // Waits for the child's end and reports it as the run cycle does.
    int finish(ChildReportTask& t) {
        const int status = rgztest::waitStatusOf(t.pid());
        t.processTaskTermination(status);
        return status;
    }

    rgztest::TestGroup group;
    ChildProcessManager manager;
    std::string record = group.dir.file("record");
};

TEST_F(ChildTasks, TheProgramGetsTheTwelveArgumentsAndOnlyTheStandardDescriptors) {
    // Descriptors open without close-on-exec, as an inherited task-manager link and a
    // server's socket can be.
    int link[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
    const int file = ::open(group.logName.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);

    auto t = task(42);
    start(*t, "exit:0");
    EXPECT_EQ(t->runCount(), 1);
    EXPECT_GT(t->pid(), 0);
    finish(*t);
    const rgztest::StubRecord r = rgztest::readRecord(record);
    EXPECT_EQ(r.program, RGZ_STUB);
    const std::vector<std::string> expected = {
        "-r",  "42", "-rds", "", "-tt", "-sf", str(t->spoolFile()), "-log", group.logName,
        "-loaderWaitTime", "720"};
    EXPECT_EQ(r.args, expected);
    EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));

    // After a data-load conflict the wait is five times longer.
    start(*t, "exit:0");
    EXPECT_EQ(t->runCount(), 2);
    finish(*t);
    EXPECT_EQ(rgztest::readRecord(record).args.back(), "3600");
    ::close(link[0]);
    ::close(link[1]);
    ::close(file);
}

TEST_F(ChildTasks, TheDataServerStringIsHandedOn) {
    auto t = task(7);
    t->setDsString("6600@hostx");
    EXPECT_EQ(str(t->dsString()), "6600@hostx");
    start(*t, "exit:0");
    finish(*t);
    EXPECT_EQ(rgztest::readRecord(record).args.at(3), "6600@hostx");
}

TEST_F(ChildTasks, AProgramThatCannotStartRaisesAndLeavesNoChild) {
    auto t = task(42, "nosuch");
    EXPECT_EQ(tvtest::messageOf([&] { t->run(); }),
              "failed to fork child repgen process: nosuch");
    EXPECT_EQ(t->runCount(), 0);
    EXPECT_EQ(t->pid(), -1);
    EXPECT_EQ(t->monitor(), 0);
    EXPECT_EQ(t->status(), -1);
    EXPECT_EQ(manager.numProcesses(), 0);
}

TEST_F(ChildTasks, TheStatusIsTheRawWaitStatus) {
    struct Case {
        const char* action;
        int signal;  // sent by the test once the stub runs, 0 for none
        int status;
    };
    const Case cases[] = {
        {"exit:20", 0, 5120},
        {"exit:0", 0, 0},
        {"ignoreterm:30", SIGKILL, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        std::filesystem::remove(record);
        auto t = task(5);
        start(*t, c.action);
        EXPECT_EQ(t->status(), -1);
        if (c.signal) {
            ASSERT_TRUE(tvtest::eventually([&] { return std::filesystem::exists(record); }));
            ::kill(t->pid(), c.signal);
        }
        const int status = rgztest::waitStatusOf(t->pid());
        // Ended, but not yet reported: the task still counts as running.
        EXPECT_EQ(t->monitor(), 1);
        t->processTaskTermination(status);
        EXPECT_EQ(t->status(), c.status);
        EXPECT_EQ(t->monitor(), 0);
        EXPECT_EQ(t->pid(), -1);
        EXPECT_EQ(manager.numProcesses(), 0);
    }
}

TEST_F(ChildTasks, TerminateSignalsOnlyARunningChild) {
    auto t = task(9);
    t->terminate();  // not started: nothing
    EXPECT_EQ(t->pid(), -1);

    start(*t, "sleep:30");
    ASSERT_TRUE(tvtest::eventually([&] { return std::filesystem::exists(record); }));
    t->terminate();
    EXPECT_EQ(t->monitor(), 1);  // the child object stays until the end is reported
    t->processTaskTermination(rgztest::waitStatusOf(t->pid()));
    EXPECT_EQ(t->status(), SIGTERM);
    t->terminate();  // ended: nothing
    EXPECT_EQ(t->monitor(), 0);

    // A program that ignores SIGTERM goes on until it is killed.
    std::filesystem::remove(record);
    start(*t, "ignoreterm:30");
    ASSERT_TRUE(tvtest::eventually([&] { return std::filesystem::exists(record); }));
    t->terminate();
    EXPECT_EQ(rgztest::waitStatusOf(t->pid(), 300), -1);
    ::kill(t->pid(), SIGKILL);
    t->processTaskTermination(rgztest::waitStatusOf(t->pid()));
    EXPECT_EQ(t->status(), SIGKILL);
}

TEST_F(ChildTasks, TheProcessClockRunsFromTheStartToTheReportedEnd) {
    auto t = task(3);
    EXPECT_EQ(t->processDuration(), 0);
    start(*t, "sleep:2.5");
    const int status = rgztest::waitStatusOf(t->pid());
    EXPECT_EQ(t->processDuration(), 3);
    t->processTaskTermination(status);
    EXPECT_EQ(t->processDuration(), 0);
}

TEST(ProcessClock, SecondsRoundHalvesAwayFromZero) {
    const std::pair<double, int> cases[] = {{2.5, 3}, {2.4, 2}, {2.6, 3}, {0.0, 0},
                                            {0.49, 0}, {-0.5, -1}, {-1.4, -1}};
    for (const auto& [seconds, rounded] : cases)
        EXPECT_EQ(ReportTask::roundedSeconds(seconds), rounded) << seconds;
}

TEST(ProcessClock, AStepOfTheWallClockChangesNothing) {
    rgztest::TestGroup group;
    ReportTaskData data;
    data.taskId = 1;
    ReportTask t(group, data);
    tvtest::FakeClock clock(2026, 3, 29, 1, 59, 59);
    t.startProcessClock();
    clock.advance(3600);
    EXPECT_EQ(t.processDuration(), 0);
    clock.advance(-7200);
    EXPECT_EQ(t.processDuration(), 0);
}

}  // namespace

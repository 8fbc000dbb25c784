#include "sysutil/forker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <string>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"

using tvtest::Argv;
using tvtest::DescriptorCapture;
using tvtest::eventually;
using tvtest::readText;
using tvtest::reapChild;
using tvtest::ScratchDir;

namespace {

class ForkerTest : public ::testing::Test {
  protected:
    void SetUp() override { CvLogStream::setstream(&err_); }
    void TearDown() override { CvLogStream::setstream(nullptr); }

    ScratchDir dir_{ScratchDir::Enter};
    std::ostringstream err_;
};

std::atomic<int> childSignals{0};
void countChildSignal(int) {
    ++childSignals;
}

}  // namespace

TEST_F(ForkerTest, ReportsHowTheProgramEnded) {
    const struct {
        std::string command;
        int status;
        int exitStatus;
    } cases[] = {{"exit 0", 0, 0}, {"exit 3", -1, 3}, {"kill -TERM $$", -1, 128 + SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Argv argv{"sh", "-c", c.command};
        Forker run("sh", argv.get(), 0);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.exitStatus(), c.exitStatus);
    }
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ForkerTest, MissingProgramIsAFailure) {
    Argv argv{"missing"};
    Forker run("/nonexistent/missing", argv.get(), 0);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.exitStatus(), -1);
    EXPECT_EQ(err_.str(),
              "Internal Error: Forker::Forker, file = /nonexistent/missing execvp returned -1, "
              "errno = 2\n");
}

TEST_F(ForkerTest, ClosedStdioSilencesOnlyTheChild) {
    for (int closeStdio : {0, 1}) {
        SCOPED_TRACE(closeStdio);
        const std::string out = dir_.file("out" + std::to_string(closeStdio));
        {
            std::fflush(stdout);
            DescriptorCapture capture(STDOUT_FILENO, out);
            Argv argv{"sh", "-c", "echo from-child"};
            Forker run("/bin/sh", argv.get(), closeStdio);
            EXPECT_EQ(run.status, 0);
        }
        for (int fd = 0; fd < 3; ++fd) EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
        if (closeStdio)
            EXPECT_EQ(readText(out), "") << "the child's standard streams are /dev/null";
        else
            EXPECT_EQ(readText(out).substr(0, 11), "from-child\n");
    }
}

TEST_F(ForkerTest, WaitsOnlyForItsOwnChild) {
    // Another owner's child has ended before the run; its exit must stay for its owner.
    const pid_t other = ::fork();
    if (other == 0) ::_exit(5);
    ASSERT_GT(other, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

    struct sigaction handler {
    }, saved{};
    handler.sa_handler = countChildSignal;
    sigemptyset(&handler.sa_mask);
    ::sigaction(SIGCHLD, &handler, &saved);
    Argv argv{"true"};
    Forker run("true", argv.get(), 0);
    EXPECT_EQ(run.status, 0);
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countChildSignal) << "the caller's disposition is restored";
    ::sigaction(SIGCHLD, &saved, nullptr);

    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
}

TEST_F(ForkerTest, NoWaitWithoutHandlerReapsItsChildAndLeavesSigchldAlone) {
    struct sigaction before {};
    ::sigaction(SIGCHLD, nullptr, &before);
    Forkernowait run("/bin/true", nullptr);
    ASSERT_GT(run.pid, 0);
    // Once ended and reaped, the child can no longer be signalled and is no zombie.
    EXPECT_TRUE(eventually([&] { return ::kill(run.pid, 0) == -1; }));
    EXPECT_EQ(run.kill(), -1);
    EXPECT_EQ(::waitpid(run.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    struct sigaction after {};
    ::sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_handler, SIG_DFL);

    // A later child of the process is still waited for in the ordinary way.
    const pid_t later = ::fork();
    if (later == 0) ::_exit(4);
    int status = 0;
    ASSERT_EQ(::waitpid(later, &status, 0), later);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST_F(ForkerTest, NoWaitKillEndsARunningChild) {
    Forkernowait run("/bin/true", nullptr);
    EXPECT_TRUE(eventually([&] { return ::kill(run.pid, 0) == -1; }));
    EXPECT_EQ(run.kill(), -1);
    Argv argv{"sleep", "30"};
    run.forkit("/bin/sleep", argv.get(), nullptr);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(run.kill(), 0);
    EXPECT_TRUE(eventually([&] { return ::kill(run.pid, 0) == -1; }));
    EXPECT_EQ(run.kill(), -1);
    run.pid = -1;
    EXPECT_EQ(run.kill(), -1);
}

TEST_F(ForkerTest, NoWaitWithHandlerInstallsIt) {
    struct sigaction saved {};
    ::sigaction(SIGCHLD, nullptr, &saved);
    childSignals = 0;
    Forkernowait run("/bin/true", countChildSignal);
    ASSERT_GT(run.pid, 0);
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countChildSignal);
    EXPECT_TRUE(eventually([] { return childSignals.load() > 0; }));
    EXPECT_TRUE(WIFEXITED(reapChild(run.pid)));
    ::sigaction(SIGCHLD, &saved, nullptr);
}

TEST_F(ForkerTest, NoWaitExecFailureIsWrittenByTheChild) {
    const std::string out = dir_.file("err");
    {
        DescriptorCapture capture(STDERR_FILENO, out);
        Forkernowait run("/nonexistent/prog", nullptr);
        ASSERT_GT(run.pid, 0);
        EXPECT_TRUE(eventually([&] { return ::kill(run.pid, 0) == -1; }));
    }
    EXPECT_EQ(readText(out),
              "Internal Error: Forkernowait::forkit. Cannot exec subprocess, /nonexistent/prog, "
              "error no = 2\n");
}

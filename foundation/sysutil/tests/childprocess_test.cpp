#include "sysutil/childprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"

using tvtest::Argv;
using tvtest::DescriptorCapture;
using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::readText;
using tvtest::readToEnd;
using tvtest::reapChild;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

class ChildProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { CvLogStream::setstream(&err_); }
    void TearDown() override { CvLogStream::setstream(nullptr); }

    std::string script(const std::string& name, const std::string& text, mode_t mode = 0755) {
        const std::string path = dir_.file(name);
        writeText(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    ScratchDir dir_{ScratchDir::Enter};
    std::ostringstream err_;
};

}  // namespace

TEST_F(ChildProcessTest, PipedChildDeliversOutputAndErrorOnOnePipe) {
    ReadPipeChildProcess child;
    Argv argv{"sh", "-c", "echo out; echo err >&2"};
    ASSERT_EQ(child.fork("/bin/sh", argv.get(), 0), 1);
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(child.running(), 1);
    EXPECT_EQ(child.writePipe(), -1);
    EXPECT_EQ(readToEnd(child.readPipe()), "out\nerr\n");
    const int status = reapChild(child.pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(child.running(), 1) << "the object only learns of the end from its owner";
    child.died();
    EXPECT_EQ(child.running(), 0);
    EXPECT_EQ(child.kill(SIGTERM), 0);
}

TEST_F(ChildProcessTest, ProgramThatCannotBeRunIsReportedWithItsErrorNumber) {
    const std::string notExecutable = script("plain", "#!/bin/sh\n", 0644);
    const struct {
        std::string path;
        int err;
    } cases[] = {{dir_.file("missing"), ENOENT}, {notExecutable, EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = "Error: ChildProcess::fork() unable to find/execute file " +
                                    c.path + "\nerrno = " + std::to_string(c.err) + " (" +
                                    strerror(c.err) + ")\n";
        Argv argv{c.path};
        ChildProcess plain;
        err_.str("");
        EXPECT_EQ(plain.fork(c.path.c_str(), argv.get(), 0), 0);
        EXPECT_EQ(err_.str(), message);
        EXPECT_EQ(plain.pid(), -1);
        EXPECT_EQ(plain.name(), c.path.c_str());

        ReadWritePipeChildProcess piped;
        err_.str("");
        EXPECT_EQ(piped.fork(c.path.c_str(), argv.get(), 0), 0);
        EXPECT_EQ(err_.str(), message);
        EXPECT_EQ(piped.readPipe(), -1);
        EXPECT_EQ(piped.writePipe(), -1);
    }
}

TEST_F(ChildProcessTest, ExecutableCheckFollowsPathRules) {
    ::mkdir(dir_.file("bin").c_str(), 0755);
    script("bin/tool", "#!/bin/sh\n");
    script("xy", "#!/bin/sh\n");
    {
        // A bare name in a relative PATH entry is found below the working directory.
        EnvVar path("PATH", "/nonexistent:bin");
        EXPECT_EQ(ChildProcess::checkFileExecutable("tool"), 1);
        // A two-character name without a slash is searched along PATH, not here.
        EXPECT_EQ(ChildProcess::checkFileExecutable("xy"), 0);
        EXPECT_EQ(ChildProcess::checkFileExecutable("./xy"), 1);
        EXPECT_EQ(ChildProcess::checkFileExecutable("./tool"), 0);
        const std::string up = "../" + dir_.path().filename().string() + "/bin/tool";
        EXPECT_EQ(ChildProcess::checkFileExecutable(up.c_str()), 1);
    }
    {
        EnvVar path("PATH", ".");
        EXPECT_EQ(ChildProcess::checkFileExecutable("xy"), 1);
    }
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        EnvVar path("PATH", value);
        EXPECT_EQ(ChildProcess::checkFileExecutable("tool"), 0);
        EXPECT_EQ(ChildProcess::checkFileExecutable(dir_.file("bin/tool").c_str()), 1);
    }
}

TEST_F(ChildProcessTest, ClosingOneChildsInputEndsItWhileAnotherChildRuns) {
    // Each child holds only its own pipe ends: the second child must not keep the first
    // one's input open.
    ReadWritePipeChildProcess first, second;
    Argv argv{"cat"};
    ASSERT_EQ(first.fork("/bin/cat", argv.get(), 0), 1);
    ASSERT_EQ(second.fork("/bin/cat", argv.get(), 0), 1);
    ASSERT_EQ(::write(first.writePipe(), "one\n", 4), 4);
    first.closeWritePipe();
    EXPECT_EQ(readToEnd(first.readPipe()), "one\n");
    EXPECT_TRUE(WIFEXITED(reapChild(first.pid())));
    EXPECT_EQ(::kill(second.pid(), 0), 0) << "the second child still runs";
    second.closeWritePipe();
    EXPECT_EQ(readToEnd(second.readPipe()), "");
    EXPECT_TRUE(WIFEXITED(reapChild(second.pid())));
    for (int fd : {first.readPipe(), second.readPipe()})
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(ChildProcessTest, FailingExecEndsTheChildWithStatusOne) {
    const std::string broken = script("broken", "#!/nonexistent/interpreter\n");
    ReadPipeChildProcess child;
    Argv argv{"broken"};
    ASSERT_EQ(child.fork(broken.c_str(), argv.get(), 0), 1);
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(readToEnd(child.readPipe()),
              "Error: ChildProcess::fork(), name = " + broken +
                  " execvp returned -1, errno = 2 (No such file or directory)\n");
    const int status = reapChild(child.pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ChildProcessTest, ForkWithWaitReturnsAfterTheEnd) {
    ChildProcess child;
    Argv argv{"true"};
    ASSERT_EQ(child.fork("true", argv.get(), 1), 1);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_EQ(child.running(), 0);
    EXPECT_EQ(child.name(), "true");
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the child was reaped";
    EXPECT_EQ(child.waitForDeath(), 1);
}

TEST_F(ChildProcessTest, ManagerSignalsCountsFindsAndOwnsItsChildren) {
    std::vector<int> pids;
    {
        ChildProcessManager manager(0);
        Argv argv{"sleep", "30"};
        for (int i = 0; i < 3; ++i) {
            ChildProcess* c = manager.createManagedChild();
            ASSERT_EQ(c->fork("/bin/sleep", argv.get(), 0), 1);
            pids.push_back(c->pid());
        }
        EXPECT_EQ(manager.numProcesses(), 3);
        EXPECT_EQ(manager.findProcess(pids[1]), manager.process(1));
        EXPECT_EQ(manager.findProcess(12345678), nullptr);

        // The first child is stopped and reaped by its owner, which then says so.
        ASSERT_EQ(manager.process(0)->kill(SIGKILL), 1);
        reapChild(pids[0]);
        manager.process(0)->died();
        EXPECT_EQ(manager.numProcessesRunning(), 2);
        EXPECT_EQ(manager.kill(0), 2) << "only children with a process id are signalled";

        EXPECT_EQ(manager.removeByPID(12345678), 0);
        EXPECT_EQ(manager.numProcesses(), 3);
        EXPECT_EQ(manager.removeByPID(pids[2]), 1);
        EXPECT_EQ(manager.numProcesses(), 2);
        EXPECT_EQ(manager.findProcess(pids[2]), nullptr);
        // A child deleted by its own owner leaves the table too.
        delete manager.process(0);
        EXPECT_EQ(manager.numProcesses(), 1);
        EXPECT_EQ(manager.process(0)->pid(), pids[1]);
    }
    // Destroying a manager that does not kill leaves the processes running.
    for (size_t i = 1; i < pids.size(); ++i) {
        EXPECT_EQ(::kill(pids[i], SIGKILL), 0);
        EXPECT_TRUE(WIFSIGNALED(reapChild(pids[i])));
    }
}

TEST_F(ChildProcessTest, ManagerThatKillsOnDestroySendsTerm) {
    int pid = -1;
    {
        ChildProcessManager manager(1);
        Argv argv{"sleep", "30"};
        ChildProcess* c = manager.createManagedChild();
        ASSERT_EQ(c->fork("/bin/sleep", argv.get(), 0), 1);
        pid = c->pid();
    }
    const int status = reapChild(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(ChildProcessTest, ChatPrintsItsFormatFromTheTimer) {
    const std::string out = dir_.file("chat");
    struct sigaction before {};
    ::sigaction(SIGALRM, nullptr, &before);
    {
        DescriptorCapture capture(STDERR_FILENO, out);
        Chat chat("[%d|%3d|%-3d|%03x|%%|%s]", 7, 1, 0);
        chat.progress[0] = 1;
        chat.progress[2] = 5;
        chat.progress[3] = 15;
        chat.enabled = 1;
        ASSERT_TRUE(eventually([&] { return readText(out).find(']') != std::string::npos; }));
        EXPECT_EQ(Chat::chatter.load(), &chat);
    }
    const std::string expected = "[1|  7|5  |00f|%|%s]";
    EXPECT_EQ(readText(out).substr(0, expected.size()), expected);
    EXPECT_EQ(Chat::chatter.load(), nullptr);
    struct sigaction after {};
    ::sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec, 0);
}

TEST_F(ChildProcessTest, ChatWithIntervalZeroPrintsOnce) {
    const std::string out = dir_.file("chat");
    {
        DescriptorCapture capture(STDERR_FILENO, out);
        Chat outer("outer\n", 0, 0, 1);
        Chat inner("inner %d %d\n", 4, 0, 1);
        ASSERT_TRUE(eventually([&] { return !readText(out).empty(); }));
        // The single expiry has passed: the timer is disarmed, so nothing follows.
        itimerval timer{};
        ::getitimer(ITIMER_REAL, &timer);
        EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec, 0);
        EXPECT_EQ(timer.it_interval.tv_sec + timer.it_interval.tv_usec, 0);
    }
    EXPECT_EQ(readText(out), "inner 0 4\n") << "only the innermost chat prints";
}

// A parent that blocks signals (a signal thread) and ignores SIGPIPE starts children
// with an empty mask and every signal at its default action: both the plain and the
// piped start.
TEST_F(ChildProcessTest, ChildStartsWithNoBlockedAndNoIgnoredSignal) {
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    struct sigaction ignore {}, oldPipe {}, oldUsr {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    ::sigaction(SIGUSR1, &ignore, &oldUsr);

    const std::string line = "grep -E '^(SigBlk|SigIgn)' /proc/self/status";
    ChildProcess plain;
    Argv plainArgv{"sh", "-c", line + " > " + dir_.file("plain.txt")};
    ASSERT_EQ(plain.fork("sh", plainArgv.get(), 1), 1);
    ReadPipeChildProcess piped;
    Argv pipedArgv{"sh", "-c", line};
    ASSERT_EQ(piped.fork("sh", pipedArgv.get(), 0), 1);
    const std::string pipedText = readToEnd(piped.readPipe());
    reapChild(piped.pid());

    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGUSR1, &oldUsr, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    const std::string expected = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
    EXPECT_EQ(readText(dir_.file("plain.txt")), expected);
    EXPECT_EQ(pipedText, expected);
}

TEST_F(ChildProcessTest, AddedEnvironmentReachesTheChildOnlyAndReplacesTheParentsValue) {
    EnvVar kept("CHILD_TEST_KEPT", "parent");
    EnvVar replaced("CHILD_TEST_SET", "parent");
    const std::string out = dir_.file("env.out");
    Argv argv{"sh", "-c",
              ("printf '%s|%s|%s\\n' \"$CHILD_TEST_KEPT\" \"$CHILD_TEST_SET\" \"$CHILD_TEST_NEW\" > " +
               out)};
    ChildProcess child;
    child.addEnvironment("CHILD_TEST_SET", "first");
    child.addEnvironment("CHILD_TEST_SET", "child");  // the later value wins
    child.addEnvironment("CHILD_TEST_NEW", "a=b");
    ASSERT_EQ(child.fork("/bin/sh", argv.get(), 1), 1);
    EXPECT_EQ(readText(out), "parent|child|a=b\n");
    EXPECT_STREQ(std::getenv("CHILD_TEST_SET"), "parent") << "the parent's environment is unchanged";
    EXPECT_EQ(std::getenv("CHILD_TEST_NEW"), nullptr);

    // The piped child gets the additions as well.
    ReadPipeChildProcess piped;
    piped.addEnvironment("CHILD_TEST_NEW", "piped");
    Argv echo{"sh", "-c", "printf '%s' \"$CHILD_TEST_NEW\""};
    ASSERT_EQ(piped.fork("/bin/sh", echo.get(), 0), 1);
    EXPECT_EQ(readToEnd(piped.readPipe()), "piped");
    reapChild(piped.pid());
}

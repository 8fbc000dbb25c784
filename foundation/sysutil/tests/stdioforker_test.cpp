#include "sysutil/stdioforker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "kitext/exception.h"
#include "sysutil/reapedchildren.h"
#include "testing/program.h"
#include "tracelog/logstream.h"

using tvtest::Argv;
using tvtest::kBoundMillis;
using tvtest::readToEnd;

namespace {

struct CommandResult {
    std::string out, err;
    int exitStatus = -99;
};

CommandResult run(const std::string& command, const std::string& input = "", int timeout = 30) {
    RWEString out = "old", err = "old";
    CommandResult r;
    EXPECT_EQ(StdioStringForker::forkCommand(command, input, out, err, timeout, r.exitStatus), 1);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// True when the process has no child left, ended or running.
bool noChildren() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(StdioStringForkerTest, CollectsBothStreamsUntilBothHaveEnded) {
    // Standard output ends first; what standard error says later is still collected.
    const CommandResult r = run("echo out; exec 1>&-; sleep 0.3; echo late >&2");
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "late\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(noChildren());
}

TEST(StdioStringForkerTest, FeedsInputAndReportsTheExitStatus) {
    std::string big;
    for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
    const struct {
        std::string command, input, out, err;
        int exitStatus;
    } cases[] = {
        {"cat", "hello\nworld\n", "hello\nworld\n", "", 0},
        {"cat", "", "", "", 0},  // the input ends at once
        {"cat; cat >&2", big, big, "", 0},
        {"cat >&2; exit 7", "text", "", "text", 7},
        {":", "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandResult r = run(c.command, c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
    }
    EXPECT_TRUE(noChildren());
}

TEST(StdioStringForkerTest, ChildThatStopsReadingDoesNotEndTheCaller) {
    // The megabyte cannot fit into the pipe; the writes then fail with EPIPE, no SIGPIPE.
    const CommandResult r = run("exec 0<&-; echo done", std::string(1 << 20, 'x'));
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(StdioStringForkerTest, SilentCommandTimesOutAndIsReaped) {
    // The second command ignores SIGINT: it is killed after the grace.
    for (const char* command : {"sleep 30", "trap '' INT; exec sleep 30"}) {
        SCOPED_TRACE(command);
        RWEString out, err;
        int exitStatus = 0;
        try {
            StdioStringForker::forkCommand(command, "", out, err, 1, exitStatus);
            ADD_FAILURE() << "no time-out";
        } catch (const CvException& e) {
            EXPECT_EQ(e.message(), "Query Timed out (no response for 1 seconds)");
            EXPECT_EQ(e.originator(), "DataServer");
            EXPECT_EQ(e.context(), "System Query Execution Failure\n");
        }
        EXPECT_TRUE(exitStatus == 128 + SIGINT || exitStatus == 128 + SIGKILL) << exitStatus;
        EXPECT_TRUE(noChildren());
    }
}

// A server that blocks signals (its signal thread's mask) and ignores SIGINT (started in
// the background) starts commands with an empty mask and default actions: the command
// sees neither, and a timed-out command ends on the first SIGINT, not on the SIGKILL
// after the grace.
TEST(StdioStringForkerTest, CommandStartsWithNoBlockedAndNoIgnoredSignal) {
    sigset_t block, savedMask;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGALRM}) sigaddset(&block, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &savedMask), 0);
    struct sigaction ignore {}, oldInt {}, oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGPIPE, &ignore, &oldPipe);

    const CommandResult status = run("exec grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    RWEString out, err;
    int timedOutStatus = 0;
    bool timedOut = false;
    try {
        StdioStringForker::forkCommand("exec sleep 30", "", out, err, 1, timedOutStatus);
    } catch (const CvException&) {
        timedOut = true;
    }

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);

    EXPECT_EQ(status.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << status.err;
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(timedOutStatus, 128 + SIGINT);
    EXPECT_TRUE(noChildren());
}

TEST(StdioForkerTest, MissingProgramWritesItsFailureIntoTheErrorPipe) {
    StdioStringForker forker(30);
    Argv argv{"missing"};
    ASSERT_EQ(forker.fork("/nonexistent/missing", argv.get(), StdioForker::NO_OTHER, nullptr), 1);
    EXPECT_EQ(forker.go(), 1);
    EXPECT_EQ(forker.stderrString(),
              "Internal Error: Cannot exec subprocess, /nonexistent/missing, error no = 2 (No such "
              "file or directory)\n");
    EXPECT_EQ(forker.waitForExit(kBoundMillis), 1);
    EXPECT_EQ(forker.exitStatus(), 1);
}

TEST(StdioForkerTest, RefusesASecondChildAndAnEmptyPipeSet) {
    StdioForker forker;
    EXPECT_EQ(forker.kill(SIGTERM, 1), 0);
    Argv argv{"sleep", "30"};
    EXPECT_EQ(forker.fork("/bin/sleep", argv.get(), 15, nullptr), 0);
    EXPECT_EQ(forker.childPid(), -1);
    ASSERT_EQ(forker.fork("/bin/sleep", argv.get(), StdioForker::NO_OTHER, nullptr), 1);
    const int pid = forker.childPid();
    EXPECT_EQ(forker.fork("/bin/sleep", argv.get(), StdioForker::NO_OTHER, nullptr), 0);
    EXPECT_EQ(forker.childPid(), pid);
    EXPECT_EQ(forker.kill(SIGTERM, 1), 1);
    EXPECT_EQ(forker.exitStatus(), 128 + SIGTERM);
    EXPECT_EQ(forker.stdinFd(), -1);
    EXPECT_TRUE(noChildren());
}

TEST(StdioForkerTest, ChildKeepsOnlyItsPipesAndTheDescriptorsAskedFor) {
    int kept[2], other[2];
    ASSERT_EQ(::pipe(kept), 0);
    ASSERT_EQ(::pipe(other), 0);  // not close-on-exec: only the child's closing stops it
    fd_set keep;
    FD_ZERO(&keep);
    FD_SET(kept[1], &keep);
    const std::string command = "echo kept >&" + std::to_string(kept[1]) + "; echo other >&" +
                                std::to_string(other[1]) + " || echo refused";
    StdioStringForker forker(30);
    Argv argv{"ksh", "-c", command};
    ASSERT_EQ(forker.fork("/usr/bin/ksh", argv.get(), StdioForker::NO_OTHER, &keep), 1);
    ::close(kept[1]);
    ::close(other[1]);
    EXPECT_EQ(forker.go(), 1);
    EXPECT_EQ(forker.stdoutString(), "refused\n");
    EXPECT_EQ(readToEnd(kept[0]), "kept\n");
    EXPECT_EQ(readToEnd(other[0]), "");
    EXPECT_EQ(forker.waitForExit(kBoundMillis), 1);
    ::close(kept[0]);
    ::close(other[0]);
}

TEST(StdioForkerTest, DescriptorThreeIsPiped) {
    StdioForker forker;
    Argv argv{"sh", "-c", "echo three >&3"};
    ASSERT_EQ(
        forker.fork("/bin/sh", argv.get(), StdioForker::NO_STDIN | StdioForker::NO_STDERR, nullptr),
        1);
    EXPECT_EQ(forker.stdinFd(), -1);
    EXPECT_EQ(forker.stderrFd(), -1);
    EXPECT_EQ(readToEnd(forker.otherFd()), "three\n");
    EXPECT_EQ(readToEnd(forker.stdoutFd()), "");
    EXPECT_EQ(forker.waitForExit(kBoundMillis), 1);
    EXPECT_EQ(forker.exitStatus(), 0);
}

TEST(StdioForkerTest, DestructorStopsAndReapsTheChild) {
    {
        StdioForker forker;
        Argv argv{"sleep", "30"};
        ASSERT_EQ(forker.fork("/bin/sleep", argv.get(), StdioForker::NO_OTHER, nullptr), 1);
    }
    EXPECT_TRUE(noChildren());
}

namespace {

// A process started with exactly the id `pid` (the kernel's next id set just before the
// fork), blocked until it is signalled; -1 when the id could not be had (no right to set
// it, or another process of the machine took it first).
pid_t decoyWithId(pid_t pid) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (fd < 0) return -1;
        const std::string last = std::to_string(pid - 1);
        const bool set = ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
        ::close(fd);
        if (!set) return -1;
        const pid_t decoy = ::fork();
        if (decoy == 0) {
            ::pause();
            ::_exit(0);
        }
        if (decoy == pid) return decoy;
        ::kill(decoy, SIGKILL);
        tvtest::reapChild(decoy);
    }
    return -1;
}

// Starts the shell script through `forker` and reaps it behind the forker's back: its
// id, or -1; `status` gets the wait status.
pid_t reapedElsewhere(StdioForker& forker, const char* script, int& status) {
    tvtest::Argv argv{"sh", "-c", script};
    if (!forker.fork("/bin/sh", argv.get(), StdioForker::NO_OTHER, nullptr)) return -1;
    const pid_t pid = forker.childPid();
    return ::waitpid(pid, &status, 0) == pid ? pid : -1;
}

// What went wrong in the scenario below; kNoDecoy: it could not be played here.
enum Outcome { kPassed, kNotStarted, kWrongAnswer, kStatusGuessed, kDecoySignalled, kNoDecoy };

// A command is reaped behind the forker's back and its id handed to a decoy process;
// then the forker is asked to wait (when `waitFirst`) and to terminate its child.
int playReapedElsewhere(bool waitFirst) {
    StdioForker forker;
    int status = 0;
    // Another reaper of the process (one that notes no end) collects the command.
    const pid_t pid = reapedElsewhere(forker, "exit 7", status);
    if (pid <= 0) return kNotStarted;
    // Its id now belongs to another process, which must not be touched.
    const pid_t decoy = decoyWithId(pid);
    if (decoy < 0) return kNoDecoy;
    int outcome = kPassed;
    if (waitFirst && (forker.waitForExit(100) != 1 || forker.terminate() != 0))
        outcome = kWrongAnswer;
    if (!waitFirst && forker.terminate() != 1) outcome = kWrongAnswer;
    // Nobody noted the status: it cannot be known.
    if (forker.exitStatus() != -1) outcome = kStatusGuessed;
    if (::waitpid(decoy, &status, WNOHANG) != 0) outcome = kDecoySignalled;
    ::kill(decoy, SIGKILL);
    tvtest::reapChild(decoy);
    return outcome;
}

// Plays the scenario in a private process-id namespace, where no other process of the
// machine takes the ids the decoy needs; in this process where no namespace can be made.
int inPrivatePidNamespace(bool waitFirst) {
    const pid_t helper = ::fork();
    if (helper == 0) {
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(100);
        const pid_t first = ::fork();  // the namespace's first process
        if (first == 0) ::_exit(playReapedElsewhere(waitFirst));
        int status = 0;
        const bool ended = first > 0 && ::waitpid(first, &status, 0) == first;
        ::_exit(ended && WIFEXITED(status) ? WEXITSTATUS(status) : 101);
    }
    const int status = tvtest::reapChild(helper);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 102;
    return code == 100 ? playReapedElsewhere(waitFirst) : code;
}

}  // namespace

TEST(StdioForkerTest, ChildReapedElsewhereIsNeverSignalled) {
    // Straight to terminate(), and a wait first.
    for (const bool waitFirst : {false, true}) {
        const int outcome = inPrivatePidNamespace(waitFirst);
        if (outcome == kNoDecoy) GTEST_SKIP() << "cannot start a process with a chosen id here";
        EXPECT_EQ(outcome, kPassed) << "wait first: " << waitFirst << "; 2: wrong answer, "
                                    << "3: exit status guessed, 4: the decoy was signalled";
    }
}

TEST(StdioForkerTest, StatusNotedByTheProcessReaperIsReported) {
    StdioForker forker;
    int status = 0;
    const pid_t pid = reapedElsewhere(forker, "exit 5", status);
    ASSERT_GT(pid, 0);
    // What the dispatcher's pass and the signal handler's routing do.
    ReapedChildren::record(pid, status);
    EXPECT_EQ(forker.waitForExit(tvtest::kBoundMillis), 1);
    EXPECT_EQ(forker.exitStatus(), 5);
    EXPECT_EQ(forker.terminate(), 0);
}

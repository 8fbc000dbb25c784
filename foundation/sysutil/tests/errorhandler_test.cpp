// The signal and error handler: in this process (routing off the signal context, the
// current handler, reaping onto the child bus, forked children), and in the probe
// program (the reactions that end a process).
#include "sysutil/errorhandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sysutil/bus.h"
#include "testing/program.h"
#include "tracelog/trace.h"

using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::kBoundMillis;
using tvtest::readToEnd;
using tvtest::reapChild;

extern char** environ;

namespace {

// Counts what reaches it; nothing ends the process.
class CountingApp : public Errorhandler {
  public:
    void tidy() override { ++tidies; }
    void catch_term() override {
        // Takes the output lock, as any clean-up that writes does; run by the thread
        // that holds it, it would wait for ever.
        if (CvOutputStreamLock::lock().isAcquired()) {
            ++selfDeadlocks;
            return;
        }
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        routedOn = ::gettid();
        ++terms;
    }
    void catch_int() override { ++ints; }
    std::atomic<int> tidies{0};
    std::atomic<int> terms{0};
    std::atomic<int> ints{0};
    std::atomic<int> selfDeadlocks{0};
    std::atomic<pid_t> routedOn{0};
};

class Deaths : public ChildBusClient {
  public:
    int childHasDied(Bus*, int pid, int status) override {
        std::lock_guard<std::mutex> hold(mutex);
        seen.emplace_back(pid, status);
        return 0;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(mutex);
        return seen.size();
    }
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
};

// Subscribed to the process's child bus for its lifetime.
struct Subscribed {
    Subscribed() { Errorhandler::childBus().getOn(&deaths); }
    ~Subscribed() { Errorhandler::childBus().getOff(&deaths); }
    Deaths deaths;
};

pid_t exitingChild(int code) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(code);
    return pid;
}

// Blocks until the child has ended, leaving it to be reaped.
void awaitEnd(pid_t pid) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

TEST(Errorhandler, TheAppIsTheNewestHandlerThatStillExists) {
    EXPECT_EQ(Errorhandler::theApp.load(), nullptr);
    auto older = std::make_unique<CountingApp>();
    EXPECT_EQ(Errorhandler::theApp.load(), older.get());
    auto newer = std::make_unique<CountingApp>();
    EXPECT_EQ(Errorhandler::theApp.load(), newer.get());
    // An older handler going leaves the newer one; the newest going leaves none.
    older.reset();
    EXPECT_EQ(Errorhandler::theApp.load(), newer.get());
    newer.reset();
    EXPECT_EQ(Errorhandler::theApp.load(), nullptr);
}

TEST(Errorhandler, OperationsRunOutsideSignalContextOncePerDelivery) {
    CountingApp app;
    app.signal(SIGTERM);
    {
        // The signal arrives while this thread holds the output lock: a clean-up run in
        // the handler would wait for it for ever.
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        ::raise(SIGTERM);
        ::raise(SIGTERM);
    }
    EXPECT_TRUE(eventually([&] { return app.terms == 2; }));
    EXPECT_EQ(app.selfDeadlocks, 0);
    EXPECT_NE(app.routedOn.load(), ::gettid());
    EXPECT_EQ(app.tidies, 0);
}

TEST(Errorhandler, ForkedChildGetsTheDefaultActions) {
    CountingApp app;
    app.signal(SIGTERM);
    app.signal(SIGINT);
    const pid_t child = ::fork();
    if (child == 0) {
        ::raise(SIGTERM);
        ::_exit(0);
    }
    const int status = reapChild(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // Records are served in order: once this one is, the child's would have been.
    ::raise(SIGINT);
    EXPECT_TRUE(eventually([&] { return app.ints == 1; }));
    EXPECT_EQ(app.terms, 0);
}

TEST(Errorhandler, WaitForChildrenAnnouncesEveryEndedChild) {
    CountingApp app;
    Subscribed bus;
    const pid_t a = exitingChild(3);
    const pid_t b = exitingChild(4);
    awaitEnd(a);
    awaitEnd(b);
    app.waitForChildren();
    ASSERT_EQ(bus.deaths.seen.size(), 2u);
    for (const auto& [pid, status] : bus.deaths.seen) {
        ASSERT_TRUE(pid == a || pid == b);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), pid == a ? 3 : 4);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
}

TEST(Errorhandler, ReapProcessesNeedsAnApp) {
    Subscribed bus;
    const pid_t child = exitingChild(0);
    awaitEnd(child);
    Errorhandler::reapProcesses();
    EXPECT_EQ(bus.deaths.count(), 0u);
    {
        CountingApp app;
        Errorhandler::reapProcesses();
    }
    ASSERT_EQ(bus.deaths.count(), 1u);
    EXPECT_EQ(bus.deaths.seen[0].first, child);
}

TEST(Errorhandler, ChildSignalReapsOntoTheChildBus) {
    CountingApp app;
    Subscribed bus;
    app.signal(SIGCHLD);
    const pid_t child = exitingChild(5);
    ASSERT_TRUE(eventually([&] { return bus.deaths.count() == 1; }));
    EXPECT_EQ(bus.deaths.seen[0].first, child);
    EXPECT_EQ(WEXITSTATUS(bus.deaths.seen[0].second), 5);
}

// ---- the probe program ----

class Probe {
  public:
    explicit Probe(const std::string& mode) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = SIGNAL_PROBE;
        char* argv[] = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
        if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv, environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        _out = out[0];
    }
    ~Probe() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            reapChild(_pid);
        }
        ::close(_out);
    }
    pid_t pid() const { return _pid; }

    // Reads until `marker` has arrived (true) or the output ends or the bound passes.
    bool awaitText(const std::string& marker) {
        while (_text.find(marker, _seen) == std::string::npos) {
            pollfd p{_out, POLLIN, 0};
            char buf[512];
            if (::poll(&p, 1, kBoundMillis) <= 0) return false;
            const ssize_t n = ::read(_out, buf, sizeof buf);
            if (n <= 0) return false;
            _text.append(buf, static_cast<size_t>(n));
        }
        _seen = _text.find(marker, _seen) + marker.size();
        return true;
    }
    // The rest of the output, and the wait status.
    std::string rest() {
        const std::string more = _text.substr(_seen) + readToEnd(_out);
        _seen = _text.size();
        return more;
    }
    int finish() {
        const int status = reapChild(_pid);
        _pid = -1;
        return status;
    }

  private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _text;
    size_t _seen = 0;
};

TEST(ErrorhandlerProgram, ReactionsThatEndTheProcess) {
    struct Case {
        const char* mode;
        int send;     // 0: the probe acts alone
        bool killed;  // ends by a signal, else exits
        int code;     // that signal, or the exit status
    };
    const Case cases[] = {
        {"wait", SIGTERM, false, 0},    {"wait", SIGINT, false, 0},
        {"wait", SIGQUIT, false, 0},    {"wait", SIGPIPE, false, 0},
        {"wait", SIGUSR1, false, 0},    {"wait", SIGILL, true, SIGILL},
        {"wait", SIGBUS, true, SIGBUS}, {"wait", SIGSEGV, true, SIGSEGV},
        {"segv", 0, true, SIGSEGV},     {"tidy-crash", SIGTERM, true, SIGSEGV},
        {"newfail", 0, false, 1},
        // The main thread still reading a static object: the end destroys none under it.
        {"busy", SIGTERM, false, 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.mode) + " " + std::to_string(c.send);
        Probe probe(c.mode);
        ASSERT_GT(probe.pid(), 0);
        if (std::string(c.mode) != "newfail") {
            ASSERT_TRUE(probe.awaitText("ready\n")) << what;
        }
        if (c.send) ::kill(probe.pid(), c.send);
        // The clean-up ran before the end, whatever the end.
        EXPECT_EQ(probe.rest(), "tidy\n") << what;
        const int status = probe.finish();
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status)) << what << ": " << status;
            EXPECT_EQ(WTERMSIG(status), c.code) << what;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << what << ": " << status;
            EXPECT_EQ(WEXITSTATUS(status), c.code) << what;
        }
    }
}

TEST(ErrorhandlerProgram, AllocationFailureWithoutAnApp) {
    Probe probe("newfail-noapp");
    EXPECT_EQ(probe.rest(), "Fatal Error : new failed\n");
    const int status = probe.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(ErrorhandlerProgram, SignalWithoutAnAppIsIgnoredAfterTheTrace) {
    EnvVar trace("TRACE_SIGNAL", "");
    Probe probe("orphan");
    ASSERT_TRUE(probe.awaitText("TRACE_SIGNAL: Errorhandler::signal() - preparing to catch 15\n"));
    ASSERT_TRUE(probe.awaitText("ready\n"));
    const std::string caught = "TRACE_SIGNAL: Errorhandler signalCB() - Caught signal 15\n";
    ::kill(probe.pid(), SIGTERM);
    ASSERT_TRUE(probe.awaitText(caught));
    // A second one is routed only after the first was done with: the process lives on.
    ::kill(probe.pid(), SIGTERM);
    ASSERT_TRUE(probe.awaitText(caught));
    EXPECT_EQ(::waitpid(probe.pid(), nullptr, WNOHANG), 0);
}

}  // namespace

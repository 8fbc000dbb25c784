// The service side of the data server: connections from the open-file limit (also under a
// real lowered limit in a child), 64-bit size limits, and the service states on a steady
// clock that the test moves.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "hubcore/dataserver.h"
#include "hubcore/servicestate.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "testing/capture.h"

using hubcore::ServiceStateMachine;

namespace {

class StepClock : public hubcore::ServiceClock {
  public:
    int64_t steadySeconds() override { return now; }
    int64_t now = 1000;
};

struct TracedServer {
    TracedServer() {
        FormFileEntry sets;
        EXPECT_TRUE(
            sets.readFromString("(CONFIGURATIONS (DEFAULT t) (CONFIGURATION t (VALUES (Trace (REAL "
                                "All 0) (REAL DataServer 1)))))"));
        manager.readEntry(sets, 1, 1);
        manager.currentConfiguration("t", 1);
        GlobalCurrentConfig->setParameterFromString("Trace.DataServer", RWEString("1"), 1, 1);
    }
    ~TracedServer() {
        GlobalCurrentConfig->setParameterFromString("Trace.DataServer", RWEString("0"), 1, 1);
    }
    ConfigurationManager manager;
};

std::vector<std::string> transitions(const std::string& text) {
    std::vector<std::string> found;
    const char* marks[] = {"ServiceState transition: ", "unexpected ServiceState"};
    size_t at = 0;
    while (true) {
        size_t best = std::string::npos;
        for (const char* m : marks) best = std::min(best, text.find(m, at));
        if (best == std::string::npos) break;
        const size_t end = text.find('\n', best);
        found.push_back(text.substr(best, end - best));
        at = end;
    }
    return found;
}

}  // namespace

TEST(ServiceState, ConnectionLimitIsAQuarterOfTheFileLimitWithinTheCap) {
    struct Case {
        uint64_t files;
        int cap;
        int connections;
    } cases[] = {{40, 1024, 10},        {400, 1024, 100},      {2048, 1024, 512},
                 {1048576, 1024, 1024}, {1048576, 4000, 4000}, {UINT64_MAX, 1024, 1024}};
    for (const Case& c : cases)
        EXPECT_EQ(hubcore::connectionLimitFor(c.files, c.cap), c.connections) << c.files;
}

TEST(ServiceState, ALoweredHardLimitGivesTenConnectionsAndTheWarning) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        rlimit low{40, 40};
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(3);
        // The trace lines go to standard error, here the pipe.
        if (dup2(fds[1], 2) < 0) _exit(4);
        TracedServer traced;
        {
            DataServer server("0", 0, 0);
            std::cerr << "connections " << server.connectionLimit() << std::endl;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(got.find("connections 10\n"), std::string::npos) << got;
    EXPECT_NE(got.find("fd max set to OS hard limit of: 40"), std::string::npos) << got;
    EXPECT_NE(got.find("simultaneous connections allowed: 10"), std::string::npos) << got;
    EXPECT_NE(got.find("WARNING: could not set open file limit to 256 or more.  Consider "
                       "reconfiguring kernel if server may be heavily loaded"),
              std::string::npos)
        << got;
}

TEST(ServiceState, SizeLimitsAreSixtyFourBit) {
    EXPECT_EQ(hubcore::sizeLimitBytes(4096), uint64_t{1} << 32);
    EXPECT_EQ(hubcore::sizeLimitBytes(1), 1048576u);
    EXPECT_EQ(hubcore::sizeLimitBytes(0), 0u);
    EXPECT_EQ(hubcore::sizeLimitBytes(-5), 0u);
}

TEST(ServiceState, ARecycledServerIsSuspendedAfterItsIdleTimeThenShutDown) {
    TracedServer traced;
    StepClock clock;
    DataServer server;
    int suspended = 0;
    ServiceStateMachine machine(0, 60, 0,
                                {nullptr, [&] { return server.recycleServer(); },
                                 [] { return true; }, [&] { ++suspended; }},
                                clock);
    tvtest::CaptureStderr err;
    EXPECT_TRUE(machine.step(2, "serviceLoad = 2"));  // busy when the recycle comes
    server.recycleServer(true);
    clock.now += 500;
    EXPECT_TRUE(machine.step(2, "serviceLoad = 2"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::ACTIVE);
    EXPECT_TRUE(machine.step(0, "serviceLoad = 0"));  // back at the baseline: T
    EXPECT_EQ(machine.state(), ServiceStateMachine::IDLE);
    clock.now += 60;
    EXPECT_TRUE(machine.step(0, "serviceLoad = 0"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::IDLE);
    clock.now += 1;
    EXPECT_TRUE(machine.step(0, "serviceLoad = 0"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::SUSPENDED);
    EXPECT_EQ(suspended, 1);
    clock.now += 10;
    EXPECT_TRUE(machine.step(0, "serviceLoad = 0"));
    clock.now += 1;
    EXPECT_FALSE(machine.step(0, "serviceLoad = 0"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::SHUTDOWN);
    EXPECT_EQ(transitions(err.text()),
              (std::vector<std::string>{"ServiceState transition: ACTIVE -> IDLE",
                                        "ServiceState transition: IDLE -> SUSPENDED",
                                        "ServiceState transition: SUSPENDED -> SHUTDOWN"}));
}

TEST(ServiceState, IdleTimeRestartsAtEveryEntryAndOnlyAnAgreeingManagerSuspends) {
    StepClock clock;
    bool agrees = false;
    uint64_t size = 10u << 20;
    ServiceStateMachine machine(
        1, 60, hubcore::sizeLimitBytes(5),
        {[&] { return size; }, [] { return false; }, [&] { return agrees; }, nullptr}, clock);
    EXPECT_TRUE(machine.step(1, "s"));
    clock.now += 50;
    EXPECT_TRUE(machine.step(3, "s"));  // busy again
    EXPECT_EQ(machine.state(), ServiceStateMachine::ACTIVE);
    EXPECT_TRUE(machine.step(1, "s"));  // idle from here
    clock.now += 30;
    EXPECT_TRUE(machine.step(1, "s"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::IDLE) << "measured from the second entry";
    clock.now += 100;
    EXPECT_TRUE(machine.step(1, "s"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::IDLE) << "the manager refuses";
    agrees = true;
    size = 1u << 20;
    EXPECT_TRUE(machine.step(1, "s"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::IDLE) << "below the size limit";
    size = 10u << 20;
    EXPECT_TRUE(machine.step(1, "s"));
    EXPECT_EQ(machine.state(), ServiceStateMachine::SUSPENDED);
}

TEST(ServiceState, ABusyServerNeverLeavesActive) {
    StepClock clock;
    ServiceStateMachine machine(
        0, 1, 0, {nullptr, [] { return true; }, [] { return true; }, nullptr}, clock);
    for (int round = 0; round < 50; ++round) {
        clock.now += 100;
        EXPECT_TRUE(machine.step(1 + round % 3, "s"));
    }
    EXPECT_EQ(machine.state(), ServiceStateMachine::ACTIVE);
}

TEST(ServiceState, TheHealthFlagNeverComesBack) {
    DataServer server;
    EXPECT_TRUE(server.happy());
    server.happy(false);
    server.happy(true);
    EXPECT_FALSE(server.happy());
    EXPECT_FALSE(server.recycleServer());
    server.recycleServer(true);
    server.recycleServer(false);
    EXPECT_TRUE(server.recycleServer());
}

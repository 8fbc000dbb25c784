// Process control in a real child process with real signals: orderly termination in
// registration order, forced exits, a throwing client, reaping signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Host {
    explicit Host(std::vector<std::string> args) : child(withProgram(std::move(args))) {
        EXPECT_TRUE(child.awaitText("proccontrol_host: ready", 20));
    }
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), PROCCONTROL_HOST);
        return args;
    }
    void send(int sig) { ASSERT_EQ(::kill(child.pid(), sig), 0); }
    tvtest::Child child;
};

size_t position(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what << " not in:\n" << text;
    return at;
}

}  // namespace

TEST(ProcessControlHost, SigtermAsksEveryClientInOrderAndExitsZero) {
    Host host({"A", "B"});
    host.send(SIGTERM);
    std::string out;
    EXPECT_EQ(host.child.finish(20, &out), 0);
    const size_t start = position(out, "Starting to terminate sub-systems.");
    const size_t a = position(out, "terminate A\n");
    const size_t b = position(out, "terminate B\n");
    const size_t done = position(out, "Done terminating sub-systems.");
    EXPECT_LT(start, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, done);
    EXPECT_NE(out.find("SIGTERM"), std::string::npos);
}

TEST(ProcessControlHost, ASecondSigtermForcesTheExitAfterHalfASecond) {
    Host host({"--block", "A", "A", "B"});
    host.send(SIGTERM);
    ASSERT_TRUE(host.child.awaitText("terminate A", 20));
    const auto second = Clock::now();
    host.send(SIGTERM);
    std::string out;
    EXPECT_EQ(host.child.finish(20, &out), 255);
    EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(500));
    EXPECT_EQ(out.find("terminate B"), std::string::npos);
    EXPECT_EQ(out.find("Done terminating sub-systems."), std::string::npos);
}

TEST(ProcessControlHost, SigquitAloneForces) {
    Host host({"A"});
    host.send(SIGQUIT);
    std::string out;
    EXPECT_EQ(host.child.finish(20, &out), 255);
    EXPECT_NE(out.find("SIGQUIT"), std::string::npos);
}

TEST(ProcessControlHost, AThrowingClientDoesNotStopTheOthersOrTheEnd) {
    Host host({"--throw", "A", "A", "B"});
    host.send(SIGTERM);
    std::string out;
    EXPECT_EQ(host.child.finish(20, &out), 0);
    EXPECT_LT(position(out, "terminate A\n"), position(out, "terminate B\n"));
    position(out, "client A failed");
    position(out, "Done terminating sub-systems.");
}

TEST(ProcessControlHost, SigpipeAndSigalrmOnlyReap) {
    Host host({"A"});
    host.send(SIGPIPE);
    host.send(SIGALRM);
    EXPECT_FALSE(host.child.awaitText("terminate A", 1));
    host.send(SIGINT);
    std::string out;
    EXPECT_EQ(host.child.finish(20, &out), 0);
    position(out, "terminate A\n");
}

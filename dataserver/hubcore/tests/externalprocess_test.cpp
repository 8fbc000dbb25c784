// The external process pool with real extquery_echo children, its purge driven by the
// tests' timer server and clock: one holder per process, reuse of idle ones, the idle
// list and the end of processes left idle for two purges, failing definitions.
#include "hubcore/externalprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/clock.h"
#include "testing/timerserver.h"

using namespace std::chrono_literals;

namespace {

class Pool : public ::testing::Test {
  protected:
    void SetUp() override { server_ = tvtest::FakeTimerServer::make(); }
    void TearDown() override { TimerServer::deleteTimerServer(); }
    // Moves the clock on and fires what is due.
    void after(double seconds) {
        clock_.advance(seconds);
        server_->timerExpired();
    }
    tvtest::FakeClock clock_{2026, 12, 28, 8, 0, 0};
    tvtest::FakeTimerServer* server_ = nullptr;
};

// The child's wait status once it ended (at most 5 s), or -1.
int endOf(int pid) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

bool running(int pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

const ExternalProcessDef kEcho{RWEString(EXTQUERY_ECHO)};

}  // namespace

TEST_F(Pool, EachProcessHasOneHolderAndIdleOnesAreReused) {
    ExternalProcessManager pool;
    SmartPtr<ExternalProcess> a = pool.getExternalProcess(kEcho);
    SmartPtr<ExternalProcess> b = pool.getExternalProcess(kEcho);
    ASSERT_TRUE(a->isValid());
    ASSERT_TRUE(b->isValid());
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->childPid(), b->childPid());
    ExternalProcess* first = a.get();
    a = static_cast<ExternalProcess*>(nullptr);
    EXPECT_EQ(pool.getExternalProcess(kEcho).get(), first);
    // Another command, even of the same program, never gets these.
    SmartPtr<ExternalProcess> other = pool.getExternalProcess(ExternalProcessDef(RWEString(std::string(EXTQUERY_ECHO) + " --tag X")));
    EXPECT_NE(other.get(), first);
    EXPECT_NE(other.get(), b.get());
    EXPECT_EQ(pool.activeCount(), 3u);
}

TEST_F(Pool, AProcessLeftIdleForTwoPurgesGetsSigint) {
    ExternalProcessManager pool;
    SmartPtr<ExternalProcess> held = pool.getExternalProcess(kEcho);
    SmartPtr<ExternalProcess> idle = pool.getExternalProcess(kEcho);
    const int heldPid = held->childPid(), idlePid = idle->childPid();
    idle = static_cast<ExternalProcess*>(nullptr);
    after(299);
    EXPECT_EQ(pool.idleCount(), 0u);  // not yet a purge period
    after(2);
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_TRUE(running(idlePid));
    after(300);
    EXPECT_EQ(pool.idleCount(), 0u);
    const int status = endOf(idlePid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // The held one is never ended by the purge.
    after(300);
    after(300);
    EXPECT_TRUE(running(heldPid));
    EXPECT_TRUE(held->isValid());
}

TEST_F(Pool, AProcessTakenFromTheIdleListReturnsToUse) {
    ExternalProcessManager pool;
    const int pid = pool.getExternalProcess(kEcho)->childPid();
    after(301);
    EXPECT_EQ(pool.idleCount(), 1u);
    SmartPtr<ExternalProcess> again = pool.getExternalProcess(kEcho);
    EXPECT_EQ(again->childPid(), pid);
    EXPECT_EQ(pool.idleCount(), 0u);
    after(300);
    after(300);
    EXPECT_TRUE(running(pid));
}

TEST_F(Pool, AFailingDefinitionYieldsANewProcessEachTimeAndThePurgeEndsThem) {
    ExternalProcessManager pool;
    const ExternalProcessDef missing(RWEString("/nonexistent/extprogram"));
    SmartPtr<ExternalProcess> a = pool.getExternalProcess(missing);
    EXPECT_FALSE(a->isValid());
    a = static_cast<ExternalProcess*>(nullptr);
    SmartPtr<ExternalProcess> b = pool.getExternalProcess(missing);
    EXPECT_FALSE(b->isValid());
    RWEString response, error;
    EXPECT_EQ(b->communicate(RWEString("<QUERY/>"), response, error), 0);
    EXPECT_NE(error.str().find("Couldn't execute"), std::string::npos) << error;
    b = static_cast<ExternalProcess*>(nullptr);
    EXPECT_EQ(pool.activeCount(), 2u);
    after(301);
    after(300);
    EXPECT_EQ(pool.activeCount(), 0u);
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(Pool, ThePurgeIntervalCanBeChanged) {
    ExternalProcessManager pool;
    pool.setPurgeInterval(0);  // ignored
    pool.setPurgeInterval(60);
    pool.getExternalProcess(kEcho);
    after(61);
    EXPECT_EQ(pool.idleCount(), 1u);
}

// Process control inside this test process: its reaper notes every child it takes, so
// the child's owner still learns the exit status; clients are called only while they are
// registered; the event server's terminate request starts the termination.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventhub/eventserverhooks.h"
#include "hubcore/processcontrol.h"
#include "kitext/rwestring.h"
#include "sysutil/reapedchildren.h"
#include "sysutil/stdioforker.h"
#include "testing/program.h"

using namespace std::chrono_literals;

namespace {

// Every test makes the singleton first (as a host does, before any thread of its own) and
// releases it at its end.
struct Controlled : ::testing::Test {
    void SetUp() override { ProcessControl::getInstance(); }
    void TearDown() override { ProcessControl::releaseInstance(); }
};

class Recorder : public ProcessControlClient {
  public:
    Recorder(std::string name, std::vector<std::string>& calls) : _name(std::move(name)), _calls(calls) {}
    void terminate() override { _calls.push_back(_name); }

  private:
    std::string _name;
    std::vector<std::string>& _calls;
};

}  // namespace

using ProcessControlReaper = Controlled;
using ProcessControlClients = Controlled;

TEST_F(ProcessControlReaper, ForkedCommandsKeepTheirExitStatusUnderSigalrm) {
    std::atomic<bool> stop{false};
    std::thread alarms([&] {
        while (!stop) {
            ::kill(::getpid(), SIGALRM);
            std::this_thread::sleep_for(10ms);
        }
    });
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        RWEString out, err;
        int status = -1;
        StdioStringForker::forkCommand("exit 3", "", out, err, 20, status);
        if (status != 3) ++wrong;
    }
    stop = true;
    alarms.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ProcessControlReaper, APlainChildLeavesNoZombieAfterTheNextReap) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "0.2", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(400ms);
    ProcessControl::getInstance().childReap();
    int status = 0;
    EXPECT_TRUE(ReapedChildren::take(pid, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // nothing left to wait for
}

TEST_F(ProcessControlReaper, SigalrmReapsATrueChild) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), SIGALRM);
    int status = -1;
    EXPECT_TRUE(tvtest::eventually([&] { return ReapedChildren::take(pid, status); }));
    EXPECT_EQ(status, 0);
}

TEST_F(ProcessControlClients, CalledInOrderTwiceWhenRegisteredTwiceNeverWhenGone) {
    std::vector<std::string> calls;
    Recorder a("A", calls);
    auto gone = std::make_unique<Recorder>("gone", calls);
    Recorder b("B", calls);
    ProcessControl::registerClient(&a);
    gone.reset();
    ProcessControl::requestTerminate(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_FALSE(ProcessControl::getInstance().happy());
    ProcessControl::unregisterClient(&a);
}

TEST_F(ProcessControlClients, UnregisteringWaitsForTheCallInProgressAndLaterOnesAreSkipped) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    std::vector<std::string> calls;
    struct Blocking : ProcessControlClient {
        std::function<void()> body;
        void terminate() override { body(); }
    };
    auto first = std::make_unique<Blocking>();
    first->body = [&] {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    auto second = std::make_unique<Recorder>("second", calls);
    ProcessControl::requestTerminate(false);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
    }
    second.reset();  // unregistered before its turn: never called
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        first.reset();  // waits for its own call to end
        destroyed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    ProcessControl::requestTerminate(true);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ProcessControlClients, TheEventServersTerminateRequestStartsTheTermination) {
    std::vector<std::string> calls;
    Recorder a("A", calls);
    EventServerHooks::requestTerminate();
    EXPECT_TRUE(tvtest::eventually([] { return !ProcessControl::getInstance().happy(); }));
    ProcessControl::requestTerminate(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"A"}));
    ProcessControl::unregisterClient(&a);
}

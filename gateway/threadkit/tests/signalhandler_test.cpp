// Signals taken on a thread of their own: the client's callback runs there, SIGTERM sent
// to the process requests the exit, and stopping the handler unblocks the signals again.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "testing/program.h"
#include "threadkit/signalhandler.h"

namespace {

struct Recorder : ThreadSignalHandlerClient {
    std::atomic<int> last{0};
    std::atomic<bool> onOtherThread{false};
    std::thread::id host = std::this_thread::get_id();
    int handleSignal(ThreadSignalHandler* handler, int signal) override {
        onOtherThread = std::this_thread::get_id() != host;
        last = signal;
        return ThreadSignalHandlerClient::handleSignal(handler, signal);
    }
};

bool blockedHere(int signal) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, signal) == 1;
}

TEST(ThreadSignalHandler, SigtermToTheProcessRequestsExitOnTheSignalThread) {
    Recorder client;
    {
        ThreadSignalHandler handler(client);
        handler.startSignalThread();
        EXPECT_TRUE(blockedHere(SIGTERM));
        EXPECT_EQ(client.shouldExit(), 0);
        ::kill(::getpid(), SIGTERM);
        ASSERT_TRUE(tvtest::eventually([&] { return client.shouldExit() != 0; }));
        EXPECT_EQ(client.last.load(), SIGTERM);
        EXPECT_TRUE(client.onOtherThread.load());
    }
    EXPECT_FALSE(blockedHere(SIGTERM));
}

TEST(ThreadSignalHandler, EachWatchedSignalReachesTheClientAndShouldExitCanBeCleared) {
    Recorder client;
    ThreadSignalHandler handler(client);
    handler.startSignalThread();
    handler.startSignalThread();  // a second start changes nothing
    for (int s : {SIGHUP, SIGINT, SIGUSR1, SIGUSR2}) {
        client.shouldExit(0);
        client.last = 0;
        ::kill(::getpid(), s);
        ASSERT_TRUE(tvtest::eventually([&] { return client.last.load() == s; })) << s;
        EXPECT_EQ(client.shouldExit(), 1);
    }
}

}  // namespace

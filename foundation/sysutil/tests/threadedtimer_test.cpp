// The threaded timer server on the real clock. Waits are generous and only bound the
// test: every check is on counts, never on elapsed time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sysutil/timers.h"

namespace {

struct Waiting : TimerListener {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::thread::id thread;
    void expired(Timer&) override {
        std::lock_guard<std::mutex> g(m);
        ++count;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
    int seen() {
        std::lock_guard<std::mutex> g(m);
        return count;
    }
};

}  // namespace

TEST(ThreadedTimerServer, IntervalTimerFiresThreeTimesOnTheServerThread) {
    ThreadedTimerServer::make(1);
    Waiting w;
    {
        IntervalTimer t(0.6, 1, &w, 1);
        ASSERT_TRUE(w.waitFor(3));
        EXPECT_GE(t.expiries(), 3);
        EXPECT_NE(w.thread, std::this_thread::get_id());
    }
    // Destroyed: nothing fires any more, and the server goes down cleanly.
    const int after = w.seen();
    TimerServer::deleteTimerServer();
    EXPECT_EQ(w.seen(), after);
    EXPECT_EQ(TimerServer::theTimerServer(), nullptr);
}

TEST(ThreadedTimerServer, LaterTimersFireWhenTheEarliestIsRemoved) {
    ThreadedTimerServer::make(0);
    TimerServer::startup();
    Waiting early, late;
    auto first = std::make_unique<IntervalTimer>(0.8, 1, &early, 1);
    IntervalTimer second(1.0, 1, &late, 1);
    first.reset();  // the server's wake-up still points at the removed timer
    ASSERT_TRUE(late.waitFor(2));
    TimerServer::deleteTimerServer();
}

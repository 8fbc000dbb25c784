// The thread manager: ended threads are dropped when threads are added or counted;
// cancelThreads(true) returns only once its threads have ended, cancelThreads(false) asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/thread.h"
#include "threadkit/threadmanager.h"
#include "kit/sync.h"

#include <vector>

using namespace std::chrono_literals;

namespace {

// A started thread that runs until cancelled, or until `stop` when given.
RWThread looping(std::atomic<bool>* stop = nullptr) {
    RWThread t = RWThreadFunction::make([stop] {
        while (!stop || !*stop) {
            rwServiceCancellation();
            std::this_thread::sleep_for(1ms);
        }
    });
    t.start();
    return t;
}

}  // namespace

TEST(CvThreadManager, EndedThreadsAreDroppedWhenCountedOrAdded) {
    CvThreadManager manager("test");
    std::atomic<bool> stop{false};
    for (int i = 0; i < 5; ++i) {
        RWThread t = looping(&stop);
        manager.addThread(t);
    }
    EXPECT_EQ(manager.getThreadCount(), 5);
    stop = true;
    for (int i = 0; i < 500 && manager.getThreadCount() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(manager.getThreadCount(), 0);
    std::atomic<bool> stop2{false};
    RWThread t = looping(&stop2);
    manager.addThread(t);
    EXPECT_EQ(manager.getThreadCount(), 1);
    stop2 = true;
}

TEST(CvThreadManager, CancellingWithWaitReturnsOnlyAfterTheEnd) {
    CvThreadManager manager("test");
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        RWThread t = RWThreadFunction::make([&ended] {
            try {
                for (;;) {
                    rwServiceCancellation();
                    std::this_thread::sleep_for(20ms);
                }
            } catch (...) {
                std::this_thread::sleep_for(50ms);  // slow to wind down
                ++ended;
                throw;
            }
        });
        t.start();
        manager.addThread(t);
    }
    manager.cancelThreads(true);
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(manager.getThreadCount(), 0);
}

TEST(CvThreadManager, CancellingWithoutWaitOnlyAsks) {
    CvThreadManager manager("test");
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> release{false};
    RWThread t = RWThreadFunction::make([&] {
        try {
            for (;;) {
                rwServiceCancellation();
                std::this_thread::sleep_for(1ms);
            }
        } catch (...) {
            sawCancel = true;
            while (!release) std::this_thread::sleep_for(1ms);
            throw;
        }
    });
    t.start();
    manager.addThread(t);
    manager.cancelThreads(false);
    for (int i = 0; i < 1000 && !sawCancel; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(manager.getThreadCount(), 1);  // asked, still running
    release = true;
    t.join();
    EXPECT_EQ(manager.getThreadCount(), 0);
}

TEST(CvThreadManager, ThreadsWaitingOnAHookedSemaphoreLeaveAndAreCleanedUp) {
    CvThreadManager manager("Cleanup");
    RWSemaphore never(0, RWSemaphore::CancellationHook);
    std::vector<RWThread> threads;
    for (int i = 0; i < 3; ++i) {
        RWThread t = RWThreadFunction::make([&never] { never.acquire(); });
        t.start();
        manager.addThread(t);
        threads.push_back(t);
    }
    std::this_thread::sleep_for(20ms);
    manager.cancelThreads(false);
    for (auto& t : threads) {
        EXPECT_TRUE(t.join(20000));
        EXPECT_TRUE(t.canceled());
    }
    manager.cleanupThreads();
    EXPECT_EQ(manager.getThreadCount(), 0);
    EXPECT_EQ(never.count(), 0u);
}

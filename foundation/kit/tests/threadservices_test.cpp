// Semaphores with and without the cancellation hook, IOU threads, the calling thread's
// own handle and rwSleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "kit/exceptions.h"
#include "kit/runnable.h"
#include "kit/sync.h"
#include "kit/thread.h"

using namespace std::chrono_literals;

namespace {
constexpr unsigned long kBound = 20000;
}

TEST(RWSemaphore, HookedWaitLeavesOnCancellationWithoutTakingACount) {
    RWSemaphore sem(0, RWSemaphore::CancellationHook);
    std::atomic<bool> waiting{false};
    std::atomic<bool> acquired{false};
    RWThread t = RWThreadFunction::make([&] {
        waiting = true;
        sem.acquire();
        acquired = true;
    });
    t.start();
    while (!waiting) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // into the wait
    EXPECT_EQ(t.requestCancellation(kBound), RW_THR_COMPLETED);
    EXPECT_TRUE(t.canceled());
    EXPECT_FALSE(acquired);
    sem.release();
    EXPECT_EQ(sem.count(), 1u);
}

TEST(RWSemaphore, TimedAndTryingAcquiresAndAReleaseThatWakesAWaiter) {
    RWSemaphore sem(1);
    EXPECT_TRUE(sem.tryAcquire());
    EXPECT_FALSE(sem.tryAcquire());
    EXPECT_FALSE(sem.acquire(30));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        sem.acquire();
        got = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got);
    sem.release();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(sem.count(), 0u);
    sem.release();
    EXPECT_TRUE(sem.acquire(kBound));
}

TEST(RWSemaphore, UnhookedWaitIsNoCancellationPoint) {
    RWSemaphore sem(0);
    RWThread t = RWThreadFunction::make([&] { sem.acquire(); });
    t.start();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.requestCancellation(50), RW_THR_TIMEOUT);
    sem.release();
    t.join();
    EXPECT_FALSE(t.canceled());
}

TEST(RWTThreadIOUFunction, ValueRedeemsAndExceptionIsRethrown) {
    auto good = RWTThreadIOUFunction<int>::make([] { return 42; });
    auto bad = RWTThreadIOUFunction<int>::make([]() -> int { throw std::runtime_error("failed here"); });
    good.start();
    bad.start();
    EXPECT_EQ(good.result().redeem(), 42);
    try {
        bad.result().redeem();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed here");
    }
    good.join();
    bad.join();
    EXPECT_TRUE(bad.result().failed());
}

TEST(RWRunnableHandle, AKitThreadGetsItsOwnHandleAndAPlainThreadAnEmptyOne) {
    RWThread seen;
    RWThread t = RWThreadFunction::make([&] { seen = rwRunnable(); });
    t.start();
    t.join();
    EXPECT_TRUE(seen == t);
    bool valid = true;
    std::thread([&] { valid = rwRunnable().isValid(); }).join();
    EXPECT_FALSE(valid);
}

TEST(RWSleep, SleepsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    rwSleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

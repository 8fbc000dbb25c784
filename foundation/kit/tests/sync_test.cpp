#include "kit/sync.h"

#include <gtest/gtest.h>

#include <thread>

TEST(RWMutexLock, KnowsWhetherTheCallingThreadHoldsIt) {
    RWMutexLock m;
    EXPECT_FALSE(m.isAcquired());
    {
        RWMutexLock::LockGuard g(m);
        EXPECT_TRUE(m.isAcquired());
        bool other = true;
        std::thread([&] { other = m.isAcquired(); }).join();
        EXPECT_FALSE(other);
    }
    EXPECT_FALSE(m.isAcquired());
}

TEST(RWTRecursiveLock, NestsInOneThreadAndExcludesOthers) {
    RWTRecursiveLock<RWMutexLock> lock;
    lock.acquire();
    lock.acquire();
    lock.release();
    bool got = true;
    std::thread([&] { got = lock.tryAcquire(); }).join();
    EXPECT_FALSE(got);
    lock.release();
    std::thread([&] {
        got = lock.tryAcquire();
        if (got) lock.release();
    }).join();
    EXPECT_TRUE(got);
}

// Kit threads: a requested cancellation is noticed at the thread's next cancellation
// point only; other threads pass cancellation points untouched; failures come back.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "kit/exceptions.h"
#include "kit/thread.h"

TEST(KitThread, CancellationIsNoticedAtTheNextPoint) {
    std::atomic<bool> waiting{false};
    std::atomic<int> passes{0};
    RWThread t = RWThreadFunction::make([&] {
        waiting = true;
        for (;;) {
            rwServiceCancellation();
            ++passes;
        }
    });
    t.start();
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(t.requestCancellation(60000), RW_THR_COMPLETED);
    t.join();
    EXPECT_TRUE(t.canceled());
    EXPECT_THROW(t.raise(), RWCancellation);
}

TEST(KitThread, OtherThreadsPassCancellationPoints) {
    EXPECT_NO_THROW(rwServiceCancellation());
    RWThread t = RWThreadFunction::make([] { throw std::runtime_error("x"); });
    t.start();
    EXPECT_TRUE(t.join(60000));
    EXPECT_FALSE(t.canceled());
    EXPECT_THROW(t.raise(), std::runtime_error);
    RWThread fine = RWThreadFunction::make([] { rwServiceCancellation(); });
    fine.start();
    fine.join();
    EXPECT_NO_THROW(fine.raise());
    EXPECT_THROW(fine.start(), RWxmsg);
}

// The producer-consumer pointer queue, the readers-writer lock and the runnable trap:
// order, capacity, time-outs, closing, cancellation of a waiting reader, writer exclusion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/exceptions.h"
#include "kit/pcqueue.h"
#include "kit/sync.h"
#include "kit/thread.h"

using namespace std::chrono_literals;

TEST(KitPCQueue, KeepsOrderTimesOutAndFailsOnceClosed) {
    RWTPCPtrQueue<int> q;
    int a = 1, b = 2;
    q.write(&a);
    q.write(&b);
    EXPECT_EQ(q.entries(), 2u);
    EXPECT_EQ(q.read(), &a);
    int* out = nullptr;
    ASSERT_TRUE(q.read(out, 10));
    EXPECT_EQ(out, &b);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.read(out, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_FALSE(q.tryRead(out));
    q.write(&a);
    q.close();
    EXPECT_THROW(q.read(), RWTHRClosedException);
    EXPECT_THROW(q.read(out, 10), RWTHRClosedException);
    EXPECT_THROW(q.write(&b), RWTHRClosedException);
}

TEST(KitPCQueue, CloseWakesAWaitingReaderAndAFullQueueHoldsWriters) {
    RWTPCPtrQueue<int> bounded(1);
    int a = 1, b = 2;
    bounded.write(&a);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        bounded.write(&b);
        written = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written);
    EXPECT_EQ(bounded.read(), &a);
    writer.join();
    EXPECT_TRUE(written);

    RWTPCPtrQueue<int> q;
    std::atomic<bool> closedSeen{false};
    std::thread reader([&] {
        try {
            q.read();
        } catch (const RWTHRClosedException&) {
            closedSeen = true;
        }
    });
    std::this_thread::sleep_for(30ms);
    q.close();
    reader.join();
    EXPECT_TRUE(closedSeen);
}

TEST(KitPCQueue, AWaitingReadServicesCancellation) {
    RWTPCPtrQueue<int> q;
    RWThread t = RWThreadFunction::make([&] { q.read(); });
    t.start();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(t.requestCancellation(5000), RW_THR_COMPLETED);
    t.join();
    EXPECT_TRUE(t.canceled());
}

TEST(KitReadersWriterLock, ReadersShareAndAWriterExcludes) {
    RWReadersWriterLock lock;
    lock.acquireRead();
    EXPECT_TRUE(lock.tryAcquireRead());
    EXPECT_FALSE(lock.tryAcquireWrite());
    lock.release();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        RWReadersWriterLock::WriteLockGuard g(lock);
        wrote = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(wrote);
    lock.release();
    writer.join();
    EXPECT_TRUE(wrote);
    {
        RWReadersWriterLock::WriteLockGuard g(lock);
        EXPECT_FALSE(lock.tryAcquireRead());
    }
    EXPECT_TRUE(lock.tryAcquireWrite());
    lock.release();
}

TEST(KitRunnableTrap, HandsOutThreadsAsTheyEnterTheMask) {
    std::atomic<bool> go{false};
    RWThread t = RWThreadFunction::make([&] {
        while (!go) std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(t.getExecutionState(), RW_THR_INITIAL);
    RWRunnableTrap running = RWRunnableTrap::make();
    RWRunnableTrap ended = RWRunnableTrap::make();
    running.setTrap(t, 0xFFFC);
    ended.setTrap(t, RW_THR_ENDED);
    EXPECT_TRUE(running.isEmpty());
    t.start();
    EXPECT_TRUE(running.getNext() == t);
    EXPECT_NE(t.getExecutionState() & 0xFFFC, 0u);
    RWThread out;
    EXPECT_FALSE(ended.getNext(out, 20));
    go = true;
    EXPECT_TRUE(ended.getNext(out, 5000));
    EXPECT_TRUE(out == t);
    t.join();
    EXPECT_EQ(t.getExecutionState(), RW_THR_ENDED);
    // Armed after the fact: the thread is handed over at once.
    running.setTrap(t, 0xFFFC);
    EXPECT_FALSE(running.isEmpty());
}

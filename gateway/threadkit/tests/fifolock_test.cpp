// Guards placed without waiting: granted exclusively in the order they were made, whatever
// order their owners ask in; a placed guard deleted before its grant lets the next one in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threadkit/fifolock.h"

using namespace std::chrono_literals;

namespace {

using Guard = QueueLockGuard<QueueLock>;

struct Order {
    std::mutex m;
    std::string granted;
    std::atomic<int> inside{0};
    bool overlap = false;
    void enter(char who) {
        if (++inside > 1) overlap = true;
        std::lock_guard<std::mutex> lock(m);
        granted += who;
    }
    void leave() { --inside; }
};

}  // namespace

TEST(FiFoQueueGuard, GrantedInTheOrderMadeWhicheverAcquiresFirst) {
    FiFoReadersWriterLock lock;
    Order order;
    std::vector<std::unique_ptr<Guard>> guards;
    for (int i = 0; i < 3; ++i) guards.emplace_back(lock.queueGuard(1, 1));
    EXPECT_EQ(lock.waiting(), 3);
    std::vector<std::thread> threads;
    // C asks first, A last.
    for (int i = 2; i >= 0; --i) {
        threads.emplace_back([&, i] {
            lock.acquireExclusive(guards[i].get());
            order.enter(static_cast<char>('A' + i));
            std::this_thread::sleep_for(5ms);
            order.leave();
            guards[i].reset();
        });
        std::this_thread::sleep_for(20ms);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order.granted, "ABC");
    EXPECT_FALSE(order.overlap);
    EXPECT_EQ(lock.lockCount(), 0);
    EXPECT_EQ(lock.waiting(), 0);
}

TEST(FiFoQueueGuard, AGuardDeletedWhileWaitingGivesItsPlaceUp) {
    FiFoReadersWriterLock lock;
    std::unique_ptr<Guard> a(lock.queueGuard(1, 1));
    std::unique_ptr<Guard> b(lock.queueGuard(1, 1));
    std::unique_ptr<Guard> c(lock.queueGuard(1, 1));
    lock.acquireExclusive(a.get());
    EXPECT_TRUE(a->exclusive());
    std::atomic<bool> cIn{false};
    std::thread tc([&] {
        lock.acquireExclusive(c.get());
        cIn = true;
    });
    b.reset();  // B never acquires
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(cIn);  // A still holds it
    a.reset();
    tc.join();
    EXPECT_TRUE(cIn);
    EXPECT_EQ(lock.lockCount(), 1);
    c.reset();
    // The blocking form still works behind the queue.
    std::unique_ptr<Guard> d(lock.lockGuard(1, 0));
    EXPECT_TRUE(d->exclusive());
}

TEST(FiFoQueueGuard, TheFirstPlaceGivenUpWhileTheLockIsFree) {
    FiFoReadersWriterLock lock;
    std::unique_ptr<Guard> a(lock.queueGuard(1, 1));
    std::unique_ptr<Guard> b(lock.queueGuard(1, 1));
    a.reset();
    lock.acquireExclusive(b.get());
    EXPECT_TRUE(b->exclusive());
    EXPECT_EQ(lock.waiting(), 0);
}

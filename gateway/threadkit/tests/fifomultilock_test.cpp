// The multi-resource lock: whole sets granted at once in order of arrival, readers of one
// resource side by side, a writer holding back later overlapping requests, grants given
// back on any thread, and overlapping sets asked in opposite orders without deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "threadkit/fifolock.h"

namespace {

using Guard = QueueLockGuard<QueueLock>;
using Names = std::vector<RWEString>;

// Waits (yielding) until the condition holds; the lock's own counters tell when a request
// has been queued or granted.
template <class F>
void until(F condition) {
    while (!condition()) std::this_thread::yield();
}

struct Log {
    std::mutex m;
    std::string order;
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        order += what;
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }
};

}  // namespace

TEST(FiFoRWMultiLock, LaterReaderWaitsBehindAnEarlierOverlappingWriter) {
    FiFoRWMultiLock lock;
    lock.setResources({"BSC", "CELL"});
    Log log;
    std::unique_ptr<Guard> a(lock.lockGuard(Names{"BSC"}, 0, 0));
    ASSERT_TRUE(a->shared());
    std::atomic<bool> releaseW{false};
    std::thread w([&] {
        std::unique_ptr<Guard> g(lock.lockGuard(Names{"BSC", "CELL"}, 1, 0));
        log.add("W+");
        until([&] { return releaseW.load(); });
        log.add("W-");
    });
    until([&] { return lock.waiting() == 1; });
    std::thread b([&] {
        std::unique_ptr<Guard> g(lock.lockGuard(Names{"CELL"}, 0, 0));
        log.add("B+");
    });
    until([&] { return lock.waiting() == 2; });
    // CELL is free, yet B asked after W, whose set overlaps B's.
    EXPECT_EQ(lock.lockCount(), 1);
    EXPECT_EQ(log.get(), "");
    a.reset();
    until([&] { return log.get() == "W+"; });
    EXPECT_EQ(lock.waiting(), 1);
    releaseW = true;
    w.join();
    b.join();
    EXPECT_EQ(log.get(), "W+W-B+");
    EXPECT_EQ(lock.lockCount(), 0);
    EXPECT_EQ(lock.waiting(), 0);
}

TEST(FiFoRWMultiLock, SeparateSetsAndReadersAreGrantedTogether) {
    FiFoRWMultiLock lock;
    std::unique_ptr<Guard> w1(lock.lockGuard(Names{"A"}, 1, 0));
    std::unique_ptr<Guard> w2(lock.lockGuard(Names{"B", "C"}, 1, 0));
    std::unique_ptr<Guard> r1(lock.lockGuard(Names{"D"}, 0, 0));
    std::unique_ptr<Guard> r2(lock.lockGuard(Names{"D", "E"}, 0, 0));
    std::unique_ptr<Guard> none(lock.lockGuard(Names{}, 1, 0));
    EXPECT_EQ(lock.lockCount(), 5);
    EXPECT_TRUE(w1->exclusive());
    EXPECT_TRUE(r2->shared());
}

TEST(FiFoRWMultiLock, ExclusiveOverAllWaitsForEveryGrantAndHoldsBackLaterOnes) {
    FiFoRWMultiLock lock;
    lock.setResources({"BSC", "CELL"});
    ASSERT_EQ(lock.resources().size(), 2u);
    Log log;
    std::unique_ptr<Guard> r(lock.lockGuard(Names{"ANY"}, 0, 0));
    std::thread all([&] {
        std::unique_ptr<Guard> g(lock.lockGuard(1, 0));
        log.add("X");
    });
    until([&] { return lock.waiting() == 1; });
    std::thread later([&] {
        std::unique_ptr<Guard> g(lock.lockGuard(Names{"OTHER"}, 0, 0));
        log.add("L");
    });
    until([&] { return lock.waiting() == 2; });
    EXPECT_EQ(log.get(), "");
    r.reset();
    all.join();
    later.join();
    EXPECT_EQ(log.get(), "XL");
    // Shared over all sits beside readers of names.
    std::unique_ptr<Guard> s(lock.lockGuard(0, 0));
    std::unique_ptr<Guard> n(lock.lockGuard(Names{"BSC"}, 0, 0));
    EXPECT_EQ(lock.lockCount(), 2);
}

TEST(FiFoRWMultiLock, GuardDestroyedOnAnotherThreadGivesItsGrantBack) {
    FiFoRWMultiLock lock;
    Guard* g = nullptr;
    std::thread taker([&] { g = lock.lockGuard(Names{"CELL"}, 1, 0); });
    taker.join();
    EXPECT_EQ(lock.lockCount(), 1);
    std::thread giver([&] { delete g; });
    giver.join();
    EXPECT_EQ(lock.lockCount(), 0);
    std::unique_ptr<Guard> again(lock.lockGuard(Names{"CELL"}, 1, 0));
    EXPECT_EQ(lock.lockCount(), 1);
}

TEST(FiFoRWMultiLock, PlacedGuardKeepsItsTurnAndGivesItUpWhenDeleted) {
    FiFoRWMultiLock lock;
    std::unique_ptr<Guard> held(lock.lockGuard(Names{"A"}, 0, 0));
    std::unique_ptr<Guard> placed(lock.queueGuard(1, 0));
    EXPECT_TRUE(placed->placed());
    Log log;
    std::thread later([&] {
        std::unique_ptr<Guard> g(lock.lockGuard(Names{"B"}, 0, 0));
        log.add("L");
    });
    until([&] { return lock.waiting() == 2; });
    EXPECT_EQ(log.get(), "");
    placed.reset();  // its place given up: the later reader goes on
    later.join();
    EXPECT_EQ(log.get(), "L");
    std::unique_ptr<Guard> second(lock.queueGuard(1, 0));
    held.reset();
    lock.acquireExclusive(second.get());
    EXPECT_TRUE(second->exclusive());
    EXPECT_EQ(lock.lockCount(), 1);
}

TEST(FiFoRWMultiLock, OverlappingSetsInOppositeOrdersFinish) {
    FiFoRWMultiLock lock;
    std::atomic<int> insideA{0}, insideB{0};
    std::atomic<bool> overlap{false};
    auto worker = [&](Names names) {
        for (int i = 0; i < 10000; ++i) {
            std::unique_ptr<Guard> g(lock.lockGuard(names, 1, 0));
            if (++insideA > 1 || ++insideB > 1) overlap = true;
            --insideA;
            --insideB;
        }
    };
    std::thread t1(worker, Names{"A", "B"});
    std::thread t2(worker, Names{"B", "A"});
    t1.join();
    t2.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(lock.lockCount(), 0);
}

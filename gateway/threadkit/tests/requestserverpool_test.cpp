// Pools fed by a functor: workers call it for their next runnable and run it; stop() and
// join(0) end them also while they wait inside the functor. The pool is one of the
// manager's named pools.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kit/runnable.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "threadkit/activeobject.h"
#include "threadkit/serverpool.h"

namespace {

TEST(RequestServerPool, RunsEveryHandedOutRunnableOnceAndStopsWhileWaiting) {
    std::atomic<int> handedOut{0};
    std::atomic<int> waiting{0};
    std::vector<std::atomic<int>> runs(100);
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto functor = [&]() -> RWRunnable {
        const int n = handedOut.fetch_add(1);
        if (n < 100)
            return RWRunnableFunction::make([&, n] {
                ++runs[static_cast<size_t>(n)];
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            });
        ++waiting;
        for (;;) {  // no more work: wait, passing cancellation checks
            rwServiceCancellation();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    CvRequestServerPool pool;
    pool = CvRequestServerPool::make(3, functor);
    EXPECT_EQ(CvServerPoolManager::common().threads(pool.name()), 3);
    pool.start();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(waiting, 3);
    const auto stopped = std::chrono::steady_clock::now();
    pool.stop();
    EXPECT_TRUE(pool.join(0));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_LE(threads.size(), 3u);
    // Queued work is refused: the pool takes its work from the functor only.
    EXPECT_THROW(
        CvServerPoolManager::common().enqueue(pool.name(), RWRunnableFunction::make([] {})),
        CvException);
}

TEST(RequestServerPool, LastHandleDestroysThePool) {
    RWEString name;
    {
        CvRequestServerPool pool = CvRequestServerPool::make(2, [] {
            for (;;) {
                rwServiceCancellation();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return RWRunnable();
        });
        name = pool.name();
        CvRequestServerPool copy = pool;
        copy.start();
    }
    EXPECT_EQ(CvServerPoolManager::common().threads(name), 0);
}

struct Idle : CvActiveObject {
    std::atomic<bool> ran{false};
    ~Idle() override { shutdownConditional(); }
    void run() override {
        ran = true;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            serviceCancellation();
        }
    }
};

TEST(ActiveObjectStart, NoThreadUntilStartupAndConditionalShutdownWithoutOne) {
    Idle idle;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(idle.ran);
    EXPECT_FALSE(idle.isRunning());
    idle.shutdownConditional();
    idle.startup();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!idle.ran && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(idle.isRunning());
    idle.shutdown();
    EXPECT_FALSE(idle.isRunning());
}

}  // namespace

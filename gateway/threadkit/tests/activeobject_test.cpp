// Active objects: run() on a thread of the object's own, ended at its cancellation point
// by shutdown or the destructor, and a failure that ends run() kept for the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kitext/exception.h"
#include "threadkit/activeobject.h"

namespace {

struct Looping : CvActiveObject {
    std::atomic<int> passes{0};
    std::atomic<bool> onOwnThread{false};
    std::thread::id host = std::this_thread::get_id();
    ~Looping() override { shutdownConditional(); }
    void run() override {
        onOwnThread = std::this_thread::get_id() != host;
        for (;;) {
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            serviceCancellation();
        }
    }
};

struct Failing : CvActiveObject {
    ~Failing() override { shutdownConditional(); }
    void run() override { throw CvException("cannot open"); }
};

}  // namespace

TEST(ActiveObject, RunsOnItsOwnThreadUntilShutdown) {
    Looping a;
    EXPECT_FALSE(a.isRunning());
    a.startup();
    a.startup();  // a second start changes nothing
    while (a.passes < 3) std::this_thread::yield();
    EXPECT_TRUE(a.onOwnThread);
    EXPECT_TRUE(a.isRunning());
    EXPECT_FALSE(a.join(10));
    a.shutdown();
    EXPECT_FALSE(a.isRunning());
    const int after = a.passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.passes, after);
    EXPECT_EQ(std::string(a.failure().data()), "");
}

TEST(ActiveObject, DestructorStopsARunningThreadAndFailuresAreKept) {
    { Looping a; a.startup(); }  // must not hang or touch freed state
    Failing f;
    f.startup();
    EXPECT_TRUE(f.join(20000));
    EXPECT_EQ(std::string(f.failure().data()), "cannot open");
}

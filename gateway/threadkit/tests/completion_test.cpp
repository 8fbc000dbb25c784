// Completion guards report once at the end of their scope, also when it is left by an
// exception; a waiting thread wakes when the workers are done.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threadkit/completion.h"

namespace {

struct Recording : CvThrCompletion {
    std::vector<std::string> labels;
    void notify(const RWEString& label, bool flag) override {
        labels.push_back(std::string(label.data()) + (flag ? "+" : "-"));
        CvThrCompletion::notify(label, flag);
    }
};

}  // namespace

TEST(Completion, GuardReportsOnceAlsoOnException) {
    Recording r;
    { CvThrCompletionNotifyGuard g("a", &r, true); }
    try {
        CvThrCompletionNotifyGuard g("b", &r, false);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    { CvThrCompletionNotifyGuard g("none", nullptr, true); }
    EXPECT_EQ(r.labels, (std::vector<std::string>{"a+", "b-"}));
    EXPECT_EQ(r.notified(), 2);
}

TEST(Completion, WaiterWakesWhenWorkersEnd) {
    CvThrCompletion c;
    EXPECT_FALSE(c.wait(1, 10));
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&c] { CvThrCompletionNotifyGuard g("w", &c, true); });
    EXPECT_TRUE(c.wait(3));
    for (auto& w : workers) w.join();
    EXPECT_EQ(c.notified(), 3);
}

TEST(Completion, APhaseWaitsForAllAndTheNextStartsClean) {
    CvThrCompletion c;
    RWTIOUResult<int> failing, slow;
    c.watch(failing);
    c.watch(slow);
    std::thread worker([&] {
        failing.fail(std::make_exception_ptr(std::runtime_error("first")));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slow.set(1);
    });
    try {
        c.wait();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "first");
    }
    EXPECT_TRUE(slow.ready());  // the failure left only after the whole phase had ended
    worker.join();
    RWTIOUResult<int> next, never;
    c.watch(next);
    EXPECT_FALSE(c.failed());
    c.watch(never);
    c.forgo(1);  // one that will never run
    next.set(2);
    c.wait();
    EXPECT_EQ(c.threadCount(), 0);
}

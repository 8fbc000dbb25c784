// Completion guards report once at the end of their scope, also when it is left by an
// exception; a waiting thread wakes when the workers are done.
#include <gtest/gtest.h>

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

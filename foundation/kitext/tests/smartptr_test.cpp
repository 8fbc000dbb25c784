#include "kitext/smartptr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
struct Tracked {
    explicit Tracked(int* live) : live_(live) { ++*live_; }
    virtual ~Tracked() { --*live_; }
    int* live_;
};

// Out of line, so that the optimiser does not flag the freeing path of a detach that
// the count rules out at run time.
[[gnu::noinline]] Tracked* detachOf(SmartPtr<Tracked>& p) {
    return p.detach();
}
}  // namespace

TEST(SmartPtr, CountsHoldersAndDeletesWithTheLast) {
    int live = 0;
    auto* a = new SmartPtr<Tracked>(new Tracked(&live));
    auto* b = new SmartPtr<Tracked>(*a);
    auto* c = new SmartPtr<Tracked>(*b);
    EXPECT_EQ(a->references(), 3);
    delete a;
    delete b;
    EXPECT_EQ(c->references(), 1);
    EXPECT_EQ(live, 1);
    delete c;
    EXPECT_EQ(live, 0);

    SmartPtr<Tracked> empty;
    EXPECT_EQ(empty.references(), 0);
    EXPECT_EQ(empty.get(), nullptr);
    SmartPtr<Tracked> fromNull(nullptr);
    EXPECT_EQ(fromNull.references(), 0);
}

TEST(SmartPtr, AssignmentSharesAndReleases) {
    int live = 0;
    SmartPtr<Tracked> x(new Tracked(&live));
    SmartPtr<Tracked> y(new Tracked(&live));
    SmartPtr<Tracked> y2(y);
    x = y;  // x's object had one holder
    EXPECT_EQ(live, 1);
    EXPECT_EQ(y.references(), 3);
    SmartPtr<Tracked>& same = x;
    x = same;  // self-assignment keeps the count
    x = y2;    // already sharing
    EXPECT_EQ(y.references(), 3);
    EXPECT_EQ(live, 1);
}

TEST(SmartPtr, AssigningTheHeldObjectKeepsIt) {
    int live = 0;
    Tracked* t = new Tracked(&live);
    SmartPtr<Tracked> p(t);
    SmartPtr<Tracked> q(p);
    p = t;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(p.get(), t);
    EXPECT_EQ(p.references(), 2);
    p = new Tracked(&live);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(q.references(), 1);
    p = static_cast<Tracked*>(nullptr);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(p.references(), 0);
}

TEST(SmartPtr, DetachFromTheSoleHolderHandsTheObjectBack) {
    int live = 0;
    SmartPtr<Tracked> p(new Tracked(&live));
    Tracked* t = p.detach();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(p.references(), 0);
    EXPECT_EQ(p.get(), nullptr);
    delete t;
    SmartPtr<Tracked> empty;
    EXPECT_EQ(empty.detach(), nullptr);
}

TEST(SmartPtr, DetachOfASharedPointerThrowsAndGivesUpItsShare) {
    int live = 0;
    SmartPtr<Tracked> p(new Tracked(&live));
    SmartPtr<Tracked> q(p);
    try {
        detachOf(p);
        FAIL() << "no exception";
    } catch (const RWxmsg& e) {
        EXPECT_STREQ(e.why(), "Internal error: detaching multiply referenced pointer.");
    }
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(q.references(), 1);
    EXPECT_EQ(live, 1);
}

TEST(SmartPtr, CopiesInManyThreadsKeepTheCount) {
    int live = 0;
    SmartPtr<Tracked> root(new Tracked(&live));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&root] {
            for (int k = 0; k < 10000; ++k) {
                SmartPtr<Tracked> copy(root);
                SmartPtr<Tracked> other;
                other = copy;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(root.references(), 1);
    EXPECT_EQ(live, 1);
}

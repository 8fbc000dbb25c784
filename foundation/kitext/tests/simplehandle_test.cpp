#include "kitext/simplehandle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
class Body : public CvSimpleBody {
  public:
    explicit Body(int* live) : live_(live) { ++*live_; }
    Body(const Body& other) : CvSimpleBody(other), live_(other.live_) { ++*live_; }
    ~Body() override { --*live_; }

  private:
    int* live_;
};
}  // namespace

TEST(CvSimpleHandle, NullHandles) {
    CvSimpleHandle a, b(nullptr);
    EXPECT_FALSE(a.isValid());
    CvSimpleHandle c(b);
    a = c;
    EXPECT_FALSE(a.isValid());
}

TEST(CvSimpleHandle, LastHandleDeletesTheBody) {
    int live = 0;
    Body* x = new Body(&live);
    auto* h1 = new CvSimpleHandle(x);
    auto* h2 = new CvSimpleHandle(*h1);
    EXPECT_EQ(x->references(), 2);
    delete h1;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(x->references(), 1);
    delete h2;
    EXPECT_EQ(live, 0);
}

TEST(CvSimpleHandle, AssignmentMovesBetweenBodies) {
    int live = 0;
    Body* x = new Body(&live);
    Body* y = new Body(&live);
    CvSimpleHandle a(x), b(y);
    a = b;
    EXPECT_EQ(live, 1);
    EXPECT_EQ(y->references(), 2);
    CvSimpleHandle& same = a;
    a = same;  // self-assignment keeps the body
    a = b;
    EXPECT_EQ(y->references(), 2);
    EXPECT_EQ(a.body(), y);
}

TEST(CvSimpleBody, CopyStartsWithoutHandles) {
    int live = 0;
    Body* x = new Body(&live);
    CvSimpleHandle h(x);
    Body copy(*x);
    EXPECT_EQ(copy.references(), 0);
    EXPECT_EQ(x->references(), 1);
}

TEST(CvSimpleHandle, HandlesCopiedInManyThreads) {
    int live = 0;
    CvSimpleHandle root(new Body(&live));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&root] {
            for (int i = 0; i < 5000; ++i) {
                CvSimpleHandle copy(root);
                CvSimpleHandle other;
                other = copy;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(root.body()->references(), 1);
    EXPECT_EQ(live, 1);
}

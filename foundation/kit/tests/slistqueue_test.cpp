// The collectables queue: order, the empty queue, removal by identity.
#include "kit/slistqueue.h"

#include <gtest/gtest.h>

#include "kit/collectable.h"

TEST(SlistQueue, GivesItemsInTheOrderAppended) {
    RWSlistCollectablesQueue q;
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.get(), nullptr);
    EXPECT_EQ(q.first(), nullptr);
    RWCollectableString a("a"), b("b"), c("c");
    q.append(&a);
    q.append(&b);
    q.append(&c);
    EXPECT_EQ(q.entries(), 3u);
    EXPECT_EQ(q.first(), &a);
    EXPECT_EQ(q.get(), &a);
    EXPECT_EQ(q.get(), &b);
    EXPECT_EQ(q.entries(), 1u);
    EXPECT_EQ(q.get(), &c);
    EXPECT_TRUE(q.isEmpty());
}

TEST(SlistQueue, RemovesTheItemItselfNotAnEqualOne) {
    RWSlistCollectablesQueue q;
    RWCollectableString a("same"), b("same");
    q.append(&a);
    q.append(&b);
    EXPECT_EQ(q.remove(&b), &b);
    EXPECT_EQ(q.entries(), 1u);
    EXPECT_EQ(q.first(), &a);
    RWCollectableString other("same");
    EXPECT_EQ(q.remove(&other), nullptr);
    EXPECT_EQ(q.entries(), 1u);
}

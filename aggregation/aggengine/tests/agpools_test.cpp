// The pools of object values, value lists and failure records; value lists and value
// pairs.
#include <gtest/gtest.h>

#include <set>

#include "aggcore/agpackage.h"
#include "aggengine/agpools.h"
#include "formula/literals.h"

namespace {

TEST(Pools, ObjectValuesComeInBatchesAndReturnTogether) {
    CvAgObjectValueManager pool(512);
    std::set<CvAgObjectValue*> first;
    for (int i = 0; i < 512; ++i) first.insert(pool.getObject());
    EXPECT_EQ(pool.created(), 512);
    CvAgObjectValue* extra = pool.getObject();  // the 513th
    EXPECT_EQ(pool.created(), 1024);
    EXPECT_EQ(first.count(extra), 0u);
    CvValue v(new CvExpIntAttr(7));
    RWEString key("k");
    extra->init(nullptr, key, v);
    pool.freeUsedObjects();
    EXPECT_EQ(pool.usedCount(), 0u);
    EXPECT_TRUE(extra->value().isEmpty());
    EXPECT_EQ(extra->column(), nullptr);
    EXPECT_EQ(std::string(extra->key().data()), "k");  // kept until the next init
    // The objects just returned come back, the last freed first, and no batch is made.
    EXPECT_EQ(pool.getObject(), extra);
    for (int i = 0; i < 1000; ++i) pool.getObject();
    EXPECT_EQ(pool.created(), 1024);
}

TEST(Pools, ValueListsAndAPoolWithoutBatch) {
    CvAgValueListManager lists(256);
    CvAgValueList* list = lists.getObject();
    EXPECT_EQ(lists.created(), 256);
    CvValue two(new CvExpIntAttr(2)), none, three(new CvExpIntAttr(3));
    EXPECT_EQ(list->add(two), 1);
    EXPECT_EQ(list->add(none), 0);
    EXPECT_EQ(list->add(three), 1);
    EXPECT_EQ(list->numAdded(), 3);
    EXPECT_EQ(list->entries(), 2);
    lists.freeUsedObjects();
    EXPECT_EQ(list->numAdded(), 0);
    EXPECT_EQ(list->entries(), 0);
    EXPECT_EQ(lists.freeCount(), 256u);

    CvAgObjectValueManager empty(0);
    EXPECT_EQ(empty.getObject(), nullptr);
    EXPECT_EQ(empty.usedCount(), 1u);
    empty.freeUsedObjects();
    EXPECT_EQ(empty.usedCount(), 0u);
}

TEST(Pools, ValueListIdentityIsTheResultObject) {
    CvAgValueList a, b, c;
    auto* o1 = reinterpret_cast<CvObjectBody*>(0x1000);
    auto* o2 = reinterpret_cast<CvObjectBody*>(0x2000);
    a.init(o1, nullptr);
    b.init(o1, reinterpret_cast<CvColumn*>(0x10));
    c.init(o2, nullptr);
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.compareTo(&c), -1);
    EXPECT_EQ(c.compareTo(&a), 1);
    a.init(nullptr, nullptr);
}

TEST(Pools, ValuePairsEqualByColumnAndValues) {
    auto* c1 = reinterpret_cast<CvColumn*>(0x10);
    auto* c2 = reinterpret_cast<CvColumn*>(0x20);
    CvValue g1(new CvExpStringAttr("A")), v1(new CvExpIntAttr(5));
    CvValue g2(new CvExpStringAttr("A")), v2(new CvExpIntAttr(5));
    CvValue v3(new CvExpIntAttr(7));
    CvAgValuePair p(c1, g1, v1), q(c1, g2, v2), other(c2, g2, v2), later(c1, g1, v3);
    EXPECT_TRUE(p.isEqual(&q));
    EXPECT_EQ(p.hash(), q.hash());
    EXPECT_FALSE(p.isEqual(&other));
    EXPECT_EQ(p.compareTo(&other), -1);
    EXPECT_EQ(p.compareTo(&later), -1);
    CvAgValuePair probe;
    EXPECT_TRUE(probe.first.isEmpty());
    EXPECT_TRUE(probe.second.isEmpty());
}

TEST(Pools, FailureRecordsAreFoundByMobile) {
    CvAgCDLFailureManager pool(500);
    CvAgCDLFailure* r = pool.getObject();
    EXPECT_EQ(pool.freeCount(), 499u);
    r->init("M-1", "555", "10:00:00", "g1");
    CvAgCDLFailure probe;
    probe.init("M-1");
    EXPECT_TRUE(r->isEqual(&probe));
    EXPECT_EQ(r->hash(), probe.hash());
    probe.init("M-12");
    EXPECT_FALSE(r->isEqual(&probe));
    EXPECT_EQ(r->compareTo(&probe), -1);
    probe.init("m-1");
    EXPECT_NE(r->hash(), probe.hash());
    pool.freeObject(r);
    EXPECT_EQ(pool.getObject(), r);
    pool.freeObject(r);
    CvAgCDLFailureManager none(0);
    EXPECT_EQ(none.getObject(), nullptr);
}

}  // namespace

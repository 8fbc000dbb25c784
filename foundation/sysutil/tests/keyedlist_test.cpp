#include "sysutil/keyedlist.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Counts the key look-ups, to tell the cursor's constant-time paths from a search.
struct Counted : Indexable {
    explicit Counted(unsigned long k) : k(k) {}
    unsigned long key() const override {
        ++calls;
        return k;
    }
    unsigned long k;
    static inline long calls = 0;
};

std::vector<int> values(Intilist& l) {
    std::vector<int> out;
    Intilist_iterator it(&l);
    while (const int* v = it()) out.push_back(*v);
    return out;
}

// The list's keys in order; also checks that the cursor's index is its position.
std::vector<unsigned long> keysOf(const Ilist& l) {
    std::vector<unsigned long> out;
    int i = 0;
    for (Olink* k = l.head(); k; k = Olist::liveAfter(k), ++i) {
        out.push_back(static_cast<Indexable*>(k->item)->key());
        if (k == l.cursor()) {
            EXPECT_EQ(l.cursorIndex(), i);
        }
    }
    return out;
}

TEST(Ilist, AscendingRunsUseTheCursor) {
    std::vector<std::unique_ptr<Counted>> items;
    Ilist l;
    for (unsigned long k = 1; k <= 1000; ++k) {
        items.push_back(std::make_unique<Counted>(k));
        ASSERT_EQ(l.process(k, items.back().get()), items.back().get());
    }
    // One look at the cursor's key per insertion (plus one for the last value).
    EXPECT_LE(Counted::calls, 1000);
    EXPECT_EQ(l.cursorIndex(), 999);
    EXPECT_EQ(static_cast<Indexable*>(l.cursor()->item)->key(), 1000u);
    Counted::calls = 0;
    for (unsigned long k = 1000; k >= 1; --k) ASSERT_NE(l.process(k, nullptr), nullptr);
    EXPECT_LE(Counted::calls, 3000);  // each step: the cursor and its neighbour
    EXPECT_EQ(l.cursorIndex(), 0);
}

TEST(Ilist, InsertLookupAndDuplicates) {
    Intilist l;
    for (int v : {5, 3, 4}) EXPECT_TRUE(l.add(v));
    EXPECT_EQ(values(l), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(static_cast<Indexable*>(l.cursor()->item)->key(), 4u);
    Indexable* four = l.process(4, nullptr);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->key(), 4u);

    IndexableInteger dup(3);
    EXPECT_EQ(l.process(3, &dup), nullptr);
    EXPECT_FALSE(l.add(5));
    EXPECT_EQ(l.count(), 3);
    EXPECT_EQ(values(l), (std::vector<int>{3, 4, 5}));

    for (int v : {10, 20}) l.add(v);
    EXPECT_EQ(l.process(15, nullptr), nullptr);
    EXPECT_EQ(l.process(1, nullptr), nullptr);
    EXPECT_EQ(l.process(99, nullptr), nullptr);
    EXPECT_EQ(l.process(20, nullptr)->key(), 20u);
    EXPECT_EQ(l.process(3, nullptr)->key(), 3u);

    Ilist empty;
    EXPECT_EQ(empty.process(1, nullptr), nullptr);
}

TEST(Ilist, RandomOrderAgainstASet) {
    std::mt19937 rng(7);
    Intilist l;
    std::set<int> ref;
    for (int i = 0; i < 3000; ++i) {
        int v = static_cast<int>(rng() % 2000);
        EXPECT_EQ(l.add(v), ref.insert(v).second);
        ASSERT_EQ(l.count(), static_cast<int>(ref.size()));
    }
    std::vector<unsigned long> expect(ref.begin(), ref.end());
    EXPECT_EQ(keysOf(l), expect);
    for (int i = 0; i < 2000; ++i) {
        int v = static_cast<int>(rng() % 2200);
        Indexable* got = l.process(static_cast<unsigned long>(v), nullptr);
        ASSERT_EQ(got != nullptr, ref.count(v) == 1) << v;
        if (got) {
            ASSERT_EQ(l.cursor()->item, got);
        }
    }
    keysOf(l);
}

TEST(Ilist, KeysAtTheTopOfTheRangeDoNotWrap) {
    Intassoctable t;
    t.associate(-1, 10, 0);  // the largest key as unsigned
    t.associate(0, 20, 0);   // not placed after it
    t.associate(1, 30, 0);
    std::vector<int> keys;
    Intassociterator it(t);
    while (Intassoc* a = ++it) keys.push_back(a->intKey());
    EXPECT_EQ(keys, (std::vector<int>{0, 1, -1}));
    int v = 0;
    EXPECT_EQ(t.item(-1, v), INTASSOC_OK);
    EXPECT_EQ(v, 10);

    Intilist l;
    l.add(0);
    l.add(-1);
    EXPECT_EQ(l.process(ULONG_MAX, nullptr)->key(), ULONG_MAX);
    EXPECT_EQ(l.process(0, nullptr)->key(), 0u);
    EXPECT_EQ(values(l), (std::vector<int>{0, -1}));
}

TEST(Ilist, KeyedOperationsStepOverPendingLinks) {
    Intilist l;
    for (int v : {1, 2, 3, 4, 5}) l.add(v);
    Indexable* three = l.process(3, nullptr);
    {
        Olist_iterator it(&l);
        l.remove(three);
        EXPECT_EQ(l.cursor(), nullptr);
        EXPECT_EQ(l.process(3, nullptr), nullptr);
        EXPECT_EQ(l.process(2, nullptr)->key(), 2u);
        EXPECT_EQ(l.process(4, nullptr)->key(), 4u);  // the neighbour past the pending link
        EXPECT_EQ(l.process(3, three), three);        // back in, beside the pending link
        EXPECT_EQ(l.cursorIndex(), 2);
        EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4, 5}));
    }
    keysOf(l);
}

TEST(Ilist, InsertBesideALink) {
    std::vector<std::unique_ptr<IndexableInteger>> items;
    auto make = [&](int v) {
        items.push_back(std::make_unique<IndexableInteger>(v));
        return items.back().get();
    };
    Ilist l;
    l.process(10, make(10));
    l.process(30, make(30));
    Olink* ten = l.head();
    EXPECT_NE(l.insertafter(ten, make(20)), nullptr);
    EXPECT_EQ(l.cursor(), nullptr);
    EXPECT_EQ(l.insertafter(ten, make(20)), nullptr);  // the neighbour holds the key
    IndexableInteger* five = make(5);
    EXPECT_EQ(l.insertbefore(ten, five), five);
    EXPECT_EQ(l.insertbefore(ten, make(5)), nullptr);
    EXPECT_EQ(keysOf(l), (std::vector<unsigned long>{5, 10, 20, 30}));
    EXPECT_EQ(l.tail()->next, nullptr);
    EXPECT_EQ(l.head()->prev, nullptr);
    EXPECT_EQ(l.insertafter(nullptr, make(1)), nullptr);
}

TEST(Intassoctable, Associations) {
    Intassoctable t;
    EXPECT_EQ(t.associate(7, 1, 0), INTASSOC_OK);
    EXPECT_EQ(t.associate(7, 2, 0), INTASSOC_EXISTS);
    int v = -5;
    EXPECT_EQ(t.item(7, v), INTASSOC_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(t.associate(7, 2, 1), INTASSOC_OK);
    EXPECT_EQ(t.item(7, v), INTASSOC_OK);
    EXPECT_EQ(v, 2);
    v = -5;
    EXPECT_EQ(t.item(8, v), INTASSOC_NOT_FOUND);
    EXPECT_EQ(v, -5);

    t.associate(1, 9, 0);
    t.associate(4, 9, 0);
    int k = 0;
    EXPECT_EQ(t.key(k, 9), INTASSOC_OK);
    EXPECT_EQ(k, 4);
    k = 0;
    EXPECT_EQ(t.key(k, 42), INTASSOC_NOT_FOUND);
    EXPECT_EQ(k, 0);

    t.associate(-1, 0, 0);
    std::vector<int> order;
    Intassociterator it(t);
    while (Intassoc* a = ++it) order.push_back(a->intKey());
    EXPECT_EQ(order, (std::vector<int>{1, 4, 7, -1}));
    EXPECT_EQ(t.entries(), 4);
    t.clear();
    EXPECT_EQ(t.entries(), 0);
    t.associate(3, 3, 0);  // freed by the destructor
}

}  // namespace

#include "sysutil/indextable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sysutil/indexable.h"
#include "sysutil/olist.h"
#include "testing/capture.h"

namespace {

// An item with any unsigned long key and a tag to tell equal keys apart.
struct Keyed : Indexable {
    Keyed(unsigned long k, int t = 0) : k(k), tag(t) {}
    unsigned long key() const override { return k; }
    unsigned long k;
    int tag;
};

// Owns the items that the tables under test only point to.
class TableTest : public ::testing::Test {
  protected:
    std::vector<std::unique_ptr<Indexable>> pool;

    IndexableInteger* num(int v) {
        pool.push_back(std::make_unique<IndexableInteger>(v));
        return static_cast<IndexableInteger*>(pool.back().get());
    }
    Keyed* keyed(unsigned long k, int tag = 0) {
        pool.push_back(std::make_unique<Keyed>(k, tag));
        return static_cast<Keyed*>(pool.back().get());
    }
    static std::string keys(IndexableTable& t) {
        std::string out;
        for (int i = 0; i < t.size(); ++i)
            out += std::to_string(static_cast<long>(t[i]->key())) + " ";
        return out;
    }
};

TEST_F(TableTest, LookupsSortLazily) {
    Indextable t;
    for (int v : {3, 1, 2}) t.add(num(v), APPEND_ANY);
    EXPECT_EQ(t.issorted(), 0);
    EXPECT_EQ(t.find(2), 1);
    EXPECT_EQ(t.issorted(), 1);
    EXPECT_EQ(t[0]->key(), 1u);
    EXPECT_EQ(t.find(9), -1);

    Indextable u;
    for (int v : {1, 2, 3}) EXPECT_GE(u.add(num(v), APPEND_UNIQUE), 0);
    EXPECT_EQ(u.issorted(), 1);
    u.add(num(0), APPEND_UNIQUE);
    EXPECT_EQ(u.issorted(), 0);
    EXPECT_EQ(u.retrieve(0)->key(), 0u);
    EXPECT_EQ(keys(u), "0 1 2 3 ");
}

TEST_F(TableTest, EqualAppendKeepsTheMarkOnlyForKeys) {
    Indextable it;
    it.add(num(5), APPEND_ANY);
    it.add(num(5), APPEND_ANY);
    EXPECT_EQ(it.issorted(), 1);
    BinaryTable bt;
    bt.add(num(5), APPEND_ANY);
    bt.add(num(5), APPEND_ANY);
    EXPECT_EQ(bt.issorted(), 0);
}

TEST_F(TableTest, DuplicateKeysAreRefusedWithAMessage) {
    Indextable it;
    it.add(num(7), SORTED_UNIQUE);
    it.add(num(-1), SORTED_UNIQUE);
    struct Case {
        int value;
        InsertionPolicy policy;
        const char* message;
    } cases[] = {
        {7, SORTED_UNIQUE, "Indextable::add() duplicate key error. KEY=7\n"},
        {7, APPEND_UNIQUE, "Indextable::add() duplicate key error. KEY=7\n"},
        {-1, SORTED_UNIQUE, "Indextable::add() duplicate key error. KEY=-1\n"},
    };
    for (const auto& c : cases) {
        tvtest::captureStderr();
        EXPECT_EQ(it.add(num(c.value), c.policy), -1);
        EXPECT_EQ(tvtest::capturedStderr(), c.message);
    }
    EXPECT_EQ(it.size(), 2);
    EXPECT_EQ(it.add(num(7), APPEND_ANY), 2);
    EXPECT_EQ(it.add(nullptr, APPEND_ANY), -1);

    BinaryTable bt;
    bt.add(num(4), SORTED_UNIQUE);
    tvtest::captureStderr();
    EXPECT_EQ(bt.add(num(4), SORTED_UNIQUE), -1);
    EXPECT_EQ(tvtest::capturedStderr(), "BinaryTable::add() duplicate key error.\n");
    EXPECT_EQ(bt.size(), 1);
}

TEST_F(TableTest, WhereAndInsertAt) {
    Indextable t;
    EXPECT_EQ(t.where(3), 0);
    t.add(num(10), SORTED_UNIQUE);
    t.add(num(20), SORTED_UNIQUE);
    EXPECT_EQ(t.where(15), 1);
    EXPECT_EQ(t.where(25), 2);
    EXPECT_EQ(t.where(5), 0);
    EXPECT_EQ(t.where(20), -1);

    EXPECT_EQ(t.insertat(num(12), 0), -1);  // does not fit before 10
    EXPECT_EQ(t.insertat(num(25), 1), -1);
    EXPECT_EQ(keys(t), "10 20 ");
    EXPECT_EQ(t.insertat(num(15), 1), 1);
    EXPECT_EQ(t.insertat(num(30), 3), 3);
    EXPECT_EQ(keys(t), "10 15 20 30 ");
    EXPECT_EQ(t.issorted(), 1);
    // A position past the end appends; the mark follows the order of what came.
    EXPECT_EQ(t.insertat(num(1), 99), 4);
    EXPECT_EQ(t.issorted(), 0);
    EXPECT_EQ(t.find(1), 0);

    BinaryTable b;
    for (int v : {30, 10, 20}) b.add(num(v), SORTED_UNIQUE);
    IndexableInteger probe(20);
    EXPECT_EQ(b.find(probe), 1);
    EXPECT_EQ(b.where(probe), -1);
    IndexableInteger between(25);
    EXPECT_EQ(b.where(between), 2);
    EXPECT_EQ(b.insertat(num(25), 2), 2);
    EXPECT_EQ(keys(b), "10 20 25 30 ");
    EXPECT_EQ(b.remove(probe)->key(), 20u);
    EXPECT_EQ(b.retrieve(probe), nullptr);
    EXPECT_EQ(keys(b), "10 25 30 ");
}

TEST_F(TableTest, GrowthAndResize) {
    Indextable t(0);
    EXPECT_EQ(t.capacity(), 256);
    for (int i = 0; i < 256; ++i) t.add(num(i), APPEND_UNIQUE);
    EXPECT_EQ(t.capacity(), 256);
    t.add(num(256), APPEND_UNIQUE);
    EXPECT_EQ(t.capacity(), 512);

    Indextable s;
    for (int i = 0; i < 6; ++i) s.add(num(i), APPEND_UNIQUE);
    s.size(4, SHRINK_KEEP);
    EXPECT_EQ(s.size(), 6);
    s.size(8, GROW_ONLY);
    EXPECT_EQ(s.capacity(), 256);
    s.size(8, SHRINK_KEEP);
    EXPECT_EQ(s.capacity(), 8);
    s.size(4, SHRINK_TRUNCATE);
    EXPECT_EQ(keys(s), "0 1 2 3 ");
    EXPECT_EQ(s.capacity(), 4);
    s.size(300, GROW_ONLY);
    EXPECT_EQ(s.capacity(), 300);
    EXPECT_EQ(keys(s), "0 1 2 3 ");

    // A table resized to nothing still grows.
    s.size(0, SHRINK_TRUNCATE);
    EXPECT_EQ(s.size(), 0);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_EQ(s.add(num(9), SORTED_UNIQUE), 0);
    EXPECT_EQ(s.add(num(8), SORTED_UNIQUE), 0);
    EXPECT_EQ(keys(s), "8 9 ");
    BinaryTable b(3);
    b.make_new_block(0);
    EXPECT_EQ(b.add(num(1), APPEND_ANY), 0);
    EXPECT_EQ(b.capacity(), 1);
}

TEST_F(TableTest, RemovalAndTheIterator) {
    Indextable t;
    for (int v : {1, 2, 3}) t.add(num(v), APPEND_UNIQUE);
    Itable_iterator it(&t);
    EXPECT_EQ(it()->key(), 1u);
    it.removehere();
    EXPECT_EQ(t.issorted(), 0);
    EXPECT_EQ(it()->key(), 3u);
    EXPECT_EQ(it()->key(), 2u);
    EXPECT_EQ(it(), nullptr);
    it.restart();
    EXPECT_EQ(it()->key(), 3u);

    Indextable r;
    for (int v : {1, 2, 3, 4}) r.add(num(v), APPEND_UNIQUE);
    EXPECT_EQ(r.removeat(1, 1)->key(), 2u);
    EXPECT_EQ(keys(r), "1 3 4 ");
    EXPECT_EQ(r.removeat(5, 1), nullptr);
    r.remove(num(3));  // another item with the same key
    EXPECT_EQ(keys(r), "1 4 ");
    EXPECT_EQ(r.pop()->key(), 4u);
    EXPECT_EQ(r[1], nullptr);
    r.removeall();
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(r.pop(), nullptr);
}

TEST_F(TableTest, SupercedeAndAddFromAList) {
    Indextable t;
    Keyed* first = keyed(5, 1);
    t.add(first, APPEND_UNIQUE);
    Keyed* second = keyed(5, 2);
    EXPECT_EQ(t.supercede(second), first);
    EXPECT_EQ(t.retrieve(5), second);
    EXPECT_EQ(t.supercede(keyed(2)), nullptr);
    EXPECT_EQ(keys(t), "5 2 ");

    Olist list;
    for (unsigned long k : {9ul, 5ul, 1ul, 7ul}) list.append(keyed(k, 3));
    t.add(&list);
    EXPECT_EQ(keys(t), "1 2 5 7 9 ");
    EXPECT_EQ(t.retrieve(5), second);  // present keys are skipped

    std::unique_ptr<Olist> out = t.olist();
    EXPECT_EQ(out->count(), 5);
    EXPECT_EQ((*out)[4], t[4]);
}

TEST_F(TableTest, WideKeysAndExtremeValuesKeepTheirOrder) {
    Indextable t;
    const unsigned long wide = (1ul << 33) + 5;
    t.add(keyed(wide), APPEND_ANY);
    t.add(keyed(1), APPEND_ANY);
    ASSERT_NE(t.retrieve(wide), nullptr);
    EXPECT_EQ(t.retrieve(wide)->key(), wide);
    EXPECT_EQ(t.retrieve(wide & 0xFFFFFFFFul), nullptr);

    BinaryTable b;
    for (int v : {INT_MAX, INT_MIN, 0, -1, INT_MAX - 1, INT_MIN + 1}) b.add(num(v), APPEND_ANY);
    b.sort();
    std::vector<int> got;
    for (int i = 0; i < b.size(); ++i) got.push_back(static_cast<IndexableInteger*>(b[i])->value());
    EXPECT_EQ(got, (std::vector<int>{INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX}));
    EXPECT_LT(IndexableInteger(INT_MIN).compareTo(IndexableInteger(INT_MAX)), 0);
    EXPECT_GT(IndexableInteger(INT_MAX).compareTo(IndexableInteger(-1)), 0);
}

TEST_F(TableTest, QuicksortMatchesAReferenceSort) {
    std::mt19937 rng(42);
    for (int n : {0, 1, 2, 6, 7, 8, 50, 1000, 5000}) {
        for (int range : {3, 1000000}) {
            BinaryTable b(n);
            std::vector<int> ref;
            for (int i = 0; i < n; ++i) {
                const int v = static_cast<int>(rng() % static_cast<unsigned>(range)) - range / 2;
                b.add(num(v), APPEND_ANY);
                ref.push_back(v);
            }
            b.sort();
            std::sort(ref.begin(), ref.end());
            std::vector<int> got;
            for (int i = 0; i < b.size(); ++i)
                got.push_back(static_cast<IndexableInteger*>(b[i])->value());
            ASSERT_EQ(got, ref) << n << " " << range;
        }
    }
    // Already ordered and reversed input.
    Indextable asc, desc;
    for (int i = 0; i < 3000; ++i) {
        asc.add(num(i), APPEND_ANY);
        desc.add(num(3000 - i), APPEND_ANY);
    }
    desc.sort();
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(desc[i]->key(), static_cast<unsigned long>(i + 1));

    // The static form sorts slots 1 .. n and leaves slot 0 alone.
    Indexable* a[] = {num(99), num(3), num(1), num(2)};
    Indextable::quicksort(a, 3);
    EXPECT_EQ(a[0]->key(), 99u);
    EXPECT_EQ(a[1]->key(), 1u);
    EXPECT_EQ(a[3]->key(), 3u);
}

TEST_F(TableTest, ClearAndDestroyDeletesTheItems) {
    Indextable t;
    for (int v : {1, 2, 3}) t.add(new IndexableInteger(v), APPEND_UNIQUE);
    t.popanddestroy();
    EXPECT_EQ(t.size(), 2);
    t.clearanddestroy();  // the leak checker sees the rest go
    EXPECT_EQ(t.size(), 0);
}

// BTable: keys come from a key function over the items.
int valueOf(void* item) {
    return *static_cast<int*>(item);
}

TEST(BTable, KeysFromAFunction) {
    std::vector<int> values = {30, 10, 20, 40, 50, 60, 70, 80, 90, 100, 110};
    BTable t(valueOf, 3);
    EXPECT_EQ(t.capacity(), 10);
    t.add(&values[0]);
    t.add(&values[1]);
    EXPECT_EQ(t.issorted(), 0);  // 10 after 30; the next add sorts first
    for (int i = 2; i < 10; ++i) t.add(&values[static_cast<size_t>(i)]);
    EXPECT_EQ(t.capacity(), 10);
    t.add(&values[10]);
    EXPECT_EQ(t.capacity(), 90);
    EXPECT_EQ(t.size(), 11);
    EXPECT_EQ(t.find(10), 0);
    EXPECT_EQ(t.retrieve(110), &values[10]);

    int again = 20;
    tvtest::captureStderr();
    t.add(&again);
    EXPECT_EQ(tvtest::capturedStderr(), "BTable::add() duplicate id error. KEY=20\n");
    EXPECT_EQ(t.size(), 11);

    // A changed key takes effect at the next sort.
    values[0] = 5;  // was 30
    EXPECT_EQ(t.retrieve(5), nullptr);
    t.removeat(0, 0);  // moves the last entry into place 0 and asks for a sort
    EXPECT_EQ(t.retrieve(5), &values[0]);
    EXPECT_EQ(t.find(30), -1);

    t.remove(&values[0]);
    EXPECT_EQ(t.retrieve(5), nullptr);
    t.remove(40);
    EXPECT_EQ(t.find(40), -1);
    EXPECT_EQ(t.size(), 8);
    std::unique_ptr<Olist> list = t.olist();
    EXPECT_EQ(list->count(), 8);
    t.removeall();
    EXPECT_EQ(t[0], nullptr);
}

TEST(BTable, StaticSortMovesItemsWithKeys) {
    int v[] = {0, 3, 1, 2};
    void* items[] = {&v[0], &v[1], &v[2], &v[3]};
    int keys[] = {0, 3, 1, 2};
    BTable::quicksort(items, keys, 3);
    EXPECT_EQ(keys[1], 1);
    EXPECT_EQ(items[1], &v[2]);
    EXPECT_EQ(keys[3], 3);
    EXPECT_EQ(items[3], &v[1]);
}

}  // namespace

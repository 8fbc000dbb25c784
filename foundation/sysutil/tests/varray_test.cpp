#include "sysutil/varray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct Item {
    int key;
    int tag;
};

int byKey(const void* a, const void* b) {
    const int x = static_cast<const Item*>(a)->key;
    const int y = static_cast<const Item*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int calls = 0;
int countingByKey(const void* a, const void* b) {
    ++calls;
    return byKey(a, b);
}
}  // namespace

TEST(VArray, GrowsByTheIncrement) {
    int a, b, c;
    VArray v(0, 4, nullptr);
    EXPECT_EQ(v.capacity(), 2);
    v.add(&a);
    v.add(&b);
    v.add(&c);
    EXPECT_EQ(v.capacity(), 6);
    EXPECT_EQ(v.count(), 3);

    VArray zero(1, 0, nullptr);  // an increment of 0 still grows
    for (int i = 0; i < 5; ++i) zero.add(&a);
    EXPECT_EQ(zero.count(), 5);
}

TEST(VArray, RangeChecks) {
    int a, b, c;
    VArray v(4, 4, nullptr);
    v.add(&a);
    v.add(&b);
    EXPECT_EQ(v.at(-1), nullptr);
    EXPECT_EQ(v.at(2), nullptr);
    v.replace(2, &c);
    v.replace(-1, &c);
    EXPECT_EQ(v.at(0), &a);
    EXPECT_EQ(v.at(1), &b);
    EXPECT_EQ(v.removeatindex(5), nullptr);

    v.insert(-3, &c);  // clamped to the front
    v.insert(99, &c);  // clamped to the end
    EXPECT_EQ(v.count(), 4);
    EXPECT_EQ(v.at(0), &c);
    EXPECT_EQ(v.at(3), &c);

    v.resize(1);  // never below the entries
    EXPECT_EQ(v.capacity(), 4);
    v.resize(10);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(v.at(2), &b);
    v.resize(0);
    EXPECT_EQ(v.capacity(), 10);
}

TEST(VArray, RemoveAndIdentitySearch) {
    int a, b, c;
    VArray v(2, 2, nullptr);
    v.add(&a);
    v.add(&b);
    v.add(nullptr);
    EXPECT_EQ(v.remove(&c), 0);
    EXPECT_EQ(v.count(), 3);
    EXPECT_EQ(v.remove(nullptr), 0);  // removed, but the entry was null
    EXPECT_EQ(v.count(), 2);
    EXPECT_EQ(v.indexof(&b), 1);
    EXPECT_EQ(v.remove(&a), 1);
    EXPECT_EQ(v.at(0), &b);
    EXPECT_EQ(v.includes(&a), 0);
}

TEST(VArray, SortedInsertionKeepsEqualItemsInOrder) {
    Item items[] = {{5, 0}, {1, 1}, {5, 2}, {3, 3}, {5, 4}, {0, 5}};
    VArray v(2, 2, byKey);
    for (Item& it : items) v.insert(&it);
    std::vector<int> tags;
    for (int i = 0; i < v.count(); ++i) tags.push_back(static_cast<Item*>(v.at(i))->tag);
    EXPECT_EQ(tags, (std::vector<int>{5, 1, 3, 0, 2, 4}));
    Item probe{3, -1};
    EXPECT_EQ(v.retrieve(&probe), &items[3]);
}

TEST(VArray, SearchesAreBinaryOnlyWhileSorted) {
    std::vector<Item> items;
    for (int i = 0; i < 64; ++i) items.push_back({63 - i, i});
    VArray v(8, 8, countingByKey);
    for (Item& it : items) v.add(&it);
    v.sort();
    Item probe{0, -1};
    calls = 0;
    EXPECT_EQ(v.indexof(&probe), 0);
    EXPECT_LE(calls, 7);  // binary
    Item extra{100, 99};
    v.add(&extra);
    calls = 0;
    EXPECT_EQ(v.indexof(&probe), 0);
    EXPECT_EQ(calls, 1);  // linear from the start
    Item late{50, -1};
    calls = 0;
    EXPECT_EQ(static_cast<Item*>(v.retrieve(&late))->key, 50);
    EXPECT_EQ(calls, 51);
    EXPECT_EQ(v.binarysearch(&extra), 64);
}

TEST(VArray, CopyAndAddContents) {
    int a, b;
    VArray v(10, 2, nullptr);
    v.add(&a);
    v.add(&b);
    VArray copy(v);
    EXPECT_EQ(copy.count(), 2);
    EXPECT_EQ(copy.at(1), &b);
    copy.addcontents(copy);
    EXPECT_EQ(copy.count(), 4);
    EXPECT_EQ(copy.at(3), &b);
    VArray empty(1, 1, nullptr);
    VArray emptyCopy(empty);
    emptyCopy.add(&a);
    EXPECT_EQ(emptyCopy.at(0), &a);
}

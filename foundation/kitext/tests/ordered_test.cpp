#include "kitext/ordered.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kitext/collectables.h"

namespace {
// An int item that records its deletion, so that tests see exactly what was deleted.
class Item : public RWCollectableInt {
  public:
    Item(int v, std::set<const Item*>* deleted) : RWCollectableInt(v), deleted_(deleted) {}
    ~Item() override {
        if (deleted_) deleted_->insert(this);
    }

  private:
    std::set<const Item*>* deleted_;
};

std::vector<int> values(const RWOrdered& v) {
    std::vector<int> out;
    for (RWCollectable* c : v) out.push_back(static_cast<RWCollectableInt*>(c)->value());
    return out;
}

// Items not handed to a collection that deletes them are freed with the pool.
struct Pool {
    std::set<const Item*> deleted;
    std::vector<Item*> made;
    Item* make(int v) {
        made.push_back(new Item(v, &deleted));
        return made.back();
    }
    ~Pool() {
        for (Item* i : made)
            if (!deleted.count(i)) delete i;
    }
};

int byValueDescending(const RWCollectable* a, const RWCollectable* b) {
    return -a->compareTo(b);
}
int byDistance(const RWCollectable* a, const RWCollectable* b, void* data) {
    const int centre = *static_cast<int*>(data);
    const int x = std::abs(static_cast<const RWCollectableInt*>(a)->value() - centre);
    const int y = std::abs(static_cast<const RWCollectableInt*>(b)->value() - centre);
    return x - y;
}
int slotsByValue(const void* a, const void* b) {
    return (*static_cast<RWCollectable* const*>(a))
        ->compareTo(*static_cast<RWCollectable* const*>(b));
}

class RecordingNotifier : public RWEDuplicateNotifier {
  public:
    void duplicate(RWCollection& collection, RWCollectable* item) override {
        EXPECT_TRUE(collection.contains(item));  // told before anything is removed
        told.push_back(item);
    }
    std::vector<RWCollectable*> told;
};
}  // namespace

TEST(RWEOrdered, GrowsByItsPolicy) {
    MultiplyingIncrementer policy(2.0f, 100, 4);
    RWEOrdered v(2, &policy);
    std::vector<size_t> capacities;
    Pool p;
    for (int i = 0; i < 40; ++i) {
        v.append(p.make(i));
        if (capacities.empty() || capacities.back() != v.capacity())
            capacities.push_back(v.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{2, 6, 18, 54}));
    v.freeSpace(100);
    EXPECT_EQ(v.capacity(), 140u);

    RWEOrdered plain(10);  // BasicIncrementer::global(): step 32
    for (int i = 0; i < 11; ++i) plain.insert(p.make(i));
    EXPECT_EQ(plain.capacity(), 42u);
}

TEST(RWEOrdered, PositionalInsertsAndUniqueInsert) {
    Pool p;
    RWEOrdered v(1);
    v.append(p.make(2));
    v.prepend(p.make(0));
    v.insertAfter(0, p.make(1));
    v.insertAt(3, p.make(3));
    EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(v.insertunique(p.make(2)), nullptr);
    Item* four = p.make(4);
    EXPECT_EQ(v.insertunique(four), four);
    RWEOpenCollection open;
    open.insertunique(p.make(1));
    open.insertunique(p.make(1));
    EXPECT_EQ(open.entries(), 2u);
}

TEST(RWEOrdered, ClearAndDestroyDeletesEachItemOnce) {
    std::set<const Item*> deleted;
    RWEOrdered empty;
    empty.clearAndDestroy();
    EXPECT_EQ(empty.entries(), 0u);
    RWEOrdered v;
    Item* a = new Item(1, &deleted);
    v.append(a);
    v.append(a);
    v.append(new Item(2, &deleted));
    v.clearAndDestroy();
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(v.entries(), 0u);
}

TEST(RWEOrdered, SortsByEachComparisonShape) {
    Pool p;
    RWEOrdered v;
    for (int x : {5, 1, 4, 2, 3}) v.append(p.make(x));
    v.sort(static_cast<RWECollectableCompare>(nullptr));
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 4, 5}));
    v.sort(byValueDescending);
    EXPECT_EQ(values(v), (std::vector<int>{5, 4, 3, 2, 1}));
    int centre = 3;
    v.sort(byDistance, &centre);
    EXPECT_EQ(values(v)[0], 3);
    v.sort(slotsByValue);
    EXPECT_EQ(values(v), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(RWEOrdered, IdentityBlockRemoveTakesExactlyTheListedObjects) {
    Pool p;
    RWEOrdered v;
    std::vector<Item*> items;
    for (int i = 0; i < 8; ++i) items.push_back(static_cast<Item*>(v.append(p.make(i % 4))));
    RWOrdered victims;
    Item* stranger = p.make(2);  // equal to items[2] but not in the vector
    victims.append(stranger);
    victims.append(items[6]);
    victims.append(items[1]);  // out of the vector's order
    victims.append(items[7]);
    EXPECT_EQ(v.identityBlockRemove(victims), 3u);
    EXPECT_EQ(values(v), (std::vector<int>{0, 2, 3, 0, 1}));
    EXPECT_TRUE(v.contains(items[2]));
    EXPECT_EQ(v.index(items[2]), 1u);

    RWOrdered absent;
    absent.append(stranger);
    EXPECT_EQ(v.identityBlockRemove(absent), 0u);
    EXPECT_EQ(v.entries(), 5u);
}

TEST(RWEOrdered, InvertedRemoveMovesFoundItems) {
    Pool p;
    RWEOrdered v, removed;
    for (int i = 0; i < 6; ++i) v.append(p.make(i));
    RWOrdered probe;
    probe.append(p.make(4));
    probe.append(p.make(1));
    v.invertedRemove(probe, removed);
    EXPECT_EQ(values(v), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(values(removed), (std::vector<int>{1, 4}));
}

TEST(RWESortedVector, UniqueInsertRankAndSearch) {
    Pool p;
    RWESortedVector v(4);
    for (int x : {5, 1, 3, 3, 3, 9}) v.insert(p.make(x));
    EXPECT_EQ(values(v), (std::vector<int>{1, 3, 3, 3, 5, 9}));
    EXPECT_EQ(v.insertunique(p.make(3)), nullptr);
    EXPECT_EQ(v.entries(), 6u);
    Item* seven = p.make(7);
    EXPECT_EQ(v.insertunique(seven), seven);
    EXPECT_EQ(values(v), (std::vector<int>{1, 3, 3, 3, 5, 7, 9}));

    const struct {
        int probe;
        size_t rank;
    } ranks[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 4}, {9, 6}, {10, 7}};
    for (const auto& r : ranks) {
        const RWCollectableInt probe(r.probe);
        EXPECT_EQ(v.rank(&probe), r.rank) << r.probe;
    }
    const RWCollectableInt three(3), four(4);
    EXPECT_EQ(v.indexWith(&three, slotsByValue), 1u);
    EXPECT_EQ(v.indexWith(&four, slotsByValue), RW_NPOS);
    EXPECT_EQ(v.indexWith(&four, nullptr), RW_NPOS);
}

TEST(RWESortedVector, BlockInsertAndSort) {
    Pool p;
    RWOrdered source;
    for (int x : {8, 2, 6, 4}) source.append(p.make(x));

    RWESortedVector arrival(2);
    RWOrderedIterator it(source);
    arrival.blockInsert(it, RWESVnoSort, -1);
    EXPECT_EQ(values(arrival), (std::vector<int>{8, 2, 6, 4}));  // kept in arrival order

    for (RWESVsortType type : {RWESVqsort, RWESVquickSort}) {
        RWESortedVector v(2);
        v.insert(p.make(5));
        RWOrderedIterator again(source);
        v.blockInsert(again, type, 4);
        EXPECT_EQ(v.capacity(), 5u);  // one reshape to the announced size
        EXPECT_EQ(values(v), (std::vector<int>{2, 4, 5, 6, 8}));
    }
    arrival.sort(RWESVqsort, nullptr);
    EXPECT_EQ(values(arrival), (std::vector<int>{2, 4, 6, 8}));
}

TEST(RWESortedVector, BlockRemovalsFindVictimsInAnyOrder) {
    Pool p;
    RWESortedVector v;
    std::vector<Item*> items;
    for (int x = 0; x < 10; ++x) items.push_back(static_cast<Item*>(v.insert(p.make(x))));

    RWOrdered compared;
    compared.append(p.make(7));
    compared.append(p.make(2));  // out of order: still removed
    compared.append(p.make(42));
    EXPECT_EQ(v.comparedBlockRemove(compared, slotsByValue), 2u);
    EXPECT_EQ(values(v), (std::vector<int>{0, 1, 3, 4, 5, 6, 8, 9}));

    RWOrdered identity;
    identity.append(items[9]);
    identity.append(items[0]);
    identity.append(p.make(5));  // equal to a stored item, but another object
    EXPECT_EQ(v.identityBlockRemove(identity), 2u);
    EXPECT_EQ(values(v), (std::vector<int>{1, 3, 4, 5, 6, 8}));

    RWOrdered none;
    none.append(p.make(100));
    EXPECT_EQ(v.comparedBlockRemove(none, nullptr), 0u);
    EXPECT_EQ(v.entries(), 6u);

    RWOrdered doomed;
    doomed.append(p.make(8));  // an equal object: the stored 8 is deleted
    doomed.append(items[3]);
    doomed.append(items[1]);  // out of order
    EXPECT_EQ(v.blockRemoveAndDestroy(doomed), 3u);
    EXPECT_EQ(values(v), (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(p.deleted.count(items[8]));
    EXPECT_TRUE(p.deleted.count(items[3]));
    EXPECT_TRUE(p.deleted.count(items[1]));
    EXPECT_EQ(p.deleted.size(), 3u);
}

TEST(RWESortedVector, RemoveDuplicatesDeletesExactlyTheToldItems) {
    Pool p;
    RWESortedVector v;
    std::map<int, std::vector<Item*>> byValue;
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        Item* it = p.make(static_cast<int>(rng() % 40));
        v.insert(it);
        byValue[it->value()].push_back(it);
    }
    Item* twice = byValue.begin()->second.front();
    v.insert(twice);  // one object stored twice
    RecordingNotifier notifier;
    const size_t before = v.entries();
    const size_t removed = v.removeDuplicates(&notifier);
    EXPECT_EQ(v.entries(), byValue.size());
    EXPECT_EQ(removed, before - v.entries());

    std::set<const Item*> kept;
    for (RWCollectable* c : v) kept.insert(static_cast<Item*>(c));
    EXPECT_EQ(kept.size(), v.entries());
    for (const Item* k : kept) EXPECT_FALSE(p.deleted.count(k)) << "kept and deleted";
    std::set<const Item*> told;
    // The told objects are deleted by now: compare addresses only.
    for (RWCollectable* c : notifier.told) told.insert(reinterpret_cast<const Item*>(c));
    EXPECT_EQ(told.size(), notifier.told.size());  // each object told once
    EXPECT_EQ(told, p.deleted);                    // told == deleted
    EXPECT_EQ(p.deleted.size(), 300u - byValue.size());
    for (int i = 1; i < static_cast<int>(v.entries()); ++i)
        EXPECT_LT(static_cast<Item*>(v(i - 1))->value(), static_cast<Item*>(v(i))->value());

    RWESortedVector single;
    single.insert(p.make(1));
    EXPECT_EQ(single.removeDuplicates(nullptr), 0u);
}

TEST(RWESortedIdentityVector, OrderedByAddress) {
    Pool p;
    RWESortedIdentityVector v;
    Item* a = p.make(1);
    Item* b = p.make(1);
    v.insert(a);
    v.insert(b);
    v.insert(a);
    EXPECT_EQ(v.occurrencesOf(a), 2u);
    EXPECT_EQ(v.index(a) + 1, v.index(a) + v.occurrencesOf(a) - 1);  // side by side
    EXPECT_EQ(v.insertunique(a), nullptr);
    Item* c = p.make(1);
    EXPECT_EQ(v.insertunique(c), c);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), std::less<RWCollectable*>()));
    EXPECT_FALSE(v.contains(p.make(1)));
    EXPECT_EQ(v.find(b), b);
    EXPECT_EQ(v.remove(a), a);
    EXPECT_EQ(v.occurrencesOf(a), 1u);

    RWOrdered source;
    for (int i = 0; i < 5; ++i) source.append(p.make(i));
    RWOrderedIterator it(source);
    v.blockInsert(it, RWESVnoSort, 5);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), std::less<RWCollectable*>()));
}

TEST(RWEQuickSort, SortsCollectableDoubles) {
    std::mt19937 rng(9);
    std::vector<std::unique_ptr<RWECollectableDouble>> owned;
    std::vector<RWCollectable*> a;
    for (int i = 0; i < 5000; ++i) {
        owned.push_back(std::make_unique<RWECollectableDouble>(static_cast<double>(rng() % 1000)));
        a.push_back(owned.back().get());
    }
    RWEQuickSort::sort(a.data(), static_cast<int>(a.size()));
    for (size_t i = 1; i < a.size(); ++i)
        ASSERT_LE(static_cast<RWECollectableDouble*>(a[i - 1])->value(),
                  static_cast<RWECollectableDouble*>(a[i])->value());
    RWEQuickSort::sort(nullptr, 0);
    RWEQuickSort::sort(a.data(), 1);
}

TEST(RWEQuickSort, NotANumberTerminatesInsideTheArray) {
    for (int n : {17, 200, 4000}) {
        std::vector<std::unique_ptr<RWECollectableDouble>> owned;
        std::vector<RWCollectable*> a;
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<RWECollectableDouble>(
                i % 2 ? std::nan("") : static_cast<double>((i * 7919) % 1000)));
            a.push_back(owned.back().get());
        }
        RWEQuickSort::sort(a.data(), n);
        std::set<RWCollectable*> same(a.begin(), a.end());
        EXPECT_EQ(same.size(), owned.size());
        for (const auto& o : owned) EXPECT_TRUE(same.count(o.get()));
    }
}

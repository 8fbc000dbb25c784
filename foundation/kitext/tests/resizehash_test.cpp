#include "kitext/resizehash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kitext/collectables.h"

namespace {
// Owns the items a test puts into collections.
struct Strings {
    std::vector<std::unique_ptr<RWCollectableString>> all;
    RWCollectableString* make(const std::string& s) {
        all.push_back(std::make_unique<RWCollectableString>(s.c_str()));
        return all.back().get();
    }
};

// A prefix and a number (built by appending: g++ 12 misreports "literal" + string).
std::string numbered(const char* prefix, int i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

std::vector<std::string> order(const RWHashTable& t) {
    std::vector<std::string> out;
    for (RWCollectable* c : t.items()) out.push_back(static_cast<RWCollectableString*>(c)->data());
    return out;
}
}  // namespace

TEST(RWEResizeHashTable, GrowsToThePrimeAboveTwiceTheEntries) {
    Strings s;
    RWEResizeHashTable t(61, 2);
    EXPECT_EQ(t.threshold(), 122u);
    for (int i = 0; i < 123; ++i) t.insert(s.make(numbered("cell", i)));
    EXPECT_EQ(t.buckets(), 61u);
    t.insert(s.make("cell123"));
    EXPECT_EQ(t.buckets(), 251u);
    EXPECT_EQ(t.threshold(), 502u);
    EXPECT_EQ(t.entries(), 124u);
    for (int i = 0; i < 124; ++i) {
        RWCollectableString probe(numbered("cell", i).c_str());
        EXPECT_TRUE(t.contains(&probe)) << i;
    }
    // Duplicates are allowed by insert, refused by insertunique.
    EXPECT_NE(t.insert(s.make("cell5")), nullptr);
    EXPECT_EQ(t.insertunique(s.make("cell5")), nullptr);
    EXPECT_EQ(t.entries(), 125u);
    RWCollectable* fresh = s.make("fresh");
    EXPECT_EQ(t.insertunique(fresh), fresh);
}

TEST(RWEResizeHashTable, LoadFactorAndPrimeResize) {
    RWEResizeHashTable t(10, 0);
    EXPECT_EQ(t.loadFactor(), 1u);
    EXPECT_EQ(t.threshold(), 10u);
    t.primeresize(5);  // not above the bucket count: buckets stay, threshold recomputed
    EXPECT_EQ(t.buckets(), 10u);
    EXPECT_EQ(t.threshold(), 10u);
    t.primeresize(100);
    EXPECT_EQ(t.buckets(), 101u);
    EXPECT_EQ(t.threshold(), 101u);
}

TEST(RWEResizeHashTable, IterationOrderIsReproducible) {
    // Two tables filled alike walk alike, before and after growing, and the walk goes
    // bucket by bucket (hash modulo the bucket count).
    Strings s;
    RWEResizeHashTable a(7, 1), b(7, 1);
    for (int i = 0; i < 40; ++i) {
        const std::string w = numbered("w", i * 7919 % 1000);
        a.insert(s.make(w));
        b.insert(s.make(w));
        ASSERT_EQ(order(a), order(b));
    }
    // 7 -> 17 (9th insert, 8 > 7 entries) -> 37 (19th) -> 79 (39th)
    EXPECT_EQ(a.buckets(), 79u);
    const std::vector<std::string> walk = order(a);
    std::vector<unsigned> buckets;
    for (const auto& w : walk) buckets.push_back(RWCString::hash(w.c_str(), w.size()) % 79);
    EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));
}

TEST(RWEResizeSet, GrowsWhenFull) {
    Strings s;
    RWEResizeSet set(61);
    for (int i = 0; i < 61; ++i) set.insert(s.make(std::to_string(i)));
    EXPECT_EQ(set.buckets(), 61u);
    RWCollectable* first = set.find(s.make("0"));
    // The insert that finds 61 items grows first, then answers with the item present.
    EXPECT_EQ(set.insert(s.make("0")), first);
    EXPECT_EQ(set.buckets(), 127u);
    EXPECT_EQ(set.insertunique(s.make("1")), nullptr);
    EXPECT_EQ(set.entries(), 61u);
}

TEST(RWEResizeIdentitySet, SameObjectOnlyOnce) {
    Strings s;
    RWEResizeIdentitySet set(3);
    RWCollectable* a = s.make("a");
    RWCollectable* a2 = s.make("a");
    EXPECT_EQ(set.insertunique(a), a);
    EXPECT_EQ(set.insertunique(a), a);  // the object already stored
    EXPECT_EQ(set.insert(a2), a2);      // equal text, another object
    EXPECT_EQ(set.entries(), 2u);
    for (int i = 0; i < 20; ++i) set.insert(s.make("x"));
    EXPECT_EQ(set.entries(), 22u);
    EXPECT_TRUE(PrimeNumber::isPrime(static_cast<unsigned>(set.buckets())));
    EXPECT_GE(set.threshold(), 22u);
}

TEST(RWECollectableDouble, CompareHashAndEquality) {
    const struct {
        double v;
        unsigned hash;
    } hashes[] = {{3.9, 3u},
                  {-1.5, static_cast<unsigned>(-1)},
                  {3e9, 3000000000u},
                  {1e20, 4294967295u},
                  {-1e20, 0x80000000u},
                  {std::nan(""), 0u}};
    for (const auto& h : hashes) EXPECT_EQ(RWECollectableDouble(h.v).hash(), h.hash) << h.v;

    RWECollectableDouble one(1), two(2), nan(std::nan("")), otherOne(1.0);
    EXPECT_EQ(one.compareTo(&two), -1);
    EXPECT_EQ(two.compareTo(&one), 1);
    EXPECT_EQ(nan.compareTo(&one), 0);
    EXPECT_TRUE(one.isEqual(&otherOne));
    EXPECT_FALSE(nan.isEqual(&nan));
    EXPECT_EQ(one.isA(), RWCollectable().isA());

    RWEResizeHashTable t(3, 1);
    t.insert(&one);
    t.insert(&nan);
    EXPECT_EQ(t.find(&otherOne), &one);
    EXPECT_EQ(t.find(&nan), nullptr);
}

TEST(RWECollectableRegexp, HoldsACopyAndKeepsIdentity) {
    RWECollectableRegexp a(RWCRegexp("ab+c")), b(RWCRegexp("ab+c"));
    const RWCRegexp re = a;
    EXPECT_EQ(re.pattern(), "ab+c");
    EXPECT_TRUE(re.matchesWhole("abbbc"));
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_TRUE(a.isEqual(&a));
}

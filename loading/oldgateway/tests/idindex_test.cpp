// The package's id index against a std::map driven by the same random inserts, removals
// and look-ups: small tables that wrap around, removals that shift slots back, growth,
// refused repeats, and the handles it holds.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "oldgateway/attdictionary.h"
#include "oldgateway/idindex.h"

namespace {

TEST(ObjectIdIndex, AgreesWithAMapOverRandomInsertsRemovalsAndLookUps) {
    std::mt19937 random(20270101);
    // Few distinct ids, so that repeats and removals of held ids are common; the objects
    // live in `made`, the index's handles keep them counted.
    std::vector<DictionaryRef> made;
    for (int i = 0; i < 300; ++i) made.emplace_back(new AttributeDictionary(RWEString(std::to_string(i * 7919 % 1000).c_str())));
    auto idOf = [](const DictionaryRef& o) { return std::string(o->idValueText().data(), o->idValueText().length()); };
    ObjectIdIndex index;
    std::map<std::string, AttributeDictionary*> reference;
    for (int step = 0; step < 40000; ++step) {
        const DictionaryRef& o = made[random() % made.size()];
        const std::string id = idOf(o);
        switch (random() % 4) {
            case 0:
            case 1: {
                const bool fresh = reference.emplace(id, o.get()).second;
                ASSERT_EQ(index.insert(id, o.get()), fresh) << id << " at " << step;
                break;
            }
            case 2: {
                const auto it = reference.find(id);
                DictionaryRef taken = index.take(id);
                ASSERT_EQ(taken.get(), it == reference.end() ? nullptr : it->second) << id << " at " << step;
                if (it != reference.end()) reference.erase(it);
                break;
            }
            default:
                break;
        }
        ASSERT_EQ(index.size(), reference.size()) << step;
        if (step % 1000 == 0) {
            for (const DictionaryRef& k : made) {
                const auto it = reference.find(idOf(k));
                ASSERT_EQ(index.find(idOf(k)), it == reference.end() ? nullptr : it->second) << idOf(k) << " at " << step;
            }
            size_t seen = 0;
            index.forEach([&](DictionaryRef& held) {
                ++seen;
                EXPECT_EQ(reference.at(idOf(held)), held.get());
            });
            ASSERT_EQ(seen, reference.size());
        }
    }
}

// An object that says when its last handle lets it go.
struct Watched : AttributeDictionary {
    Watched(const char* id, bool& gone) : AttributeDictionary(RWEString(id)), _gone(gone) {}
    ~Watched() override { _gone = true; }
    bool& _gone;
};

TEST(ObjectIdIndex, HoldsItsObjectsAndFindsThemUnderTheIdTheyWereIndexedBy) {
    bool firstGone = false, secondGone = false;
    auto* object = new Watched("a", firstGone);
    ObjectIdIndex index;
    index.reserve(5000);
    ASSERT_TRUE(index.insert("first", object));
    // A refused object is left to its caller: the index holds no handle on it.
    DictionaryRef second(new Watched("b", secondGone));
    EXPECT_FALSE(index.insert("first", second.get()));
    second.reset();
    EXPECT_TRUE(secondGone);
    // Taking out under another object leaves the entry.
    DictionaryRef other(new AttributeDictionary(RWEString("first")));
    EXPECT_FALSE(index.take("first", other.get()));
    EXPECT_EQ(index.find("first"), object);
    // A move leaves the source empty and usable.
    ObjectIdIndex moved = std::move(index);
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find("first"), nullptr);
    EXPECT_TRUE(index.insert("again", object));
    EXPECT_EQ(moved.find("first"), object);
    moved.clear();
    EXPECT_FALSE(firstGone);
    DictionaryRef last = index.take("again");
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(firstGone);
    last.reset();
    EXPECT_TRUE(firstGone);
}

}  // namespace

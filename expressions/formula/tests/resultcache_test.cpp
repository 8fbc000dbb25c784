// The result cache of a collection and its entries: values found until a source
// collection announces a change, and entries that let go of collections being destroyed.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cellmodel.h"
#include "formula/cacheentry.h"
#include "formula/literals.h"
#include "formulatest.h"

namespace {

using ftest::I;
using ftest::show;

class ResultCache : public ftest::CellModelTest {
  protected:
    std::string find(FilterableCollection* c, const char* key) {
        CvValue out = I(-1);
        const int found = c->findInResultCache(key, out);
        return std::to_string(found) + " " + show(out);
    }
};

TEST_F(ResultCache, ValuesLastUntilASourceChanges) {
    RWOrdered both;
    both.append(cells);
    both.append(sectors);
    RWOrdered none;
    EXPECT_EQ(cells->addToResultCache("sum(sectors.load)", I(16), both), 1);
    EXPECT_EQ(cells->addToResultCache("constant", I(3), none), 1);
    EXPECT_EQ(find(cells, "sum(sectors.load)"), "1 INT 16");
    EXPECT_EQ(find(cells, "unknown"), "0 INT -1");

    sectors->changed(PRE_CHANGE);
    EXPECT_EQ(find(cells, "sum(sectors.load)"), "0 INT -1");
    EXPECT_EQ(find(cells, "sum(sectors.load)"), "0 INT -1");
    EXPECT_EQ(sectors->dependentCount(), 0);        // the stale entry went with its lookup
    EXPECT_EQ(find(cells, "constant"), "1 INT 3");  // hears from no collection

    cells->clearResultCache();
    EXPECT_EQ(find(cells, "constant"), "0 INT -1");
}

TEST_F(ResultCache, EntryHearsEveryChangeAndLetsGoOnDestruction) {
    RWOrdered both;
    both.append(cells);
    both.append(sectors);
    CvExpCacheEntry entry("k", I(1), both);
    EXPECT_FALSE(entry.stale());
    cells->changed(CHANGED);
    EXPECT_TRUE(entry.stale());
    EXPECT_TRUE(entry.usesCollection(cells) && entry.usesCollection(sectors));
    EXPECT_EQ(sectors->dependentCount(), 1);

    sectors->changed(DESTROYING);
    EXPECT_FALSE(entry.usesCollection(cells) || entry.usesCollection(sectors));
    EXPECT_EQ(cells->dependentCount(), 0);
    EXPECT_EQ(sectors->dependentCount(), 0);
}

// A collection that goes away tells the entries that depend on it first, so none stays
// registered with it; its own entries go with it.
TEST_F(ResultCache, DestroyedCollectionDetachesEveryEntry) {
    auto temporary = std::make_unique<FixtureCollection>(nullptr, "temporary");
    RWOrdered onTemporary;
    onTemporary.append(temporary.get());
    RWOrdered onCells;
    onCells.append(cells);
    ASSERT_EQ(cells->addToResultCache("k", I(1), onTemporary), 1);
    ASSERT_EQ(temporary->addToResultCache("j", I(2), onCells), 1);
    EXPECT_EQ(cells->dependentCount(), 1);

    temporary.reset();
    EXPECT_EQ(cells->dependentCount(), 0);
    EXPECT_EQ(find(cells, "k"), "0 INT -1");
}

// Changes announced on one thread while another adds and looks up: a lookup after the
// last change never answers a value computed before it.
TEST_F(ResultCache, ChangesFromAnotherThread) {
    RWOrdered onSectors;
    onSectors.append(sectors);
    std::thread changer([&] {
        for (int i = 0; i < 500; ++i) sectors->changed(CHANGED);
    });
    for (int i = 0; i < 500; ++i) {
        const std::string key = std::string("k").append(std::to_string(i % 20));
        CvValue out;
        if (!cells->findInResultCache(key.c_str(), out))
            cells->addToResultCache(key.c_str(), I(i), onSectors);
    }
    changer.join();
    sectors->changed(CHANGED);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(find(cells, std::string("k").append(std::to_string(i)).c_str()), "0 INT -1");
}

}  // namespace

// The documentation model: one field per name in each list, the used-by relation.
#include "ddcheck/model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formula/pdc.h"

namespace {

using ddcheck::DataBaseTable;
using ddcheck::DependencyDictionary;
using ddcheck::Entity;
using ddcheck::Field;

std::vector<std::string> names(RWSortedVector& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.entries(); ++i) out.emplace_back(static_cast<RWCollectableString*>(list.at(i))->data());
    return out;
}

TEST(ModelTest, EachListKeepsTheFirstFieldOfAName) {
    Field load("Load", "Cell", "CELL_TAB", "load", PRAggS, PRAggA, PRAggS, "Load", "", 0);
    Field otherLoad("Load", "Bts", "BTS_TAB", "load", PRAggS, PRAggS, PRAggS, "", "", 0);
    Field lower("load", "Cell", "CELL_TAB", "load2", PRAggS, PRAggS, PRAggS, "", "", 0);
    Field calc("Rate", "Cell", PRAggA, PRAggA, PRAggA, nullptr, "Rate", "", 1);
    Entity cell("Cell"), bts("Bts");
    cell.insertField(&load);
    cell.insertField(&lower);
    cell.insertField(&calc);
    bts.insertField(&otherLoad);
    EXPECT_EQ(names(cell.getFields()), (std::vector<std::string>{"Load", "Rate", "load"}));
    EXPECT_EQ(bts.fieldEntries(), 1u);
    RWESortedVector all(64);
    all.insertunique(&load);
    all.insertunique(&otherLoad);
    ASSERT_EQ(all.entries(), 1u);
    EXPECT_EQ(static_cast<Field*>(all.at(0))->getEntity(), "Cell");
    EXPECT_EQ(calc.getTable(), "0");
    EXPECT_EQ(calc.getColumn(), "0");
    EXPECT_EQ(load.getTimeAggrType(), PRAggA);

    DataBaseTable table("CELL_TAB", "Cell");
    table.insertRawField(&load);
    table.insertRawField(&lower);
    table.insertRawField(&load);
    EXPECT_EQ(names(table.getRawFields()), (std::vector<std::string>{"Load", "load"}));
    EXPECT_EQ(table.getEntity(), "Cell");
}

TEST(ModelTest, UsedByListsEachCalculationOnceUnderTheJoinedKey) {
    CvExpCalcDef rate(nullptr, "Rate"), both(nullptr, "Both");
    DependencyDictionary deps;
    deps.insertKeyValue(new RWCollectableString("ABC"), &rate);     // A + BC
    deps.insertKeyValue(new RWCollectableString("ABC"), &both);     // AB + C: the same key
    deps.insertKeyValue(new RWCollectableString("ABC"), &rate);     // listed once
    deps.insertKeyValue(new RWCollectableString("abc"), &rate);     // case counts
    RWHashDictionary usedBy = deps.getUsedByDictionary();
    EXPECT_EQ(usedBy.entries(), 2u);
    RWCollectableString key("ABC");
    auto* list = static_cast<RWEOrdered*>(usedBy.findValue(&key));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries(), 2u);
    EXPECT_EQ(list->at(0), &rate);
    EXPECT_EQ(list->at(1), &both);
    RWCollectableString missing("Nope");
    EXPECT_EQ(usedBy.findValue(&missing), nullptr);
    usedBy.clearAndDestroy();
}

}  // namespace

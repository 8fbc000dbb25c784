// Sub-tables: grouping by a key part, shared bodies, and the table's release.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "perftable/performtable.h"
#include "perftable/subtable.h"
#include "tabletest.h"

using namespace pttest;

namespace {

PerformSubTable* subTable(RWOrdered& out, size_t i) {
    return static_cast<PerformSubTable*>(out[i]);
}

}  // namespace

TEST(SubTables, GroupByKeyPartInFirstMetOrder) {
    PerformTableHandle t(new PerformTable("t", 2));
    t->addColumn(ordinary(t.table(), "v"));
    t->addColumn(new PerformColumn(t.table(), "s", 0, 1, 0, 0, 0, 0, "sum(x)", nullptr, STRING));
    addRow(t.table(), {"x", "1"}, {"a", "1"});
    addRow(t.table(), {"y", "2"}, {"b", "2"});
    addRow(t.table(), {"x", "3"}, {"c", "3"});

    // The order the rows are met in, and so the order the groups must come in.
    std::vector<std::string> expected;
    for (const std::string& key : rowKeys(*t.table())) {
        const std::string id = key.substr(0, 1);
        if (std::find(expected.begin(), expected.end(), id) == expected.end())
            expected.push_back(id);
    }

    RWOrdered out;
    t->fetchSubTables(out, 0);
    ASSERT_EQ(out.entries(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        PerformSubTable* sub = subTable(out, i);
        EXPECT_EQ(sub->Id().str(), expected[i]);
        EXPECT_EQ(sub->rowCount(), expected[i] == "x" ? 2 : 1);
        for (int r = 0; r < sub->rowCount(); ++r) EXPECT_EQ(sub->row(r)->keyValue(0), sub->Id());
        EXPECT_EQ(sub->columnCount(), 2);
        EXPECT_EQ(sub->columnName(1), "s");
        EXPECT_EQ(sub->sqlStatement(1), "sum(x)");
        EXPECT_EQ(sub->columnHeading(0, 1), "v");
        EXPECT_EQ(sub->columnHeading(0, 2), "");
    }
    EXPECT_EQ(t->references(), 1u + 3u + 2u + 3u) << "handle, rows, sub-tables, row handles";
    out.clearAndDestroy();
    EXPECT_EQ(t->references(), 4u);

    t->fetchSubTables(out, 1);
    EXPECT_EQ(out.entries(), 3u);
    out.clearAndDestroy();
}

TEST(SubTables, OneValueGivesOneGroup) {
    PerformTableHandle t(new PerformTable("t", 1));
    for (int i = 0; i < 4; ++i) {
        Keys keys({"same"});
        auto it = keys.iterator();
        t->addRow(new PerformTableRow(t, *it, 0));
    }
    RWOrdered out;
    t->fetchSubTables(out, 0);
    ASSERT_EQ(out.entries(), 1u);
    EXPECT_EQ(subTable(out, 0)->rowCount(), 4);
    out.clearAndDestroy();
}

TEST(SubTables, LastSubTableFreesTheTableAfterItsRows) {
    int destroyed = 0;
    RWOrdered out;
    {
        PerformTableHandle t(new CountedTable("t", 1, &destroyed));
        for (const char* k : {"x", "y", "x"}) addRow(t.table(), {k}, {});
        t->fetchSubTables(out, 0);
    }
    EXPECT_EQ(destroyed, 0);
    PerformSubTable keep(*subTable(out, 0));
    out.clearAndDestroy();
    EXPECT_EQ(destroyed, 0) << "the kept sub-table holds the table";
    EXPECT_GT(keep.rowCount(), 0);
    // The table's destructor checks that only its rows' references remain: the sub-table's
    // row handles are gone before its table handle lets go.
    keep = PerformSubTable();
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(keep.isValid());
}

TEST(SubTables, HandlesShareOneBody) {
    PerformTableHandle t(new PerformTable("t", 1));
    PerformTableRow* row = addRow(t.table(), {"x"}, {});
    PerformSubTable a(new PerformSubTableImp(t, "x"));
    PerformSubTable b(a);
    a.addRow(PerformRowHandle(row));
    EXPECT_EQ(b.rowCount(), 1);
    b.newId("renamed");
    EXPECT_EQ(a.Id(), "renamed");
    PerformSubTable& alias = a;
    a = alias;
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(a.rowCount(), 1);
    EXPECT_EQ(a.body(), b.body());
}

TEST(SubTables, OrderAndIdentityByIdentifier) {
    PerformSubTable ab(new PerformSubTableImp(PerformTableHandle(), "ab"));
    PerformSubTable abc(new PerformSubTableImp(PerformTableHandle(), "abc"));
    PerformSubTable ab2(new PerformSubTableImp(PerformTableHandle(), "ab"));
    EXPECT_LT(ab.compareTo(&abc), 0);
    EXPECT_GT(abc.compareTo(&ab), 0);
    EXPECT_EQ(ab.compareTo(&ab2), 0);
    EXPECT_TRUE(ab.isEqual(&ab2));
    EXPECT_FALSE(ab.isEqual(&abc));
    EXPECT_EQ(ab.hash(), ab2.hash());
    EXPECT_EQ(ab.hash(), RWCString("ab").hash());
    PerformSubTable none, none2;
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.isEqual(&none2));
    EXPECT_FALSE(none.isEqual(&ab));

    RWHashTable set;
    set.insert(&ab);
    EXPECT_EQ(set.find(&ab2), &ab) << "a hashed collection finds a sub-table by identifier";
}

// Rows and cells: the row text, key joins, ordering and identity of rows and cells.
#include <gtest/gtest.h>

#include <string>

#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "tabletest.h"
#include "testing/capture.h"

using namespace pttest;

namespace {

// The columns of one rowData case.
enum Kind { Key, Plain, Lit, Dummy, Sql, Extra, Stamp, LowerStamp };

struct RowDataCase {
    const char* name;
    std::vector<Kind> columns;
    std::vector<const char*> values;
    int first;
    bool xmlDates;
    std::string expected;
};

PerformTableHandle tableOf(const RowDataCase& c) {
    PerformTableHandle table(new PerformTable("t", 1));
    for (Kind k : c.columns) {
        switch (k) {
            case Key:
                table->addColumn(ordinary(table.table(), "k", 1));
                break;
            case Plain:
                table->addColumn(ordinary(table.table(), "v"));
                break;
            case Lit:
                table->addColumn(literal(table.table(), "lit", "7"));
                break;
            case Dummy:
                table->addColumn(dummy(table.table(), "d"));
                break;
            case Sql:
                table->addColumn(new PerformColumn(table.table(), "s", 0, 2, 0, 0, 0, 0,
                                                   "nvl(x, 0)", nullptr, STRING));
                break;
            case Extra:
                table->addColumn(new PerformColumn(table.table(), "s[2]"));
                break;
            case Stamp:
                table->addColumn(new PerformColumn(table.table(), "TSTAMP", 0, 1, 1, 0, 0, 0,
                                                   nullptr, nullptr, TIME));
                break;
            case LowerStamp:
                table->addColumn(new PerformColumn(table.table(), "tstamp", 0, 1, 1, 0, 0, 0,
                                                   nullptr, nullptr, TIME));
                break;
        }
    }
    table->useXMLDateFormat(c.xmlDates ? 1 : 0);
    return table;
}

}  // namespace

TEST(RowData, RendersEachKindOfColumn) {
    const char* stamp = "2004-03-05 10:00:00";
    const RowDataCase cases[] = {
        {"literal between values", {Key, Lit, Plain}, {"A", "B"}, 0, false, "A|7|B"},
        {"from column 1", {Key, Lit, Plain}, {"A", "B"}, 1, false, "7|B"},
        {"from column 2", {Key, Lit, Plain}, {"A", "B"}, 2, false, "B"},
        {"dummy between values", {Plain, Dummy, Plain}, {"A", "x", "B"}, 0, false, "A||B"},
        {"sql with placeholders", {Sql, Extra}, {"1", "2"}, 0, false, "nvl(1, 2)"},
        {"sql among values",
         {Plain, Sql, Extra, Plain},
         {"A", "1", "2", "B"},
         0,
         false,
         "A|nvl(1, 2)|B"},
        {"xml date", {Stamp}, {stamp}, 0, true, "2004/03/05 10:00:00"},
        {"date without the flag", {Stamp}, {stamp}, 0, false, stamp},
        {"heading in lower case", {LowerStamp}, {stamp}, 0, true, stamp},
        {"null value", {Plain, Plain}, {nullptr, "B"}, 0, false, "|B"},
        {"first beyond the columns", {Plain}, {"A"}, 3, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PerformTableHandle table = tableOf(c);
        Keys keys({"key"});
        auto it = keys.iterator();
        auto* row = new PerformTableRow(table, *it, static_cast<int>(c.values.size()));
        for (size_t v = 0; v < c.values.size(); ++v)
            if (c.values[v]) row->setColumnValue(static_cast<int>(v), c.values[v]);
        table->addRow(row);
        EXPECT_EQ(row->rowData(c.first, "|").str(), c.expected);
    }
}

TEST(RowData, NoSeparatorJoinsFieldsDirectly) {
    PerformTableHandle table(new PerformTable("t", 1));
    table->addColumn(ordinary(table.table(), "a"));
    table->addColumn(literal(table.table(), "b", "-"));
    table->addColumn(ordinary(table.table(), "c"));
    PerformTableRow* row = addRow(table.table(), {"k"}, {"x", "y"});
    EXPECT_EQ(row->rowData(0, nullptr).str(), "x-y");
}

TEST(Rows, NewRowHasNullValuesUntilSet) {
    PerformTableHandle table(new PerformTable("t", 2));
    PerformTableRow* row = addRow(table.table(), {"a", "b"}, {nullptr, nullptr, nullptr});
    EXPECT_EQ(row->valueCount(), 3);
    row->setColumnValue(1, "x");
    EXPECT_EQ(row->columnValue(1), "x");
    EXPECT_FALSE(row->isNull(1));
    EXPECT_TRUE(row->isNull(0));
    EXPECT_STREQ(row->columnString(0), "");
    EXPECT_EQ(row->keyValue(1), "b");
    EXPECT_EQ(row->keyCell(0)->isNull(), 0);
}

TEST(Rows, CompoundKeyJoinsTheKeyParts) {
    PerformTableHandle table(new PerformTable("t", 3));
    EXPECT_EQ(addRow(table.table(), {"a", "b", "c"}, {})->compoundKeyValue(":"), "a:b:c");
    PerformTableHandle keyless(new PerformTable("u", 0));
    EXPECT_EQ(addRow(keyless.table(), {}, {"v"})->compoundKeyValue(":"), "");
}

TEST(Rows, EqualByKeyWhateverTheValues) {
    PerformTableHandle table(new PerformTable("t", 2));
    PerformTableRow* a = addRow(table.table(), {"x", "y"}, {"1"});
    PerformTableRow* b = addRow(table.table(), {"x", "y"}, {"2"});
    PerformTableRow* swapped = addRow(table.table(), {"y", "x"}, {"1"});
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->compareTo(b), 0);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(swapped));
    EXPECT_EQ(a->hash(), swapped->hash()) << "the hash is the sum of the key hashes";
    EXPECT_LT(a->compareTo(swapped), 0);
    EXPECT_EQ(a->hash(), RWCollectableString("x").hash() + RWCollectableString("y").hash());
}

TEST(Rows, DifferentKeyCountsCompareByTheDifference) {
    PerformTableHandle one(new PerformTable("one", 1)), three(new PerformTable("three", 3));
    PerformTableRow* a = addRow(one.table(), {"z"}, {});
    PerformTableRow* b = addRow(three.table(), {"a", "b", "c"}, {});
    EXPECT_EQ(a->compareTo(b), -2);
    EXPECT_EQ(b->compareTo(a), 2);
}

TEST(Cells, OrderAndIdentity) {
    const PerformTableCell ab("ab"), abc("abc"), b("b"), high("\xff"), null1, null2;
    EXPECT_LT(ab.compareTo(&abc), 0);
    EXPECT_LT(abc.compareTo(&b), 0);
    EXPECT_GT(b.compareTo(&ab), 0);
    EXPECT_EQ(ab.compareTo(&ab), 0);
    EXPECT_LT(b.compareTo(&high), 0) << "bytes compare unsigned";
    EXPECT_EQ(null1.compareTo(&ab), -1);
    EXPECT_EQ(ab.compareTo(&null1), 1);
    EXPECT_EQ(null1.compareTo(&null2), -1) << "a null cell is less even than another null";
    EXPECT_FALSE(null1.isEqual(&null2));
    EXPECT_FALSE(null1.isEqual(&null1));
    const PerformTableCell ab2("ab");
    EXPECT_TRUE(ab.isEqual(&ab2));
    EXPECT_EQ(ab.hash(), RWCString("ab").hash());
    EXPECT_TRUE(null1.isNull());
    EXPECT_EQ(null1.value(), "");
}

TEST(Rows, TestDataReportsOnlyAForeignBuffer) {
    PerformTableHandle table(new PerformTable("t", 1));
    PerformTableRow* row = addRow(table.table(), {"k"}, {"v"});
    tvtest::CaptureStderr err;
    row->testData(0, row->cell(0)->testData());
    EXPECT_EQ(err.text(), "");
    const char* other = "v";
    row->testData(0, other);
    EXPECT_EQ(err.text().rfind("String copy error: v, ", 0), 0u) << err.text();
}

TEST(Rows, CopiesKeepCellsAndChooseTheirTable) {
    PerformTableHandle table(new PerformTable("t", 1)), other(new PerformTable("u", 1));
    PerformTableRow* row = addRow(table.table(), {"k"}, {"v", nullptr});
    std::unique_ptr<PerformTableRow> same(row->clone());
    std::unique_ptr<PerformTableRow> moved(row->clone(other));
    EXPECT_EQ(same->table(), table.table());
    EXPECT_EQ(moved->table(), other.table());
    EXPECT_EQ(moved->hash(), row->hash());
    EXPECT_EQ(moved->columnValue(0), "v");
    EXPECT_TRUE(moved->isNull(1));
    EXPECT_EQ(table->references(), 3u) << "handle, row, copy";
    EXPECT_EQ(other->references(), 2u);
}

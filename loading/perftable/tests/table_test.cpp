// The perform table: columns, key-part queries, extraction, loading state and row output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>

#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tableinfo.h"
#include "tabletest.h"
#include "testing/capture.h"
#include "testing/program.h"

using namespace pttest;

namespace {

// A table keyed by (element, hour) with columns element, hour, a literal, a dummy and a
// value.
class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t->addColumn(ordinary(t.table(), "element", 1, 0, 1));
        t->addColumn(ordinary(t.table(), "hour", 1, 1, 0));
        t->addColumn(literal(t.table(), "source", "'pm'"));
        t->addColumn(dummy(t.table(), "spare"));
        t->addColumn(ordinary(t.table(), "calls"));
        addRow(t.table(), {"bts1", "10"}, {"bts1", "10", "s", "5"});
        addRow(t.table(), {"bts2", "10"}, {"bts2", "10", "s", "7"});
        addRow(t.table(), {"bts1", "11"}, {"bts1", "11", "s", "9"});
    }

    PerformTableHandle t{new PerformTable("traffic", 2)};
};

}  // namespace

TEST_F(TableTest, ColumnQueries) {
    EXPECT_EQ(t->columnCount(), 5);
    EXPECT_EQ(t->tableActionId(), "traffic");
    EXPECT_EQ(t->columnName(4), "calls");
    EXPECT_EQ(t->columnHeading(4, 0), "calls");
    EXPECT_EQ(t->columnHeading(4, 2), "");
    EXPECT_TRUE(t->isLiteral(2));
    EXPECT_FALSE(t->isLiteral(0));
    EXPECT_EQ(t->literalValue(2), "'pm'");
    EXPECT_EQ(t->literalValue(4), "");
    EXPECT_TRUE(t->isPrimaryKey(0));
    EXPECT_FALSE(t->isPrimaryKey(4));
    EXPECT_TRUE(t->isDummyColumn(3));
    EXPECT_EQ(t->pholderCount(2), 0);
    EXPECT_EQ(t->pholderCount(4), 1);
    EXPECT_EQ(t->placeholderColumnCount(), 4);
    EXPECT_EQ(t->dbPholderCount(), 3);
    EXPECT_EQ(t->performColumn(1)->table(), t.table());
}

TEST_F(TableTest, IndexOfColumnIsExactAndFindsTheFirst) {
    t->addColumn(ordinary(t.table(), "calls"));
    EXPECT_EQ(t->indexOfColumn("calls"), 4);
    EXPECT_EQ(t->indexOfColumn("CALLS"), -1);
    EXPECT_EQ(t->indexOfColumn("call"), -1);
    PerformTableHandle empty(new PerformTable("e", 0));
    EXPECT_EQ(empty->indexOfColumn(""), -1);
}

TEST_F(TableTest, FindsRowsByKey) {
    Keys keys({"bts2", "10"});
    auto it = keys.iterator();
    PerformTableRow probe(*it, t);
    PerformTableRow* row = t->findRow(&probe);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->columnValue(3), "7");
    it->reset();
    EXPECT_STREQ(t->cellValue(*it, 3), "7");

    Keys missing({"bts9", "10"});
    auto none = missing.iterator();
    const char* text = t->cellValue(*none, 3);
    ASSERT_NE(text, nullptr) << "callers use the answer as a C string";
    EXPECT_STREQ(text, "");
}

TEST_F(TableTest, RowsAreFoundAmongManyAfterTheTableGrows) {
    for (int i = 0; i < 500; ++i) {
        const std::string k = std::string("e").append(std::to_string(i));
        addRow(t.table(), {k.c_str(), "12"}, {"", "", "", std::to_string(i).c_str()});
    }
    EXPECT_EQ(t->rowCount(), 503);
    for (int i = 0; i < 500; i += 37) {
        const std::string k = std::string("e").append(std::to_string(i));
        Keys keys({k.c_str(), "12"});
        auto it = keys.iterator();
        EXPECT_EQ(std::string(t->cellValue(*it, 3)), std::to_string(i));
    }
}

TEST_F(TableTest, ReservingRowsKeepsTheRowsAndTheirOrder) {
    // Sizing the index rehashes the rows already there (all still found) and leaves the
    // table as it was when it is large enough; rows added later are found as usual.
    auto texts = [this] {
        std::ostringstream out;
        t->storeRows(out, 0);
        return out.str();
    };
    const std::string before = texts();
    t->reserveRows(2);
    EXPECT_EQ(texts(), before);
    t->reserveRows(1000);
    EXPECT_EQ(t->rowCount(), 3);
    for (int i = 0; i < 1000; ++i) {
        const std::string k = std::string("e").append(std::to_string(i));
        addRow(t.table(), {k.c_str(), "12"}, {"", "", "", std::to_string(i).c_str()});
    }
    EXPECT_EQ(t->rowCount(), 1003);
    for (const auto& [element, hour, calls] :
         {std::tuple{"bts1", "10", "5"}, {"bts2", "10", "7"}, {"bts1", "11", "9"},
          {"e0", "12", "0"}, {"e999", "12", "999"}}) {
        Keys keys({element, hour});
        auto it = keys.iterator();
        EXPECT_STREQ(t->cellValue(*it, 3), calls) << element << "/" << hour;
    }
}

TEST_F(TableTest, RemovedRowBelongsToTheCaller) {
    PerformRowHandle h = t->fetchFirstRow("bts2", 0);
    PerformTableRow* row = h.row();
    h = t->nilRow();
    t->removeRow(row);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_FALSE(t->fetchFirstRow("bts2", 0).isValid());
    EXPECT_EQ(t->references(), 4u) << "the removed row still holds its table";
    delete row;
    EXPECT_EQ(t->references(), 3u);
}

TEST_F(TableTest, KeyPartQueries) {
    RWOrdered unique;
    t->fetchUniqueKeys(unique, 0);
    EXPECT_EQ(unique.entries(), 2u);
    const RWCollectableString bts1("bts1"), bts2("bts2");
    EXPECT_TRUE(unique.contains(&bts1));
    EXPECT_TRUE(unique.contains(&bts2));
    unique.clearAndDestroy();
    t->fetchUniqueKeys(unique, 1);
    EXPECT_EQ(unique.entries(), 2u);
    unique.clearAndDestroy();

    RWOrdered rows;
    t->fetchRows(rows, "10", 1);
    EXPECT_EQ(rows.entries(), 2u);
    for (RWCollectable* r : rows) EXPECT_EQ(static_cast<PerformTableRow*>(r)->keyValue(1), "10");
    rows.clear();
    t->fetchRows(rows, "bts1", 1);
    EXPECT_EQ(rows.entries(), 0u) << "exact key part only";

    RWOrdered handles;
    t->fetchAllRowHandles(handles);
    EXPECT_EQ(handles.entries(), 3u);
    EXPECT_EQ(t->references(), 7u);
    handles.clearAndDestroy();
    EXPECT_EQ(t->references(), 4u);
}

TEST_F(TableTest, KeyPartIndexOutsideTheKeyGivesNothing) {
    for (int n : {2, 5, -1}) {
        SCOPED_TRACE(n);
        RWOrdered out;
        t->fetchUniqueKeys(out, n);
        t->fetchRows(out, "10", n);
        t->fetchSubTables(out, n);
        EXPECT_EQ(out.entries(), 0u);
        EXPECT_FALSE(t->fetchFirstRow("bts1", n).isValid());
        EXPECT_FALSE(t->extract("bts1", n).isValid());
    }
    EXPECT_FALSE(t->fetchFirstRow("'pm'", 2).isValid()) << "even when a value matches";
}

TEST(Tables, EmptyTableGivesNothing) {
    PerformTableHandle t(new PerformTable("e", 1));
    RWOrdered out;
    t->fetchUniqueKeys(out, 0);
    t->fetchRows(out, "", 0);
    t->fetchAllRowHandles(out);
    EXPECT_EQ(out.entries(), 0u);
    EXPECT_FALSE(t->fetchFirstRow("", 0).isValid());
    std::ostringstream os;
    t->storeRows(os, 0);
    EXPECT_EQ(os.str(), "");
}

TEST_F(TableTest, ExtractCopiesMatchingRowsIntoANewTable) {
    PerformTableHandle part = t->extract("bts1", 0);
    ASSERT_TRUE(part.isValid());
    EXPECT_NE(part.table(), t.table());
    EXPECT_EQ(part->tableActionId(), "traffic");
    EXPECT_EQ(part->rowCount(), 2);
    EXPECT_EQ(part->columnCount(), 5);
    EXPECT_EQ(part->keyCount(), 2);
    PerformRowHandle row = part->fetchFirstRow("11", 1);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row->table(), part.table());
    EXPECT_EQ(row->rowData(0, "|"), "bts1|11|'pm'||9");
    EXPECT_EQ(t->rowCount(), 3);

    PerformTableHandle none = t->extract("bts9", 0);
    ASSERT_TRUE(none.isValid());
    EXPECT_EQ(none->rowCount(), 0);
    EXPECT_EQ(none->columnCount(), 5);
    EXPECT_EQ(none->columnName(4), "calls");
}

TEST_F(TableTest, CloneForTimeSeriesEmptiesOtherValues) {
    PerformRowHandle row = t->fetchFirstRow("bts2", 0);
    std::unique_ptr<PerformTableRow> copy(t->cloneRowForTS(row.row()));
    EXPECT_EQ(t->rowCount(), 3) << "the copy is not added";
    EXPECT_EQ(copy->table(), t.table());
    EXPECT_EQ(copy->columnValue(0), "bts2") << "id column";
    EXPECT_EQ(copy->columnValue(1), "10") << "time-series column";
    EXPECT_TRUE(copy->isNull(2)) << "dummy column";
    EXPECT_TRUE(copy->isNull(3));
    EXPECT_EQ(copy->columnValue(3), "");
    EXPECT_FALSE(row->isNull(3)) << "the original keeps its values";
}

TEST(Tables, CompareBySequenceNumberThenName) {
    PerformTableHandle a(new PerformTable("a", 0)), b(new PerformTable("b", 0));
    EXPECT_EQ(a->setLoadSequenceNumber(3), 0u);
    EXPECT_EQ(a->setLoadSequenceNumber(1), 3u);
    b->setLoadSequenceNumber(1);
    EXPECT_LT(a->compareTo(b.table()), 0);
    EXPECT_FALSE(a->isEqual(b.table()));
    b->setLoadSequenceNumber(4);
    EXPECT_EQ(a->compareTo(b.table()), -3);
    a->setLoadSequenceNumber(0);
    b->setLoadSequenceNumber(0xFFFFFFFFu);
    EXPECT_EQ(a->compareTo(b.table()), 1) << "the difference is taken unsigned";
    PerformTableHandle a2(new PerformTable("a", 3));
    EXPECT_TRUE(a->isEqual(a2.table()));
    EXPECT_EQ(a->hash(), RWCollectableString("a").hash());
}

TEST(Tables, RequeueFlag) {
    PerformTableHandle t(new PerformTable("t", 0));
    for (int count = 0; count < 7; ++count) {
        t->requeueCount = count;
        EXPECT_EQ(t->requeueFlag(), count < 5 ? 1 : 0) << count;
    }
    t->requeueCount = -3;
    EXPECT_EQ(t->requeueFlag(), 1) << "signed comparison";
    DatabaseTableInfo noRequeue("db", "u", "p", "", "", "", "", "f", "", InsertOnly, 0);
    DatabaseTableInfo requeue("db", "u", "p", "", "", "", "", "f", "", InsertOnly, 1);
    t->tableInfo(&noRequeue);
    t->requeueCount = 0;
    EXPECT_EQ(t->requeueFlag(), 0);
    t->tableInfo(&requeue);
    EXPECT_EQ(t->requeueFlag(), 1);
    t->requeueCount = 5;
    EXPECT_EQ(t->requeueFlag(), 0);
}

TEST(Tables, NewTableState) {
    PerformTableHandle t(new PerformTable("t", 2));
    EXPECT_EQ(t->loadResult, -1);
    EXPECT_EQ(t->loadTime, 0.0);
    EXPECT_EQ(t->requeueCount, 0);
    EXPECT_EQ(t->requeueRequested, 0);
    EXPECT_EQ(t->reserved(), 0);
    EXPECT_EQ(t->useXMLDateFormat(), 0);
    EXPECT_EQ(t->tableInfo(), nullptr);
    EXPECT_EQ(t->isA(), 2);
    std::unique_ptr<RWCollectable> made(RWFactory::create("PerformTable"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->isA(), 2);
    EXPECT_EQ(RWFactory::classId("PerformTableRow"), 3);
    EXPECT_EQ(RWFactory::classId("PerformColumn"), 4);
    EXPECT_EQ(RWFactory::classId("PerformTableCell"), 7);
}

TEST(Tables, CopyConstructorWarnsAndLeavesRowsOnTheSource) {
    PerformTableHandle source(new PerformTable("s", 1));
    source->addColumn(ordinary(source.table(), "v"));
    source->setLoadSequenceNumber(9);
    source->reserved(4);
    addRow(source.table(), {"a"}, {"1"});
    addRow(source.table(), {"b"}, {"2"});
    tvtest::CaptureStderr err;
    auto* copy = static_cast<PerformTable*>(source->copy());
    EXPECT_EQ(err.text(), "STUBB:: PerformTable copy constructor called!\n");
    EXPECT_EQ(copy->rowCount(), 2);
    EXPECT_EQ(copy->columnCount(), 1);
    EXPECT_EQ(copy->loadSequenceNumber(), 9u);
    EXPECT_EQ(copy->reserved(), 4);
    EXPECT_EQ(copy->references(), 0u);
    EXPECT_EQ(source->references(), 5u) << "the row copies count on the source";
    PerformRowHandle row = copy->fetchFirstRow("a", 0);
    EXPECT_EQ(row->table(), source.table());
    row = copy->nilRow();
    // Take the copies out so that the copy can go through the release rule.
    RWOrdered rows;
    copy->fetchRows(rows, "a", 0);
    copy->fetchRows(rows, "b", 0);
    for (RWCollectable* r : rows) copy->removeRow(static_cast<PerformTableRow*>(r));
    rows.clearAndDestroy();
    PerformTableHandle(copy).detachTable();
    EXPECT_EQ(source->references(), 3u);

    PerformTableHandle keyOnly(new PerformTable(*source.table(), 0));
    EXPECT_EQ(keyOnly->rowCount(), 0);
    EXPECT_EQ(keyOnly->columnName(0), "v");
}

TEST(Tables, DatabaseTargetAccessors) {
    PerformTableHandle t(new PerformTable("t", 0));
    for (const RWEString& s :
         {t->sid(), t->dbUsername(), t->dbPassword(), t->timeseriesName(), t->mapTableName(),
          t->historyTableName(), t->calendarValue(), t->factTableName(), t->calendarTableName()})
        EXPECT_EQ(s, "undef");
    EXPECT_EQ(t->tableInsertMode(), NoInsertMode);
    DatabaseTableInfo info("sid", "user", "pw", "series", "cal", "map", "hist", "fact", "caltab",
                           UpdateInsert, 1);
    t->tableInfo(&info);
    EXPECT_EQ(t->sid(), "sid");
    EXPECT_EQ(t->dbUsername(), "user");
    EXPECT_EQ(t->dbPassword(), "pw");
    EXPECT_EQ(t->timeseriesName(), "series");
    EXPECT_EQ(t->calendarValue(), "cal");
    EXPECT_EQ(t->mapTableName(), "map");
    EXPECT_EQ(t->historyTableName(), "hist");
    EXPECT_EQ(t->factTableName(), "fact");
    EXPECT_EQ(t->calendarTableName(), "caltab");
    EXPECT_EQ(t->tableInsertMode(), UpdateInsert);
}

TEST_F(TableTest, StoreRowsWritesEveryRowFromTheFirstColumn) {
    std::ostringstream os;
    t->storeRows(os, 1);
    std::string expected;
    RWOrdered handles;
    t->fetchAllRowHandles(handles);
    for (RWCollectable* h : handles)
        expected += static_cast<PerformRowHandle*>(h)->row()->rowData(1, "\t").str() + "\n";
    handles.clearAndDestroy();
    EXPECT_EQ(os.str(), expected);
    EXPECT_NE(expected.find("11\t'pm'\t\t9\n"), std::string::npos);
}

// Prints storeRows of a larger table when PERFTABLE_PRINT_ROWS is set: the program is
// run twice by the next test.
TEST(StoreRows, PrintForAnotherRun) {
    if (!std::getenv("PERFTABLE_PRINT_ROWS")) GTEST_SKIP() << "run by SameOrderInEveryRun";
    PerformTableHandle t(new PerformTable("t", 1));
    t->addColumn(ordinary(t.table(), "v"));
    for (int i = 0; i < 300; ++i) {
        const std::string k = std::string("cell").append(std::to_string(i * 7919 % 1000));
        addRow(t.table(), {k.c_str()}, {k.c_str()});
    }
    std::ostringstream os;
    t->storeRows(os, 0);
    std::cout << "ROWS\n" << os.str() << "END\n";
}

TEST(StoreRows, SameOrderInEveryRun) {
    const std::vector<std::string> args = {"/proc/self/exe",
                                           "--gtest_filter=StoreRows.PrintForAnotherRun"};
    tvtest::EnvVar print("PERFTABLE_PRINT_ROWS", std::string("1"));
    const tvtest::ProgramRun first = tvtest::runProgram(args);
    const tvtest::ProgramRun second = tvtest::runProgram(args);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    const auto rows = [](const std::string& out) {
        const size_t from = out.find("ROWS\n"), to = out.find("END\n");
        return from == std::string::npos || to == std::string::npos
                   ? std::string()
                   : out.substr(from + 5, to - from - 5);
    };
    const std::string text = rows(first.out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
    EXPECT_EQ(text, rows(second.out));
}

// The stored form of tables, rows and cells: round trips through a file and through a
// memory stream, the restored table's ownership, the size arithmetic, and damaged input.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "kit/vstream.h"
#include "kitext/exception.h"
#include "perftable/persist.h"
#include "perftable/tablefile.h"
#include "perftable/tableinfo.h"
#include "tabletest.h"
#include "testing/scratch.h"

using namespace pttest;

namespace {

const char* const kPassword = "pw-not-stored";

// Table "calls" keyed by element: a value column, a literal and a second value column;
// three rows; a sequence number, a reserved integer and a database target.
class StoredTable : public ::testing::Test {
  protected:
    StoredTable()
        : info("tvdb", "loader", kPassword, "series", "calvar", "map_t", "hist_t", "fact_t",
               "cal_t", UpdateInsert, 0) {
        table = new PerformTable("calls", 1);
        handle = table->handle();
        table->addColumn(ordinary(table, "element", 1));
        table->addColumn(literal(table, "source", "switch"));
        table->addColumn(ordinary(table, "attempts"));
        table->setLoadSequenceNumber(42);
        table->reserved(-7);
        table->tableInfo(&info);
        addRow(table, {"e1"}, {"e1", "10"});
        addRow(table, {"e2"}, {"e2", nullptr});
        addRow(table, {"e3"}, {"e3", "30"});
    }

    std::string stored() const {
        std::ostringstream out;
        RWbostream s(out);
        s << handle;
        return out.str();
    }

    static PerformTable* restored(const std::string& bytes) {
        std::istringstream in(bytes);
        RWbistream s(in);
        PerformTable* t = nullptr;
        s >> t;
        return t;
    }

    // The restored table is the one every row names; its rows keep their cells. The
    // caller holds a handle on it.
    static void expectSameContent(PerformTable* t) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(std::string(t->data()), "calls");
        EXPECT_EQ(t->loadSequenceNumber(), 42u);
        EXPECT_EQ(t->reserved(), -7);
        EXPECT_EQ(t->keyCount(), 1);
        ASSERT_EQ(t->columnCount(), 3);
        EXPECT_EQ(std::string(t->columnName(1).data()), "source");
        EXPECT_EQ(t->performColumn(1)->defined(), 0);  // names only survive
        EXPECT_EQ(t->rowCount(), 3);
        EXPECT_EQ(t->references(), 4u);  // the rows and the caller's handle
        RWOrdered rows;
        t->fetchAllRowHandles(rows);
        for (RWCollectable* item : rows) {
            const PerformTableRow* row = static_cast<PerformRowHandle*>(item)->row();
            EXPECT_EQ(row->table(), t);
            EXPECT_EQ(row->valueCount(), 2);
        }
        rows.clearAndDestroy();
        PerformTableRow* probe = t->fetchFirstRow("e2", 0).row();
        ASSERT_NE(probe, nullptr);
        EXPECT_EQ(probe->isNull(1), 1);
        EXPECT_EQ(std::string(t->fetchFirstRow("e3", 0)->columnString(1)), "30");
        // The restored rows are found by key again.
        Keys keys({"e1"});
        auto it = keys.iterator();
        EXPECT_EQ(std::string(t->cellValue(*it, 1)), "10");

        const DatabaseTableInfo* info = t->tableInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::string(info->sid().data()), "tvdb");
        EXPECT_EQ(std::string(info->dbUsername().data()), "loader");
        EXPECT_EQ(std::string(info->mapTableName().data()), "map_t");
        EXPECT_EQ(std::string(info->historyTableName().data()), "hist_t");
        EXPECT_EQ(std::string(info->factTableName().data()), "fact_t");
        EXPECT_EQ(std::string(info->calendarTableName().data()), "cal_t");
        EXPECT_EQ(info->insertMode(), UpdateInsert);
        EXPECT_EQ(info->requeue(), 0);
        EXPECT_TRUE(info->tableName().isNull());
        EXPECT_TRUE(info->calendarVariableName().isNull());
    }

    DatabaseTableInfo info;
    PerformTable* table;
    PerformTableHandle handle;
};

TEST_F(StoredTable, RoundTripThroughMemoryStreamGivesRowsOfTheRestoredTable) {
    const std::string bytes = stored();
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    PerformTable* t = restored(bytes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->references(), 3u);  // one per row until the caller attaches a handle
    PerformTableHandle h(t);
    expectSameContent(t);
    // Releasing the only handle frees the table, its rows and its restored information
    // (the leak checker of the test build sees the rest).
    h.detachTable();
}

TEST_F(StoredTable, RestoredRowsOfTableWithLiteralsRenderWithinTheirCells) {
    // The literal column comes back as a plain column that claims a value cell the stored
    // rows never had: its field (the last one) is empty, never read past the row.
    PerformTableHandle h(restored(stored()));
    ASSERT_TRUE(h.isValid());
    EXPECT_EQ(std::string(h->fetchFirstRow("e1", 0)->rowData(0, "|").data()), "e1|10|");
    CvXMLElement data(nullptr, "DATA");
    h->xmlData(&data);
    std::ostringstream file;
    writePerformTable(h, file);
    EXPECT_NE(file.str().find("e1\t10\t\n"), std::string::npos);
}

TEST_F(StoredTable, RoundTripThroughFile) {
    tvtest::ScratchDir dir;
    const std::string path = dir.file("table.bin");
    {
        RWFile out(path.c_str());
        ASSERT_TRUE(out.isValid());
        out << handle;
        ASSERT_TRUE(out.Flush());
    }
    EXPECT_EQ(tvtest::readText(path), stored());
    RWFile in(path.c_str());
    PerformTableHandle h;
    in >> h;
    expectSameContent(h.table());
}

TEST_F(StoredTable, EveryShorterPrefixRaisesCvException) {
    const std::string bytes = stored();
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_THROW(restored(bytes.substr(0, n)), CvException) << "prefix of " << n << " bytes";
    }
}

TEST_F(StoredTable, SizeArithmeticMatchesTheBytesWithoutTableInformation) {
    table->tableInfo(nullptr);
    const std::string bytes = stored();
    EXPECT_EQ(table->recursiveStoreSize(), bytes.size());
    // A row: the cell list (12 + three cells of 8 + text + 8) + the table reference + hash.
    const PerformTableRow* row = table->fetchFirstRow("e1", 0).row();
    EXPECT_EQ(row->binaryStoreSize(), 12u + (8 + 2 + 8) + (8 + 2 + 8) + (8 + 2 + 8) + 4 + 4);
    EXPECT_EQ(row->cell(1)->binaryStoreSize(), 2u + 8);
}

TEST(StoredTableShapes, EmptyTableKeepsNameNumbersAndKeyCount) {
    PerformTableHandle h(new PerformTable("empty", 2));
    h->setLoadSequenceNumber(9);
    h->reserved(5);
    std::stringstream io;
    RWbostream out(io);
    out << h;
    RWbistream in(io);
    PerformTableHandle back;
    in >> back;
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(std::string(back->data()), "empty");
    EXPECT_EQ(back->loadSequenceNumber(), 9u);
    EXPECT_EQ(back->reserved(), 5);
    EXPECT_EQ(back->keyCount(), 2);
    EXPECT_EQ(back->tableInfo(), nullptr);
    EXPECT_EQ(back->references(), 1u);
}

TEST(StoredTableShapes, InvalidHandleStoresNilAndReadsBackInvalid) {
    std::stringstream io;
    RWbostream out(io);
    out << PerformTableHandle() << PerformRowHandle();
    RWbistream in(io);
    PerformTableHandle table(new PerformTable("held", 0));
    PerformRowHandle row;
    in >> table >> row;
    EXPECT_FALSE(table.isValid());
    EXPECT_FALSE(row.isValid());
}

TEST(StoredTableShapes, TwoTablesInOneStoreKeepTheirOwnRows) {
    // Row and column lists have no object of their own: their numbers must not collide.
    PerformTableHandle a(new PerformTable("a", 1)), b(new PerformTable("b", 1));
    a->addColumn(ordinary(a.table(), "k", 1));
    b->addColumn(ordinary(b.table(), "k", 1));
    addRow(a.table(), {"x"}, {"x"});
    addRow(b.table(), {"y"}, {"y"});
    addRow(b.table(), {"z"}, {"z"});
    RWOrdered both;
    both.insert(a.table());
    both.insert(b.table());
    std::stringstream io;
    RWbostream out(io);
    out << static_cast<const RWCollectable&>(both);
    RWbistream in(io);
    RWCollectable* back = nullptr;
    in >> back;
    std::unique_ptr<RWOrdered> list(dynamic_cast<RWOrdered*>(back));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries(), 2u);
    PerformTableHandle ra(static_cast<PerformTable*>((*list)[0]));
    PerformTableHandle rb(static_cast<PerformTable*>((*list)[1]));
    EXPECT_EQ(rowKeys(*ra.table()), std::vector<std::string>{"x"});
    EXPECT_EQ(rb->rowCount(), 2);
    EXPECT_EQ(rb->fetchFirstRow("z", 0)->table(), rb.table());
}

TEST(StoredTableShapes, ObjectOfAnotherClassIsRefused) {
    std::stringstream io;
    RWbostream out(io);
    RWCollectableString text("not a table");
    out << static_cast<const RWCollectable&>(text);
    RWbistream in(io);
    PerformTableHandle back;
    EXPECT_THROW(in >> back, CvException);
    EXPECT_FALSE(back.isValid());
}

TEST(StoredTableShapes, RowStoredOnItsOwnWithItsTableIsRefused) {
    PerformTableHandle t(new PerformTable("t", 1));
    t->addColumn(ordinary(t.table(), "k", 1));
    PerformRowHandle row(addRow(t.table(), {"x"}, {"x"}));
    std::stringstream io;
    RWbostream out(io);
    out << row;
    RWbistream in(io);
    PerformRowHandle back;
    EXPECT_THROW(in >> back, CvException);
    EXPECT_FALSE(back.isValid());
}

}  // namespace

// The batched fact-table writer against a fact table of the local cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/esql.h"
#include "loader/dbconnection.h"
#include "loader/tssql.h"
#include "loadertest.h"
#include "testing/capture.h"

namespace {

// The statements are logged as they are built.
const bool kShowSql = [] {
    ::setenv("SHOW_SQL", "1", 1);
    return true;
}();

using ldtest::addRow;
using ldtest::Column;

class WriterTest : public ldtest::LoaderDbTest {
  protected:
    void SetUp() override {
        LoaderDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(kShowSql);
    }
    void TearDown() override {
        TableStateMachine::pitchOneRow(false);
        LoaderDbTest::TearDown();
    }

    // A writer for the table, its connection opened as the loader does.
    std::unique_ptr<TSFill> writer(PerformTableHandle& table, DatabaseTableInfo& info) {
        table->tableInfo(&info);
        EXPECT_FALSE(manager().tryConnection(info, nullptr).errorRecorded()) << sink.all();
        return std::make_unique<TSFill>(table, info, sink);
    }
    void addRows(PerformTableHandle& table, int from, int to, const char* calls = "1") {
        for (int i = from; i < to; ++i) {
            const std::string id = "cell" + std::to_string(i);
            addRow(table, {id.c_str(), "03/05/04 10:00", calls, "0"});
        }
    }
    // Writes every row of the table, flushes and commits.
    ErrorResponse load(TSFill& w, PerformTableHandle& table) {
        ErrorResponse r(1, 0);
        RWOrdered rows;
        table->fetchAllRowHandles(rows);
        for (size_t k = 0; k < rows.entries(); ++k)
            r += w.addRow(static_cast<PerformRowHandle*>(rows[k])->row());
        rows.clearAndDestroy();
        r += w.flushRows();
        r += w.performCommit();
        return r;
    }
};

TEST_F(WriterTest, InsertOnlySendsBatchesOf1000) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRows(table, 0, 2500);
    auto w = writer(table, info);
    RWOrdered rows;
    table->fetchAllRowHandles(rows);
    std::vector<int> sent;
    {
        tvtest::CaptureStdout out;
        for (size_t k = 0; k < rows.entries(); ++k) {
            const int before = w->getRowsInserted();
            EXPECT_FALSE(w->addRow(static_cast<PerformRowHandle*>(rows[k])->row()).errorRecorded());
            if (w->getRowsInserted() != before) sent.push_back(w->getRowsInserted() - before);
        }
        EXPECT_EQ(out.text(), "Using table: cvd_cell_15\n");
    }
    rows.clearAndDestroy();
    const int before = w->getRowsInserted();
    EXPECT_FALSE(w->flushRows().errorRecorded()) << sink.all();
    sent.push_back(w->getRowsInserted() - before);
    EXPECT_FALSE(w->performCommit().errorRecorded());
    EXPECT_EQ(sent, (std::vector<int>{1000, 1000, 500}));
    EXPECT_EQ(w->getRowsInserted(), 2500);
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE tstamp = '2004-03-05 10:00'"), "2500");
    EXPECT_EQ(w->getFactTableName(), "cvd_cell_15");
}

// The table load's fill sends the rows after a first batch that went in whole as one COPY;
// when the COPY fails, its rows go again in batches. Either way the writer stores, counts
// and reports what the batches alone do, which each case runs first as the reference.
std::vector<std::string>& traceLines() {
    static std::vector<std::string> lines;
    return lines;
}

void collectTrace(const char* line) {
    traceLines().emplace_back(line);
}

struct StreamCase {
    const char* name;
    TableInsertMode mode;
    std::vector<int> known;  // rows the fact table holds before
    int badCount = -1;       // a row whose count is no number
    int badDate = -1;        // a row whose stamp does not fit the session's format
    bool allKnown = false;   // every row is known but those of `known`
    // (rows by their place in the table's order)
};

TEST_F(WriterTest, AStreamedFillStoresCountsAndReportsAsTheBatchesDo) {
    const StreamCase cases[] = {
        {"new objects", InsertOnly, {}},
        {"known rows", InsertUpdate, {1700, 2499}},
        {"known rows in every batch", InsertUpdate, {10, 1100, 2100}},
        {"a refused count", InsertOnly, {}, 1800},
        {"a refused count with updates", InsertUpdate, {1900}, 1800},
        {"a stamp that does not fit", InsertOnly, {}, -1, 2100},
        {"every row known", InsertUpdate, {}, -1, -1, true},
        {"every row known but one", InsertUpdate, {2000}, -1, -1, true},
        {"every row known, a refused count", InsertUpdate, {}, 1800, -1, true},
    };
    // The cases name rows by their place in the table's order, which the rows' keys decide.
    std::vector<int> order;
    {
        PerformTableHandle probe = ldtest::factTable(ldtest::cellColumns());
        addRows(probe, 0, 2500);
        RWOrdered rows;
        probe->fetchAllRowHandles(rows);
        for (size_t k = 0; k < rows.entries(); ++k)
            order.push_back(std::stoi(
                static_cast<PerformRowHandle*>(rows[k])->row()->columnValue(0).str().substr(4)));
        rows.clearAndDestroy();
    }
    ASSERT_EQ(order.size(), 2500u);
    esql::setTraceSink(collectTrace);
    int fellBack = 0;  // cases whose COPY failed and went again in batches
    for (StreamCase c : cases) {
        SCOPED_TRACE(c.name);
        for (int& k : c.known) k = order[static_cast<size_t>(k)];
        if (c.badCount >= 0) c.badCount = order[static_cast<size_t>(c.badCount)];
        if (c.badDate >= 0) c.badDate = order[static_cast<size_t>(c.badDate)];
        struct Outcome {
            bool failed;
            int inserted;
            int updated;
            std::string refused;
            std::vector<std::string> messages;
            std::string facts;
            int copies;
        };
        Outcome outcomes[2];
        // The stream opens when the first batch (of the table's order) went in whole.
        int copiesExpected = 1;
        for (const bool streamed : {false, true}) {
            exec("TRUNCATE cvd_cell_15");
            if (c.allKnown) {
                std::string unknown = "-1";
                for (int k : c.known) unknown.append(",").append(std::to_string(k));
                exec(RWCString("INSERT INTO cvd_cell_15 SELECT 'cell' || g, '2004-03-05 10:00', 99, 99"
                               " FROM generate_series(0, 2499) g WHERE g NOT IN (" + unknown + ")"));
            } else {
                for (int k : c.known)
                    exec(RWCString(std::string("INSERT INTO cvd_cell_15 VALUES ('cell")
                                       .append(std::to_string(k))
                                       .append("', '2004-03-05 10:00', 99, 99)")));
            }
            sink.messages.clear();
            traceLines().clear();
            DatabaseTableInfo info = ldtest::tableInfo(c.mode);
            PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
            for (int i = 0; i < 2500; ++i) {
                const std::string id = std::string("cell").append(std::to_string(i));
                addRow(table, {id.c_str(), i == c.badDate ? "99/99/04 10:00" : "03/05/04 10:00",
                               i == c.badCount ? "many" : "7", "0"});
            }
            {
                RWOrdered rows;
                table->fetchAllRowHandles(rows);
                for (size_t k = 0; k < TSSql::kBatchRows; ++k) {
                    const std::string id =
                        static_cast<PerformRowHandle*>(rows[k])->row()->columnValue(0).str();
                    const int i = std::stoi(id.substr(4));
                    if (i == c.badCount || i == c.badDate ||
                        std::find(c.known.begin(), c.known.end(), i) != c.known.end())
                        copiesExpected = 0;
                }
                rows.clearAndDestroy();
            }
            auto w = writer(table, info);
            esql::CommArea ca;
            esql::executeImmediate(DBConnection(info).connectString(), "ALTER SESSION SET SQL_TRACE = TRUE", ca);
            ASSERT_EQ(ca.sqlcode, 0) << ca.fullText;
            if (streamed) w->streamAfterFirstBatch();
            ErrorResponse r(1, 0);
            {
                tvtest::CaptureStdout out;
                r = load(*w, table);
            }
            int copies = 0;
            for (const std::string& line : traceLines()) copies += line.rfind("SQL_TRACE: COPY ", 0) == 0;
            outcomes[streamed] = {r.errorRecorded() != 0, w->getRowsInserted(), w->getRowsUpdated(),
                                  w->refusedRow(), sink.messages,
                                  value("SELECT count(*) || ',' || sum(calls) || ',' || sum(drops) FROM cvd_cell_15"),
                                  copies};
            manager().dropAllConnections();
        }
        const Outcome& batched = outcomes[0];
        const Outcome& streamed = outcomes[1];
        EXPECT_EQ(batched.copies, 0);
        EXPECT_EQ(streamed.copies, copiesExpected);
        fellBack += streamed.copies == 1 && (c.badCount >= 0 || c.badDate >= 0 || !c.known.empty());
        // A reload's rows all go in as updates (none of them into the staging table twice).
        if (c.allKnown && c.known.empty() && c.badCount < 0) {
            EXPECT_EQ(streamed.updated, 2500);
        }
        EXPECT_EQ(streamed.failed, batched.failed);
        EXPECT_EQ(streamed.inserted, batched.inserted);
        EXPECT_EQ(streamed.updated, batched.updated);
        EXPECT_EQ(streamed.refused, batched.refused);
        EXPECT_EQ(streamed.messages, batched.messages);
        EXPECT_EQ(streamed.facts, batched.facts);
        // What the batches do, in short: every row stored but a refused one and those after
        // it in its batch.
        EXPECT_EQ(batched.failed, c.badCount >= 0 || c.badDate >= 0) << sink.all();
        if (!batched.failed) {
            EXPECT_EQ(batched.inserted + batched.updated, 2500);
            EXPECT_EQ(c.allKnown ? batched.inserted : batched.updated, static_cast<int>(c.known.size()));
        }
    }
    esql::setTraceSink(nullptr);
    EXPECT_GE(fellBack, 5);
}

TEST_F(WriterTest, InsertThenUpdateFlipsOnAnExistingRow) {
    exec("INSERT INTO cvd_cell_15 VALUES ('cell4', '2004-03-05 10:00', 99, 99)");
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRows(table, 0, 6, "7");
    auto w = writer(table, info);
    // Rows go in the table's own order; which of them exists decides the flips.
    EXPECT_FALSE(load(*w, table).errorRecorded()) << sink.all();
    EXPECT_EQ(w->getRowsInserted(), 5);
    EXPECT_EQ(w->getRowsUpdated(), 1);
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 7 AND drops = 0"), "6");
    EXPECT_NE(w->updateStatement().str().find(" WHERE cell_id=:P0 AND tstamp=:P1"),
              std::string::npos)
        << w->updateStatement();
}

TEST_F(WriterTest, InsertThenUpdateWithEveryThirdRowPresent) {
    exec("INSERT INTO cvd_cell_15 SELECT 'cell' || g, '2004-03-05 10:00', 99, 99"
         " FROM generate_series(0, 1199, 3) g");
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRows(table, 0, 1200, "7");
    auto w = writer(table, info);
    EXPECT_FALSE(load(*w, table).errorRecorded()) << sink.all();
    EXPECT_EQ(w->getRowsUpdated(), 400);
    EXPECT_EQ(w->getRowsInserted(), 800);
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 7 AND drops = 0"), "1200");
}

TEST_F(WriterTest, ReloadInInsertUpdateModeUpdatesEveryRow) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle first = ldtest::factTable(ldtest::cellColumns());
    addRows(first, 0, 1500, "1");
    auto w1 = writer(first, info);
    EXPECT_FALSE(load(*w1, first).errorRecorded()) << sink.all();
    PerformTableHandle again = ldtest::factTable(ldtest::cellColumns());
    addRows(again, 0, 1500, "2");
    auto w2 = writer(again, info);
    EXPECT_FALSE(load(*w2, again).errorRecorded()) << sink.all();
    EXPECT_EQ(w2->getRowsInserted(), 0);
    EXPECT_EQ(w2->getRowsUpdated(), 1500);
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 2"), "1500");
}

// An update batch goes as one statement over a staging table; a batch naming one key twice,
// or holding a value the server refuses, goes row by row, with the same counts and rows.
TEST_F(WriterTest, UpdateBatchesCountAndRefuseAsRowByRow) {
    exec("INSERT INTO cvd_cell_15 SELECT 'cell' || g, '2004-03-05 10:00', 1, 0"
         " FROM generate_series(0, 1499) g");
    DatabaseTableInfo info = ldtest::tableInfo(UpdateOnly);
    {
        SCOPED_TRACE("one key twice");
        PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
        addRows(table, 0, 1500, "2");
        PerformTableHandle twice = ldtest::factTable(ldtest::cellColumns());
        auto w = writer(table, info);
        RWOrdered rows;
        table->fetchAllRowHandles(rows);
        // The 11th row goes again right after itself, with other measurements.
        std::string id;
        for (size_t k = 0; k < rows.entries(); ++k) {
            PerformTableRow* row = static_cast<PerformRowHandle*>(rows[k])->row();
            EXPECT_FALSE(w->addRow(row).errorRecorded());
            if (k != 10) continue;
            id = row->columnValue(0).str();
            EXPECT_FALSE(w->addRow(addRow(twice, {id.c_str(), "03/05/04 10:00", "5", "0"})).errorRecorded());
        }
        rows.clearAndDestroy();
        EXPECT_FALSE(w->flushRows().errorRecorded()) << sink.all();
        EXPECT_FALSE(w->performCommit().errorRecorded()) << sink.all();
        EXPECT_EQ(w->getRowsUpdated(), 1501);
        EXPECT_EQ(value(RWCString("SELECT calls FROM cvd_cell_15 WHERE cell_id = '" + id + "'")), "5");
        EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 2"), "1499");
    }
    {
        SCOPED_TRACE("a value the server refuses");
        PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
        for (int i = 0; i < 1500; ++i) {
            const std::string id = "cell" + std::to_string(i);
            addRow(table, {id.c_str(), "03/05/04 10:00", i == 1200 ? "many" : "3", "0"});
        }
        auto w = writer(table, info);
        const std::string before = value("SELECT calls FROM cvd_cell_15 WHERE cell_id = 'cell1200'");
        EXPECT_TRUE(load(*w, table).errorRecorded());
        EXPECT_NE(w->refusedRow().find("CELL_ID cell1200"), std::string::npos) << sink.all();
        EXPECT_EQ(value("SELECT calls FROM cvd_cell_15 WHERE cell_id = 'cell1200'"), before);
        EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 3"),
                  std::to_string(w->getRowsUpdated()));
    }
}

// The join methods are switched off for the set-based update only: the session keeps its
// own settings.
TEST_F(WriterTest, UpdateLeavesTheSessionsJoinSettings) {
    exec("INSERT INTO cvd_cell_15 SELECT 'cell' || g, '2004-03-05 10:00', 1, 0"
         " FROM generate_series(0, 9) g");
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRows(table, 0, 10, "4");
    auto w = writer(table, info);
    const RWCString connection = w->connection().connectString();
    esql::CommArea ca;
    esql::executeImmediate(connection, "SET enable_mergejoin = off", ca);
    ASSERT_TRUE(ca.ok()) << ca.fullText;
    EXPECT_FALSE(load(*w, table).errorRecorded()) << sink.all();
    EXPECT_EQ(w->getRowsUpdated(), 10);
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE calls = 4"), "10");
    esql::Statement settings;
    std::vector<RWCString> now;
    ASSERT_TRUE(settings.prepare(connection,
                                 "SELECT current_setting('enable_hashjoin') || ','"
                                 " || current_setting('enable_mergejoin')",
                                 ca))
        << ca.fullText;
    ASSERT_TRUE(settings.selectInto({}, now, nullptr, ca)) << ca.fullText;
    EXPECT_EQ(now.at(0), "on,off");
    esql::executeImmediate(connection, "RESET enable_mergejoin", ca);
}

TEST_F(WriterTest, InsertOnlyGivesTheBatchUpOnOtherErrorsOrDropsOneRow) {
    for (const bool pitch : {false, true}) {
        SCOPED_TRACE(pitch ? "PITCHONEROW" : "without PITCHONEROW");
        exec("TRUNCATE cvd_cell_15");
        sink.messages.clear();
        TableStateMachine::pitchOneRow(pitch);
        DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
        PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
        addRows(table, 0, 5);
        // One row's count is no number: the server refuses that row.
        addRow(table, {"bad", "03/05/04 10:00", "many", "0"});
        auto w = writer(table, info);
        const ErrorResponse r = load(*w, table);
        EXPECT_TRUE(r.errorRecorded());
        EXPECT_NE(sink.all().find("EXECUTE INSERT: ORA-01722"), std::string::npos) << sink.all();
        // Without the switch the rows before the bad one stay and the rest is given up.
        long before = 0;
        RWOrdered rows;
        table->fetchAllRowHandles(rows);
        while (static_cast<PerformRowHandle*>(rows[static_cast<size_t>(before)])->row()->columnValue(0) != "bad")
            ++before;
        rows.clearAndDestroy();
        const long stored = std::stol(value("SELECT count(*) FROM cvd_cell_15"));
        EXPECT_EQ(stored, w->getRowsInserted());
        EXPECT_EQ(stored, pitch ? 5 : before);
        EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15 WHERE cell_id = 'bad'"), "0");
    }
}

TEST_F(WriterTest, SqlColumnsTakeNumberedPlaceholdersAndLiteralsTheirText) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable({{"cell_id", 1},
                                                  {"tstamp", 0, 1, 1, "to_date({}, 'MM/DD/RR HH24:MI')"},
                                                  {"extra", 0, 0, 1, nullptr, 1},
                                                  {"calls"},
                                                  {"drops", 0, 0, 2, "greatest({}::integer, {}::integer)"},
                                                  {"drops_2"}});
    addRow(table, {"c1", "03/05/50 10:00", "ignored", "4", "5", "9"});
    auto w = writer(table, info);
    EXPECT_FALSE(load(*w, table).errorRecorded()) << sink.all();
    const std::string insert =
        "INSERT INTO cvd_cell_15 (cell_id,tstamp,calls,drops) VALUES "
        "(:P0,to_date(:P1, 'MM/DD/RR HH24:MI'),:P2,greatest(:P3::integer, :P4::integer))";
    EXPECT_EQ(w->insertStatement(), insert);
    EXPECT_NE(sink.all().find(insert + "\n"), std::string::npos);
    EXPECT_EQ(value("SELECT concat_ws(',', tstamp, calls, drops) FROM cvd_cell_15"),
              "1950-03-05 10:00:00,4,9");
}

TEST_F(WriterTest, UpdatingModeWithoutKeyColumnsFailsBeforeWriting) {
    exec("INSERT INTO cvd_cell_15 VALUES ('cell0', '2004-03-05 10:00', 99, 99)");
    for (TableInsertMode mode : {InsertUpdate, UpdateInsert, UpdateOnly}) {
        SCOPED_TRACE(mode);
        sink.messages.clear();
        DatabaseTableInfo info = ldtest::tableInfo(mode);
        PerformTableHandle table = ldtest::factTable({{"cell_id"}, {"tstamp"}, {"calls"}, {"drops"}});
        addRows(table, 0, 3);
        auto w = writer(table, info);
        EXPECT_TRUE(load(*w, table).errorRecorded());
        EXPECT_EQ(sink.count("FCT: Failed to configure table: cvd_cell_15\n"), 1u) << sink.all();
        EXPECT_EQ(value("SELECT concat_ws(',', count(*), sum(calls)) FROM cvd_cell_15"), "1,99");
    }
}

TEST_F(WriterTest, NamesAreFoundInTheCatalogWithoutRegardToCase) {
    exec("DROP TABLE IF EXISTS \"Mixed_Fact\"");
    exec("CREATE TABLE \"Mixed_Fact\" (\"Cell_Id\" varchar(30), tstamp timestamp(0), calls integer,"
         " PRIMARY KEY (\"Cell_Id\", tstamp))");
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate, "MIXED_FACT");
    PerformTableHandle table = ldtest::factTable({{"CELL_ID", 1}, {"TSTAMP", 0, 1}, {"CALLS"}});
    addRow(table, {"c1", "03/05/04 10:00", "3"});
    auto w = writer(table, info);
    EXPECT_FALSE(load(*w, table).errorRecorded()) << sink.all();
    EXPECT_EQ(w->insertStatement(),
              "INSERT INTO \"Mixed_Fact\" (\"Cell_Id\",tstamp,calls) VALUES (:P0,:P1,:P2)");
    EXPECT_EQ(value("SELECT calls FROM \"Mixed_Fact\""), "3");

    // A name that is no table of the catalog is an error, never text of a statement.
    DatabaseTableInfo wrong = ldtest::tableInfo(InsertOnly, "cvd_cell_15; DROP TABLE x");
    PerformTableHandle other = ldtest::factTable(ldtest::cellColumns());
    addRows(other, 0, 1);
    auto w2 = writer(other, wrong);
    EXPECT_TRUE(load(*w2, other).errorRecorded());
    EXPECT_NE(sink.all().find("INSERTDA PREPARE: ORA-00942"), std::string::npos) << sink.all();
}

TEST_F(WriterTest, OverLongValueIsBoundWholeAndRefusedByTheServer) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    const std::string longId(31, 'x');  // the column holds 30
    addRow(table, {longId.c_str(), "03/05/04 10:00", "1", "0"});
    auto w = writer(table, info);
    EXPECT_TRUE(load(*w, table).errorRecorded());
    EXPECT_NE(sink.all().find("EXECUTE INSERT: ORA-12899"), std::string::npos) << sink.all();
    EXPECT_EQ(value("SELECT count(*) FROM cvd_cell_15"), "0");
}

TEST_F(WriterTest, EmptyTablePreparesAtTheFlushAndSendsNothing) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    auto w = writer(table, info);
    EXPECT_FALSE(w->flushRows().errorRecorded()) << sink.all();
    EXPECT_FALSE(w->insertStatement().isNull());
    EXPECT_EQ(w->getRowsInserted(), 0);
}

TEST_F(WriterTest, DeadlockMayAskForTheTableToBeQueuedAgain) {
    DatabaseTableInfo info = ldtest::tableInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    auto w = writer(table, info);
    w->sqlca().sqlcode = -60;
    w->sqlca().fullText = "ORA-00060: deadlock detected";
    EXPECT_TRUE(w->printSqlError("EXECUTE INSERT").errorRecorded());
    EXPECT_EQ(table->requeueRequested, 1);
    ASSERT_EQ(sink.levels.size(), sink.messages.size());
    EXPECT_EQ(sink.levels.back(), 2);

    DatabaseTableInfo noRequeue = ldtest::tableInfo(InsertUpdate, "cvd_cell_15", "******", 0);
    PerformTableHandle other = ldtest::factTable(ldtest::cellColumns());
    auto w2 = writer(other, noRequeue);
    w2->sqlca().sqlcode = -60;
    w2->sqlca().fullText = "ORA-00060: deadlock detected";
    EXPECT_TRUE(w2->printSqlError("EXECUTE INSERT").errorRecorded());
    EXPECT_EQ(other->requeueRequested, 0);
    EXPECT_EQ(sink.levels.back(), 1);
}

}  // namespace

// The load of a time-series table against the local cluster: map rows, calendar back-fill,
// the fill and the load history, and what a killed loader leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "kit/esql.h"
#include "loader/dbconnection.h"
#include "loader/tsload.h"
#include "loadertest.h"
#include "testing/capture.h"
#include "testing/program.h"

namespace {

using ldtest::addRow;
using ldtest::Column;

// The columns of the sample's cell table, the id column flagged as the object identifier.
std::vector<Column> tsColumns() {
    Column id{"cell_id", 1};
    id.id = 1;
    return {id, {"tstamp", 0, 1}, {"calls"}, {"drops"}};
}

DatabaseTableInfo tsInfo(TableInsertMode mode, const char* map = "cvd_cell_map",
                         const char* sid = nullptr, const char* user = nullptr) {
    ldtest::putScriptsOnPath();
    const RWCString database = sid ? RWCString(sid) : tvtest::TestDatabase::instance().name();
    const RWCString role = user ? RWCString(user) : tvtest::envText("DBUSER");
    return DatabaseTableInfo(database.data(), role.data(), "******", "CELL15_TS", "cvc_15min",
                             map, "", "cvd_cell_15", "temp_cals", mode, 1);
}

// The site tables beside the fact table: the map, the calendars (every 15 minutes from
// 2004-01-01 00:00, and hourly).
void createSiteTables(const std::function<void(const RWCString&)>& exec) {
    exec("DROP TABLE IF EXISTS cvd_cell_map");
    exec("CREATE TABLE cvd_cell_map (cell_id varchar(30) PRIMARY KEY, calname varchar(30))");
    exec("DROP TABLE IF EXISTS temp_cals");
    exec("CREATE TABLE temp_cals OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)");
    exec("INSERT INTO temp_cals (caltype, name, frequency, pattern, anchor) VALUES"
         " (0, 'cvc_15min', 1, '{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0}', '2004-01-01 00:00'),"
         " (0, 'cvc_hour', 2, '{1}', '2004-01-01 00:00')");
    exec("TRUNCATE loader_history");
}

class TableLoadTest : public ldtest::LoaderDbTest {
  protected:
    void SetUp() override {
        LoaderDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        createSiteTables([this](const RWCString& sql) { exec(sql); });
        TableLoadSwitches::current() = TableLoadSwitches();
    }
    void TearDown() override {
        TableLoadSwitches::current() = TableLoadSwitches::fromEnvironment();
        LoaderDbTest::TearDown();
    }

    ErrorResponse load(PerformTableHandle& table, DatabaseTableInfo& info) {
        tvtest::CaptureStdout out;  // the writer's "Using table" line
        return performTableLoad(table, info, sink, "");
    }
    // The steps leave the transaction open: the load commits once at its end.
    static void commit(DatabaseTableInfo& info) {
        esql::CommArea ca;
        esql::commit(DBConnection(info).connectString(), ca);
        EXPECT_EQ(ca.sqlcode, 0) << ca.message;
    }
    std::string rows(const char* sql) {
        std::string all;
        RWDBReader rd = conn.executeSql(sql).table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            all += v.str() + ";";
        }
        return all;
    }
    std::string facts() {
        return rows("SELECT concat_ws(',', cell_id, to_char(tstamp, 'HH24:MI'), coalesce(calls::text,"
                    " '-'), coalesce(drops::text, '-')) FROM cvd_cell_15 ORDER BY 1");
    }
    std::string history() {
        return rows("SELECT concat_ws(',', timeseries_name, pk_name, to_char(last_load, 'HH24:MI'))"
                    " FROM loader_history ORDER BY pk_name");
    }
};

TEST_F(TableLoadTest, NewObjectGetsMapRowAndHistoryButNoBackfill) {
    DatabaseTableInfo info = tsInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    addRow(table, {"101", "01/02/04 10:00", "5", "1"});
    addRow(table, {"101", "01/02/04 11:00", "6", "0"});  // a second row does not map again
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(rows("SELECT cell_id || ',' || calname FROM cvd_cell_map"), "101,cvc_15min;");
    EXPECT_EQ(facts(), "101,10:00,5,1;101,11:00,6,0;");
    EXPECT_EQ(history(), "CELL15_TS,101,11:00;");
    EXPECT_EQ(sink.all().find("Backfilling"), std::string::npos) << sink.all();
}

TEST_F(TableLoadTest, WithoutMapTableOnlyTheFillRuns) {
    exec("INSERT INTO loader_history VALUES ('CELL15_TS', '101', '2004-01-02 10:00')");
    DatabaseTableInfo info = tsInfo(InsertUpdate, "");
    // Neither an I column nor a map table is needed for the fill alone.
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(facts(), "101,11:00,5,1;");
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "0;");
    EXPECT_EQ(history(), "CELL15_TS,101,10:00;");
}

TEST_F(TableLoadTest, BackfillInsertsTheCalendarStampsStrictlyBetween) {
    exec("INSERT INTO cvd_cell_map VALUES ('101', 'cvc_15min'), ('102  ', 'cvc_15min')");
    exec("INSERT INTO loader_history VALUES ('CELL15_TS', '101', '2004-01-02 10:00'),"
         " ('CELL15_TS', '102', '2004-01-02 10:00'), ('OTHER_TS', '103', '2004-01-02 09:00')");
    DatabaseTableInfo info = tsInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    // 102 carries 10:30 itself: its measurements stay, only 10:15 and 10:45 are filled.
    addRow(table, {"102", "01/02/04 10:30", "7", "2"});
    addRow(table, {"102", "01/02/04 11:00", "8", "3"});
    // 103's last load belongs to another series: nothing to fill.
    addRow(table, {"103", "01/02/04 10:00", "9", "4"});
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(facts(),
              "101,10:15,-,-;101,10:30,-,-;101,10:45,-,-;101,11:00,5,1;"
              "102,10:15,-,-;102,10:30,7,2;102,10:45,-,-;102,11:00,8,3;103,10:00,9,4;");
    EXPECT_EQ(sink.count("Backfilling 101 3 row(s)\n"), 1u) << sink.all();
    // The map knew 102 without its trailing blanks; 103 is new.
    EXPECT_EQ(rows("SELECT cell_id FROM cvd_cell_map ORDER BY 1"), "101;102  ;103;");
    EXPECT_EQ(history(),
              "CELL15_TS,101,11:00;CELL15_TS,102,11:00;OTHER_TS,103,09:00;CELL15_TS,103,10:00;");
}

// Rows are asked about in batches of 1000: only the few whose objects skipped stamps get
// back-fill rows, wherever they stand among the batches, and the rest none.
TEST_F(TableLoadTest, BackfillFindsTheFewGapsAmongBatchesOfRows) {
    exec("INSERT INTO loader_history SELECT 'CELL15_TS', 'c' || g, '2004-01-02 10:00'"
         " FROM generate_series(0, 2499) g");
    exec("UPDATE loader_history SET last_load = '2004-01-02 09:15'"
         " WHERE pk_name IN ('c0', 'c999', 'c1000', 'c2499')");
    DatabaseTableInfo info = tsInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    for (int g = 0; g < 2500; ++g) {
        std::string id("c");
        id += std::to_string(g);
        addRow(table, {id.c_str(), "01/02/04 10:15", "1", "0"});
    }
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), "2512;");
    EXPECT_EQ(rows("SELECT cell_id || ',' || string_agg(to_char(tstamp, 'HH24:MI'), ',' ORDER BY"
                   " tstamp) FROM cvd_cell_15 WHERE calls IS NULL GROUP BY cell_id ORDER BY 1"),
              "c0,09:30,09:45,10:00;c1000,09:30,09:45,10:00;c2499,09:30,09:45,10:00;"
              "c999,09:30,09:45,10:00;");
    size_t backfills = 0;
    for (const std::string& m : sink.messages) backfills += m.rfind("Backfilling ", 0) == 0;
    EXPECT_EQ(backfills, 4u) << sink.all();
    for (const char* id : {"c0", "c999", "c1000", "c2499"}) {
        std::string line("Backfilling ");
        line += id;
        line += " 3 row(s)\n";
        EXPECT_EQ(sink.count(line), 1u) << id;
    }
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 10:15'"),
              "2500;");
}

TEST_F(TableLoadTest, NextCalendarStampAddsNothing) {
    exec("INSERT INTO loader_history VALUES ('CELL15_TS', '101', '2004-01-02 10:00')");
    DatabaseTableInfo base = tsInfo(InsertOnly);
    DatabaseTableInfo info(base.sid().data(), base.dbUsername().data(), "******", "CELL15_TS",
                           "cvc_hour", "cvd_cell_map", "", "cvd_cell_15", "temp_cals", InsertOnly, 1);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(facts(), "101,11:00,5,1;");
    EXPECT_EQ(rows("SELECT calname FROM cvd_cell_map"), "cvc_hour;");
}

// The calendar is asked only for a series with last loads: its first load needs no calendar
// table, and the next one, which does, reports the missing table and loads its rows.
TEST_F(TableLoadTest, TheCalendarIsAskedOnceTheSeriesHasALastLoad) {
    DatabaseTableInfo base = tsInfo(InsertUpdate);
    DatabaseTableInfo info(base.sid().data(), base.dbUsername().data(), "******", "CELL15_TS",
                           "cvc_15min", "cvd_cell_map", "", "cvd_cell_15", "no_such_cals",
                           InsertUpdate, 1);
    PerformTableHandle first = ldtest::factTable(tsColumns());
    addRow(first, {"101", "01/02/04 10:00", "5", "1"});
    addRow(first, {"102", "01/02/04 10:00", "6", "0"});
    EXPECT_FALSE(load(first, info).errorRecorded()) << sink.all();
    commit(info);
    EXPECT_EQ(sink.all().find("BFILL"), std::string::npos) << sink.all();
    EXPECT_EQ(history(), "CELL15_TS,101,10:00;CELL15_TS,102,10:00;");

    PerformTableHandle next = ldtest::factTable(tsColumns());
    addRow(next, {"101", "01/02/04 11:00", "7", "2"});
    EXPECT_FALSE(load(next, info).errorRecorded()) << sink.all();
    commit(info);
    const std::string said = sink.all();
    EXPECT_NE(said.find("BFILL PREPARE N: ORA-00942"), std::string::npos) << said;
    EXPECT_EQ(said.find("BFILL"), said.rfind("BFILL")) << said;
    EXPECT_EQ(facts(), "101,10:00,5,1;101,11:00,7,2;102,10:00,6,0;");
    EXPECT_EQ(history(), "CELL15_TS,101,11:00;CELL15_TS,102,10:00;");
}

TEST_F(TableLoadTest, SwitchesChooseTheStepsAndTraces) {
    struct Case {
        const char* name;
        TableLoadSwitches on;
        bool failFill;
        const char* history;
        std::string mustHave;
        const char* mustLack;
    };
    TableLoadSwitches noBackfill;
    noBackfill.noBackfill = true;
    TableLoadSwitches traceRows;
    traceRows.traceRows = true;
    TableLoadSwitches timing;
    timing.sqlTiming = true;
    TableLoadSwitches footer;
    footer.traceFooter = true;
    const Case cases[] = {
        {"NO_BACKFILL", noBackfill, false, "", "", "Backfilling"},
        {"failed fill", footer, true, "", "cvd_cell_15" + std::string(15, ' ') + "FAIL ROWS=2    INS=", " TIME="},
        {"TRACE_ROWS", traceRows, false, "CELL15_TS,101,11:00;",
         "\nTablename: cvd_cell_15\n  PK Name: cell_id\n     Rows: 1\n\n", "ROWS="},
        {"TELVORA_SQL_TIMING", timing, false, "CELL15_TS,101,11:00;", " TIME=", "Tablename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("TRUNCATE cvd_cell_15, cvd_cell_map, loader_history");
        exec("INSERT INTO loader_history VALUES ('CELL15_TS', '101', '2004-01-02 10:00')");
        sink.messages.clear();
        TableLoadSwitches::current() = c.on;
        DatabaseTableInfo info = tsInfo(InsertOnly);
        PerformTableHandle table = ldtest::factTable(tsColumns());
        addRow(table, {"101", "01/02/04 11:00", "5", "1"});
        if (c.failFill) addRow(table, {"102", "01/02/04 11:00", "many", "1"});
        EXPECT_EQ(load(table, info).errorRecorded(), c.failFill);
        const std::string expectedHistory =
            std::string(c.history).empty() ? "CELL15_TS,101,10:00;" : c.history;
        EXPECT_EQ(history(), expectedHistory);
        // The map rows are there in every case but the failed fill, which leaves none.
        if (c.failFill)
            EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "0;");
        else
            EXPECT_NE(rows("SELECT count(*) FROM cvd_cell_map"), "0;");
        EXPECT_NE(sink.all().find(c.mustHave), std::string::npos) << sink.all();
        EXPECT_EQ(sink.all().find(c.mustLack), std::string::npos) << sink.all();
        if (c.on.traceRows) {
            EXPECT_EQ(sink.count("101 01/02/04 11:00 5 1 \n"), 1u) << sink.all();
        }
        if (c.on.sqlTiming) {
            const size_t at = sink.all().find(" TIME=");
            ASSERT_NE(at, std::string::npos);
            const std::string figure = sink.all().substr(at + 6, 4);
            EXPECT_EQ(figure[1], '.') << figure;
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(figure[3]))) << figure;
        }
    }
}

TEST_F(TableLoadTest, RequeuedTableShowsReloadInItsHeader) {
    TableLoadSwitches header;
    header.traceHeader = true;
    TableLoadSwitches::current() = header;
    DatabaseTableInfo info = tsInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    table->requeueCount = 2;
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(sink.count("\nTablename: cvd_cell_15\n  PK Name: cell_id\n     Rows: 1\n   Reload: 2\n\n"),
              1u)
        << sink.all();
}

TEST_F(TableLoadTest, HistoryKeepsTheLatestStampAcrossBatches) {
    exec("INSERT INTO loader_history VALUES ('CELL15_TS', 'A', '2004-01-02 10:00'),"
         " ('CELL15_TS', 'C', '2004-01-02 10:00')");
    DatabaseTableInfo info = tsInfo(InsertUpdate);
    info.dbPassword();
    PerformTableHandle table = ldtest::factTable(tsColumns());
    table->tableInfo(&info);
    for (const char* id : {"A", "B", "C"}) addRow(table, {id, "01/02/04 11:00", "1", "0"});
    ASSERT_FALSE(manager().tryConnection(info, nullptr).errorRecorded()) << sink.all();
    EXPECT_FALSE(doHistory(table, info, sink).errorRecorded()) << sink.all();
    commit(info);
    EXPECT_EQ(history(), "CELL15_TS,A,11:00;CELL15_TS,B,11:00;CELL15_TS,C,11:00;");

    // An older file afterwards leaves the later stamps.
    PerformTableHandle older = ldtest::factTable(tsColumns());
    older->tableInfo(&info);
    for (const char* id : {"A", "B", "C"}) addRow(older, {id, "01/02/04 09:00", "1", "0"});
    EXPECT_FALSE(doHistory(older, info, sink).errorRecorded()) << sink.all();
    commit(info);
    EXPECT_EQ(history(), "CELL15_TS,A,11:00;CELL15_TS,B,11:00;CELL15_TS,C,11:00;");

    // 2500 entries go in three batches.
    PerformTableHandle big = ldtest::factTable(tsColumns());
    big->tableInfo(&info);
    for (int i = 0; i < 2500; ++i) {
        const std::string id = std::string("obj").append(std::to_string(i));
        addRow(big, {id.c_str(), "01/02/04 12:00", "1", "0"});
    }
    TSHistory step(big, info, sink);
    RWOrdered all;
    big->fetchAllRowHandles(all);
    for (size_t k = 0; k < all.entries(); ++k)
        EXPECT_FALSE(step.addRow(static_cast<PerformRowHandle*>(all[k])->row()).errorRecorded());
    all.clearAndDestroy();
    EXPECT_FALSE(step.flushRows().errorRecorded()) << sink.all();
    EXPECT_EQ(step.batches(), 3);
    commit(info);
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 12:00'"),
              "2500;");
}

// A first batch of new objects goes in without the conflict clause; a later batch that
// meets known map rows and history rows (older and newer) goes again with it.
TEST_F(TableLoadTest, KnownObjectsInALaterBatchAfterNewOnes) {
    std::string known;
    for (int i = 0; i < 500; ++i) {
        const std::string id = std::string("k").append(std::to_string(i));
        exec(RWCString("INSERT INTO cvd_cell_map VALUES ('" + id + "', 'cvc_15min')"));
        known.append(known.empty() ? "" : ",").append("('CELL15_TS', '").append(id).append(
            i < 250 ? "', '2004-01-02 10:45')" : "', '2004-01-02 13:00')");
    }
    exec(RWCString("INSERT INTO loader_history VALUES " + known));
    DatabaseTableInfo info = tsInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    for (int i = 0; i < 1000; ++i)
        addRow(table, {std::string("n").append(std::to_string(i)).c_str(), "01/02/04 11:00", "1", "0"});
    for (int i = 0; i < 500; ++i)
        addRow(table, {std::string("k").append(std::to_string(i)).c_str(), "01/02/04 11:00", "1", "0"});
    EXPECT_FALSE(load(table, info).errorRecorded()) << sink.all();
    EXPECT_EQ(sink.all().find("ORA-"), std::string::npos) << sink.all();
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "1500;");
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), "1500;");
    EXPECT_EQ(rows("SELECT to_char(last_load, 'HH24:MI') || '=' || count(*) FROM loader_history"
                   " GROUP BY last_load ORDER BY 1"),
              "11:00=1250;13:00=250;");
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 11:00'"
                   " AND (pk_name LIKE 'n%' OR pk_name IN ('k0', 'k249'))"),
              "1002;");
}

// After a first batch of new objects the map, fact and history rows go as one COPY each;
// an object the map table knows after that batch fails the map's COPY, whose rows then go
// again in batches that leave the known map row alone; its later last load stays.
std::vector<std::string>& traceLines() {
    static std::vector<std::string> lines;
    return lines;
}

void collectTrace(const char* line) {
    traceLines().emplace_back(line);
}

// Connects the table's session and has its statements traced into traceLines().
void traceStatements(PerformTableHandle& table, DatabaseTableInfo& info, tvtest::SinkCapture& sink) {
    table->tableInfo(&info);
    ASSERT_FALSE(DBConnectionManager::instance().tryConnection(info, nullptr).errorRecorded()) << sink.all();
    esql::CommArea ca;
    esql::setTraceSink(collectTrace);
    esql::executeImmediate(DBConnection(info).connectString(), "ALTER SESSION SET SQL_TRACE = TRUE", ca);
    ASSERT_EQ(ca.sqlcode, 0) << ca.fullText;
}

TEST_F(TableLoadTest, AKnownObjectAfterTheFirstBatchIsLeftAsTheBatchesLeaveIt) {
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "z5 known" : "all new");
        exec("TRUNCATE cvd_cell_15, cvd_cell_map, loader_history");
        if (known) {
            exec("INSERT INTO cvd_cell_map VALUES ('z5', 'cvc_hour')");
            exec("INSERT INTO loader_history VALUES ('CELL15_TS', 'z5', '2004-01-02 13:00')");
        }
        sink.messages.clear();
        traceLines().clear();
        DatabaseTableInfo info = tsInfo(InsertUpdate);
        PerformTableHandle table = ldtest::factTable(tsColumns());
        for (int i = 0; i < 2500; ++i)
            addRow(table, {std::string("a").append(std::to_string(10000 + i)).c_str(), "01/02/04 11:00", "1", "0"});
        addRow(table, {"z5", "01/02/04 11:00", "1", "0"});
        traceStatements(table, info, sink);
        if (HasFatalFailure()) return;
        const ErrorResponse r = load(table, info);
        esql::setTraceSink(nullptr);
        EXPECT_FALSE(r.errorRecorded()) << sink.all();
        EXPECT_EQ(sink.all().find("ORA-"), std::string::npos) << sink.all();
        int copies = 0;
        for (const std::string& line : traceLines()) copies += line.rfind("SQL_TRACE: COPY ", 0) == 0;
        // Map, fact and history rows; a series with history rows COPYs its history and the
        // back-fill's rows into their staging tables.
        EXPECT_EQ(copies, known ? 4 : 3);
        EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "2501;");
        EXPECT_EQ(rows("SELECT calname FROM cvd_cell_map WHERE cell_id = 'z5'"),
                  known ? "cvc_hour;" : "cvc_15min;");
        EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), "2501;");
        EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 11:00'"),
                  known ? "2500;" : "2501;");
        EXPECT_EQ(rows("SELECT to_char(last_load, 'HH24:MI') FROM loader_history WHERE pk_name = 'z5'"),
                  known ? "13:00;" : "11:00;");
        manager().dropAllConnections();
    }
}

// Once the map table knows an identifier, the later batches go as one insert that leaves
// known identifiers alone; when that insert is refused (an identifier too long for the map's
// key) the batches go one by one again, so only the bad identifier is reported and left out.
TEST_F(TableLoadTest, KnownObjectsGoAsOneMapInsertAndARefusedOneIsLeftAlone) {
    for (const bool refusedOne : {false, true}) {
        SCOPED_TRACE(refusedOne ? "one identifier too long" : "every identifier fits");
        exec("TRUNCATE cvd_cell_15, cvd_cell_map, loader_history");
        exec("INSERT INTO cvd_cell_map SELECT 'k' || g, 'cvc_hour' FROM generate_series(0, 2999) g");
        sink.messages.clear();
        traceLines().clear();
        DatabaseTableInfo info = tsInfo(InsertUpdate);
        PerformTableHandle table = ldtest::factTable(tsColumns());
        const std::string tooLong(31, 'x');
        for (int i = 0; i < 3000; ++i)
            addRow(table, {std::string("k").append(std::to_string(i)).c_str(), "01/02/04 11:00", "1", "0"});
        for (int i = 0; i < 1500; ++i) {
            addRow(table, {std::string("n").append(std::to_string(i)).c_str(), "01/02/04 11:00", "1", "0"});
            if (refusedOne && i == 700) addRow(table, {tooLong.c_str(), "01/02/04 11:00", "1", "0"});
        }
        traceStatements(table, info, sink);
        if (HasFatalFailure()) return;
        doMapfill(table, info, sink);
        esql::setTraceSink(nullptr);
        commit(info);
        size_t reported = 0;
        for (const std::string& m : sink.messages) reported += m.find("MAP INSERT") != std::string::npos;
        EXPECT_EQ(reported, refusedOne ? 1u : 0u) << sink.all();
        int inserts = 0;
        for (const std::string& line : traceLines())
            inserts += line.rfind("SQL_TRACE: EXECUTE INSERT INTO", 0) == 0 && line.find("unnest") != std::string::npos;
        // The first batch plain and again leaving known ones alone, then the rest at once;
        // a refused rest: its four batches, and the bad one's batch identifier by identifier.
        EXPECT_EQ(inserts, refusedOne ? 3 + 4 + 1000 : 3);
        EXPECT_EQ(rows("SELECT calname || '=' || count(*) FROM cvd_cell_map GROUP BY calname ORDER BY 1"),
                  "cvc_15min=1500;cvc_hour=3000;");
        EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map WHERE cell_id LIKE 'n%'"), "1500;");
        manager().dropAllConnections();
    }
}

// Identifiers offered in key order (each object's stamps one after another) need no set of
// all the sent ones: the map gets each once, and one the map refuses is asked again when it
// comes again, exactly as with the set. The too-long identifier is the first batch's last,
// so its next stamp starts the next batch; some known ones send the rest as one insert.
TEST_F(TableLoadTest, IdentifiersInKeyOrderGoToTheMapAsThroughTheSetOfSentOnes) {
    const std::string tooLong(31, 'x');
    const char* const stamps[] = {"01/02/04 11:00", "01/02/04 11:15", "01/02/04 11:30"};
    DatabaseTableInfo info = tsInfo(InsertUpdate);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    table->tableInfo(&info);
    std::vector<RWEString> ids;  // the steps view the texts: they outlive them
    for (int i = 0; i < 2400; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "c%05d", i);
        const std::string text = i == 999 ? tooLong : std::string(id);
        for (int s = 0; s < (i == 999 ? 3 : i % 3 + 1); ++s) {
            ids.emplace_back(text.c_str());
            addRow(table, {text.c_str(), stamps[s], "1", "0"});
        }
    }
    std::string mapped[2];
    size_t reported[2] = {0, 0};
    for (const bool keyOrder : {false, true}) {
        SCOPED_TRACE(keyOrder ? "in key order" : "through the set");
        exec("TRUNCATE cvd_cell_map");
        exec("INSERT INTO cvd_cell_map SELECT 'c' || lpad(g::text, 5, '0'), 'cvc_hour'"
             " FROM generate_series(1500, 1599) g");
        sink.messages.clear();
        ASSERT_FALSE(manager().tryConnection(info, nullptr).errorRecorded()) << sink.all();
        {
            TSMap step(table, info, sink);
            if (keyOrder) step.inKeyOrder();
            for (const RWEString& id : ids) step.addObject(id);
            step.flushRows();
        }
        commit(info);
        for (const std::string& m : sink.messages) reported[keyOrder] += m.find("MAP INSERT") != std::string::npos;
        mapped[keyOrder] = rows("SELECT calname || '=' || count(*) FROM cvd_cell_map GROUP BY calname ORDER BY 1");
        manager().dropAllConnections();
    }
    // Asked at the end of the first batch and once more with its next stamp; its third is
    // part of that second asking.
    EXPECT_EQ(reported[0], 2u) << sink.all();
    EXPECT_EQ(reported[1], reported[0]);
    EXPECT_EQ(mapped[0], "cvc_15min=2299;cvc_hour=100;");
    EXPECT_EQ(mapped[1], mapped[0]);
}

// The back-fill and history steps gather the rows of the whole step in staging tables; a
// batch they refuse (a stamp that is no date) goes as before, so that only its bad row is
// reported and left out.
TEST_F(TableLoadTest, AStampTheStagingRefusesIsReportedAloneAndTheRestWritten) {
    exec("INSERT INTO loader_history SELECT 'CELL15_TS', 'c' || g, '2004-01-02 10:00'"
         " FROM generate_series(0, 2499) g");
    const std::vector<std::string> gaps{"c5", "c1700", "c2499"};
    for (const std::string& id : gaps)
        exec(RWCString("UPDATE loader_history SET last_load = '2004-01-02 09:15' WHERE pk_name = '" +
                       id + "'"));
    const std::string bad = "c1200";
    DatabaseTableInfo info = tsInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    table->tableInfo(&info);
    for (int g = 0; g < 2500; ++g) {
        const std::string id = std::string("c").append(std::to_string(g));
        addRow(table, {id.c_str(), id == bad ? "99/99/04 10:15" : "01/02/04 10:15", "1", "0"});
    }
    ASSERT_FALSE(manager().tryConnection(info, nullptr).errorRecorded()) << sink.all();
    EXPECT_FALSE(doBackfill(table, info, sink).errorRecorded()) << sink.all();
    EXPECT_FALSE(doHistory(table, info, sink).errorRecorded()) << sink.all();
    commit(info);

    std::string filled;
    for (const std::string& id : {gaps[1], gaps[2], gaps[0]}) filled += id + ",09:30,09:45,10:00;";
    EXPECT_EQ(rows("SELECT cell_id || ',' || string_agg(to_char(tstamp, 'HH24:MI'), ',' ORDER BY"
                   " tstamp) FROM cvd_cell_15 WHERE calls IS NULL GROUP BY cell_id ORDER BY 1"),
              filled);
    EXPECT_EQ(sink.count("Backfilling c5 3 row(s)\n"), 1u) << sink.all();
    size_t refused = 0;
    for (const std::string& m : sink.messages) {
        refused += m.find("BFILL OPEN N") != std::string::npos;
        refused += m.find("HISTORY INSERT") != std::string::npos;
    }
    EXPECT_EQ(refused, 2u) << sink.all();
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 10:15'"),
              std::to_string(2500 - 1) + ";");
    EXPECT_EQ(rows(RWCString("SELECT to_char(last_load, 'HH24:MI') FROM loader_history"
                             " WHERE pk_name = '" + bad + "'")),
              "10:00;");

    // A series without history rows is COPY-written into loader_history itself: the batch
    // stops at the bad stamp, and its rest goes as before.
    exec("TRUNCATE loader_history");
    const size_t before = sink.messages.size();
    EXPECT_FALSE(doHistory(table, info, sink).errorRecorded()) << sink.all();
    commit(info);
    size_t again = 0;
    for (size_t i = before; i < sink.messages.size(); ++i)
        again += sink.messages[i].find("HISTORY INSERT") != std::string::npos;
    EXPECT_EQ(again, 1u) << sink.all();
    EXPECT_EQ(rows("SELECT count(*) || ',' || count(*) FILTER (WHERE last_load = '2004-01-02 10:15')"
                   " FROM loader_history"),
              std::to_string(2500 - 1) + "," + std::to_string(2500 - 1) + ";");
}

TEST_F(TableLoadTest, TableWithoutObjectIdentifierIsRefusedAndNothingWritten) {
    DatabaseTableInfo info = tsInfo(InsertOnly);
    PerformTableHandle table = ldtest::factTable(ldtest::cellColumns());
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    EXPECT_TRUE(load(table, info).errorRecorded());
    EXPECT_EQ(sink.count("FATAL ERROR: Timeseries CELL15_TS must be configured with a obejct"
                         " identifier (I) field\n"),
              1u)
        << sink.all();
    EXPECT_EQ(facts(), "");
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "0;");
}

TEST_F(TableLoadTest, ConfiguredNamesAreCatalogNamesAndValuesAreBound) {
    // A calendar name with a quote is a value: it lands in calname as it is.
    DatabaseTableInfo base = tsInfo(InsertOnly);
    DatabaseTableInfo quoted(base.sid().data(), base.dbUsername().data(), "******", "CELL15_TS",
                             "it's", "CVD_CELL_MAP", "", "cvd_cell_15", "temp_cals", InsertOnly, 1);
    PerformTableHandle table = ldtest::factTable(tsColumns());
    addRow(table, {"101", "01/02/04 11:00", "5", "1"});
    EXPECT_FALSE(load(table, quoted).errorRecorded()) << sink.all();
    EXPECT_EQ(rows("SELECT calname FROM cvd_cell_map"), "it's;");

    // A map table name that is no table is an error, never statement text.
    DatabaseTableInfo wrong(base.sid().data(), base.dbUsername().data(), "******", "CELL15_TS",
                            "cvc_15min", "cvd_cell_map; DROP TABLE cvd_cell_15", "",
                            "cvd_cell_15", "temp_cals", InsertOnly, 1);
    PerformTableHandle other = ldtest::factTable(tsColumns());
    addRow(other, {"102", "01/02/04 11:00", "5", "1"});
    EXPECT_TRUE(load(other, wrong).errorRecorded());
    EXPECT_NE(sink.all().find("MAP INSERT: ORA-00942"), std::string::npos) << sink.all();
    // The fact table is still there, holding the first load's row only: the failed load is
    // rolled back whole.
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), "1;");
}

// The child side of the kill test: loads the rows the test names into the database it
// names, and never returns on its own.
TEST(TableLoadChild, DISABLED_LoadRows) {
    const char* database = std::getenv("LD_CHILD_DATABASE");
    if (!database) GTEST_SKIP() << "run by KilledLoadLeavesNothing";
    ldtest::putScriptsOnPath();
    tvtest::SinkCapture sink;
    const int count = std::atoi(std::getenv("LD_CHILD_ROWS"));
    DatabaseTableInfo info = tsInfo(InsertOnly, "cvd_cell_map", database,
                                    tvtest::envText("DBUSER").data());
    PerformTableHandle table = ldtest::factTable(tsColumns());
    for (int i = 0; i < count; ++i) {
        const std::string id = std::string("k").append(std::to_string(i));
        addRow(table, {id.c_str(), "01/02/04 11:00", "1", "0"});
    }
    const ErrorResponse r = performTableLoad(table, info, sink, "");
    std::cout << "LOADED " << (r.errorRecorded() ? "FAIL" : "OK") << std::endl;
    DBConnectionManager::instance().dropAllConnections();
}

TEST_F(TableLoadTest, KilledLoadLeavesNothingAndLoadingAgainCompletes) {
    constexpr int kRows = 20000;
    exec("INSERT INTO loader_history SELECT 'CELL15_TS', 'k' || g, '2004-01-02 10:45'"
         " FROM generate_series(0, 9) g");
    const std::string self = [] {
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
    }();
    tvtest::EnvVar database("LD_CHILD_DATABASE", tvtest::TestDatabase::instance().name().str());
    tvtest::EnvVar count("LD_CHILD_ROWS", std::to_string(kRows));
    tvtest::EnvVar noCapture("GTEST_BRIEF", "1");
    tvtest::Child child({self, "--gtest_filter=TableLoadChild.DISABLED_LoadRows", "--gtest_also_run_disabled_tests"});
    // The child's backend holds a transaction id once its first write is in.
    const int pid = child.pid();
    std::string backend;
    const bool writing = tvtest::eventually(
        [&] {
            backend = value("SELECT pid FROM pg_stat_activity WHERE backend_xid IS NOT NULL"
                            " AND datname = current_database() AND pid <> pg_backend_pid() LIMIT 1");
            return !backend.empty();
        },
        60000);
    ASSERT_TRUE(writing) << child.rest();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    child.stop(10000);
    EXPECT_TRUE(WIFSIGNALED(child.waitStatus()));
    // The server ends the orphaned session's transaction; then nothing of it is left.
    ASSERT_TRUE(tvtest::eventually(
        [&] {
            return value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend) == "0";
        },
        60000));
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), "0;");
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), "0;");
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load > '2004-01-02 10:45'"), "0;");

    // Loading the same rows again completes with all of them.
    tvtest::Child again({self, "--gtest_filter=TableLoadChild.DISABLED_LoadRows", "--gtest_also_run_disabled_tests"});
    std::string output;
    EXPECT_EQ(again.finish(300, &output), 0) << output;
    EXPECT_NE(output.find("LOADED OK"), std::string::npos) << output;
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_15"), std::to_string(kRows) + ";");
    EXPECT_EQ(rows("SELECT count(*) FROM cvd_cell_map"), std::to_string(kRows) + ";");
    EXPECT_EQ(rows("SELECT count(*) FROM loader_history WHERE last_load = '2004-01-02 11:00'"),
              std::to_string(kRows) + ";");
}

}  // namespace

// Embedded SQL against the local PostgreSQL cluster, and the client-side date formats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "esql_dates.h"
#include "kit/esql.h"
#include "testing/database.h"

namespace {

struct DateCase {
    const char* format;
    const char* text;
    const char* iso;  // nullptr: refused
};

TEST(EsqlDates, ReadsOracleFormatsWithTheRoundYearRule) {
    const DateCase cases[] = {
        {"MM/DD/RR HH24:MI", "03/05/04 10:00", "2004-03-05 10:00:00"},
        {"MM/DD/RR HH24:MI", "03/05/50 10:00", "1950-03-05 10:00:00"},
        {"MM/DD/RR HH24:MI", "12/31/49 23:59", "2049-12-31 23:59:00"},
        {"MM/DD/YY HH24:MI", "03/05/50 10:00", "2050-03-05 10:00:00"},
        {"MM/DD/RR HH24:MI", "03/05/1999 10:00", "1999-03-05 10:00:00"},
        {"YYMMDD", "040305", "2004-03-05 00:00:00"},
        {"YYYY-MM-DD HH24:MI:SS", "2007-02-28 01:02:03", "2007-02-28 01:02:03"},
        {"YYYY-MM-DD \"at\" HH24.MI", "2004-02-29 at 23.59", "2004-02-29 23:59:00"},
        {"DD-MON-YYYY HH:MI AM", "01-feb-2010 12:15 am", "2010-02-01 00:15:00"},
        {"DD-MON-YYYY HH:MI PM", "01-FEB-2010 01:15 PM", "2010-02-01 13:15:00"},
        {"DD MONTH YYYY", "01 February 2010", "2010-02-01 00:00:00"},
        {"MM/DD/RR", "02/29/01", nullptr},
        {"MM/DD/RR HH24:MI", "13/01/04 10:00", nullptr},
        {"MM/DD/RR HH24:MI", "03/05/04 10:00 extra", nullptr},
        {"MM/DD/RR HH24:MI", "xx/05/04", nullptr},
    };
    for (const DateCase& c : cases) {
        esql::DateFormat f;
        ASSERT_TRUE(f.parse(c.format)) << c.format;
        esql::DateFields d;
        const bool ok = f.read(c.text, 2026, d);
        if (!c.iso) {
            EXPECT_FALSE(ok) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(esql::writeIso(d), c.iso) << c.text;
    }
    EXPECT_EQ(esql::roundYear(50, 2051), 2050);
    EXPECT_EQ(esql::roundYear(49, 2051), 2149);
    // A written date reads back, also where numbers follow each other without a separator.
    for (const char* format :
         {"YYMM YYMM ", "RRMMDDHH24MI", "MM/DD/RR HH24:MI", "DD-MONMON-YY", "MONTHMON DD",
          "YY\"\"YY", "YY\"1\"MM"}) {
        esql::DateFormat f;
        ASSERT_TRUE(f.parse(format));
        esql::DateFields d;
        ASSERT_TRUE(f.read("", 2026, d)) << format;
        esql::DateFields again;
        EXPECT_TRUE(f.read(f.write(d), 2026, again)) << format << ": " << f.write(d);
    }
    esql::DateFormat bad;
    EXPECT_FALSE(bad.parse("MM/DD/QQ"));
    EXPECT_FALSE(bad.parse("\"open"));
    esql::DateFormat f;
    ASSERT_TRUE(f.parse("MM/DD/RR HH24:MI"));
    esql::DateFields d;
    ASSERT_TRUE(esql::readIso("1950-03-05 10:00:00", d));
    EXPECT_EQ(f.write(d), "03/05/50 10:00");
}

class EsqlTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(connectAs("main")) << ca.fullText;
        run("DROP TABLE IF EXISTS esql_fact");
        run("CREATE TABLE esql_fact (cell_id varchar(30), tstamp timestamp(0), calls integer,"
            " drops integer, PRIMARY KEY (cell_id, tstamp))");
        commit();
    }
    void TearDown() override {
        esql::CommArea ignored;
        for (const char* n : {"main", "other"})
            if (esql::isConnected(n)) esql::commitRelease(n, ignored);
    }

    bool connectAs(const char* name) {
        const tvtest::TestDatabase& t = tvtest::TestDatabase::instance();
        return esql::connect(name, tvtest::envText("DBUSER"), tvtest::envText("DBPASSWD"),
                             t.name(), ca);
    }
    void run(const char* sql, const char* name = "main") {
        esql::executeImmediate(name, sql, ca);
        ASSERT_TRUE(ca.sqlcode == 0 || ca.sqlcode == esql::kNotFound) << sql << ": " << ca.fullText;
    }
    void commit(const char* name = "main") {
        esql::commit(name, ca);
        ASSERT_EQ(ca.sqlcode, 0) << ca.fullText;
    }
    // One text of a single-row query.
    std::string value(const char* sql) {
        esql::Statement st;
        EXPECT_TRUE(st.prepare("main", sql, ca)) << ca.fullText;
        std::vector<RWCString> out;
        EXPECT_TRUE(st.selectInto({}, out, nullptr, ca)) << sql << ": " << ca.fullText;
        return out.empty() ? std::string() : out[0].str();
    }

    esql::CommArea ca;
};

TEST_F(EsqlTest, DatesTravelInTheSessionFormat) {
    esql::Statement ins;
    ASSERT_TRUE(ins.prepare("main", "INSERT INTO esql_fact (cell_id, tstamp) VALUES (:a, :b)", ca));
    EXPECT_EQ(ins.bindCount(), 2);
    EXPECT_EQ(ins.bindType(1), "timestamp without time zone");
    ASSERT_TRUE(ins.execute({"c1", "03/05/04 10:00"}, ca)) << ca.fullText;
    ASSERT_TRUE(ins.execute({"c2", "03/05/50 10:00"}, ca)) << ca.fullText;
    EXPECT_EQ(value("SELECT tstamp::text FROM esql_fact WHERE cell_id = 'c1'"),
              "2004-03-05 10:00:00");
    EXPECT_EQ(value("SELECT tstamp::text FROM esql_fact WHERE cell_id = 'c2'"),
              "1950-03-05 10:00:00");
    EXPECT_EQ(value("SELECT tstamp FROM esql_fact WHERE cell_id = 'c1'"), "03/05/04 10:00");
    // The configured column texts go through the server's to_date, which reads RR alike.
    EXPECT_EQ(value("SELECT to_date('03/05/50 10:00', 'MM/DD/RR HH24:MI')::text"),
              "1950-03-05 10:00:00");

    EXPECT_FALSE(ins.execute({"c3", "2004-03-05"}, ca));
    EXPECT_EQ(ca.sqlcode, -1861);

    run("ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'");
    EXPECT_EQ(value("SELECT tstamp FROM esql_fact WHERE cell_id = 'c2'"), "1950-03-05 10:00:00");
    esql::executeImmediate("main", "ALTER SESSION SET NLS_DATE_FORMAT = 'MM/DD/RR'' OR 1=1'", ca);
    EXPECT_EQ(ca.sqlcode, -1821);
    EXPECT_EQ(esql::dateFormat("main"), "YYYY-MM-DD HH24:MI:SS");
}

// The array goes as COPY when every value is a plain placeholder, else as one statement
// over unnest: both keep Oracle's meaning.
class EsqlArrayTest : public EsqlTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EsqlArrayTest, InsertArrayStopsAtTheFirstFailingRowAndKeepsTheRowsBefore) {
    run("INSERT INTO esql_fact VALUES ('cell6', '2004-03-05 10:00', 0, 0)");
    esql::Statement ins;
    ASSERT_TRUE(ins.prepare("main", GetParam(), ca)) << ca.fullText;
    constexpr size_t w = 16;
    char ids[10][w] = {};
    char stamps[10][w] = {};
    char calls[10][w] = {};
    short nulls[10] = {};
    for (int i = 0; i < 10; ++i) {
        std::snprintf(ids[i], w, "cell%d", i + 1);
        std::snprintf(stamps[i], w, "03/05/04 10:00");
        std::snprintf(calls[i], w, "%d", i * 10);
    }
    nulls[2] = -1;  // row 3's calls are null
    const esql::HostColumn columns[] = {{ids[0], w, nullptr}, {stamps[0], w, nullptr},
                                        {calls[0], w, nulls}};
    EXPECT_FALSE(ins.executeArray(columns, 3, 10, ca));
    EXPECT_EQ(ca.sqlcode, -1);
    EXPECT_EQ(ca.rowsProcessed, 5);
    EXPECT_NE(ca.message.str().find("ORA-00001"), std::string::npos) << ca.message;
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "6");
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact WHERE calls IS NULL"), "1");
    // The transaction goes on.
    run("INSERT INTO esql_fact VALUES ('after', '2004-03-05 10:00', 1, 1)");
    commit();
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "7");

    // Fresh rows go in whole.
    for (int i = 0; i < 10; ++i) std::snprintf(ids[i], w, "new%d", i);
    EXPECT_TRUE(ins.executeArray(columns, 3, 10, ca)) << ca.fullText;
    EXPECT_EQ(ca.rowsProcessed, 10);
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "17");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EsqlArrayTest,
    ::testing::Values("INSERT INTO esql_fact (cell_id, tstamp, calls) VALUES (:1, :2, :3)",
                      "INSERT INTO esql_fact (cell_id, tstamp, calls) VALUES (lower(:1), :2, "
                      ":3 + 0)"));

// A stream takes any number of rows as one COPY in a savepoint of its own: the rows stay
// when it ends well; a refused row, a date that does not fit or a stream given up leaves
// none of them, and the transaction goes on.
TEST_F(EsqlTest, CopyStreamWritesItsRowsWholeOrNone) {
    run("INSERT INTO esql_fact VALUES ('kept', '2004-03-05 10:00', 1, 1)");
    esql::Statement ins;
    ASSERT_TRUE(ins.prepare("main", "INSERT INTO esql_fact (cell_id, tstamp, calls) VALUES (:1, :2, :3)",
                            ca)) << ca.fullText;
    esql::Statement shaped;
    ASSERT_TRUE(shaped.prepare("main", "INSERT INTO esql_fact (cell_id, tstamp) VALUES (lower(:1), :2)",
                               ca)) << ca.fullText;
    EXPECT_TRUE(esql::CopyStream::usable(ins));
    EXPECT_FALSE(esql::CopyStream::usable(shaped));
    esql::CopyStream refused;
    EXPECT_FALSE(refused.open(shaped, ca));
    EXPECT_FALSE(refused.isOpen());

    // More rows than one array, with texts COPY must escape and a null.
    constexpr int kRows = 5000;
    const auto write = [&](esql::CopyStream& stream, const char* prefix, int bad) {
        for (int i = 0; i < kRows; ++i) {
            const std::string id = std::string(prefix) + std::to_string(i) + (i % 7 ? "" : "\\t\tx");
            const std::string calls = std::to_string(i);
            const char* stamp = i == bad ? "2004-03-05" : "03/05/04 10:00";
            const char* values[] = {id.c_str(), stamp, i % 5 ? calls.c_str() : nullptr};
            if (!stream.add(values)) return false;
        }
        return true;
    };
    {
        esql::CopyStream stream;
        ASSERT_TRUE(stream.open(ins, ca)) << ca.fullText;
        EXPECT_TRUE(write(stream, "s", -1));
        EXPECT_EQ(stream.rows(), kRows);
        ASSERT_TRUE(stream.finish(ca)) << ca.fullText;
        EXPECT_EQ(ca.rowsProcessed, kRows);
        EXPECT_FALSE(stream.isOpen());
    }
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact WHERE cell_id LIKE 's%'"), std::to_string(kRows));
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact WHERE calls IS NULL"), std::to_string(kRows / 5));
    EXPECT_EQ(value("SELECT cell_id FROM esql_fact WHERE left(cell_id, 3) = 's7' || chr(92)"), "s7\\t\tx");
    EXPECT_EQ(value("SELECT tstamp::text FROM esql_fact WHERE cell_id = 's1'"), "2004-03-05 10:00:00");

    // A row the table refuses (a duplicate key) refuses the stream: none of its rows stay.
    {
        esql::CopyStream stream;
        ASSERT_TRUE(stream.open(ins, ca)) << ca.fullText;
        for (int i = 0; i < kRows; ++i) {
            const std::string id = i == kRows - 1 ? std::string("kept") : std::string("d").append(std::to_string(i));
            const char* values[] = {id.c_str(), "03/05/04 10:00", "1"};
            stream.add(values);
        }
        EXPECT_FALSE(stream.finish(ca));
        EXPECT_EQ(ca.sqlcode, -1);
        EXPECT_NE(ca.message.str().find("ORA-00001"), std::string::npos) << ca.message;
    }
    // A date that does not fit the session's format ends it on the client.
    {
        esql::CopyStream stream;
        ASSERT_TRUE(stream.open(ins, ca)) << ca.fullText;
        EXPECT_FALSE(write(stream, "b", 10));
        EXPECT_FALSE(stream.finish(ca));
        EXPECT_EQ(ca.sqlcode, -1861);
    }
    // One given up unfinished (its owner gone) leaves nothing either.
    {
        esql::CopyStream stream;
        ASSERT_TRUE(stream.open(ins, ca)) << ca.fullText;
        EXPECT_TRUE(write(stream, "g", -1));
    }
    run("INSERT INTO esql_fact VALUES ('after', '2004-03-05 10:00', 1, 1)");
    commit();
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), std::to_string(kRows + 2));
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact WHERE cell_id ~ '^[dbg][0-9]'"), "0");
}

// A program's savepoint spans several statements: rolling back to it undoes them all and
// leaves what came before; released, they stay. Only a plain name is taken.
TEST_F(EsqlTest, AProgramsSavepointUndoesTheStatementsSinceIt) {
    run("INSERT INTO esql_fact VALUES ('before', '2004-03-05 10:00', 1, 1)");
    ASSERT_TRUE(esql::savepoint("main", "several", ca)) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('one', '2004-03-05 10:00', 1, 1)");
    run("INSERT INTO esql_fact VALUES ('two', '2004-03-05 10:00', 1, 1)");
    ASSERT_TRUE(esql::rollbackToSavepoint("main", "several", ca)) << ca.fullText;
    EXPECT_EQ(value("SELECT string_agg(cell_id, ',' ORDER BY cell_id) FROM esql_fact"), "before");
    ASSERT_TRUE(esql::savepoint("main", "several", ca)) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('three', '2004-03-05 10:00', 1, 1)");
    ASSERT_TRUE(esql::releaseSavepoint("main", "several", ca)) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('four', '2004-03-05 10:00', 1, 1)");
    EXPECT_FALSE(esql::savepoint("main", "x; COMMIT", ca));
    EXPECT_EQ(ca.sqlcode, -911);
    EXPECT_FALSE(esql::rollbackToSavepoint("main", "unknown", ca));
    esql::rollback("main", ca);
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "0");
    run("INSERT INTO esql_fact VALUES ('before', '2004-03-05 10:00', 1, 1)");
    ASSERT_TRUE(esql::savepoint("main", "several", ca)) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('three', '2004-03-05 10:00', 1, 1)");
    ASSERT_TRUE(esql::releaseSavepoint("main", "several", ca)) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('four', '2004-03-05 10:00', 1, 1)");
    commit();
    EXPECT_EQ(value("SELECT string_agg(cell_id, ',' ORDER BY cell_id) FROM esql_fact"), "before,four,three");
}

TEST_F(EsqlTest, UpdateArrayCountsRowsChangedInAll) {
    run("INSERT INTO esql_fact VALUES ('a', '2004-03-05 10:00', 0, 0), ('b', '2004-03-05 10:00', "
        "0, 0)");
    esql::Statement up;
    ASSERT_TRUE(up.prepare("main", "UPDATE esql_fact SET calls = :c WHERE cell_id = :i AND tstamp = :t",
                           ca))
        << ca.fullText;
    constexpr size_t w = 16;
    char calls[5][w] = {"1", "2", "3", "4", "5"};
    char ids[5][w] = {"x", "a", "y", "b", "z"};
    char stamps[5][w];
    for (auto& s : stamps) std::snprintf(s, w, "03/05/04 10:00");
    const esql::HostColumn columns[] = {{calls[0], w, nullptr}, {ids[0], w, nullptr},
                                        {stamps[0], w, nullptr}};
    EXPECT_TRUE(up.executeArray(columns, 3, 5, ca)) << ca.fullText;
    EXPECT_EQ(ca.sqlcode, 0);
    EXPECT_EQ(ca.rowsProcessed, 2);
    EXPECT_EQ(value("SELECT string_agg(calls::text, ',' ORDER BY cell_id) FROM esql_fact"), "2,4");

    char none[5][w] = {"p", "q", "r", "s", "t"};
    const esql::HostColumn missing[] = {{calls[0], w, nullptr}, {none[0], w, nullptr},
                                        {stamps[0], w, nullptr}};
    EXPECT_TRUE(up.executeArray(missing, 3, 5, ca));
    EXPECT_EQ(ca.sqlcode, esql::kNotFound);
    EXPECT_EQ(ca.rowsProcessed, 0);
}

TEST_F(EsqlTest, ForcedDeadlockGivesMinus60AndTheOtherSessionGoesOn) {
    ASSERT_TRUE(connectAs("other")) << ca.fullText;
    run("INSERT INTO esql_fact VALUES ('a', '2004-03-05 10:00', 0, 0), ('b', '2004-03-05 10:00', "
        "0, 0)");
    commit();
    run("UPDATE esql_fact SET calls = 1 WHERE cell_id = 'a'", "main");
    run("UPDATE esql_fact SET calls = 2 WHERE cell_id = 'b'", "other");
    esql::CommArea first;
    std::thread t([&first] {
        esql::executeImmediate("main", "UPDATE esql_fact SET calls = 1 WHERE cell_id = 'b'", first);
        // The loser keeps its earlier lock until its transaction ends.
        esql::CommArea ignored;
        esql::commit("main", ignored);
    });
    // Give the first session time to wait on the row lock before closing the cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    esql::CommArea second;
    esql::executeImmediate("other", "UPDATE esql_fact SET calls = 2 WHERE cell_id = 'a'", second);
    esql::CommArea ignored;
    esql::commit("other", ignored);
    t.join();
    const esql::CommArea& failed = first.sqlcode == -60 ? first : second;
    EXPECT_EQ(failed.sqlcode, -60) << first.fullText << " / " << second.fullText;
    EXPECT_NE(failed.statement.str().find("UPDATE esql_fact"), std::string::npos);
    EXPECT_TRUE(first.sqlcode == 0 || second.sqlcode == 0);
}

TEST_F(EsqlTest, FailingStatementIsUndoneAloneAndBlocksRun) {
    run("INSERT INTO esql_fact VALUES ('kept', '2004-03-05 10:00', 0, 0)");
    esql::executeImmediate("main", "INSERT INTO no_such_table VALUES (1)", ca);
    EXPECT_EQ(ca.sqlcode, -942);
    EXPECT_EQ(ca.statement, "INSERT INTO no_such_table VALUES (1)");
    run("BEGIN INSERT INTO esql_fact VALUES ('block', '2004-03-05 10:00', 0, 0); END;");
    esql::rollback("main", ca);
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "0");
    run("INSERT INTO esql_fact VALUES ('kept', '2004-03-05 10:00', 0, 0)");
    esql::executeImmediate("main", "UPDATE esql_fact SET calls = 1 WHERE cell_id = 'none'", ca);
    EXPECT_EQ(ca.sqlcode, esql::kNotFound);
    commit();
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "1");
}

TEST_F(EsqlTest, CursorFetchesArraysUntilNotFound) {
    run("INSERT INTO esql_fact SELECT 'c' || g, TIMESTAMP '2004-03-05 10:00', g, 0"
        " FROM generate_series(1, 2500) g");
    esql::Statement q;
    ASSERT_TRUE(q.prepare("main", "SELECT cell_id, tstamp FROM esql_fact WHERE calls > :n ORDER BY calls",
                          ca));
    ASSERT_TRUE(q.open({"0"}, ca)) << ca.fullText;
    std::vector<std::vector<RWCString>> rows;
    std::vector<int> counts;
    do {
        counts.push_back(q.fetch(1000, rows, nullptr, ca));
    } while (ca.sqlcode == 0);
    EXPECT_EQ(ca.sqlcode, esql::kNotFound);
    EXPECT_EQ(counts, (std::vector<int>{1000, 1000, 500}));
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.back()[0], "c2500");
    EXPECT_EQ(rows.back()[1], "03/05/04 10:00");
    q.close(ca);
}

std::vector<std::string> traced;
void collectTrace(const char* line) {
    traced.emplace_back(line);
}

TEST_F(EsqlTest, StatementTraceShowsBindsAtLevel8Only) {
    esql::setTraceSink(collectTrace);
    traced.clear();
    esql::Statement ins;
    ASSERT_TRUE(ins.prepare("main", "INSERT INTO esql_fact (cell_id, tstamp) VALUES (:a, :b)", ca));
    ASSERT_TRUE(ins.execute({"quiet", "03/05/04 10:00"}, ca));
    EXPECT_TRUE(traced.empty());
    run("ALTER SESSION SET SQL_TRACE = TRUE");
    ASSERT_TRUE(ins.execute({"plain", "03/05/04 10:00"}, ca));
    run("alter SESSION SET EVENTS '10046 trace name context forever, level 8'");
    ASSERT_TRUE(ins.execute({"binds", "03/05/04 10:00"}, ca));
    esql::setTraceSink(nullptr);
    std::string all;
    for (const std::string& line : traced) all += line + "\n";
    EXPECT_EQ(all.find("'plain'"), std::string::npos) << all;
    EXPECT_NE(all.find("EXECUTE INSERT INTO esql_fact"), std::string::npos) << all;
    EXPECT_NE(all.find(":1 = 'binds'"), std::string::npos) << all;
    EXPECT_NE(all.find(":2 = '2004-03-05 10:00:00'"), std::string::npos) << all;
}

// A session whose server process is gone: every kind of statement fails, and its error
// names the statement the program ran, not the savepoint or roll-back the run time sends
// around it.
TEST_F(EsqlTest, LostSessionErrorsNameTheProgramsStatement) {
    const char* const insert = "INSERT INTO esql_fact (cell_id, tstamp, calls) VALUES (:1, :2, :3)";
    const char* const select = "SELECT cell_id FROM esql_fact WHERE calls > :n";
    const char* const update = "UPDATE esql_fact SET calls = 1";
    struct Case {
        const char* name;
        const char* statement;
        // Runs the statement on the lost session; false when it failed.
        std::function<bool(esql::Statement&, esql::CommArea&)> run;
    };
    constexpr size_t w = 16;
    char ids[2][w] = {"a", "b"};
    char stamps[2][w] = {"03/05/04 10:00", "03/05/04 10:00"};
    char calls[2][w] = {"1", "2"};
    const esql::HostColumn columns[] = {{ids[0], w, nullptr}, {stamps[0], w, nullptr}, {calls[0], w, nullptr}};
    const std::vector<Case> cases = {
        {"array insert in a transaction", insert,
         [&](esql::Statement& st, esql::CommArea& c) { return st.executeArray(columns, 3, 2, c); }},
        {"execute", insert,
         [](esql::Statement& st, esql::CommArea& c) { return st.execute({"x", "03/05/04 10:00", "1"}, c); }},
        {"open", select, [](esql::Statement& st, esql::CommArea& c) { return st.open({"0"}, c); }},
        {"fetch", select,
         [](esql::Statement& st, esql::CommArea& c) {
             std::vector<std::vector<RWCString>> rows;
             st.fetch(10, rows, nullptr, c);
             return c.sqlcode == 0;
         }},
        {"immediate", update,
         [](esql::Statement&, esql::CommArea& c) {
             esql::executeImmediate("main", "UPDATE esql_fact SET calls = 1", c);
             return c.sqlcode == 0;
         }},
    };
    ASSERT_TRUE(connectAs("other")) << ca.fullText;
    for (const Case& c : cases) {
        esql::CommArea ignored;
        if (esql::isConnected("main")) esql::commitRelease("main", ignored);
        ASSERT_TRUE(connectAs("main")) << ca.fullText;
        const std::string pid = value("SELECT pg_backend_pid()");
        // An open transaction, so that the array goes through a savepoint of its own.
        run("INSERT INTO esql_fact VALUES ('open', '2004-03-05 10:00', 0, 0)");
        esql::Statement st;
        ASSERT_TRUE(st.prepare("main", c.statement, ca)) << ca.fullText;
        if (std::string(c.name) == "fetch") {
            ASSERT_TRUE(st.open({"-1"}, ca)) << ca.fullText;
        }
        esql::Statement kill;
        ASSERT_TRUE(kill.prepare("other", "SELECT pg_terminate_backend(CAST(:p AS integer), 5000)", ca));
        std::vector<RWCString> out;
        ASSERT_TRUE(kill.selectInto({pid.c_str()}, out, nullptr, ca)) << ca.fullText;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], "t") << c.name;
        esql::CommArea failed;
        EXPECT_FALSE(c.run(st, failed)) << c.name;
        EXPECT_LT(failed.sqlcode, 0) << c.name;
        EXPECT_EQ(failed.statement.str(), std::string(c.statement)) << c.name << ": " << failed.fullText;
    }
}

// A log-in begun ahead is the one connect takes: a working session of the same backend,
// the failure reported as a plain connect reports it, and a connect with other log-in data
// logs in itself.
TEST_F(EsqlTest, ALogInBegunAheadIsTakenByTheConnectOfTheSameData) {
    const tvtest::TestDatabase& t = tvtest::TestDatabase::instance();
    const RWCString user = tvtest::envText("DBUSER");
    const RWCString password = tvtest::envText("DBPASSWD");
    // The sessions of the test database (read afresh: each read in a transaction of its
    // own, not from one transaction's snapshot of the activity view).
    const std::string sessions = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + t.name().str() + "'";
    auto count = [&] {
        commit();
        return std::stoi(value(sessions.c_str()));
    };
    auto countReaches = [&](int wanted) {
        for (int i = 0; i < 3000; ++i) {
            if (count() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // Sessions of earlier tests may still be on their way out: the count once it holds.
    int before = count();
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = count();
        if (now == before) break;
        before = now;
    }
    esql::openAhead("other", user, password, t.name());
    ASSERT_TRUE(esql::connect("other", user, password, t.name(), ca)) << ca.fullText;
    EXPECT_GT(esql::backendPid("other"), 0);
    run("SELECT 1", "other");
    // One session more: the one begun ahead, not a second of its own.
    EXPECT_EQ(count(), before + 1);
    esql::commitRelease("other", ca);

    esql::CommArea plain;
    EXPECT_FALSE(esql::connect("bad", "no_such_role_here", "x", t.name(), plain));
    esql::openAhead("bad", "no_such_role_here", "x", t.name());
    EXPECT_FALSE(esql::connect("bad", "no_such_role_here", "x", t.name(), ca));
    EXPECT_EQ(ca.sqlcode, plain.sqlcode);
    EXPECT_EQ(ca.message.str(), plain.message.str());
    EXPECT_FALSE(esql::isConnected("bad"));

    // Begun with a role that cannot log in, asked for with one that can: a session.
    esql::openAhead("other", "no_such_role_here", "x", t.name());
    ASSERT_TRUE(esql::connect("other", user, password, t.name(), ca)) << ca.fullText;
    run("SELECT 1", "other");
    esql::commitRelease("other", ca);

    // A log-in nobody takes opens its session, which goes when the log-in is dropped (the
    // sessions closed above are gone first).
    ASSERT_TRUE(countReaches(before));
    esql::openAhead("spare", user, password, t.name());
    EXPECT_TRUE(countReaches(before + 1));
    esql::dropAhead();
    EXPECT_TRUE(countReaches(before));
    EXPECT_FALSE(esql::isConnected("spare"));
}

TEST_F(EsqlTest, BadLogInAndUnknownNamesGiveErrors) {
    const tvtest::TestDatabase& t = tvtest::TestDatabase::instance();
    EXPECT_FALSE(esql::connect("bad", "no_such_role_here", "x", t.name(), ca));
    EXPECT_LT(ca.sqlcode, 0);
    EXPECT_FALSE(esql::isConnected("bad"));
    esql::commit("never-opened", ca);
    EXPECT_EQ(ca.sqlcode, -1012);
    esql::Statement st;
    EXPECT_FALSE(st.prepare("main", "SELEC 1", ca));
    EXPECT_LT(ca.sqlcode, 0);
    // A failed prepare inside a transaction leaves it usable.
    run("INSERT INTO esql_fact VALUES ('kept', '2004-03-05 10:00', 0, 0)");
    EXPECT_FALSE(st.prepare("main", "SELEC 1", ca));
    commit();
    EXPECT_EQ(value("SELECT count(*) FROM esql_fact"), "1");
}

}  // namespace

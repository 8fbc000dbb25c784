// Locked-down query texts on the private cluster: the generated script applied with the
// kit's connection, then checked, tampered with and checked again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kitext/exception.h"
#include "reportsupport/lockdownqueries.h"
#include "sysutil/loguser.h"
#include "testing/database.h"

namespace {

class CapturedLog : public LogUser {
  public:
    void log(const char* text, VerbosityLevel level) override {
        (level <= 1 ? errors : lines) += text;
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string lines;
    std::string errors;
};

class LockDown : public tvtest::PgTest {
  protected:
    static void SetUpTestSuite() { setenv("CV_LOCKDOWN_TIMEOUT_SECONDS", "2", 1); }

    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        for (const char* sql : {"DROP TABLE IF EXISTS lock_t", "DROP SEQUENCE IF EXISTS lock_tseq",
                                "DROP TABLE IF EXISTS data_t", "CREATE TABLE lock_t (id int, query_text text, query_code text)",
                                "CREATE SEQUENCE lock_tseq", "CREATE TABLE data_t (a int, b text)",
                                "INSERT INTO data_t VALUES (1, 'x'), (2, 'it''s'), (3, NULL), (4, '')"})
            run(sql);
    }

    void run(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    int rows(const char* table) {
        RWDBReader rd = conn.executeSql((std::string("SELECT count(*) FROM ") + table).c_str()).table().reader();
        int n = -1;
        if (rd()) rd >> n;
        return n;
    }

    // The script of generate for these lines, applied statement by statement.
    std::string generateAndApply(const std::string& queries) {
        CapturedLog log;
        LockDownQueries lock(conn, "test", "lock_t", log);
        std::istringstream in(queries);
        lock.generate(in);
        std::istringstream script(log.lines);
        for (std::string line; std::getline(script, line);) run(line);
        return log.lines;
    }

    std::string validateError(CapturedLog& log) {
        LockDownQueries lock(conn, "test", "lock_t", log);
        try {
            lock.validate();
        } catch (const CvException& e) {
            return e.why();
        }
        return "(valid)";
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

const char* kQueries = "select a, b from data_t order by a\n\n  select b from data_t where b <> 'x' order by b\n";

}  // namespace

TEST_F(LockDown, GeneratedScriptValidatesUntilDataOrTextsChange) {
    const std::string script = generateAndApply(kQueries);
    std::vector<std::string> lines;
    std::istringstream in(script);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u) << script;
    // The table as the catalog names it, quoted.
    RWDBReader rd = conn.executeSql("SELECT current_schema()").table().reader();
    RWCString schema;
    if (rd()) rd >> schema;
    const std::string table = "\"" + std::string(schema.data()) + "\".\"lock_t\"";
    const std::string sequence = "nextval('\"" + std::string(schema.data()) + "\".\"lock_tseq\"')";
    EXPECT_EQ(lines[0], "truncate table " + table + ";");
    EXPECT_EQ(lines[2].rfind("insert into " + table + "(id, query_text, query_code) values (" + sequence +
                                 ", 'select b from data_t where b <> ''x'' order by b', '0x",
                             0),
              0u)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("insert into " + table + "(id, query_code) values (" + sequence + ", '0x", 0), 0u);

    CapturedLog log;
    LockDownQueries fresh(conn, "test", "lock_t", log);
    EXPECT_EQ(fresh.validate(), 1);
    EXPECT_EQ(log.errors, "");
    // A second check on the same object meets the auto-check row as a second one.
    try {
        fresh.validate();
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Invalid AutoCheck for lockdown.");
    }

    run("UPDATE data_t SET b = 'y' WHERE a = 1");
    CapturedLog changed;
    EXPECT_EQ(validateError(changed), "Incorrect query code for id = 1 in lock_t");
    EXPECT_EQ(changed.errors, "Incorrect query code for id = 1 in lock_t.\n");
    run("UPDATE data_t SET b = 'x' WHERE a = 1");

    // An edited text with the same result: only the auto-check notices.
    run("UPDATE lock_t SET query_text = query_text || ' ' WHERE id = 2");
    CapturedLog edited;
    EXPECT_EQ(validateError(edited), "Incorrect auto-check query code found for lockdown in lock_t");
    EXPECT_EQ(edited.errors, "Incorrect auto-check query code found for lockdown in lock_t.\n");
}

TEST_F(LockDown, StoredQueriesCannotChangeDataOrHang) {
    generateAndApply(kQueries);
    run("UPDATE lock_t SET query_text = 'delete from data_t' WHERE id = 1");
    CapturedLog log;
    EXPECT_NE(validateError(log).find("read-only"), std::string::npos);
    EXPECT_EQ(rows("data_t"), 4);
    run("UPDATE lock_t SET query_text = 'select pg_sleep(30)' WHERE id = 1");
    EXPECT_NE(validateError(log).find("statement timeout"), std::string::npos);

    EXPECT_THROW(LockDownQueries(conn, "test", "no_such_table", log), CvException);
    EXPECT_THROW(LockDownQueries(conn, "test", "lock_t; drop table data_t", log), CvException);
    EXPECT_EQ(rows("data_t"), 4);
}

TEST_F(LockDown, AutoCheckRowsAndFields) {
    // Only the auto-check row: nothing to check.
    run("INSERT INTO lock_t VALUES (1, NULL, '0x00000001')");
    CapturedLog log;
    EXPECT_EQ(LockDownQueries(conn, "test", "lock_t", log).validate(), 0);
    run("INSERT INTO lock_t VALUES (2, NULL, '0x00000002')");
    EXPECT_EQ(validateError(log), "Invalid AutoCheck for lockdown.");
    run("DELETE FROM lock_t");
    run("INSERT INTO lock_t VALUES (1, NULL, '')");
    EXPECT_EQ(validateError(log), "Invalid AutoCheck for lockdown.");

    // A tab inside a query text survives the row's split; the last line without its
    // line end is a query too, guarded like the others.
    run("DELETE FROM lock_t");
    const std::string script = generateAndApply("select 'a\tb' as v, NULL as n, '' as e\nselect 1");
    EXPECT_NE(script.find("'select 1'"), std::string::npos) << script;
    EXPECT_EQ(LockDownQueries(conn, "test", "lock_t", log).validate(), 1);
    EXPECT_EQ(rows("lock_t WHERE query_text = 'select 1'"), 1);
    EXPECT_EQ(LockDownQueries::escapeQuotes("it's 'x'"), "it''s ''x''");

    run("DELETE FROM lock_t");
    run("INSERT INTO lock_t VALUES (1, 'select 1', '0x00000000')");
    EXPECT_EQ(validateError(log), "Incorrect query code for id = 1 in lock_t");
    run("DELETE FROM lock_t");
    generateAndApply("select 1\n");
    run("DELETE FROM lock_t WHERE query_text IS NULL");
    CapturedLog missing;
    EXPECT_EQ(validateError(missing), "No auto-check query code found for lockdown in lock_t");
    EXPECT_EQ(missing.errors, "No auto-check query code found for lockdown in lock_t.\n");
}

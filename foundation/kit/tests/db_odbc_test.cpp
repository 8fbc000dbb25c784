// The ODBC access module against the test database reached through the PostgreSQL ODBC
// driver (a private odbc.ini): log-in failures with the driver's message, typed reads with
// null indicators, selects with catalog-checked names and a bound range.
#include <gtest/gtest.h>

#include <string>

#include "kit/dbselector.h"
#include "testing/database.h"
#include "testing/odbc.h"

// The PostgreSQL ODBC driver keeps an allocation of each statement that fails at execute.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:psqlodbca.so\n";
}

namespace {

std::string lastFailure;
void keepFailure(const RWDBStatus& s) {
    lastFailure = s.message().str();
}

RWDateTime at(unsigned h, unsigned mi, unsigned s) {
    return RWDateTime(RWDate(9, 4, 2007), h, mi, s, 0);
}

class DbOdbc : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        pg = open().connection();
        ASSERT_TRUE(pg.isValid()) << pg.status().message();
        run("DROP TABLE IF EXISTS odbc_src, \"OdbcMixed\"");
        run("CREATE TABLE odbc_src (ts timestamp(0), k1 text, k2 int, v float8, n numeric(8,2))");
        run("INSERT INTO odbc_src VALUES ('2007-04-09 09:59:59', 'a', 1, 0.5, 1.25),"
            " ('2007-04-09 10:00:00', 'b', 2, NULL, NULL),"
            " ('2007-04-09 12:00:00', 'it''s', NULL, 2.25, 3),"
            " ('2007-04-09 12:00:01', 'd', 4, 4.5, 4), (NULL, 'e', 5, 5.5, 5)");
        run("CREATE TABLE \"OdbcMixed\" (\"KeyCol\" int, plain text)");
        run("INSERT INTO \"OdbcMixed\" VALUES (7, 'seven')");
        source = std::make_unique<tvtest::OdbcSource>();
        ASSERT_TRUE(source->ok()) << source->error();
    }
    void run(const char* sql) {
        RWDBResult r = pg.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    RWDBDatabase odbc(const char* dsn = "tvsrc", const char* database = "") {
        return RWDBManager::database("libodb6312d10g.so", dsn, "", "", database);
    }

    RWDBConnection pg;
    std::unique_ptr<tvtest::OdbcSource> source;
};

TEST_F(DbOdbc, LogInFailuresCarryTheDriversMessage) {
    RWDBManager::setErrorHandler(keepFailure);
    lastFailure.clear();
    RWDBDatabase none = odbc("no_such_dsn");
    RWDBManager::setErrorHandler(nullptr);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.status().errorCode(), RWDBStatus::notConnected);
    EXPECT_NE(none.status().vendorMessage1().index("Data source name not found"), RW_NPOS)
        << none.status().vendorMessage1();
    EXPECT_EQ(none.status().sqlState(), "IM002");
    EXPECT_EQ(lastFailure, none.status().message().str());
    EXPECT_FALSE(none.connection().isValid());

    // A database name that is not the data source's own replaces it.
    RWDBDatabase other = odbc("tvsrc", "no_such_database");
    EXPECT_FALSE(other.isValid());
    EXPECT_NE(other.status().message().index("no_such_database"), RW_NPOS)
        << other.status().message();

    // Log-in values are values only: one holding the connection string's syntax adds no
    // keyword (the test server trusts its socket, so the password itself is not checked).
    RWDBDatabase braced = RWDBManager::database("libodb6312d10g.so", "tvsrc", "",
                                                "x;DATABASE=no_such_database;{}", "");
    EXPECT_TRUE(braced.isValid()) << braced.status().message();
}

TEST_F(DbOdbc, StatementsGiveTypedValuesAndNulls) {
    RWDBDatabase db = odbc();
    ASSERT_TRUE(db.isValid()) << db.status().message();
    RWDBConnection c = db.connection();
    ASSERT_TRUE(c.isValid()) << c.status().message();
    RWDBResult r = c.executeSql("SELECT ts, k1, k2, v, n FROM odbc_src ORDER BY k1");
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBTable t = r.table();
    const RWDBSchema schema = t.schema();
    ASSERT_EQ(schema.entries(), 5u);
    EXPECT_EQ(schema[0].type(), RWDBValue::DateTime);
    EXPECT_EQ(schema[2].type(), RWDBValue::Int);
    EXPECT_EQ(schema[3].type(), RWDBValue::Double);
    EXPECT_EQ(schema[4].type(), RWDBValue::Decimal);
    RWDBReader rd = t.reader();
    int rows = 0;
    while (rd()) {
        RWDBNullIndicator tsNull, k2Null, vNull;
        RWDBDateTime ts;
        RWCString k1;
        int k2 = -1;
        double v = -1;
        RWDBValue n;
        rd >> tsNull >> ts >> k1 >> k2Null >> k2 >> vNull >> v >> n;
        ASSERT_TRUE(rd.isValid()) << rd.status().message();
        if (k1 == "a") {
            EXPECT_EQ(ts.toRWDateTime(), at(9, 59, 59));
            EXPECT_EQ(k2, 1);
            EXPECT_DOUBLE_EQ(v, 0.5);
            EXPECT_DOUBLE_EQ(n.asDouble(), 1.25);
        } else if (k1 == "b") {
            EXPECT_TRUE(vNull.isNull());
            EXPECT_DOUBLE_EQ(v, -1);  // a null behind an indicator leaves the variable alone
            EXPECT_TRUE(n.isNull());
        } else if (k1 == "it's") {
            EXPECT_TRUE(k2Null.isNull());
            EXPECT_DOUBLE_EQ(v, 2.25);
        } else if (k1 == "e") {
            EXPECT_TRUE(tsNull.isNull());
            EXPECT_TRUE(ts.isNull());
        }
        ++rows;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(rd.status().errorCode(), RWDBStatus::endOfFetch);
    EXPECT_EQ(r.table().status().errorCode(), RWDBStatus::endOfFetch);

    // A text longer than one piece of the driver's transfer comes whole; reading past the
    // row's columns is a status, not a read beyond it.
    RWDBReader one = c.executeSql("SELECT 1, repeat('x', 10000) || 'end'").table().reader();
    ASSERT_TRUE(one());
    int a = 0, b = 0;
    RWCString text;
    one >> a >> text >> b;
    EXPECT_EQ(a, 1);
    EXPECT_EQ(text.length(), 10003u);
    EXPECT_EQ(text(10000, 3), "end");
    EXPECT_EQ(one.status().errorCode(), RWDBStatus::invalidPosition);

    // Failures of the source go to the handler with the driver's text; operations the
    // module does not offer are refused.
    c.setErrorHandler(keepFailure);
    lastFailure.clear();
    RWDBResult bad = c.executeSql("SELECT no_column FROM odbc_src");
    EXPECT_EQ(bad.status().errorCode(), RWDBStatus::serverError);
    EXPECT_NE(lastFailure.find("no_column"), std::string::npos) << lastFailure;
    EXPECT_EQ(c.beginTransaction().errorCode(), RWDBStatus::notSupported);
}

TEST_F(DbOdbc, SelectorChecksNamesInTheCatalogAndBindsTheRange) {
    RWDBDatabase db = odbc();
    ASSERT_TRUE(db.isValid()) << db.status().message();
    db.setErrorHandler(keepFailure);
    RWDBConnection c = db.connection();
    RWDBTable src = db.table("ODBC_SRC");  // letter case ignored
    RWDBSelector sel(db);
    sel << src["TS"] << src["k1"];
    sel.where(src["ts"].between(RWDBDateTime(at(10, 0, 0)), RWDBDateTime(at(12, 0, 0))));
    sel.orderBy(src["ts"]);
    EXPECT_EQ(sel.asString(true),
              "SELECT t1.TS, t1.k1 FROM ODBC_SRC t1 WHERE t1.ts BETWEEN"
              " '2007-04-09 10:00:00.000' AND '2007-04-09 12:00:00.000' ORDER BY t1.ts");
    RWDBResult r = sel.execute(c);
    ASSERT_TRUE(r.isValid()) << r.status().message();
    RWDBReader rd = r.table().reader();
    std::vector<std::string> keys;
    while (rd()) {
        RWDBDateTime ts;
        RWCString k;
        rd >> ts >> k;
        keys.push_back(k.str());
    }
    // Both ends are included, 12:00:01 is not.
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "it's"}));

    // A mixed-case table and column, found and quoted as the catalog spells them.
    RWDBTable mixed = db.table("odbcmixed");
    RWDBSelector m(db);
    m << mixed["keycol"] << mixed["PLAIN"];
    RWDBReader mr = m.execute(c).table().reader();
    ASSERT_TRUE(mr());
    int key = 0;
    RWCString plain;
    mr >> key >> plain;
    EXPECT_EQ(key, 7);
    EXPECT_EQ(plain, "seven");

    // Names the catalog lacks fail naming them, and nothing of them reaches the statement.
    lastFailure.clear();
    RWDBSelector evil(db);
    evil << src["k1; DROP TABLE odbc_src"];
    EXPECT_EQ(evil.execute(c).status().errorCode(), RWDBStatus::columnNotFound);
    EXPECT_NE(lastFailure.find("k1; DROP TABLE odbc_src"), std::string::npos) << lastFailure;
    RWDBTable gone = db.table("odbc_none");
    RWDBSelector missing(db);
    missing << gone["x"];
    EXPECT_FALSE(missing.execute(c).isValid());
    EXPECT_NE(lastFailure.find("odbc_none"), std::string::npos) << lastFailure;
    RWDBResult still = pg.executeSql("SELECT count(*) FROM odbc_src");
    EXPECT_TRUE(still.isValid()) << still.status().message();
}

TEST_F(DbOdbc, RangeOnThePostgresModuleToo) {
    RWDBDatabase db = open();
    RWDBTable src = db.table("odbc_src");
    RWDBSelector sel(db);
    sel << src["k1"];
    sel.where(src["ts"].between(RWDBDateTime(at(10, 0, 0)), RWDBDateTime(at(12, 0, 0))) &&
              src["k1"] == "b");
    EXPECT_EQ(sel.asString(), "SELECT t1.k1 FROM odbc_src t1 WHERE t1.ts BETWEEN $1 AND $2 AND"
                              " t1.k1 = $3");
    RWDBReader rd = sel.execute(pg).table().reader();
    ASSERT_TRUE(rd());
    RWCString k;
    rd >> k;
    EXPECT_EQ(k, "b");
    EXPECT_FALSE(rd());
}

}  // namespace

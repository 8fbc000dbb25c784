// Selects from table references against the test database: aliases, self-joins, bound
// values, and names the catalog lacks.
#include "kit/dbselector.h"

#include <gtest/gtest.h>

#include "testing/database.h"

namespace {

class DbSelector : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        run("DROP TABLE IF EXISTS sel_node, \"Sel Odd\"");
        run("CREATE TABLE sel_node (id integer, parent integer, name text)");
        run("INSERT INTO sel_node VALUES (1, NULL, 'root'), (2, 1, 'bsc'), (3, 2, 'cell'),"
            " (4, 2, 'it''s')");
        run("CREATE TABLE \"Sel Odd\" (\"Key Col\" integer)");
        run("INSERT INTO \"Sel Odd\" VALUES (7)");
    }
    void run(const char* sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(DbSelector, SelfJoinWithBoundValuesPlainAndVerbose) {
    RWDBTable child = db.table("sel_node"), parent = db.table("sel_node");
    RWDBSelector sel(db);
    sel << child["name"] << parent["name"];
    sel.where(child["parent"] == parent["id"] && parent["name"] == "bsc" && child["id"] == 4);
    sel.orderBy(child["id"]);
    EXPECT_EQ(sel.asString(),
              "SELECT t1.name, t2.name FROM sel_node t1, sel_node t2 WHERE t1.parent = t2.id"
              " AND t2.name = $1 AND t1.id = $2 ORDER BY t1.id");
    EXPECT_EQ(sel.asString(true),
              "SELECT t1.name, t2.name FROM sel_node t1, sel_node t2 WHERE t1.parent = t2.id"
              " AND t2.name = 'bsc' AND t1.id = 4 ORDER BY t1.id");

    RWDBReader rd = sel.execute(conn).table().reader();
    ASSERT_TRUE(rd());
    RWCString a, b;
    rd >> a >> b;
    EXPECT_EQ(a, "it's");
    EXPECT_EQ(b, "bsc");
    EXPECT_FALSE(rd());

    // A value that would change the statement if spliced is only a value.
    RWDBSelector quoted(db);
    RWDBTable t = db.table("sel_node");
    quoted << t["id"];
    quoted.where(t["name"] == "it's");
    EXPECT_EQ(quoted.asString(true), "SELECT t1.id FROM sel_node t1 WHERE t1.name = 'it''s'");
    RWDBReader q = quoted.execute(conn).table().reader();
    int id = 0;
    ASSERT_TRUE(q());
    q >> id;
    EXPECT_EQ(id, 4);
}

TEST_F(DbSelector, NamesAreCheckedAndQuoted) {
    // A name that needs quoting is quoted when the select runs.
    RWDBTable odd = db.table("\"Sel Odd\"");
    RWDBSelector ok(db);
    ok << odd["Key Col"];
    RWDBReader rd = ok.execute(conn).table().reader();
    int v = 0;
    ASSERT_TRUE(rd()) << conn.status().message();
    rd >> v;
    EXPECT_EQ(v, 7);

    struct Case {
        const char* table;
        const char* column;
        const char* message;
    };
    const Case cases[] = {
        {"sel_none", "id", "relation \"sel_none\" does not exist"},
        {"sel_node", "id; DROP TABLE sel_node", "column \"id; DROP TABLE sel_node\""},
        {"sel_node x, pg_class", "id", "invalid table name \"sel_node x, pg_class\""},
    };
    for (const Case& c : cases) {
        RWDBTable t = db.table(c.table);
        RWDBSelector sel(db);
        sel << t[c.column];
        RWDBResult r = sel.execute(conn);
        EXPECT_FALSE(r.isValid()) << c.table;
        EXPECT_NE(r.status().message().index(c.message), RW_NPOS) << r.status().message();
    }
    RWDBResult still = conn.executeSql("SELECT count(*) FROM sel_node");
    EXPECT_TRUE(still.isValid());
}

}  // namespace

// Open SQL: placeholder rewriting, and statements with bound buffers fetched block by block
// against the local PostgreSQL cluster.
#include "kit/dbosql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_placeholders.h"
#include "testing/database.h"

namespace {

TEST(NumberedPlaceholders, ReplacesOracleFormsOutsideQuotesAndComments) {
    const struct {
        const char* sql;
        const char* expected;
        size_t count;
    } cases[] = {
        {"SELECT * FROM t WHERE a = :1 AND b=:2", "SELECT * FROM t WHERE a = $1 AND b=$2", 2},
        {"WHERE a = :name OR b = :name", "WHERE a = $1 OR b = $2", 2},  // each occurrence
        {"SELECT :a_1$#, x FROM t", "SELECT $1, x FROM t", 1},
        {"SELECT x::int, 'a:1', \"c:1\" FROM t", "SELECT x::int, 'a:1', \"c:1\" FROM t", 0},
        {"SELECT 'it''s :1', :2", "SELECT 'it''s :1', $1", 1},
        {"SELECT E'\\' :1', :2", "SELECT E'\\' :1', $1", 1},  // backslash escapes in E''
        {"SELECT '\\', :2", "SELECT '\\', $1", 1},            // but not in plain strings
        {"-- :1\nSELECT :2 /* :3 /* :4 */ :5 */", "-- :1\nSELECT $1 /* :3 /* :4 */ :5 */", 1},
        {"DO $$BEGIN x := :1; END$$; SELECT $tag$ :2 $tag$, :3",
         "DO $$BEGIN x := :1; END$$; SELECT $tag$ :2 $tag$, $1", 1},
        {"SELECT a[1:2], a[lo:hi] FROM t WHERE c = $1",
         "SELECT a[1:2], a[lo:hi] FROM t WHERE c = $1", 0},
        {"SELECT 'unterminated :1", "SELECT 'unterminated :1", 0},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        size_t n = 99;
        EXPECT_EQ(rwdb::numberedPlaceholders(c.sql, &n), c.expected) << c.sql;
        EXPECT_EQ(n, c.count) << c.sql;
    }
}

std::vector<RWDBStatus> handled;
void recordStatus(const RWDBStatus& s) {
    handled.push_back(s);
}

class OSqlTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        handled.clear();
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        conn.setErrorHandler(recordStatus);
    }

    // The block sizes of fetches until the result set ends.
    std::vector<long> blocks(RWDBOSql& statement, RWDBMultiRow& rows) {
        std::vector<long> sizes;
        statement[0] >> rows;
        while (statement.hasResult() && sizes.size() < 100) {
            statement.fetch();
            sizes.push_back(statement.rowsFetched());
        }
        return sizes;
    }

    RWDBConnection conn;
};

TEST_F(OSqlTest, BoundValuesSelectRowsThatArriveInBlocksOfTheOutputBuffer) {
    int low = 3;
    long high = 302;
    RWCString label = "row";
    RWDBTBuffer<int> lowBuffer(&low);
    RWDBTBuffer<long> highBuffer(&high);
    RWDBTBuffer<RWCString> labelBuffer(&label);
    RWDBOSql statement(
        "SELECT g AS n, :label || g AS text, CASE WHEN g % 2 = 0 THEN NULL ELSE g * 0.5 END AS"
        " half FROM generate_series(:low, :high) g ORDER BY g");
    statement << labelBuffer << lowBuffer << highBuffer;
    low = 1;  // read when the statement executes
    high = 300;
    statement.execute(conn);
    ASSERT_TRUE(statement.isValid()) << statement.status().message();
    ASSERT_TRUE(statement.hasResult());
    const RWDBSchema schema = statement.schema();
    ASSERT_EQ(schema.entries(), 3u);
    EXPECT_EQ(schema.column(0).type(), RWDBValue::Long);  // bigint: :high is a long
    EXPECT_EQ(schema.column(1).type(), RWDBValue::String);
    EXPECT_EQ(schema.column(2).type(), RWDBValue::Decimal);

    RWDBMultiRow rows(schema, 128);
    statement[0] >> rows;
    std::vector<long> sizes;
    long expected = 1;
    while (statement.hasResult()) {
        statement.fetch();
        ASSERT_TRUE(statement.isValid()) << statement.status().message();
        sizes.push_back(statement.rowsFetched());
        for (long r = 0; r < statement.rowsFetched(); ++r, ++expected) {
            const RWDBRow& row = rows[static_cast<size_t>(r)];
            EXPECT_EQ(row[0].asLong(), expected);
            EXPECT_EQ(row[1].asString(), "row" + std::to_string(expected));
            EXPECT_EQ(row[2].isNull(), expected % 2 == 0);
            if (expected % 2) {
                EXPECT_EQ(row[2].asDouble(), expected * 0.5);
            }
        }
    }
    EXPECT_EQ(sizes, (std::vector<long>{128, 128, 44, 0}));
    EXPECT_EQ(expected, 301);
    EXPECT_FALSE(statement.hasResult());
    EXPECT_TRUE(handled.empty());
    // The connection is free again.
    EXPECT_TRUE(conn.executeSql("SELECT 1").isValid());
}

TEST_F(OSqlTest, AQueryWithoutRowsKeepsItsSchemaAndAStatementWithoutResultCountsRows) {
    ASSERT_TRUE(conn.executeSql("CREATE TEMP TABLE o (id int, at timestamp(0))").isValid());
    RWDBOSql none("SELECT id, at FROM o WHERE id > :1");
    int zero = 0;
    RWDBTBuffer<int> in(&zero);
    none << in;
    none.execute(conn);
    ASSERT_TRUE(none.hasResult());
    EXPECT_EQ(none.schema().asString(), "id, at");
    RWDBMultiRow rows(none.schema(), 10);
    EXPECT_EQ(blocks(none, rows), std::vector<long>{0});

    RWDBDateTime at(RWDate(1, 3, 2005), 12, 30, 0);
    RWDBOSql insert("INSERT INTO o SELECT g, :at FROM generate_series(1, :n) g",
                    RWDBOSql::NonQuery);
    int n = 5;
    RWDBTBuffer<RWDBDateTime> atBuffer(&at);
    RWDBTBuffer<int> nBuffer(&n);
    insert << atBuffer << nBuffer;
    insert.execute(conn);
    ASSERT_TRUE(insert.isValid()) << insert.status().message();
    EXPECT_FALSE(insert.hasResult());
    EXPECT_EQ(insert.rowCount(), 5);
    RWDBReader rd = conn.executeSql("SELECT count(*), min(at)::text FROM o").table().reader();
    ASSERT_TRUE(rd());
    int count = 0;
    RWCString first;
    rd >> count >> first;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(first, "2005-03-01 12:30:00");
}

TEST_F(OSqlTest, FailuresReachTheHandlerAndLeaveTheConnectionUsable) {
    // A row that fails after the first blocks were delivered.
    RWDBOSql failing("SELECT 1 / (200 - g) FROM generate_series(1, 300) g");
    failing.execute(conn);
    ASSERT_TRUE(failing.hasResult());
    RWDBMultiRow rows(failing.schema(), 128);
    failing[0] >> rows;
    failing.fetch();
    EXPECT_EQ(failing.rowsFetched(), 128);
    failing.fetch();
    EXPECT_FALSE(failing.isValid());
    EXPECT_FALSE(failing.hasResult());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].vendorError1(), 1476);  // division by zero
    EXPECT_TRUE(conn.executeSql("SELECT 1").isValid());

    // An error at once, and a buffer of several entries.
    handled.clear();
    RWDBOSql wrong("SELECT * FROM no_such_table WHERE id = :1");
    int ids[2] = {1, 2};
    RWDBTBuffer<int> two(ids, 2);
    wrong << two;
    wrong.execute(conn);
    EXPECT_EQ(wrong.status().errorCode(), RWDBStatus::invalidUsage);
    RWDBTBuffer<int> one(ids);
    RWDBOSql wrong2("SELECT * FROM no_such_table WHERE id = :1");
    wrong2 << one;
    wrong2.execute(conn);
    EXPECT_EQ(wrong2.status().vendorError1(), 942);
    EXPECT_EQ(handled.size(), 2u);

    // Output bound to a result set that does not exist.
    handled.clear();
    RWDBOSql q("SELECT 1");
    q.execute(conn);
    RWDBMultiRow out(q.schema(), 1);
    q[1] >> out;
    q.fetch();
    EXPECT_EQ(q.status().errorCode(), RWDBStatus::invalidPosition);
}

TEST_F(OSqlTest, PendingRowsAreDiscardedWhenTheStatementGoesAndBlockOtherStatementsMeanwhile) {
    {
        RWDBOSql big("SELECT g FROM generate_series(1, 5000) g");
        big.execute(conn);
        RWDBMultiRow rows(big.schema(), 10);
        big[0] >> rows;
        big.fetch();
        EXPECT_EQ(big.rowsFetched(), 10);
        // The connection is busy with the rows still to come: a clear error, no hang.
        EXPECT_FALSE(conn.executeSql("SELECT 2").isValid());
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].errorCode(), RWDBStatus::invalidUsage);
        // A copy shares the statement: dropping it changes nothing.
        RWDBOSql copy = big;
    }
    RWDBReader rd = conn.executeSql("SELECT 42").table().reader();
    ASSERT_TRUE(rd());
    int v = 0;
    rd >> v;
    EXPECT_EQ(v, 42);

    // Executing again starts over.
    RWDBOSql again("SELECT g FROM generate_series(1, 3) g");
    again.execute(conn);
    RWDBMultiRow rows(again.schema(), 2);
    again[0] >> rows;
    again.fetch();
    again.execute(conn);
    EXPECT_EQ(blocks(again, rows), (std::vector<long>{2, 1, 0}));
}

}  // namespace

// Open SQL: placeholder rewriting, and statements with bound buffers fetched block by block
// against the local PostgreSQL cluster.
#include "kit/dbosql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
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

TEST(CopyRows, FieldsAreSplitAtTabsAndDecodedInPlace) {
    using Field = std::pair<std::string, bool>;  // the bytes, null
    const struct {
        std::string row;
        std::vector<Field> fields;
    } cases[] = {
        {"1\tabc\t\\N\n", {{"1", false}, {"abc", false}, {"", true}}},
        {"no newline", {{"no newline", false}}},
        {"\t\n", {{"", false}, {"", false}}},
        {"\n", {{"", false}}},
        {"a\\tb\\nc\\\\d\\re\\bf\\fg\\vh\n", {{"a\tb\nc\\d\re\bf\fg\vh", false}}},
        {"\\\\N\t\\N\\N\tN\n", {{"\\N", false}, {"NN", false}, {"N", false}}},
        {"\\x41\\x4a2\\xg\\101\\1018\\08\\7\n", {{"AJ2xgAA8" + std::string(1, '\0') + "8\a", false}}},
        {"\\q\\.\\", {{"q.\\", false}}},
        {"\xe9\xff\t\\351", {{"\xe9\xff", false}, {"\xe9", false}}},
    };
    for (const auto& c : cases) {
        std::vector<char> row(c.row.begin(), c.row.end());
        row.push_back('\0');
        std::vector<rwdb::CopyField> fields(c.fields.size() + 1);
        const size_t n = rwdb::splitCopyRow(row.data(), c.row.size(), fields.data(), fields.size());
        ASSERT_EQ(n, c.fields.size()) << c.row;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(fields[i].null, c.fields[i].second) << c.row << " field " << i;
            EXPECT_EQ(std::string(fields[i].text, fields[i].length), c.fields[i].first)
                << c.row << " field " << i;
            EXPECT_EQ(fields[i].text[fields[i].length], '\0') << c.row << " field " << i;
        }
    }
    // Fields past `count` are counted, not decoded.
    char row[] = "a\tb\\tc\td";
    rwdb::CopyField first;
    EXPECT_EQ(rwdb::splitCopyRow(row, std::strlen(row), &first, 1), 3u);
    EXPECT_EQ(std::string(first.text, first.length), "a");
}

// Awkward values of every buffer type, read through COPY and by the plain reader: the same
// values and nulls, block by block.
TEST_F(OSqlTest, RowsReadThroughCopyAreThoseOfThePlainReader) {
    ASSERT_TRUE(conn.executeSql(
                        "CREATE TEMP TABLE awkward AS SELECT g, CASE WHEN g % 3 = 0 THEN NULL ELSE "
                        "(ARRAY[E'tab\\there', E'line\\nbreak\\r', E'back\\\\slash', '\\N', '', "
                        "E'\\\\N\\t\\\\', chr(233) || chr(255) || chr(1), 'plain'])[g % 8 + 1] END "
                        "AS t, CASE WHEN g % 5 = 0 THEN NULL ELSE (g - 150) * 7919 END AS i, "
                        "CASE WHEN g % 7 = 0 THEN NULL ELSE g::float8 / 3 * 1e-300 * "
                        "(CASE WHEN g % 2 = 0 THEN 1e300 ELSE 1 END) END AS d, (g * 0.1)::float4 "
                        "AS f, 4000000000::bigint + g AS u, g * 100000000000 AS l, "
                        "CASE WHEN g % 4 = 0 THEN NULL ELSE timestamp '2026-12-31 23:59:59' + g * "
                        "interval '1 hour 1 second' END AS at FROM generate_series(1, 300) g")
                    .isValid());
    const char* const query =
        "SELECT t, i, d, f, u - 4000000000 + 4000000000, l, at, t AS again FROM awkward ORDER BY g "
        "-- a comment on the last line\n;";
    struct Read {
        RWDBTBuffer<RWCString> t{64}, again{64};
        RWDBTBuffer<int> i{64};
        RWDBTBuffer<double> d{64};
        RWDBTBuffer<float> f{64};
        RWDBTBuffer<unsigned> u{64};
        RWDBTBuffer<long> l{64};
        RWDBTBuffer<RWDateTime> at{64};
        RWDBOSql statement;
    };
    auto start = [&](Read& r, bool byCopy) {
        r.statement = RWDBOSql(query);
        r.statement.readByCopy(byCopy);
        r.statement.execute(conn);
        ASSERT_TRUE(r.statement.isValid()) << r.statement.status().message();
        ASSERT_TRUE(r.statement.hasResult());
        r.statement[0] >> r.t >> r.i >> r.d >> r.f >> r.u >> r.l >> r.at >> r.again;
    };
    Read plain, copied;
    std::vector<long> sizes;
    long rows = 0;
    // The two readers take turns on the one connection: each reads all its rows at once.
    std::vector<std::vector<std::string>> seen[2];
    for (int reader = 0; reader < 2; ++reader) {
        Read& r = reader ? copied : plain;
        start(r, reader == 1);
        if (HasFatalFailure()) return;
        if (reader) {
            EXPECT_EQ(r.statement.schema().entries(), 8u);
        }
        while (r.statement.hasResult()) {
            r.statement.fetch();
            ASSERT_TRUE(r.statement.isValid()) << r.statement.status().message();
            if (reader) sizes.push_back(r.statement.rowsFetched());
            for (size_t k = 0; k < static_cast<size_t>(r.statement.rowsFetched()); ++k) {
                auto cell = [&](const auto& b, auto text) {
                    return b.isNull(k) ? std::string("<null>") : text(b[k]);
                };
                auto number = [](auto v) { return std::to_string(v); };
                seen[reader].push_back(
                    {cell(r.t, [](const RWCString& v) { return std::string(v.data(), v.length()); }),
                     cell(r.i, number), cell(r.d, [](double v) {
                         char text[40];
                         std::snprintf(text, sizeof text, "%.17g", v);
                         return std::string(text);
                     }),
                     cell(r.f, number), cell(r.u, number), cell(r.l, number),
                     cell(r.at, [](const RWDateTime& v) { return std::to_string(v.milliSeconds()); }),
                     cell(r.again,
                          [](const RWCString& v) { return std::string(v.data(), v.length()); })});
            }
            if (reader) rows += r.statement.rowsFetched();
        }
    }
    EXPECT_EQ(sizes, (std::vector<long>{64, 64, 64, 64, 44, 0}));
    EXPECT_EQ(rows, 300);
    ASSERT_EQ(seen[0].size(), 300u);
    EXPECT_EQ(seen[1], seen[0]);
    // The awkward texts did arrive: a tab, a newline, a backslash, the two-byte text \N and
    // an empty text that is no null.
    EXPECT_EQ(seen[1][0][0], "line\nbreak\r");
    EXPECT_EQ(seen[1][3][0], "");
    EXPECT_EQ(seen[1][4][0], "\\N\t\\");
    EXPECT_EQ(seen[1][7][0], "tab\there");
    EXPECT_EQ(seen[1][2][0], "<null>");
    EXPECT_TRUE(handled.empty());
}

TEST_F(OSqlTest, CopyReadsFailAsThePlainReaderDoesAndLeaveTheConnectionUsable) {
    // A text that is no number: the fetch fails naming the column, row and text.
    std::string messages[2];
    for (int byCopy = 0; byCopy < 2; ++byCopy) {
        RWDBOSql statement("SELECT CASE WHEN g = 3 THEN 'x' || g ELSE g::text END AS n FROM "
                           "generate_series(1, 2000) g");
        statement.readByCopy(byCopy == 1);
        statement.execute(conn);
        ASSERT_TRUE(statement.isValid()) << statement.status().message();
        RWDBTBuffer<int> n(10);
        statement[0] >> n;
        statement.fetch();
        EXPECT_FALSE(statement.isValid());
        messages[byCopy] = statement.status().message().data();
        EXPECT_FALSE(statement.hasResult());
        EXPECT_TRUE(conn.executeSql("SELECT 1").isValid()) << byCopy;
    }
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_NE(messages[0].find("x3"), std::string::npos) << messages[0];

    // A query the server refuses fails at execute; one that fails mid-way at its fetch.
    RWDBOSql wrong("SELECT no_such_column FROM generate_series(1, 2) g");
    wrong.readByCopy(true);
    wrong.execute(conn);
    EXPECT_FALSE(wrong.isValid());
    RWDBOSql midway("SELECT 1 / (2000 - g) AS n FROM generate_series(1, 3000) g");
    midway.readByCopy(true);
    midway.execute(conn);
    RWDBTBuffer<int> n(100);
    midway[0] >> n;
    bool failed = false;
    for (int k = 0; k < 100 && midway.hasResult() && !failed; ++k) {
        midway.fetch();
        failed = !midway.isValid();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(midway.status().vendorError1(), 1476);  // division by zero

    // Dropped mid-read: the rest is read away.
    {
        RWDBOSql big("SELECT g FROM generate_series(1, 50000) g");
        big.readByCopy(true);
        big.execute(conn);
        RWDBTBuffer<int> g(10);
        big[0] >> g;
        big.fetch();
        EXPECT_EQ(big.rowsFetched(), 10);
        EXPECT_EQ(g[9], 10);
    }
    RWDBReader rd = conn.executeSql("SELECT 42").table().reader();
    ASSERT_TRUE(rd());
    int v = 0;
    rd >> v;
    EXPECT_EQ(v, 42);

    // A statement without rows runs as it stands.
    RWDBOSql none("CREATE TEMP TABLE made_by_copy_reader (a int)");
    none.readByCopy(true);
    none.execute(conn);
    EXPECT_TRUE(none.isValid()) << none.status().message();
    EXPECT_FALSE(none.hasResult());
    EXPECT_TRUE(conn.executeSql("SELECT a FROM made_by_copy_reader").isValid());
}

}  // namespace

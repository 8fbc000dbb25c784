// Typed output buffers of statements and the bulk reader of result tables, against the
// local PostgreSQL cluster; and the kit's thread numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kit/dbbulkreader.h"
#include "kit/dbosql.h"
#include "kit/thread.h"
#include "testing/database.h"

namespace {

class BulkReadTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
    }
    RWDBConnection conn;
};

TEST_F(BulkReadTest, TypedBuffersReceiveColumnsBlockByBlockWithNullMarks) {
    RWDBOSql statement(
        "select g, g::bigint + 4294967288, (g / 10.0)::real, g * 0.5, 'row ' || g,"
        " timestamp '2005-03-01 12:00:00' + g * interval '1 minute'"
        " from generate_series(1, 7) g"
        " union all select null, null, null, null, null, null");
    RWDBTBuffer<int> ids(3);
    RWDBTBuffer<unsigned> big(3);
    RWDBTBuffer<float> tenths(3);
    RWDBTBuffer<double> halves(3);
    RWDBTBuffer<RWCString> labels(3);
    RWDBTBuffer<RWDateTime> stamps(3);
    statement.execute(conn);
    ASSERT_TRUE(statement.isValid()) << statement.status().message();
    statement[0] >> ids >> big >> tenths >> halves >> labels >> stamps;

    std::vector<long> blocks;
    std::vector<std::string> seen;
    for (statement.fetch(); statement.rowsFetched() > 0; statement.fetch()) {
        ASSERT_TRUE(statement.isValid()) << statement.status().message();
        blocks.push_back(statement.rowsFetched());
        for (size_t i = 0; i < static_cast<size_t>(statement.rowsFetched()); ++i) {
            if (ids.isNull(i)) {
                EXPECT_TRUE(big.isNull(i) && tenths.isNull(i) && halves.isNull(i) &&
                            labels.isNull(i) && stamps.isNull(i));
                seen.push_back("null");
                continue;
            }
            seen.push_back(std::to_string(ids[i]) + " " + labels[i].str());
            EXPECT_EQ(big[i], 4294967288u + static_cast<unsigned>(ids[i]));
            EXPECT_EQ(tenths[i], static_cast<float>(ids[i]) / 10.0f);
            EXPECT_EQ(halves[i], ids[i] * 0.5);
            EXPECT_EQ(stamps[i].asString("%H"), "12");
            EXPECT_EQ(std::stoi(stamps[i].asString("%M").str()), ids[i]);
        }
    }
    EXPECT_EQ(blocks, (std::vector<long>{3, 3, 2}));
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen.front(), "1 row 1");
    EXPECT_EQ(seen[6], "7 row 7");
    EXPECT_EQ(seen.back(), "null");
    EXPECT_FALSE(statement.hasResult());
}

TEST_F(BulkReadTest, FloatBufferKeepsTheNearestFloatAndUnsignedKeepsAllBits) {
    RWDBOSql statement("select 0.1::real, 4294967295::bigint, 'not a number'::text");
    RWDBTBuffer<float> f(4);
    RWDBTBuffer<unsigned> u(4);
    RWDBTBuffer<int> bad(4);
    statement.execute(conn);
    statement[0] >> f >> u >> bad;
    statement.fetch();
    ASSERT_EQ(statement.rowsFetched(), 1);
    EXPECT_EQ(static_cast<double>(f[0]), 0.10000000149011612);
    EXPECT_EQ(u[0], 4294967295u);
    EXPECT_TRUE(bad.isNull(0));  // a text that is no value of the type is no value
}

TEST_F(BulkReadTest, MoreBuffersThanColumnsIsRefused) {
    RWDBOSql statement("select 1");
    RWDBTBuffer<int> a(2);
    RWDBTBuffer<int> b(2);
    statement.execute(conn);
    statement[0] >> a >> b;
    statement.fetch();
    EXPECT_EQ(statement.status().errorCode(), RWDBStatus::invalidPosition);
    EXPECT_EQ(statement.rowsFetched(), 0);
}

TEST_F(BulkReadTest, BulkReaderFillsVectorsAndKeepsLongTextsWhole) {
    const std::string longText(300, 'x');
    RWDBResult result = conn.executeSqlRows(
        "select g, g::bigint * 1000000000, g * 1.5::float8, g::real / 4,"
        " case when g = 2 then '" +
        longText +
        "' when g = 3 then null else 'v' || g end,"
        " date '2005-03-01' + g"
        " from generate_series(1, 5) g");
    RWDBTable table = result.table();
    ASSERT_TRUE(table.isValid()) << table.status().message();
    RWDBVector<int> ints(2);
    RWDBVector<long> longs(2);
    RWDBVector<double> doubles(2);
    RWDBVector<float> floats(2);
    RWDBStringVector texts(8, 2);
    RWDBDateVector dates(2);
    RWDBBulkReader reader(table);
    reader << ints << longs << doubles << floats << texts << dates;

    std::vector<size_t> blocks;
    std::vector<std::string> rows;
    for (size_t n = reader(); n > 0; n = reader()) {
        blocks.push_back(n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(longs[i], ints[i] * 1000000000L);
            EXPECT_EQ(doubles[i], ints[i] * 1.5);
            EXPECT_EQ(floats[i], static_cast<float>(ints[i]) / 4);
            EXPECT_EQ(std::stoi(dates[i].asString("%d").str()), 1 + ints[i]);
            rows.push_back(texts.isNull(i) ? std::string("null")
                                           : std::string(texts[i], texts.width(i)));
        }
    }
    EXPECT_TRUE(reader.status().isValid() ||
                reader.status().errorCode() == RWDBStatus::endOfFetch);
    EXPECT_EQ(blocks, (std::vector<size_t>{2, 2, 1}));
    EXPECT_EQ(rows, (std::vector<std::string>{"v1", longText, "null", "v4", "v5"}));
    EXPECT_EQ(reader(), 0u);
}

TEST_F(BulkReadTest, BulkReaderRefusesMoreVectorsThanColumns) {
    RWDBResult result = conn.executeSql("select 1");
    RWDBVector<int> a(4);
    RWDBVector<int> b(4);
    RWDBBulkReader reader(result.table());
    reader << a << b;
    EXPECT_EQ(reader(), 0u);
    EXPECT_EQ(reader.status().errorCode(), RWDBStatus::invalidPosition);
}

TEST(ThreadIds, EachThreadHasItsOwnNumberSeenFromInsideAndOutside) {
    const unsigned mine = rwThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(rwThreadId(), mine);
    std::atomic<unsigned> inside{0};
    RWThread t = RWThreadFunction::make([&] { inside = rwThreadId(); });
    EXPECT_EQ(t.threadId(), 0u);
    t.start();
    const unsigned outside = t.threadId();
    t.join();
    EXPECT_EQ(inside.load(), outside);
    EXPECT_NE(outside, mine);
    EXPECT_NE(outside, 0u);
}

}  // namespace

// Bulk inserts and notification waits against the local PostgreSQL cluster.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/db.h"
#include "kit/exceptions.h"
#include "testing/database.h"

namespace {

class BulkTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        exec("DROP TABLE IF EXISTS bulk_t");
        exec(
            "CREATE TABLE bulk_t (id int, amount double precision, label text,"
            " at timestamp(0), ratio real, big bigint, u bigint)");
    }
    void TearDown() override { RWDBManager::emptyStringIsNull(true); }

    void exec(const RWCString& sql) {
        RWDBResult r = conn.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    long count(const char* table = "bulk_t") {
        RWDBReader rd =
            conn.executeSql(RWCString("SELECT count(*) FROM ") + table).table().reader();
        long n = -1;
        if (rd()) rd >> n;
        return n;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(BulkTest, CopiesEveryKindOfVectorWithNullsAndAwkwardTexts) {
    constexpr size_t n = 1001;
    RWDBVector<int> ids(n);
    RWDBVector<double> amounts(n);
    RWDBVector<float> ratios(n);
    RWDBVector<long> bigs(n);
    RWDBVector<unsigned> us(n);
    const std::vector<std::string> texts = {"plain",       "tab\there", "line\nbreak",
                                            "back\\slash", "",          "\xe9t\xe9"};
    RWDBStringVector labels(16, n);
    RWDBTable table = db.table("BULK_T");  // unquoted names fold to lower case
    std::unique_ptr<RWDBDateVector> dates = db.dateVector(n);
    const RWDBDateTime noon(RWDate(1, 3, 2005), 12, 30, 0);
    for (size_t i = 0; i < n; ++i) {
        ids[i] = static_cast<int>(i);
        amounts[i] = 0.1 * static_cast<double>(i);
        ratios[i] = 0.1f;
        bigs[i] = 5000000000L + static_cast<long>(i);
        us[i] = 4000000000u;
        const std::string& t = texts[i % texts.size()];
        labels.assign(i, t.data(), t.size());
        (*dates)[i] = noon;
    }
    amounts.setNull(1);
    dates->setNull(2);
    (*dates)[3] = RWDBDateTime();  // not valid: NULL as well

    RWDBBulkInserter ins = table.bulkInserter(conn);
    ins["ID"] << ids;
    ins["amount"] << amounts;
    ins["Label"] << labels;
    ins["at"] << *dates;
    ins["ratio"] << ratios;
    ins["big"] << bigs;
    ins["u"] << us;
    RWDBResult r = ins.execute();
    ASSERT_TRUE(r.isValid()) << r.status().message();
    EXPECT_EQ(r.rowCount(), static_cast<long>(n));
    EXPECT_EQ(table.name(), "BULK_T");

    RWDBReader rd = conn.executeSql(
                            "SELECT id, amount IS NULL, amount, label, at IS NULL, at,"
                            " ratio = real '0.1', big, u FROM bulk_t ORDER BY id")
                        .table()
                        .reader();
    size_t i = 0;
    while (rd()) {
        int id = -1;
        int amountNull = 0;
        double amount = -1;
        RWCString label;
        RWDBNullIndicator labelNull;
        int atNull = 0;
        RWDBDateTime at;
        int ratioSame = 0;
        long big = 0;
        unsigned long u = 0;
        rd >> id >> amountNull >> amount >> labelNull >> label >> atNull >> at >> ratioSame >>
            big >> u;
        ASSERT_EQ(id, static_cast<int>(i));
        EXPECT_EQ(amountNull != 0, i == 1) << i;
        if (i != 1) {
            EXPECT_EQ(amount, 0.1 * static_cast<double>(i)) << i;
        }
        const std::string& t = texts[i % texts.size()];
        EXPECT_EQ(labelNull.isNull(), t.empty()) << i;  // an empty string is NULL
        if (!t.empty()) {
            EXPECT_EQ(label.str(), t) << i;
        }
        EXPECT_EQ(atNull != 0, i == 2 || i == 3) << i;
        if (i != 2 && i != 3) {
            EXPECT_EQ(at, noon) << i;
        }
        EXPECT_EQ(ratioSame, 1) << i;
        EXPECT_EQ(big, 5000000000L + static_cast<long>(i));
        EXPECT_EQ(u, 4000000000ul);
        ++i;
    }
    EXPECT_EQ(i, n);
}

TEST_F(BulkTest, RefusesBadBindingsWithAClearStatusAndInsertsNothing) {
    RWDBVector<int> three(3);
    RWDBVector<int> four(4);
    struct Case {
        const char* table;
        const char* first;
        const char* second;
        const RWDBVectorBase* secondValues;
        const char* message;
    };
    const Case cases[] = {
        {"bulk_t", "id", "big", &four, "differ in length"},
        {"no_such_table", "id", "big", &three, "\"no_such_table\" does not exist"},
        {"bulk_t", "id", "no_such_column", &three, "\"no_such_column\" of relation"},
        {"bulk_t; DROP TABLE bulk_t", "id", "big", &three, "invalid name syntax"},
    };
    for (const Case& c : cases) {
        RWDBBulkInserter ins = db.table(c.table).bulkInserter(conn);
        ins[c.first] << three;
        ins[c.second] << *c.secondValues;
        RWDBResult r = ins.execute();
        EXPECT_FALSE(r.isValid()) << c.table << " " << c.second;
        EXPECT_NE(r.status().message().str().find(c.message), std::string::npos)
            << r.status().message();
    }
    RWDBBulkInserter unnamed = db.table("bulk_t").bulkInserter(conn);
    unnamed << three;
    EXPECT_EQ(unnamed.status().errorCode(), RWDBStatus::invalidUsage);
    EXPECT_EQ(count(), 0);

    RWDBBulkInserter missing = db.table("no_such_table").bulkInserter(conn);
    missing["id"] << three;
    EXPECT_EQ(missing.execute().status().vendorError1(), 942);  // as Oracle reports it
    EXPECT_THROW(three[3], RWBoundsErr);
}

TEST_F(BulkTest, RowsCopiedInsideATransactionGoWithIt) {
    RWDBVector<int> ids(5);
    exec("BEGIN");
    RWDBBulkInserter ins = db.table("bulk_t").bulkInserter(conn);
    ins["id"] << ids;
    ASSERT_TRUE(ins.execute().isValid());
    EXPECT_EQ(count(), 5);
    exec("ROLLBACK");
    EXPECT_EQ(count(), 0);
}

TEST_F(BulkTest, StringVectorsKeepFixedWidthEntriesWithTheirOwnWidths) {
    RWDBStringVector v(5, 3);
    v.assign(0, "a", 1);
    v.assign(1, "abcd", 4);
    v.assign(2, "abcdefgh", 8);  // cut to the room of the entry
    EXPECT_EQ(v.width(), 5u);
    EXPECT_EQ(v.width(0), 1u);
    EXPECT_EQ(v.width(1), 4u);
    EXPECT_EQ(v.width(2), 4u);
    EXPECT_STREQ(v[2], "abcd");
    EXPECT_THROW(v.assign(3, "x", 1), RWBoundsErr);
}

TEST_F(BulkTest, WaitsForANotificationAndTimesOutWithoutOne) {
    exec("LISTEN \"ALERT_ONE\"");
    RWDBConnection signaller = db.connection();
    ASSERT_TRUE(
        signaller
            .executeSql("SELECT pg_notify($1, $2)", {RWDBValue("ALERT_ONE"), RWDBValue("payload")})
            .isValid());
    RWCString channel;
    RWCString payload;
    EXPECT_EQ(conn.waitForNotification(channel, payload, 30), 0);
    EXPECT_EQ(channel, "ALERT_ONE");
    EXPECT_EQ(payload, "payload");
    EXPECT_EQ(conn.waitForNotification(channel, payload, 0.2), 1);
    EXPECT_TRUE(conn.status().isValid());
}

TEST_F(BulkTest, ACloseFromAnotherThreadEndsAWait) {
    exec("LISTEN \"NEVER\"");
    int outcome = 0;
    std::thread waiter([&] {
        RWCString channel;
        RWCString payload;
        outcome = conn.waitForNotification(channel, payload, 60);
    });
    conn.close();
    waiter.join();
    EXPECT_EQ(outcome, -1);
    EXPECT_EQ(conn.status().errorCode(), RWDBStatus::notConnected);
}

}  // namespace

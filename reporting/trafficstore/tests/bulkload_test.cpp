// The bulk loaders against the private cluster: rows counted after every add, read back,
// and the temporary busy-hour table private to each connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dbext/dbexception.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/db.h"
#include "kit/time.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/logsink.h"
#include "trafficstore/bulkload.h"

namespace {

class BulkLoad : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        exec("CREATE TEMP TABLE ids (id int)");
    }
    void exec(const std::string& sql, RWDBConnection* on = nullptr) {
        RWDBResult r = (on ? *on : conn).executeSql(RWCString(sql.c_str()));
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql, RWDBConnection* on = nullptr) {
        RWDBResult r = (on ? *on : conn).executeSql(RWCString(sql.c_str()));
        if (!r.isValid()) return "error: " + std::string(r.status().message().data());
        RWDBReader rd = r.table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.data();
    }
    int count(const char* table) { return std::atoi(value(std::string("SELECT count(*) FROM ") + table).c_str()); }

    RWDBDatabase db;
    RWDBConnection conn;
};

}  // namespace

TEST_F(BulkLoad, BusyHoursInBatches) {
    const RWTime ten(RWDate(1, 3, 2024), 10);
    {
        LoadBusyHourTmp loader(conn, 2);
        std::vector<int> after;
        for (int i = 0; i < 5; ++i) {
            loader.addBusyHour(1001 + i, RWTime(ten.seconds() + 3600UL * i), i, (i + 1) / 3.0);
            after.push_back(count("rg_busyhour_tmp"));
        }
        EXPECT_EQ(after, (std::vector<int>{0, 2, 2, 4, 4})) << "a batch is written when it is full";
        loader.flush();
        EXPECT_EQ(count("rg_busyhour_tmp"), 5);
    }
    EXPECT_EQ(value("SELECT concat_ws(' ', instance_id, to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS'), rank) "
                    "FROM rg_busyhour_tmp WHERE instance_id = 1001"),
              "1001 2024-03-01 10:00:00 0");
    EXPECT_EQ(value("SELECT count(*) FROM rg_busyhour_tmp WHERE instance_id = 1003 AND rank = 2 AND "
                    "tstamp = timestamp '2024-03-01 12:00:00' AND value = 1::float8 / 1"),
              "1");
    EXPECT_EQ(value("SELECT count(*) FROM rg_busyhour_tmp WHERE instance_id = 1001 AND value = 1::float8 / 3"), "1");

    // The table is the connection's own: another connection has none until it initialises,
    // and initialising again keeps the rows.
    RWDBConnection other = db.connection();
    EXPECT_NE(value("SELECT count(*) FROM rg_busyhour_tmp", &other).rfind("error", 0), std::string::npos);
    exec("SELECT rg_common.initialize()", &other);
    EXPECT_EQ(value("SELECT count(*) FROM rg_busyhour_tmp", &other), "0");
    exec("SELECT rg_common.initialize()");
    EXPECT_EQ(count("rg_busyhour_tmp"), 5);
    EXPECT_EQ(value("SELECT to_char(to_date('2024-03-01 10:30:00', 'YYYY-MM-DD HH24:MI:SS'), 'HH24:MI')"), "10:30");
}

TEST_F(BulkLoad, BusyHourTraceAndDefaultBatch) {
    setenv("CvBusyHourTrace", "", 1);
    tvtest::CaptureStdout out;
    {
        LoadBusyHourTmp loader(conn, 0);
        for (int i = 0; i < 31; ++i) loader.addBusyHour(i, RWTime(RWDate(1, 3, 2024), 10), 1, 0.5);
        EXPECT_EQ(count("rg_busyhour_tmp"), 0);
        loader.addBusyHour(31, RWTime(RWDate(1, 3, 2024), 10), 1, 0.5);
        EXPECT_EQ(count("rg_busyhour_tmp"), 32);  // batch 0 is 32
        loader.flush();                              // nothing pending: no line
    }
    unsetenv("CvBusyHourTrace");
    const std::string text = out.text();
    EXPECT_NE(text.find("LoadBusyHourTmp: 0 2024-03-01 10:00:00 1 0.5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Busy hours loaded.\n"), text.rfind("Busy hours loaded.\n"));
    EXPECT_NE(text.find("Busy hours loaded.\n"), std::string::npos);
}

TEST_F(BulkLoad, AFailedFlushKeepsItsRowsAndTheDestructorDoesNotThrow) {
    auto loader = std::make_unique<LoadBusyHourTmp>(conn, 10);
    loader->addBusyHour(1, RWTime(RWDate(1, 3, 2024), 10), 0, 1.0);
    loader->flush();
    exec("DROP TABLE rg_busyhour_tmp");
    loader->addBusyHour(2, RWTime(RWDate(1, 3, 2024), 11), 0, 1.0);
    EXPECT_THROW(loader->flush(), CvDBException);
    EXPECT_EQ(loader->pending(), 1);
    tvtest::CaptureStderr err;
    EXPECT_NO_THROW(loader.reset());
}

TEST_F(BulkLoad, IntegersInBatches) {
    for (int batch : {0, -5}) {
        BulkLoadInteger loader("ids", "id", conn, batch);
        for (int i = 0; i < 33; ++i) loader.addValue(i);
        EXPECT_EQ(count("ids"), 32) << batch;
        loader.flush();
        EXPECT_EQ(count("ids"), 33) << batch;
        exec("TRUNCATE ids");
    }
    {
        BulkLoadInteger loader("ids", "id", conn, 3);
        std::vector<int> after;
        for (int i = 0; i < 7; ++i) {
            loader.addValue(i);
            after.push_back(count("ids"));
        }
        EXPECT_EQ(after, (std::vector<int>{0, 0, 3, 3, 3, 6, 6}));
    }
    EXPECT_EQ(count("ids"), 7);  // the destructor wrote the rest
    exec("TRUNCATE ids");

    tvtest::SinkCapture log;
    tvtest::CaptureStderr err;
    RWOrdered none;
    BulkLoadInteger empty("ids", "id", conn, 3);
    empty.addValues(none, &log);
    EXPECT_EQ(err.take(), "");
    RWOrdered values;
    values.insert(new RWCollectableInt(5));
    values.insert(new RWCollectableInt(6));
    empty.addValues(values, &log);
    values.clearAndDestroy();
    EXPECT_EQ(count("ids"), 2);
    const std::string text = err.text();
    EXPECT_NE(text.find("BulkLoadInteger::add()"), std::string::npos) << text;
    EXPECT_NE(text.find(" 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 6\n"), std::string::npos) << text;
}

TEST_F(BulkLoad, UnknownTableOrColumnFailsClearly) {
    for (auto names : {std::pair<const char*, const char*>{"no_such_table", "id"}, {"ids", "no_such_column"}}) {
        tvtest::CaptureStderr quiet;  // the destructor's retry is traced
        BulkLoadInteger loader(names.first, names.second, conn, 10);
        loader.addValue(1);
        try {
            loader.flush();
            ADD_FAILURE() << names.first << "." << names.second;
        } catch (const CvException& e) {
            const std::string why = e.why();
            EXPECT_TRUE(why.find(names.first) != std::string::npos || why.find(names.second) != std::string::npos)
                << why;
        }
    }
}

// Busy-hour output on the private cluster: the bulk load into rg_busyhour_tmp (broken periods
// left out), and the raw trending rows and regression sums through the trending access.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bhfixture.h"
#include "dbext/dbmanager.h"
#include "formula/trending.h"
#include "kit/db.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kit/time.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "sysutil/passwordcollector.h"
#include "poollogin.h"
#include "testing/clock.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/thrown.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trending/lrdata.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"

using tvtest::messageOf;

namespace {

// Sets TZ for a scope.
using Zone = tvtest::TimeZone;

BusyHourDeterminerDef def(int startFromNth, int numberOfHours) {
    return BusyHourDeterminerDef("BH1", "6", "7", "f1", "x", startFromNth, numberOfHours, 0);
}

class BHOutput : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        poolLogin.emplace("tg2-secret");
        db = open();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        exec("TRUNCATE rg_trending_c_bhvalue, rg_trending_c_data_store, rg_trending_c_fingerprint");
    }
    void TearDown() override {
        RWEDBManager::tidy();
        poolLogin.reset();
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string rows(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        if (!r.isValid()) return std::string("error: ") + r.status().message().data();
        RWDBReader rd = r.table().reader();
        std::string out;
        while (rd()) {
            RWCString v;
            rd >> v;
            out += v.data();
            out += "\n";
        }
        return out;
    }
    std::unique_ptr<LRDBConnection> trending() {
        return std::make_unique<LRDBConnection>(
            nullptr, DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString()));
    }

    RWDBDatabase db;
    RWDBConnection conn;
    std::optional<tvtest::PoolLogin> poolLogin;
};

const char* kLoaded =
    "SELECT concat_ws(' ', instance_id, to_char(tstamp, 'YYYY-MM-DD HH24:MI'), rank, value) "
    "FROM rg_busyhour_tmp ORDER BY instance_id, tstamp";

}  // namespace

TEST_F(BHOutput, BulkLoadOfRanksAndBrokenPeriods) {
    Zone zone("America/Chicago");
    auto dict = bhtest::dictionary();
    bhtest::DictionaryFinder finder(dict);
    BHInstanceManager m(dict, def(1, 2), CvTimeAggregation(TimeAggDay), "6");
    const RWTime day1(RWDate(1, 3, 2024), 0), day2(RWDate(2, 3, 2024), 0);
    for (int h : {10, 11, 12}) m.accumulate(BHData("100", "k100", day1, day1 + 3600L * h, 20.0 - h, 1.0));
    m.accumulate(BHData("100", "k100", day2, day2 + 3600L * 9, 5.5, 1.0));
    m.accumulate(BHData("100", "k100", day2, day2 + 3600L * 8, 6.5, 1.0));
    m.accumulate(BHData("110", "k110", day1, day1 + 3600L * 7, 3.0, 1.0));
    m.accumulate(BHData("110", "k110", day1, day1 + 3600L * 6, 4.0, 1.0));
    m.brokenPeriod("101", day2);  // cell 10 on 2 March

    // Without a finder every interval is loaded: ranks from startFromNth, existing only.
    m.doBulkInsert(conn, nullptr, 0);
    EXPECT_EQ(rows(kLoaded),
              "100 2024-03-01 11:00 1 9\n"
              "100 2024-03-01 12:00 2 8\n"
              "100 2024-03-02 09:00 1 5.5\n"
              "110 2024-03-01 07:00 1 3\n");
    exec("DELETE FROM rg_busyhour_tmp");
    m.doBulkInsert(conn, &finder, 0);
    EXPECT_EQ(rows(kLoaded),
              "100 2024-03-01 11:00 1 9\n"
              "100 2024-03-01 12:00 2 8\n"
              "110 2024-03-01 07:00 1 3\n")
        << "the broken period of cell 10 is left out";

    BHInstanceManager empty(dict, def(1, 2), CvTimeAggregation(TimeAggDay), "");
    EXPECT_EQ(messageOf([&] { empty.doBulkInsert(conn, &finder, 0); }), "No data generated in busy hour preprocessing");
    BHInstanceManager passedOver(dict, def(1, 2), CvTimeAggregation(TimeAggDay), "");
    passedOver.accumulate(BHData("100", "k100", day1, day1, 1.0, 1.0));  // only the passed-over rank
    EXPECT_EQ(messageOf([&] { passedOver.doBulkInsert(conn, nullptr, 0); }),
              "No data generated in busy hour preprocessing");
}

// A report run on a kit thread that is cancelled leaves the load at its first record:
// nothing is loaded and no "No data" failure is raised in its place.
TEST_F(BHOutput, CancelledThreadLeavesTheBulkLoadAtARecord) {
    Zone zone("America/Chicago");
    auto dict = bhtest::dictionary();
    BHInstanceManager m(dict, def(0, 2), CvTimeAggregation(TimeAggDay), "");
    const RWTime day1(RWDate(1, 3, 2024), 0);
    for (const char* id : {"100", "101", "110"})
        m.accumulate(BHData(id, id, day1, day1 + 3600L * 10, 5.0, 1.0));
    exec("SELECT rg_common.initialize()");
    std::atomic<bool> asked{false};
    std::string failure;
    RWThread run = RWThreadFunction::make([&] {
        while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        try {
            m.doBulkInsert(conn, nullptr, 0);
        } catch (const CvException& e) {
            failure = e.why();
        }
    });
    run.start();
    run.requestCancellation(0);
    asked = true;
    run.join();
    EXPECT_TRUE(run.canceled());
    EXPECT_EQ(failure, "");
    EXPECT_EQ(rows("SELECT count(*) FROM rg_busyhour_tmp"), "0\n");
    // On a thread not cancelled the same records load.
    m.doBulkInsert(conn, nullptr, 0);
    EXPECT_EQ(rows("SELECT count(*) FROM rg_busyhour_tmp"), "3\n");
}

TEST_F(BHOutput, TrendingSumsAndRawRows) {
    struct Case {
        const char* tz;
        int hourOfDay;  // local
        double firstX;
        double intercept;
    };
    for (const Case& c : {Case{"UTC", 10, 1704067200.0, -9761.5}, Case{"America/Chicago", 19, 1704088800.0, -9761.625}}) {
        SCOPED_TRACE(c.tz);
        Zone zone(c.tz);
        exec("TRUNCATE rg_trending_c_bhvalue");
        auto lr = trending();
        CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
        fp.setSpare(9);
        lr->setFingerprint(&fp);
        LRDataManager cache(nullptr, lr.get(), LRData::RawToDatabase);
        // A series already cached for instance 300 is left as it is.
        LRDataKey cachedKey(fp.key(), 300);
        cache.insertLRData(new LRData(cachedKey, 1.0, 2.0, 3));

        BHInstanceManager m(bhtest::dictionary(), def(0, 7), CvTimeAggregation(TimeAggWeek), "");
        const RWTime period(RWDate(1, 1, 2024), 0);
        for (int k = 0; k < 7; ++k) {
            const RWTime hour(RWDate(static_cast<unsigned>(1 + k), 1, 2024), static_cast<unsigned>(c.hourOfDay));
            // Busier on later days, so that position k is day 7 - k.
            m.accumulate(BHData("100", "fk100", period, hour, 10.0 + k, 100 + 0.5 * k));
            m.accumulate(BHData("300", "fk300", period, hour, 10.0 + k, 7.0));
        }
        // A null and a NaN N-high value add no point.
        m.accumulate(BHData("200", "fk200", period, RWTime(RWDate(1, 1, 2024), 10), 5.0, BHData::nullValue));
        m.accumulate(BHData("200", "fk200", period, RWTime(RWDate(2, 1, 2024), 10), 4.0,
                            std::numeric_limits<double>::quiet_NaN()));
        m.accumulate(BHData("200", "fk200", period, RWTime(RWDate(3, 1, 2024), 10), 3.0, 42.0));

        EXPECT_EQ(m.storeRawBHData(77, lr.get(), 7, &cache, LRData::RawToDatabase), 1);

        std::string expected;
        for (int k = 0; k < 7; ++k)
            expected += "100 " + std::to_string(static_cast<long long>(c.firstX) + 86400LL * k) + " " +
                        std::to_string(100 + k / 2) + (k % 2 ? ".5" : "") + "\n";
        expected += "200 " + std::to_string(static_cast<long long>(c.tz[0] == 'U' ? 1704240000 : 1704261600)) + " 42\n";
        EXPECT_EQ(rows("SELECT concat_ws(' ', instance_id, tstamp, value) FROM rg_trending_c_bhvalue "
                       "WHERE task_id = 77 AND fingerprint_id = 9 ORDER BY instance_id, tstamp"),
                  expected);

        LRDataKey key100(fp.key(), 100);
        LRData* series = cache.getLRData(&key100);
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(series->numProcessedDataPoints, 7);
        EXPECT_NEAR(series->slope, 5.787037037037E-06, 5.787037037037E-06 * 1e-7);
        EXPECT_NEAR(series->intercept, c.intercept, std::abs(c.intercept) * 1e-7);
        LRData* cached = cache.getLRData(&cachedKey);
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->slope, 1.0);
        EXPECT_EQ(cached->intercept, 2.0);
        EXPECT_EQ(cached->numProcessedDataPoints, 3);
        LRDataKey key200(fp.key(), 200);
        ASSERT_NE(cache.getLRData(&key200), nullptr);
        EXPECT_EQ(cache.getLRData(&key200)->numProcessedDataPoints, 1);

        // The in-memory calculator writes no raw rows.
        exec("TRUNCATE rg_trending_c_bhvalue");
        LRDataManager memory(nullptr, lr.get(), LRData::InMemory);
        EXPECT_EQ(m.storeRawBHData(77, lr.get(), 7, &memory, LRData::InMemory), 1);
        EXPECT_EQ(rows("SELECT count(*) FROM rg_trending_c_bhvalue"), "0\n");
        ASSERT_NE(memory.getLRData(&key100), nullptr);
        EXPECT_EQ(memory.getLRData(&key100)->numProcessedDataPoints, 7);
    }
}

TEST_F(BHOutput, UtcDayEdges) {
    Zone zone("UTC");
    exec("TRUNCATE rg_trending_c_bhvalue");
    auto lr = trending();
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-8");
    fp.setSpare(3);
    lr->setFingerprint(&fp);
    LRDataManager cache(nullptr, lr.get(), LRData::RawToDatabase);
    BHInstanceManager m(bhtest::dictionary(), def(0, 4), CvTimeAggregation(TimeAggWeek), "");
    const RWTime period = RWTime::fromPosix(1704067200);
    const int64_t jan2 = 1704153600;  // a multiple of 86400
    for (int64_t t : {jan2 - 3600, jan2 + 3600, jan2 + 10 * 3600, jan2 + 15 * 3600})
        m.accumulate(BHData("100", "fk", period, RWTime::fromPosix(t), static_cast<double>(t % 100000), 1.0));
    m.storeRawBHData(5, lr.get(), 4, &cache, LRData::RawToDatabase);
    EXPECT_EQ(rows("SELECT concat_ws(' ', tstamp, count(*)) FROM rg_trending_c_bhvalue GROUP BY tstamp ORDER BY tstamp"),
              "1704067200 1\n1704153600 3\n")
        << "23:00 and 01:00 UTC fall on different days; 10:00 and 15:00 on one";
}

// The trending database access and the cache's limit reads against the test database.
#include "trending/lrdbconnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "formula/trending.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "tracelog/trace.h"
#include "trending/lrdata.h"
#include "trending/lrdatamanager.h"
#include "trendingdbtest.h"

namespace {

constexpr double kJan1 = 1704067200.0;  // 2024-01-01 00:00 UTC

class LRDBConnectionTest : public TrendingDbTest {
  protected:
    void SetUp() override {
        TrendingDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        exec("TRUNCATE rg_trending_c_bhvalue, rg_trending_c_data_store, rg_trending_c_fingerprint,"
             " rg_stored_dbh, rg_syscap_limit");
        conn = std::make_unique<LRDBConnection>(nullptr, login());
    }
    void TearDown() override {
        conn.reset();
        TrendingDbTest::TearDown();
    }
    // Seven days from 2024-01-01 with y = 100 + 0.5k.
    static void fillCaseB(LRData& d) {
        for (int k = 0; k < 7; ++k) {
            double x = kJan1 + k * 86400.0, y = 100 + 0.5 * k;
            d.sigmaY2 += y * y;
            d.sigmaXY += x * y;
            d.sigmaX2 += x * x;
            d.sigmaY += y;
            d.sigmaX += x;
            d.numProcessedDataPoints += 1;
        }
        d.calculate();
    }

    std::unique_ptr<LRDBConnection> conn;
};

TEST_F(LRDBConnectionTest, FingerprintIdsByKeyText) {
    int a1 = conn->getFingerprintId(1, "kci-#-bh-#-Cell-#-7");
    int a2 = conn->getFingerprintId(2, "kci-#-bh-#-Cell-#-7");
    int b = conn->getFingerprintId(1, "kci-#-bh-#-Cell-#-14");
    EXPECT_GT(a1, 0);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    EXPECT_EQ(2, count("SELECT count(*)::int FROM rg_trending_c_fingerprint"));
}

TEST_F(LRDBConnectionTest, StoreAndFindResultsOfOneDay) {
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
    int id = conn->getFingerprintId(1, fp.key());
    LRDataKey key(fp.key(), 1001);
    LRData d(key);
    fillCaseB(d);

    EXPECT_FALSE(conn->isTrendingDataStored(5, "20240309", id));
    __envCVDevelopment.putEnv("1");
    tvtest::captureStderr();
    conn->storeTrendingData(1, 5, id, "20240309", &fp, &d);
    std::string lines = tvtest::capturedStderr();
    __envCVDevelopment.putEnv("0");
    EXPECT_NE(std::string::npos, lines.find("5.7870370370e-06 , -9.7615000000e+03 , 7 )")) << lines;
    EXPECT_TRUE(conn->isTrendingDataStored(5, "20240309", id));
    EXPECT_FALSE(conn->isTrendingDataStored(5, "20240310", id));
    EXPECT_FALSE(conn->isTrendingDataStored(6, "20240309", id));
    EXPECT_EQ(1, count("SELECT count(*)::int FROM rg_trending_c_data_store WHERE report_id = 1 AND"
                       " scenario_id = 5 AND report_date = '2024-03-09' AND instance_id = 1001 AND nrows = 7"
                       " AND abs(slope - 5.787037037037E-06) < 1e-15 AND intercept = -9761.5"));

    // A non-finite result is skipped, not written as invalid SQL.
    LRData bad(key, std::nan(""), 1.0, 3);
    conn->storeTrendingData(1, 5, id, "20240310", &fp, &bad);
    EXPECT_FALSE(conn->isTrendingDataStored(5, "20240310", id));
}

TEST_F(LRDBConnectionTest, PopulateReadsOnlyTheReportDate) {
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
    int id = conn->getFingerprintId(1, fp.key());
    LRDataManager write(nullptr, conn.get(), LRData::InMemory);
    for (int inst : {1, 2}) {
        LRDataKey k(fp.key(), inst);
        write.insertLRData(new LRData(k, 0.5, 10.0 + inst, 4));
    }
    LRDataKey otherKey("another", 1);
    write.insertLRData(new LRData(otherKey, 9.0, 9.0, 9));  // another fingerprint's series
    conn->storeTrendingData(1, 5, id, "20240308", &fp, &write);
    for (RWCollectable* item : write.lrDataCache()) static_cast<LRData*>(item)->slope = 2.0;
    conn->storeTrendingData(1, 5, id, "20240309", &fp, &write);
    EXPECT_EQ(4, count("SELECT count(*)::int FROM rg_trending_c_data_store"));

    LRDataManager read(nullptr, conn.get(), LRData::InMemory);
    conn->populateTrendingData(1, 5, "20240309", &fp, &read, id);
    EXPECT_EQ(2u, read.lrDataCache().entries());
    for (int inst : {1, 2}) {
        LRDataKey k(fp.key(), inst);
        LRData* got = read.getLRData(&k);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(2.0, got->slope);
        EXPECT_EQ(10.0 + inst, got->intercept);
        EXPECT_EQ(4, got->numProcessedDataPoints);
    }
}

// Two runs of one trending function started together: both find nothing stored and both
// store their series, one of them while the other's transaction is still open; one copy
// per instance is kept and read back.
TEST_F(LRDBConnectionTest, RunsStartedTogetherStoreOneCopy) {
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
    const int id = conn->getFingerprintId(1, fp.key());
    LRDBConnection other(nullptr, login());
    LRDataManager cache(nullptr, conn.get(), LRData::InMemory);
    for (int inst : {1, 2}) {
        LRDataKey k(fp.key(), inst);
        cache.insertLRData(new LRData(k, 0.5, 1.0, 3));
    }
    ASSERT_FALSE(conn->isTrendingDataStored(5, "20240309", id));
    ASSERT_FALSE(other.isTrendingDataStored(5, "20240309", id));
    RWDBConnection* open = other.connection();
    ASSERT_TRUE(open->beginTransaction().isValid());
    other.storeTrendingData(1, 5, id, "20240309", &fp, &cache);
    std::thread first([&] { conn->storeTrendingData(1, 5, id, "20240309", &fp, &cache); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the open rows
    ASSERT_TRUE(open->commitTransaction().isValid());
    first.join();
    EXPECT_EQ(2, count("SELECT count(*)::int FROM rg_trending_c_data_store"));
    LRDataManager read(nullptr, conn.get(), LRData::InMemory);
    conn->populateTrendingData(1, 5, "20240309", &fp, &read, id);
    EXPECT_EQ(2u, read.lrDataCache().entries());
}

TEST_F(LRDBConnectionTest, FailedWriteLeavesNoRowOfTheFingerprint) {
    exec("CREATE OR REPLACE FUNCTION lr_refuse() RETURNS trigger LANGUAGE plpgsql AS $$"
         " BEGIN IF NEW.instance_id = 666 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    exec("CREATE TRIGGER lr_refuse BEFORE INSERT ON rg_trending_c_data_store"
         " FOR EACH ROW EXECUTE FUNCTION lr_refuse()");
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
    int id = conn->getFingerprintId(1, fp.key());
    LRDataManager cache(nullptr, conn.get(), LRData::InMemory);
    for (int inst : {1, 2, 666, 700}) {
        LRDataKey k(fp.key(), inst);
        cache.insertLRData(new LRData(k, 0.5, 1.0, 3));
    }
    EXPECT_THROW(conn->storeTrendingData(1, 5, id, "20240309", &fp, &cache), CvException);
    exec("DROP TRIGGER lr_refuse ON rg_trending_c_data_store");
    EXPECT_EQ(0, count("SELECT count(*)::int FROM rg_trending_c_data_store"));
    EXPECT_FALSE(conn->isTrendingDataStored(5, "20240309", id));
    // The connection still works afterwards, and inside an open transaction a savepoint
    // keeps the caller's work.
    RWDBConnection* c = conn->connection();
    ASSERT_TRUE(c->beginTransaction().isValid());
    conn->storeTrendingData(1, 5, id, "20240309", &fp, &cache);
    ASSERT_TRUE(c->commitTransaction().isValid());
    EXPECT_EQ(4, count("SELECT count(*)::int FROM rg_trending_c_data_store"));
}

TEST_F(LRDBConnectionTest, RawSamplesAndCleanUp) {
    CvExpFunctionFingerprint fp("kci-#-bh-#-Cell-#-7");
    fp.setSpare(9);
    conn->setFingerprint(&fp);
    EXPECT_EQ(&fp, conn->fingerprint());
    RWTime jan1 = RWTime::fromPosix(1704067200);
    EXPECT_EQ(1, conn->storeRawBHData(42, 1001, "fk", jan1, 12.5));
    EXPECT_EQ(1, conn->storeRawBHData(43, 1001, "fk", jan1 + 86400, 13.5));
    EXPECT_EQ(1, count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 42 AND"
                       " fingerprint_id = 9 AND instance_id = 1001 AND tstamp = 1704067200 AND value = 12.5"));
    EXPECT_EQ(1, conn->cleanUpLinearRegression(42));
    EXPECT_EQ(0, count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 42"));
    EXPECT_EQ(1, count("SELECT count(*)::int FROM rg_trending_c_bhvalue WHERE task_id = 43"
                       " AND tstamp = 1704153600"));
}

TEST_F(LRDBConnectionTest, BusyHourDataOfADay) {
    exec("INSERT INTO rg_stored_dbh VALUES (17, 1001, '2024-03-09 10:00:00', 4.5),"
         " (18, 1001, '2024-03-10 10:00:00', 4.5)");
    EXPECT_TRUE(conn->isBHDataStored(17, "20240309"));
    EXPECT_FALSE(conn->isBHDataStored(17, "20240310"));
    EXPECT_FALSE(conn->isBHDataStored(18, "20240309"));
}

TEST_F(LRDBConnectionTest, BusyHourDefinitions) {
    exec("DELETE FROM PM_BusyHour WHERE Id BETWEEN 9001 AND 9010");
    exec("DELETE FROM cvd_dict_name WHERE field_id BETWEEN 9601 AND 9610");
    exec("DELETE FROM cvd_field_def WHERE field_id BETWEEN 9601 AND 9610");
    exec("DELETE FROM cvn_entity WHERE entity_id = 9501");
    exec("INSERT INTO cvn_entity (entity_id, entity_name) VALUES (9501, 'Cell')");
    exec("INSERT INTO cvd_field_def (field_id, entity_id) VALUES (9601, 9501), (9602, 9501), (9603, 9501),"
         " (9604, 9501)");
    exec("INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (9601, 0, 'calls'),"
         " (9602, 0, 'drops'), (9603, 0, 'erlangs'), (9604, 0, 'quoted')");
    exec("INSERT INTO PM_BusyHour (Id, name, cluster_entity_id, field_id) VALUES"
         " (9001, 'BH main', 9501, 9601), (9002, 'BH main', 9501, 9602), (9003, 'BH main', 9501, 9603),"
         " (9004, 'O''Brien BH', 9501, 9604)");
    // The last row of the same query decides.
    RWDBResult r = admin.executeSql(
        "SELECT bh.id, dict.field_name FROM pm_busyhour bh, cvd_dict_field dict, cvn_entity e"
        " WHERE bh.field_id = dict.field_id AND bh.cluster_entity_id = dict.entity_id"
        " AND e.entity_id = bh.cluster_entity_id AND e.entity_name = 'Cell' AND bh.name = 'BH main'");
    ASSERT_TRUE(r.isValid());
    RWDBReader rd = r.table().reader();
    int rows = 0, lastId = 0;
    RWCString lastName;
    while (rd()) {
        rd >> lastId >> lastName;
        ++rows;
    }
    ASSERT_EQ(3, rows);

    std::unique_ptr<BusyHourDeterminerDef> def(conn->getBusyHourDef("Cell", "BH main"));
    ASSERT_NE(nullptr, def);
    EXPECT_EQ(std::to_string(lastId), def->Id.data());
    EXPECT_EQ(std::string("9501"), def->clusterEntityId.data());
    EXPECT_EQ(std::string("9501"), def->entityId.data());
    EXPECT_EQ(std::to_string(lastId + 600), def->fieldId.data());
    EXPECT_EQ(std::string(lastName.data()), def->expressionString.data());
    EXPECT_EQ(0, def->startFromNth);
    EXPECT_EQ(0, def->numberOfHours);
    EXPECT_EQ(0, def->pabh);

    std::unique_ptr<BusyHourDeterminerDef> quoted(conn->getBusyHourDef("Cell", "O'Brien BH"));
    ASSERT_NE(nullptr, quoted);
    EXPECT_EQ(std::string("9004"), quoted->Id.data());
    EXPECT_EQ(nullptr, conn->getBusyHourDef("Cell", "BH none"));
    EXPECT_EQ(nullptr, conn->getBusyHourDef("Cell' OR '1'='1", "BH main"));
}

TEST_F(LRDBConnectionTest, LimitsReadOncePerCache) {
    exec("CREATE TABLE IF NOT EXISTS lr_limit_calls (n integer)");
    exec("CREATE OR REPLACE FUNCTION rg_syscap_util.getfieldlimit(p_entity text, p_kci text, p_limit text)"
         " RETURNS double precision LANGUAGE plpgsql AS $$ BEGIN"
         " INSERT INTO lr_limit_calls VALUES (1);"
         " IF p_limit = 'Boom' THEN RAISE EXCEPTION 'limit table broken'; END IF;"
         " RETURN (SELECT value FROM rg_syscap_limit WHERE entity_name = p_entity"
         " AND kci_name = p_kci AND limit_name = p_limit); END $$");
    exec("INSERT INTO rg_syscap_limit VALUES ('Cell', 'O''Brien KCI', 'Max', 75.5),"
         " ('Cell', 'K', 'Empty', NULL)");
    LRDataManager cache(nullptr, conn.get(), LRData::InMemory);
    RWEString e("Cell"), k("O'Brien KCI"), l("Max");
    LRLimitItemKey first(e, k, l, 1), second(e, k, l, 2);

    tvtest::captureStderr();
    LRLimitItem* a = cache.getLRLimitItem(&first);
    LRLimitItem* b = cache.getLRLimitItem(&second);
    std::string lines = tvtest::capturedStderr();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(75.5, a->value);
    EXPECT_EQ(1, count("SELECT count(*)::int FROM lr_limit_calls"));
    size_t at = lines.find("Limit Value: '75.5'''");
    EXPECT_NE(std::string::npos, at) << lines;
    EXPECT_EQ(std::string::npos, lines.find("Limit Value:", at + 1)) << lines;

    struct Case {
        const char* kci;
        const char* limit;
    } zeroes[] = {{"K", "Missing"}, {"K", "Empty"}};  // no row, NULL value
    for (const Case& c : zeroes) {
        RWEString kk(c.kci), ll(c.limit);
        LRLimitItemKey key(e, kk, ll, 0);
        LRLimitItem* item = cache.getLRLimitItem(&key);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(0.0, item->value) << c.limit;
    }

    RWEString boom("Boom");
    LRLimitItemKey bad(e, k, boom, 0);
    try {
        cache.getLRLimitItem(&bad);
        ADD_FAILURE() << "no exception";
    } catch (CvException& ex) {
        EXPECT_NE(std::string::npos, std::string(ex.asString().data()).find("While LRDBConnection::getLimit() DB Failure"))
            << ex.asString().data();
    }
    // Nothing was cached for the failed key: it is asked again.
    EXPECT_THROW(cache.getLRLimitItem(&bad), CvException);

    // Several threads asking for a new limit at once: one database call, one item.
    exec("DELETE FROM lr_limit_calls");
    RWEString shared("Max"), kci("Shared KCI");
    exec("INSERT INTO rg_syscap_limit VALUES ('Cell', 'Shared KCI', 'Max', 12.25)");
    std::vector<LRLimitItem*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            LRLimitItemKey key(e, kci, shared, static_cast<int>(i));
            seen[i] = cache.getLRLimitItem(&key);
        });
    for (std::thread& t : threads) t.join();
    for (LRLimitItem* item : seen) {
        ASSERT_EQ(seen[0], item);
        EXPECT_EQ(12.25, item->value);
    }
    EXPECT_EQ(1, count("SELECT count(*)::int FROM lr_limit_calls"));
}

// The destructor ends the connection's database session and reports no failure.
TEST_F(LRDBConnectionTest, DestructionEndsTheSessionQuietly) {
    int pid = -1;
    {
        RWDBResult r = conn->connection()->executeSql("SELECT pg_backend_pid()");
        RWDBReader rd = r.table().reader();
        ASSERT_TRUE(rd());
        rd >> pid;
    }
    const std::string alive = "SELECT count(*)::int FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    ASSERT_EQ(1, count(alive));
    tvtest::CaptureStderr err;
    conn.reset();
    const std::string said = err.take();
    EXPECT_NE(said.find("clearing connection.."), std::string::npos) << said;
    EXPECT_EQ(said.find("termination failed"), std::string::npos) << said;
    EXPECT_TRUE(tvtest::eventually([&] { return count(alive) == 0; }));
}

TEST_F(LRDBConnectionTest, ConnectionFailureNamesNoPassword) {
    DbConnectionDef def(RWEString("tr2_no_such_database"), RWEString("tr2_nobody"), RWEString());
    try {
        LRDBConnection c(nullptr, def);
        ADD_FAILURE() << "connected";
    } catch (CvException& ex) {
        std::string text = ex.asString().data();
        EXPECT_NE(std::string::npos, text.find("Error connecting to database:tr2_nobody@tr2_no_such_database"))
            << text;
        EXPECT_EQ(std::string::npos, text.find(password.data())) << text;
    }
}

}  // namespace

// The stored busy-hour loader on the private cluster: the busiest hours of a manager go into
// the connection's rg_busyhour_tmp and a procedure of the test copies them into a table of
// the test in the same transaction; a failing procedure leaves nothing; two loaders on two
// threads each see only their own rows.
#include "reportcore/storedbusyhourloader.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kit/time.h"
#include "kitext/timeaggregation.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "sysutil/loguser.h"
#include "testing/clock.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testsupport/bhgatewayfixture.h"
#include "trafficstore/bhinstancemanager.h"
#include "../../trafficstore/tests/poollogin.h"

namespace {

// Trace lines into a text.
class TextLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return out; }
    int currentExitStatus() override { return 0; }
    std::ostringstream out;
};

const char* const kProc = "bh_update.store_test_bh";

class StoredBHLoader : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        poolLogin.emplace("re24-loader-secret");
        db = open();
        conn = db.connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        exec("CREATE TABLE IF NOT EXISTS bh_store_test (task_id int, instance_id int, tstamp timestamp(0),"
             " rank int, value float8)");
        exec("TRUNCATE bh_store_test");
        exec("CREATE OR REPLACE FUNCTION bh_update.store_test_bh(task_id_in integer) RETURNS void"
             " LANGUAGE plpgsql AS $$BEGIN INSERT INTO bh_store_test SELECT task_id_in, instance_id, tstamp,"
             " rank, value FROM rg_busyhour_tmp; END$$");
        exec("CREATE OR REPLACE FUNCTION bh_update.store_test_fails(task_id_in integer) RETURNS void"
             " LANGUAGE plpgsql AS $$BEGIN INSERT INTO bh_store_test SELECT task_id_in, instance_id, tstamp,"
             " rank, value FROM rg_busyhour_tmp; RAISE EXCEPTION 'store refused for task %', task_id_in; END$$");
        exec("DELETE FROM rg_scenario WHERE task_id IN (42, 43)");
        exec("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey) VALUES"
             " (42, 1, 5, NULL, 'n1'), (42, 7, 6, 1, '7'), (42, 8, 6, 1, '8'),"
             " (43, 1, 5, NULL, 'n1'), (43, 9, 6, 1, '9')");
    }
    void TearDown() override {
        if (conn.isValid()) {
            exec("DELETE FROM rg_scenario WHERE task_id IN (42, 43)");
            exec("TRUNCATE bh_store_test");
        }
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
    static DbConnectionDef login() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }
    // Two days of three hours each for every instance: ranks 1 and 2 stored (the busiest hour
// is rank 0, left out from the first rank the definition asks for).
    static void fill(BHInstanceManager& m, std::initializer_list<const char*> instances) {
        const RWTime day1(RWDate(4, 3, 2024), 0), day2(RWDate(5, 3, 2024), 0);
        for (const char* id : instances)
            for (const RWTime& day : {day1, day2})
                for (int h : {8, 9, 10}) m.accumulate(BHData(id, id, day, day + 3600L * h, 1.0 * h, 1.0));
    }
    static BusyHourDeterminerDef def() { return BusyHourDeterminerDef("BH1", "6", "6", "f1", "x", 1, 2, 0); }

    RWDBDatabase db;
    RWDBConnection conn;
    std::optional<tvtest::PoolLogin> poolLogin;
};

const char* const kStored =
    "SELECT concat_ws(' ', task_id, instance_id, to_char(tstamp, 'MM-DD HH24'), rank, value) FROM bh_store_test"
    " ORDER BY task_id, instance_id, tstamp";

}  // namespace

TEST_F(StoredBHLoader, StoresTheBusiestHoursAndRunsTheProcedureInOneTransaction) {
    tvtest::TimeZone zone("America/Chicago");
    auto dict = bhgw::dictionary();
    BHInstanceManager m(dict, def(), CvTimeAggregation(TimeAggDay), "");
    fill(m, {"7", "8"});
    TextLog log;
    StoredBusyHourLoader loader(42, login(), &log);
    loader.store(&m, kProc);
    EXPECT_EQ(rows(kStored),
              "42 7 03-04 08 2 8\n42 7 03-04 09 1 9\n42 7 03-05 08 2 8\n42 7 03-05 09 1 9\n"
              "42 8 03-04 08 2 8\n42 8 03-04 09 1 9\n42 8 03-05 08 2 8\n42 8 03-05 09 1 9\n");
    const std::string trace = log.out.str();
    for (const std::string& line : {std::string("got connection"), std::string("binding: ") + kProc,
                                   std::string("executing: ") + kProc}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << " in " << trace;
    }
    EXPECT_NE(trace.find("StoredBusyHourLoader::store"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(poolLogin->password.data()), std::string::npos) << trace;
}

TEST_F(StoredBHLoader, BrokenPeriodsAreFoundThroughTheTasksInstances) {
    tvtest::TimeZone zone("America/Chicago");
    auto dict = bhgw::dictionary();
    BHInstanceManager m(dict, def(), CvTimeAggregation(TimeAggDay), "5");
    fill(m, {"7", "8"});
    m.brokenPeriod("7", RWTime(RWDate(5, 3, 2024), 0));  // network 1 on 5 March
    StoredBusyHourLoader(42, login(), nullptr).store(&m, kProc);
    EXPECT_EQ(rows(kStored), "42 7 03-04 08 2 8\n42 7 03-04 09 1 9\n42 8 03-04 08 2 8\n42 8 03-04 09 1 9\n");
}

TEST_F(StoredBHLoader, AFailingProcedureLeavesNoRowAndItsExceptionReachesTheCaller) {
    tvtest::TimeZone zone("America/Chicago");
    auto dict = bhgw::dictionary();
    BHInstanceManager m(dict, def(), CvTimeAggregation(TimeAggDay), "");
    fill(m, {"7", "8"});
    TextLog log;
    std::string message;
    try {
        StoredBusyHourLoader(42, login(), &log).store(&m, "bh_update.store_test_fails");
        ADD_FAILURE() << "no exception";
    } catch (const CvDBException& e) {
        message = e.asString().data();
    }
    EXPECT_NE(message.find("store refused for task 42"), std::string::npos) << message;
    EXPECT_NE(message.find("executing Oracle stored proc: bh_update.store_test_fails"), std::string::npos)
        << message;
    EXPECT_EQ(rows(kStored), "");
    EXPECT_NE(log.out.str().find("failed:\n"), std::string::npos) << log.out.str();

    // Nothing to store: the manager's own exception, traced and thrown on.
    BHInstanceManager empty(dict, def(), CvTimeAggregation(TimeAggDay), "");
    TextLog log2;
    try {
        StoredBusyHourLoader(42, login(), &log2).store(&empty, kProc);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "No data generated in busy hour preprocessing");
    }
    EXPECT_NE(log2.out.str().find("failed:\n"), std::string::npos) << log2.out.str();
    EXPECT_NE(log2.out.str().find("No data generated in busy hour preprocessing"), std::string::npos)
        << log2.out.str();
    EXPECT_EQ(rows(kStored), "");
}

TEST_F(StoredBHLoader, NoConnectionIsReportedBeforeAnythingElse) {
    TextLog log;
    StoredBusyHourLoader loader(42, DbConnectionDef(RWEString("no_such_database_re24"), tvtest::envText("DBUSER"), RWEString()),
                                &log);
    try {
        loader.store(nullptr, kProc);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "Error initializing db connection");
    }
    EXPECT_EQ(log.out.str(), "");
}

TEST_F(StoredBHLoader, TwoLoadersOnTwoThreadsSeeOnlyTheirOwnRows) {
    tvtest::TimeZone zone("America/Chicago");
    auto dict = bhgw::dictionary();
    BHInstanceManager m42(dict, def(), CvTimeAggregation(TimeAggDay), "");
    BHInstanceManager m43(dict, def(), CvTimeAggregation(TimeAggDay), "");
    fill(m42, {"7", "8"});
    fill(m43, {"9"});
    std::string failures[2];
    auto run = [](int task, BHInstanceManager* m, std::string* failure) {
        try {
            StoredBusyHourLoader(task, login(), nullptr).store(m, kProc);
        } catch (const CvException& e) {
            *failure = e.asString().data();
        }
    };
    std::thread a(run, 42, &m42, &failures[0]);
    std::thread b(run, 43, &m43, &failures[1]);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    EXPECT_EQ(rows("SELECT concat_ws(' ', task_id, instance_id, count(*)) FROM bh_store_test"
                   " GROUP BY task_id, instance_id ORDER BY 1"),
              "42 7 4\n42 8 4\n43 9 4\n");
}

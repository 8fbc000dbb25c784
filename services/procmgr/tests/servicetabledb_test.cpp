// The external-alarm listener of the service table decided by SAEXT_SOFTALARM in the test
// database's view cv_system_values_v (and its absence), and the start-all of every
// service with it, over recording stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "servicetable.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testsupport/dataserverstandin.h"

using pmtest::joined;

namespace {

class ServiceTableDbTest : public pmtest::ServiceTableFixture {
  protected:
    void SetUp() override {
        if (!tvtest::TestDatabase::instance().ok()) {
            if (std::getenv("TELVORA_DB_REQUIRED"))
                FAIL() << "no test database: " << tvtest::TestDatabase::instance().error().data();
            GTEST_SKIP() << "no test database";
        }
        tvtest::useTestServer();
        // The login is made before the fixture replaces DBUSER for the process manager.
        login_.sid(tvtest::TestDatabase::instance().name());
        login_.username(tvtest::envText("DBUSER"));
        db_ = tvtest::TestDatabase::instance().open();
        conn_ = db_.connection();
        exec("DELETE FROM cv_system_value");
        exec("DELETE FROM cv_system_variable");
        ServiceTableFixture::SetUp();
    }
    void TearDown() override {
        if (hidden_) exec("ALTER VIEW cv_system_values_v_pm4 RENAME TO cv_system_values_v");
        if (pm_) ServiceTableFixture::TearDown();
        RWEDBManager::tidy();
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn_.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The first column of the first row, as text; "" without a row.
    std::string value(const std::string& sql) {
        RWDBResult result = conn_.executeSql(sql.c_str());
        EXPECT_TRUE(result.isValid()) << sql << ": " << result.status().message();
        RWDBTable table = result.table();
        RWDBReader reader = table.reader();
        if (!reader()) return "";
        RWCString text;
        reader >> text;
        return std::string(text.data(), text.length());
    }
    void softAlarm(const char* value) {
        exec("DELETE FROM cv_system_value");
        exec("DELETE FROM cv_system_variable");
        if (!value) return;
        exec("INSERT INTO cv_system_variable (name) VALUES ('SAEXT_SOFTALARM')");
        exec(std::string("INSERT INTO cv_system_value (variable_id, value) SELECT max(id), '") +
             value + "' FROM cv_system_variable");
    }
    CvPMSwitches watch() {
        CvPMSwitches s = quiet();
        s.thresholdWatch = true;
        return s;
    }

    DbConnectionDef login_;
    RWDBDatabase db_;
    RWDBConnection conn_;
    bool hidden_ = false;
};

TEST_F(ServiceTableDbTest, TheListenerExistsWhenTheViewSaysTrueInAnyCase) {
    struct Case {
        const char* value;
        bool listener;
    };
    for (const Case& c : std::vector<Case>{
             {"true", true}, {"TRUE", true}, {"tRuE", true}, {"false", false}, {nullptr, false}}) {
        SCOPED_TRACE(c.value ? c.value : "no row");
        softAlarm(c.value);
        renew();
        build(watch(), "", &login_);
        EXPECT_EQ(service("saext") != nullptr, c.listener);
        EXPECT_EQ(logText().find("unable to read system values"), std::string::npos);
    }
    // Without the threshold watch there is no listener whatever the view says.
    softAlarm("true");
    renew();
    build(quiet(), "", &login_);
    EXPECT_EQ(joined(processNames()), "tm sc al fx");
}

TEST_F(ServiceTableDbTest, WithoutTheViewStartUpGoesOnWithoutTheListener) {
    softAlarm("true");
    exec("ALTER VIEW cv_system_values_v RENAME TO cv_system_values_v_pm4");
    hidden_ = true;
    build(watch(), "", &login_);
    EXPECT_EQ(joined(processNames()), "tm sc al fx sa");
    EXPECT_NE(logText().find("unable to read system values: "), std::string::npos);
}

TEST_F(ServiceTableDbTest, StartAllOfEveryServiceStartsTheListenerAfterTheThresholdWatch) {
    softAlarm("true");
    build(everything(), "9001", &login_);
    pm_->startAll(nullptr);
    ASSERT_TRUE(passUntil([&] { return executed().size() == 12 && !pm_->actionInProgress(); }));
    EXPECT_EQ(joined(executed()),
              "(fx) (al) (rs) (sa) (saext) (ag) (tm) (sc) (sn) (eh) (pas) (pab)");
    EXPECT_EQ(pm_->allRunning(), 1);
    EXPECT_NE(argvOf("qc", 3).find("qc -q saext.listen -pf " + pf() + " -l " + dir_.str() +
                                "/saext.log -logTable saext_log\n"),
              std::string::npos);
}

// fx is a forwarder to the tests' data server on the test database: the scheduler row of
// a stopped report task is written for real.
TEST_F(ServiceTableDbTest, StopTaskWritesTheSchedulerRowOnTheDatabase) {
    exec("DELETE FROM schedule WHERE sched_fk = 7");
    tvtest::DataServerStandIn server(login_);
    installDSRun(std::string("exec ") + tvtest::python3() + " " + PEER_DIR +
                 "/ds_forward.py \"${2%%@*}\" " + std::to_string(server.port()));
    build(quiet(), "", &login_);
    pm_->stopTask(7);
    EXPECT_NE(logText().find("failed to schedule termination for task 7\nException: fx "
                             "DataServer unavailable.\n"),
              std::string::npos);
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = 7"), "0");
    pm_->startFX(nullptr);
    ASSERT_TRUE(passUntil([&] { return service("fx")->ready() != 0; }));
    pm_->stopTask(7);
    EXPECT_EQ(value("SELECT count(*) FROM schedule WHERE sched_fk = 7 AND admin_task = 4 AND "
                    "job_type = 1"),
              "1");
    EXPECT_EQ(pmtest::count(logText(), "failed to schedule termination"), 1u);
    exec("DELETE FROM schedule WHERE sched_fk = 7");
}

}  // namespace

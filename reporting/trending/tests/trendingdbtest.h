// The test fixture of the trending tests against the test database: the database
// password taken from the environment (or a stand-in) for the pooled connections, an
// administrative connection, and the trending log-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "formula/trending.h"
#include "kit/db.h"
#include "reportdefs/reportdef.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "tracelog/trace.h"

// The report being run: report 42 of context 7 over the cells of scenario 3.
class OuterDef : public ReportDef {
  public:
    explicit OuterDef(LogUser& log) : ReportDef(log, "42") {
        _contextId = "7";
        _entityId = "9501";
        _scenarioId = "3";
        _scenarioName = "Main scenario";
        _scenarioKey = "K3";
        _busyHourDS = "7003@bhhost";
        setTaskData("outer.log", "outer.spool", "7001@pmhost", "7002@fxhost", 900, 1234, 0, 15, "Cell");
    }
};

class TrendingDbTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        __envCVDevelopment.putEnv("0");
        wasCollected = PasswordCollector::init_.load();
        wasCached = PasswordCollector::_cachedPassword_;
        const RWEString own = tvtest::envText("DBPASSWD");
        password = own.isNull() ? RWEString("trending-test-secret") : own;
        PasswordCollector::_cachedPassword_ = password;
        PasswordCollector::init_ = true;
        admin = open().connection();
    }
    // Derived fixtures drop their trending connections first.
    void TearDown() override {
        RWEDBManager::tidy();
        __envCVDevelopment.putEnv("0");
        PasswordCollector::_cachedPassword_ = wasCached;
        PasswordCollector::init_ = wasCollected;
    }
    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The first integer of the first row; -1 without rows.
    int count(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        EXPECT_TRUE(r.isValid()) << sql;
        RWDBReader rd = r.table().reader();
        int n = -1;
        if (rd()) rd >> n;
        return n;
    }
    static DbConnectionDef login() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }

    // The generator tests' start: no trending rows, and busy hour 17 "BH main" of the
    // cluster entity "Cell" (9501) ranked by its field 601 "calls".
    void generatorFixture() {
        exec("TRUNCATE rg_trending_c_bhvalue, rg_trending_c_data_store, rg_trending_c_fingerprint, rg_stored_dbh");
        exec("DELETE FROM PM_BusyHour WHERE Id = 17");
        exec("DELETE FROM cvd_dict_name WHERE field_id = 601");
        exec("DELETE FROM cvd_field_def WHERE field_id = 601");
        exec("DELETE FROM cvn_entity WHERE entity_id = 9501");
        exec("INSERT INTO cvn_entity (entity_id, entity_name) VALUES (9501, 'Cell')");
        exec("INSERT INTO cvd_field_def (field_id, entity_id) VALUES (601, 9501)");
        exec("INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (601, 0, 'calls')");
        exec("INSERT INTO PM_BusyHour (Id, name, cluster_entity_id, field_id) VALUES (17, 'BH main', 9501, 601)");
    }
    // A use of the KCI "calls" over a busy hour of "Cell", shown as the UDC "TrendUDC".
    static CvExpFunctionFingerprint fingerprint(const char* days, const char* busyHour = "BH main") {
        CvExpFunctionFingerprint f;
        RWEString kci("calls"), bh(busyHour), entity("Cell"), d(days);
        f.setKCIName(kci);
        f.setBusyHourName(bh);
        f.setBusyHourClusterEntity(entity);
        f.setDaysRegression(d);
        f.rebuildKey();
        f.setFunctionName("TrendUDC");
        return f;
    }

    RWDBConnection admin;
    RWEString password;
    bool wasCollected = false;
    RWEString wasCached;
};

// The test fixture of the trending tests against the test database: the database
// password taken from the environment (or a stand-in) for the pooled connections, an
// administrative connection, and the trending log-in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "tracelog/trace.h"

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

    RWDBConnection admin;
    RWEString password;
    bool wasCollected = false;
    RWEString wasCached;
};

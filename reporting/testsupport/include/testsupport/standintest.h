// The fixture of tests that reach the test database through the data-server stand-in: an
// administrator's connection for the test's rows, and the stand-in over the database.
// Header only: the test programs link the shared test helpers and the database layer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testsupport/dataserverstandin.h"

namespace tvtest {

class StandInTest : public PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        def.sid(TestDatabase::instance().name());
        def.username(envText("DBUSER"));
        server = std::make_unique<DataServerStandIn>(def);
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    RWDBConnection admin;
    DbConnectionDef def;
    std::unique_ptr<DataServerStandIn> server;
};

}  // namespace tvtest

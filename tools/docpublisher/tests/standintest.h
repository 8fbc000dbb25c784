// The fixture of the in-process tests: the test's database, reached directly (`admin`) and
// through a data-server stand-in over it (`ds`), which records every request.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "hubclient/dsconnection.h"
#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testsupport/dataserverstandin.h"

class StandInTest : public tvtest::PgTest {
  protected:
    // Runs the set-up statements first, then starts the stand-in and connects to it.
    void start(std::initializer_list<const char*> setup) {
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : setup) execute(sql);
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
    }
    void TearDown() override {
        ds.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        RWDBResult r = admin.executeSql(sql.c_str());
        EXPECT_TRUE(r.isValid()) << sql;
        RWDBTable table = r.table();
        if (!table.isValid()) return out;
        RWDBReader reader = table.reader();
        while (reader()) {
            RWDBNullIndicator null;
            RWCString value;
            reader >> null >> value;
            out.push_back(null ? "NULL" : value.data());
        }
        return out;
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
};

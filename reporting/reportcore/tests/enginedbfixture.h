// The report engine's tests on the test program's database: an administrator connection,
// SQL helpers, and engines on the test database with the small dictionary of
// enginefixture.h and options of the given class.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "enginefixture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"

namespace enginetest {

template <class EngineOptions>
class EngineDBTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid());
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    std::string value(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        RWDBReader reader = r.table().reader();
        RWCString text;
        if (reader()) reader >> text;
        return std::string(text.data());
    }
    // An engine on the test database with a definition of context "1" and entity 7.
    std::unique_ptr<Engine> engine(const char* reportId = "12") {
        options = std::make_unique<EngineOptions>(reportId);
        auto e = std::make_unique<Engine>(log, *options, 0, nullptr);
        e->setDatabase(tvtest::TestDatabase::instance().name().data(), tvtest::envText("DBUSER").data(), "");
        e->_ddHandle = dd.handle;
        e->define(log);
        return e;
    }

    RWDBConnection admin;
    tvtest::SinkCapture log;
    std::unique_ptr<EngineOptions> options;
    Dictionary dd;
};

}  // namespace enginetest

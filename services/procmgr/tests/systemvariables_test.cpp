// The system values of cvpm read from the test database's view cv_system_values_v, with
// the trace switch CV_SYSTEM_VAR_TRACE on for the whole program.
#include "procmgr/systemvariables.h"

#include <gtest/gtest.h>

#include <string>

#include "dbext/dbmanager.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

class SystemVariablesTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        db = open();
        conn = db.connection();
        exec("DELETE FROM cv_system_value");
        exec("DELETE FROM cv_system_variable");
    }
    void TearDown() override { RWEDBManager::tidy(); }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // One variable with its values, stored in order.
    void store(const std::string& name, std::initializer_list<const char*> values) {
        exec("INSERT INTO cv_system_variable (name) VALUES ('" + name + "')");
        for (const char* v : values) {
            std::string sql = "INSERT INTO cv_system_value (variable_id, value) SELECT max(id), ";
            if (v) {
                sql += '\'';
                sql += v;
                sql += '\'';
            } else {
                sql += "NULL";
            }
            sql += " FROM cv_system_variable";
            exec(sql);
        }
    }

    DbConnectionDef def;
    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(SystemVariablesTest, OnlyTrueInAnyCaseSwitchesTheListenerOn) {
    struct Case {
        std::initializer_list<const char*> values;
        bool on;
    };
    const Case cases[] = {
        {{"true"}, true},  {{"TRUE"}, true},   {{"TrUe"}, true},    {{"TRUE   "}, true},
        {{" TRUE"}, false}, {{"yes"}, false},  {{"1"}, false},      {{""}, false},
        {{nullptr}, false}, {{"TRUE", "false"}, false}, {{"no", "true"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.values.begin() ? *c.values.begin() : "NULL");
        exec("DELETE FROM cv_system_value");
        exec("DELETE FROM cv_system_variable");
        store("SAEXT_SOFTALARM", c.values);
        store("OTHER_VALUE", {"TRUE"});
        CvSystemVariables v(def);
        EXPECT_EQ(v.saExtEnabled(), c.on);
    }
}

TEST_F(SystemVariablesTest, NoRowLeavesItOffAndTracesTheExactSql) {
    tvtest::CaptureStderr err;
    CvSystemVariables v(def);
    EXPECT_FALSE(v.saExtEnabled());
    const std::string text = err.text();
    EXPECT_NE(text.find("CvSystemVariables::load"), std::string::npos) << text;
    EXPECT_NE(text.find(" select name, value from cv_system_values_v  where name in "
                        "('SAEXT_SOFTALARM') "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("No system variables exist, all values being defaulted"),
              std::string::npos)
        << text;
}

TEST_F(SystemVariablesTest, RowsAreTracedInUpperCase) {
    exec("INSERT INTO cv_system_variable (name) VALUES ('saext_softalarm')");
    tvtest::CaptureStderr err;
    {
        CvSystemVariables off(def);
        EXPECT_FALSE(off.saExtEnabled()) << "a lower-case name is not returned by the query";
    }
    exec("DELETE FROM cv_system_variable");
    store("SAEXT_SOFTALARM", {"true"});
    CvSystemVariables v(def);
    EXPECT_TRUE(v.saExtEnabled());
    EXPECT_NE(err.text().find("SAEXT_SOFTALARM = TRUE"), std::string::npos) << err.text();
}

TEST_F(SystemVariablesTest, AnUnreachableDatabaseFailsTheConstruction) {
    DbConnectionDef bad(def);
    bad.sid("no_such_database_pm11");
    EXPECT_ANY_THROW(CvSystemVariables v(bad));
}

}  // namespace

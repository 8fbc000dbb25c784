// The alarm engine's system values read from cv_system_values_v on the private cluster:
// case-insensitive names and values, the leading-number rule, the last row of a name and
// the defaults of an empty view.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "alarmcore/systemvariables.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

struct Expected {
    int softAlarm = 0;
    int storeLeZero = 0;
    int blockSize = 4000;
    int qaStart = 0;
    int qaStop = 0;
};

struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> values;
    Expected expected;
};

class SystemValues : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        conn = open().connection();
        ASSERT_TRUE(conn.isValid()) << conn.status().message();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
    }
    void TearDown() override {
        conn = RWDBConnection();
        RWEDBManager::tidy();
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The view holds exactly these values, in this order.
    void store(const std::vector<std::pair<const char*, const char*>>& values) {
        exec("DELETE FROM cv_system_value");
        exec("DELETE FROM cv_system_variable");
        for (const auto& [name, value] : values) {
            exec(std::string("INSERT INTO cv_system_variable (name) VALUES ('") + name + "')");
            exec(std::string("INSERT INTO cv_system_value (variable_id, value) VALUES (currval('sq_system_variable'), '") +
                 value + "')");
        }
    }

    RWDBConnection conn;
    DbConnectionDef def;
};

}  // namespace

TEST_F(SystemValues, TheFiveSettingsFromTheView) {
    const std::vector<Case> cases = {
        {"an empty view gives every default", {}, {}},
        {"names and values in any case", {{"saext_softalarm", "true"}}, {.softAlarm = 1}},
        {"only TRUE is on", {{"SAEXT_SOFTALARM", "YES"}, {"SAEXT_STORE_LE_ZERO", "1"}}, {}},
        {"store less or equal zero", {{"Saext_Store_Le_Zero", "True"}}, {.storeLeZero = 1}},
        {"a block size not above 0 keeps 4000", {{"SAEXT_STORE_BLOCKSIZE", "-5"}}, {}},
        {"a block size of 0 keeps 4000", {{"SAEXT_STORE_BLOCKSIZE", "0"}}, {}},
        {"a block size above 0", {{"SAEXT_STORE_BLOCKSIZE", "250"}}, {.blockSize = 250}},
        {"the leading number", {{"SAEXT_STORE_BLOCKSIZE", "300 rows"}, {"SAEXT_QA_STOP", "17x"}},
         {.blockSize = 300, .qaStop = 17}},
        {"no leading number gives 0", {{"SAEXT_QA_START", "abc"}}, {.qaStart = 0}},
        {"QA range", {{"SAEXT_QA_START", "5"}, {"SAEXT_QA_STOP", "9"}}, {.qaStart = 5, .qaStop = 9}},
        {"the last row of a name wins",
         {{"SAEXT_SOFTALARM", "TRUE"}, {"SAEXT_QA_START", "4"}, {"saext_softalarm", "false"}, {"SAEXT_QA_START", "6"}},
         {.qaStart = 6}},
        {"other names are ignored", {{"saQueueName", "q1"}, {"SAEXT_OTHER", "TRUE"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.values);
        CvSaSystemVariables values(def);
        EXPECT_EQ(values.extSoftAlarm, c.expected.softAlarm);
        EXPECT_EQ(values.extStoreLeZero, c.expected.storeLeZero);
        EXPECT_EQ(values.extStoreBlockSize, c.expected.blockSize);
        EXPECT_EQ(values.extQaStart, c.expected.qaStart);
        EXPECT_EQ(values.extQaStop, c.expected.qaStop);
    }
}

TEST_F(SystemValues, ANullValueCountsAsEmpty) {
    store({{"SAEXT_STORE_BLOCKSIZE", "250"}});
    exec("UPDATE cv_system_value SET value = NULL");
    CvSaSystemVariables values(def);
    EXPECT_EQ(values.extStoreBlockSize, 4000);
}

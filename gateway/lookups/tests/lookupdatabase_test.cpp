// A lookup table read by a database repository from the test database through the
// repository factory chain (pooled connections), used by both lookup functions.
#include <gtest/gtest.h>

#include <string>

#include "dbext/dbmanager.h"
#include "formula/expression.h"
#include "kit/db.h"
#include "lookups/lookupcontext.h"
#include "lookups/lookupdefloader.h"
#include "lookups/lookupinstance.h"
#include "lookups/lookupmanager.h"
#include "lookuptest.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

using namespace std::string_literals;

std::string text(const CvValue& v) {
    return v.isEmpty() ? "(empty)" : std::string(v.getString().data());
}

class LookupDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        exec("DROP TABLE IF EXISTS lk_band");
        exec("CREATE TABLE lk_band (lo int, band varchar(20))");
        exec("INSERT INTO lk_band VALUES (0, 'low'), (50, 'mid'), (90, 'high')");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    RWDBConnection admin;
};

TEST_F(LookupDatabase, TableReadThroughTheFactoryChain) {
    lktest::registerFunctions();
    const std::string login = "SID=\""s + std::string(tvtest::TestDatabase::instance().name()) +
                              "\" User=\"" + std::string(tvtest::envText("DBUSER").data()) + "\"";
    const std::string definition = lktest::document(
        "<SCHEMA><CLASS Name=\"BANDS\"><DATAMEMBER Name=\"lo\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"band\" Type=\"STRING\"/>"
        "<INDEX Name=\"byLo\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"lo\"/></INDEX>"
        "</CLASS></SCHEMA>"
        "<REPOSITORY Type=\"DATABASE\"><CLASS Name=\"BANDS\" "s + login +
        " Condition=\"FROM lk_band ORDER BY lo\"><DATAMEMBER Name=\"lo\"/>"
        "<DATAMEMBER Name=\"band\"/></CLASS></REPOSITORY>");
    CvLookupManager manager;
    CvGatewayLookupDefLoader(&manager).loadFromString("bands", definition.c_str(), 0);
    lktest::Host host;
    CvExpLookupState state(manager.createLookupContext());
    CvExpression threshold("thresholdLookup(\"BANDS@bands\", \"lo\", \"band\", v)", nullptr,
                           &host.package, nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(threshold.isValid()) << threshold.errorString();
    CvExpression match("matchLookup(\"BANDS@bands\", \"byLo\", \"band\", v)", nullptr,
                       &host.package, nullptr, 0, nullptr, nullptr, &state);
    ASSERT_TRUE(match.isValid()) << match.errorString();
    const struct {
        const char* v;
        const char* threshold;
        const char* match;
    } cases[] = {{"-3", "low", "(empty)"}, {"0", "low", "low"},  {"49", "low", "(empty)"},
                 {"50", "mid", "mid"},     {"95", "high", "(empty)"}, {"90", "high", "high"}};
    for (const auto& c : cases) {
        Filterable f = host.add({{"v", c.v}});
        EXPECT_EQ(text(threshold.evaluate(&f, &state)), c.threshold) << c.v;
        EXPECT_EQ(text(match.evaluate(&f, &state)), c.match) << c.v;
    }
    auto* instance =
        dynamic_cast<CvGatewayLookupInstanceBody*>(manager.getLookupInstance("bands").get());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->gateway()->findPackage("BANDS")->nFilterables(), 3);
}

}  // namespace

// The instance gateway against the test database: a task's rg_scenario rows read through
// the database repository into the package "Instance".
#include "trafficstore/instancegateway.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "dbext/dbmanager.h"
#include "kit/db.h"  // before the repository, whose connection handle needs it
#include "dbrepo/dbrepository.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/value.h"
#include "gwmodel/package.h"
#include "sysutil/passwordcollector.h"
#include "poollogin.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace {

class InstanceGatewayTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        poolLogin.emplace("tg11-instance-secret");
        password = poolLogin->password;
        admin = open().connection();
        exec("DELETE FROM rg_scenario WHERE task_id IN (12, 13, 14)");
        exec("INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id,"
             " localkey) VALUES (12, 101, 5, 201, 'cell-1'), (12, 102, 5, 201, 'cell-2'),"
             " (12, 201, 3, NULL, 'bsc-1'), (13, 301, 5, 401, 'x'), (13, 401, 3, NULL, 'y')");
    }
    void TearDown() override {
        if (admin.isValid()) exec("DELETE FROM rg_scenario WHERE task_id IN (12, 13, 14)");
        RWEDBManager::tidy();
        poolLogin.reset();
    }
    void exec(const char* sql) {
        RWDBResult r = admin.executeSql(sql);
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    DbConnectionDef login() const {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(),
                               tvtest::envText("DBUSER"), RWEString());
    }
    static std::string text(CvPackage* p, CvObjectBody* o, const char* column) {
        CvValue v(p->column(column)->value(o->rowRef()));
        if (v.isNull()) return "null";
        RWEString s;
        v.valueAsString(s);
        return s.data();
    }

    RWDBConnection admin;
    RWEString password;
    std::optional<tvtest::PoolLogin> poolLogin;
};

TEST_F(InstanceGatewayTest, LoadsTheTasksScenarioInstances) {
    CvInstanceGateway g(12, login());
    g.configure();
    g.load();
    CvPackage* p = g.gateway().findPackage("Instance");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(g.gateway().nPackages(), 1);
    ASSERT_EQ(p->nFilterables(), 3);
    std::map<std::string, std::tuple<std::string, std::string, std::string, std::string>> rows;
    for (CvObjectBody* o : p->objects().objects())
        rows[text(p, o, "instance_id")] = {text(p, o, "parentinstance_id"),
                                           text(p, o, "entity_id"), text(p, o, "localkey"),
                                           text(p, o, "reportName")};
    using Row = std::tuple<std::string, std::string, std::string, std::string>;
    EXPECT_EQ(rows["101"], (Row{"201", "5", "cell-1", "null"}));
    EXPECT_EQ(rows["102"], (Row{"201", "5", "cell-2", "null"}));
    EXPECT_EQ(rows["201"], (Row{"null", "3", "bsc-1", "null"}));

    CvPackageIndex* id = p->findIndex("Id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->methodType(), "Hashed");
    EXPECT_EQ(id->unique(), 1);
    ASSERT_EQ(id->columns().size(), 1u);
    EXPECT_EQ(id->columns()[0]->name(), "instance_id");
    CvIntKey key(102, nullptr);
    CvObjectBody* found = id->find(&key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(text(p, found, "localkey"), "cell-2");
}

TEST_F(InstanceGatewayTest, ATaskWithoutRowsLoadsNone) {
    CvInstanceGateway g(14, login());
    g.configure();
    g.load();
    EXPECT_EQ(g.gateway().findPackage("Instance")->nFilterables(), 0);
}

TEST_F(InstanceGatewayTest, TheStatementSkipsSourcelessFieldsAndTheDefinitionHidesThePassword) {
    CvInstanceGateway g(13, login());
    g.configure();
    auto* r = dynamic_cast<CvDbRepository*>(g.repository());
    ASSERT_NE(r, nullptr);
    // reportName has a column but no repository field.
    EXPECT_NE(g.package()->column("reportName"), nullptr);
    EXPECT_EQ(r->sql(),
              "select rg_scenario.instance_id, rg_scenario.parentinstance_id, "
              "rg_scenario.entity_id, rg_scenario.localkey FROM rg_scenario WHERE "
              "rg_scenario.task_id = 13");
    EXPECT_EQ(r->connectionDef().password(), password);  // kept for the log-in
    for (int hide : {0, 1}) {
        CvXMLElement parent(nullptr, "GATEWAY");
        r->xmlSchema(&parent, hide);
        const std::string xml = CvXMLio::writeToString(&parent).data();
        EXPECT_EQ(xml.find(password.data()), std::string::npos) << xml;
        EXPECT_NE(xml.find("Password=\"#####\""), std::string::npos) << xml;
    }
    g.load();
    EXPECT_EQ(g.package()->nFilterables(), 2);
}

}  // namespace

// The repository factory chain: which repository each type makes, the refusals, and the
// connection policy handed down.
#include "dbrepo/dbrepositoryfactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbrepo/dbrepository.h"
#include "kit/db.h"
#include "edsrepo/edsasciirepository.h"
#include "edsrepo/edsodbcrepository.h"
#include "dbext/dbmanager.h"
#include "formula/value.h"
#include "gwmodel/gateway.h"
#include "gwmodel/loader.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/stdrepositories.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

// Exposes the external-data-source factory alone.
class EdsFactory : public CvEDSRepositoryFactory {
  public:
    explicit EdsFactory(int policy) : CvEDSRepositoryFactory(policy) {}
};

TEST(DbRepositoryFactory, MakesEveryTypeAndRefusesOthers) {
    CvPackage package("EDS_42", nullptr);
    CvDbRepositoryFactory factory(1024, nullptr, 1, nullptr);
    auto make = [&](int type) {
        return std::unique_ptr<CvRepository>(
            factory.create(static_cast<CvRepository::Type>(type), &package));
    };
    EXPECT_NE(dynamic_cast<CvASCIIRepository*>(make(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvXMLRepository*>(make(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvDbRepository*>(make(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvEDSAsciiRepository*>(make(4).get()), nullptr);
    EXPECT_NE(dynamic_cast<CvEDSOdbcRepository*>(make(5).get()), nullptr);
    for (int type : {0, 6}) {
        const std::string message = tvtest::messageOf([&] { make(type); });
        EXPECT_EQ(message, "Unknown repository type: " + std::to_string(type));
    }

    // The middle of the chain hands the database type on to the standard factory.
    EdsFactory eds(0);
    const std::string refused = tvtest::messageOf(
        [&] { delete eds.create(CvRepository::DATABASE, &package); });
    EXPECT_EQ(refused, "Unknown repository type: 3");
}

TEST(DbRepositoryFactory, PolicyHandedDownUnlessConfigured) {
    CvPackage package("EDS_42", nullptr);
    for (int policy : {0, 1}) {
        CvDbRepositoryFactory factory(4096, nullptr, policy, nullptr);
        std::unique_ptr<CvRepository> db(factory.create(CvRepository::DATABASE, &package));
        std::unique_ptr<CvRepository> eds(factory.create(CvRepository::EDSASCII, &package));
        std::unique_ptr<CvRepository> odbc(factory.create(CvRepository::EDSODBC, &package));
        auto* dbRepo = dynamic_cast<CvDbRepository*>(db.get());
        auto* edsRepo = dynamic_cast<CvEDSRepository*>(eds.get());
        auto* odbcRepo = dynamic_cast<CvEDSRepository*>(odbc.get());
        ASSERT_TRUE(dbRepo && edsRepo && odbcRepo);
        EXPECT_EQ(dbRepo->connectionPolicy(), policy);
        EXPECT_EQ(edsRepo->policy(), policy);
        EXPECT_EQ(odbcRepo->policy(), policy);
        if (policy == 1) {
            CvNamedValuePairs pooled;
            pooled.add("ConnectionPolicy", "pooled");
            db->configure(pooled);
            eds->configure(pooled);
            odbc->configure(pooled);
            EXPECT_EQ(dbRepo->connectionPolicy(), 0);
            EXPECT_EQ(edsRepo->policy(), 0);
            EXPECT_EQ(odbcRepo->policy(), 0);
        }
    }
}

TEST(DbRepositoryFactory, BadPackageNameLeavesNothing) {
    CvPackage package("EDS", nullptr);
    CvDbRepositoryFactory factory(1024, nullptr, 1, nullptr);
    const std::string message = tvtest::messageOf(
        [&] { delete factory.create(CvRepository::EDSASCII, &package); });
    EXPECT_EQ(message, "Badly formed package name: EDS");
}

}  // namespace

namespace {

// A gateway of one database package and one external-data-source package (delimited file),
// both made by the factory chain and loaded from the test database.
class ChainLoadTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* table :
             {"eds_primarykey", "cvd_eds_def", "eds_ascii_doc", "eds_column", "eds_document",
              "cvn_entity_context", "cvn_context", "cvn_entity", "cvd_col_def", "cvd_table_group",
              "cvd_dict_name", "cvd_field_def", "rg_scenario", "rg_instance_tree_mv"})
            exec(std::string("DELETE FROM ") + table);
        exec("DROP TABLE IF EXISTS t_site");
        exec("CREATE TABLE t_site (id int, name varchar(20))");
        exec("INSERT INTO t_site VALUES (1, 'north'), (2, 'south')");
        exec("DROP TABLE IF EXISTS eds_site_key");
        exec("CREATE TABLE eds_site_key (instance_id integer, key_a text)");
        exec("INSERT INTO eds_site_key VALUES (1001, 'A'), (1002, 'B')");
        exec("INSERT INTO cvn_context VALUES (1, 'R')");
        exec("INSERT INTO cvn_entity VALUES (5, 'site')");
        exec("INSERT INTO cvn_entity_context VALUES (1, 5, NULL)");
        exec("INSERT INTO cvd_table_group VALUES (100, 'eds_site_key')");
        exec("INSERT INTO cvd_field_def VALUES (501, 5), (503, 5)");
        exec("INSERT INTO cvd_dict_name VALUES (501, 0, 'keya'), (503, 0, 'count')");
        exec("INSERT INTO cvd_col_def VALUES (501, 100, 'key_a')");
        exec("INSERT INTO eds_document VALUES (42, 'Sites', 5, 'A', 'N', 2)");
        exec("INSERT INTO eds_column VALUES (42, 4201, 'A', 1, 'N'), (42, 4204, 'CNT', 2, 'N')");
        exec("INSERT INTO eds_primarykey VALUES (4201, 501, 1)");
        exec("INSERT INTO cvd_eds_def VALUES (4204, 503)");
        exec("INSERT INTO eds_ascii_doc VALUES (42, '" + dir.file("sites.txt") + "', '|')");
        exec("INSERT INTO rg_scenario VALUES (7, 1001, 5, NULL), (7, 1002, 5, NULL)");
    }
    void TearDown() override { RWEDBManager::tidy(); }

    void exec(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }

    tvtest::ScratchDir dir;
    RWDBConnection admin;
};

TEST_F(ChainLoadTest, LoaderFillsDatabaseAndFilePackages) {
    dir.write("sites.txt", "A|5\nB|9\nZ|1\n");
    const std::string login = "SID=\"" + std::string(tvtest::TestDatabase::instance().name()) +
                              "\" User=\"" + std::string(tvtest::envText("DBUSER").data()) + "\"";
    const std::string definition =
        "<RESPONSE><DATASET Separator=\"|\"><SCHEMA>"
        "<CLASS Name=\"Site\"><DATAMEMBER Name=\"id\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"name\" Type=\"STRING\"/></CLASS>"
        "<CLASS Name=\"EDS_42\"><DATAMEMBER Name=\"instance_id\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"count\" Type=\"INT\"/></CLASS></SCHEMA>"
        "<REPOSITORY Type=\"DATABASE\"><CLASS Name=\"Site\" " + login +
        " Condition=\"FROM t_site ORDER BY id\"><DATAMEMBER Name=\"id\"/>"
        "<DATAMEMBER Name=\"name\"/></CLASS></REPOSITORY>"
        "<REPOSITORY Type=\"EDSASCII\"><CLASS Name=\"EDS_42\" " + login +
        " EntityId=\"5\" TaskId=\"7\" IsTimeSeries=\"0\"><DATAMEMBER Name=\"instance_id\"/>"
        "<DATAMEMBER Name=\"count\"/></CLASS></REPOSITORY>"
        "</DATASET></RESPONSE>";
    CvGateway gateway;
    CvGatewayLoader loader(gateway,
                           CvRepositoryFactory(new CvDbRepositoryFactory(1024, nullptr, 1, nullptr)));
    loader.buildFromXML(RWEString(definition.c_str()), "test");
    ASSERT_EQ(loader.nRepositories(), 2);
    loader.loadGateway();

    CvPackage& sites = *gateway.findPackage("Site");
    ASSERT_EQ(sites.objects().entries(), 2u);
    auto cell = [](CvPackage& p, CvObjectBody* o, const char* column) {
        return CvValue(p.column(column)->value(o->rowRef()));
    };
    EXPECT_EQ(cell(sites, sites.objects()[1], "name").getString(), "south");

    CvPackage& eds = *gateway.findPackage("EDS_42");
    ASSERT_EQ(eds.objects().entries(), 2u);  // the line of key Z names no instance
    EXPECT_EQ(cell(eds, eds.objects()[0], "instance_id").getInt(), 1001);
    EXPECT_EQ(cell(eds, eds.objects()[1], "count").getInt(), 9);
}

}  // namespace

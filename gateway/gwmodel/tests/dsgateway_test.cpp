// Gateways and packages built from the answers of the stand-in data server (a Python
// script on loopback): the Site and Cell data set with and without its gateway elements, a
// data set without classes and an ERROR answer.
#include "gwmodel/dsgateway.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwtest.h"
#include "hubclient/dsconnection.h"
#include "testing/logsink.h"
#include "testing/peer.h"

namespace {

// The scenario "gateway" of the stand-in data server.
class GatewayServer {
  public:
    GatewayServer() : child_(FAKE_DATASERVER, {"gateway"}), port_(child_.awaitPort()) {}
    std::string address() const { return port_ + "@127.0.0.1"; }
    bool started() const { return !port_.empty(); }
    // True when the scenario ended well; the connection must be gone by then.
    bool finish(std::string& report) { return child_.finish(60, &report) == 0; }

  private:
    tvtest::PythonPeer child_;
    std::string port_;
};

std::string siteNameOfCells(CvGateway& g) {
    CvRelationColumn* site = g.findPackage("Cell")->relationColumn("site");
    std::string out;
    for (CvObjectBody* cell : g.findPackage("Cell")->objects().objects()) {
        if (!site->cardinality(cell->rowRef())) {
            out += "- ";
            continue;
        }
        CvValue name(site->object(cell->rowRef(), 0)->attrGet("Name"));
        RWEString text;
        name.valueAsString(text);
        out += text.str() + " ";
    }
    return out;
}

TEST(GatewayDSConnection, AnswersIntoGatewaysAndPackages) {
    GatewayServer server;
    ASSERT_TRUE(server.started());
    tvtest::SinkCapture log;
    {
        CvGatewayDSConnection ds(server.address(), 20000, log, 1);

        // With the gateway elements: relation columns, indexes and relations are built.
        std::unique_ptr<CvGateway> full(ds.getGateway("<QUERY Name=\"SiteCell\"/>", 0));
        ASSERT_EQ(full->nPackages(), 2);
        EXPECT_EQ(full->nObjects(), 6);
        EXPECT_EQ(siteNameOfCells(*full), "North North - South ");
        CvPackageIndex* byId = full->findPackage("Site")->getUniqueIndex();
        ASSERT_NE(byId, nullptr);
        EXPECT_NE(byId->find(byId->makeKeyFromString("8").get()), nullptr);

        // Flat: the objects as they come, without relation columns or indexes.
        std::unique_ptr<CvGateway> flat(ds.getGateway("<QUERY Name=\"SiteCellFlat\"/>", 1));
        ASSERT_EQ(flat->nPackages(), 2);
        EXPECT_EQ(flat->nObjects(), 6);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(flat->package(i)->nRelations(), 0);
            EXPECT_EQ(flat->package(i)->nIndexes(), 0);
        }

        // One package, owned by the caller; the rest of its answer goes with it.
        std::unique_ptr<CvPackage> first(ds.getPackage("<QUERY Name=\"SiteCellFlat\"/>", ""));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->name(), "Cell");
        EXPECT_EQ(first->nFilterables(), 4);
        std::unique_ptr<CvPackage> site(ds.getPackage("<QUERY Name=\"SiteCellFlat\"/>", "Site"));
        ASSERT_TRUE(site);
        EXPECT_EQ(site->nFilterables(), 2);
        ASSERT_NE(site->packageManager(), nullptr);
        EXPECT_EQ(site->packageManager()->findCollection("Site"), nullptr);
        EXPECT_EQ(ds.getPackage("<QUERY Name=\"SiteCellFlat\"/>", "Nope"), nullptr);

        EXPECT_EQ(gwtest::why([&ds] { delete ds.getGateway("<QUERY Name=\"NoClasses\"/>", 0); }),
                  "Gateway contains no packages in response to query:\n<QUERY Name=\"NoClasses\"/>");
        EXPECT_EQ(gwtest::why([&ds] { delete ds.getGateway("<QUERY Name=\"Broken\"/>", 1); }),
                  "ORA-00942: table or view does not exist");
        EXPECT_EQ(gwtest::why([&ds] { delete ds.getPackage("<QUERY Name=\"Broken\"/>", ""); }),
                  "ORA-00942: table or view does not exist");

        // A connection handed in and not owned stays with its owner.
        CvGatewayDSConnection borrowed(ds.connection(), 0);
        std::unique_ptr<CvGateway> again(borrowed.getGateway("<QUERY Name=\"SiteCell\"/>", 0));
        EXPECT_EQ(siteNameOfCells(*again), "North North - South ");
        ds.connection()->runQueryString("<QUIT/>");
    }
    std::string report;
    EXPECT_TRUE(server.finish(report)) << report;
}

}  // namespace

// Instance names through a data server child (udrmaker_gwhost) whose standard gateway holds
// the fixture's Cell and ECP instances, reached with the client connection: one class per
// scenario entity, the names read into the task's instance gateway, written in place of
// ids; a data-server failure raised; odd entity names kept inside a well-formed request.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "trafficstore/instancegateway.h"
#include "gwhostchild.h"
#include "udrfixture.h"

namespace {

class Names : public udrtest::UdrDb {
  protected:
    void SetUp() override {
        UdrDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {
                 "DROP TABLE IF EXISTS gw_cell, gw_ecp",
                 "CREATE TABLE gw_cell (id integer, name text, localid text)",
                 "CREATE TABLE gw_ecp (id integer, name text, localid text)",
                 "INSERT INTO gw_cell VALUES (101, 'CELL-101', '101'), (102, NULL, '102'), (103, 'other', '103')",
                 "INSERT INTO gw_ecp VALUES (601, NULL, 'E1'), (602, 'Second', 'E2')",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id) VALUES (42, 101, 3), (42, 102, 3),"
                 " (43, 601, 6), (43, 602, 6)"})
            run(sql);
    }
    void TearDown() override {
        if (host.child) host.child->stop(100);
        UdrDb::TearDown();
    }

    // The data server child over the fixture's two packages.
    std::string startHost() { return host.start(dir, {{"Cell", "gw_cell"}, {"ECP", "gw_ecp"}}); }
    void plan(UDRHierarchyManager& m) {
        noteGraph(m);
        m.addField("3", "fact_cell", "instance_name", 0, 0, nullptr, STRING);
        m.addField("4", "fact_sector", "b", 0, 0, nullptr, INT);
        m.addTables("42");
        m.trimHierarchy();
    }
    void build(UDRHierarchyManager& m, DSConnection& ds, const char* task, int ecp) {
        m.buildIdNameMap(task, tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"),
                         tvtest::envText("DBPASSWD"), ds, ecp);
    }
    static std::vector<std::string> classes(const RWEString& request) {
        std::unique_ptr<CvXMLElement> q(CvXMLio::elementFromString(request));
        EXPECT_TRUE(q) << request;
        std::vector<std::string> out;
        if (!q) return out;
        const RWOrdered all = q->getNamedElements("CLASS");
        for (RWCollectable* c : all.items()) {
            auto* cls = static_cast<CvXMLElement*>(c);
            out.push_back(std::string(cls->getAttribute("Name").data()) + "=" +
                          cls->getNamedElement("DATAMEMBER")->getAttribute("Name").data());
            const RWOrdered members = cls->getNamedElements("DATAMEMBER");
            for (RWCollectable* d : members.items()) {
                auto* member = static_cast<CvXMLElement*>(d);
                if (member->getAttribute("Name") != "ReportName") continue;
                out.back() += ':';
                out.back() += member->getCharacterDataString().data();
            }
        }
        return out;
    }

    tvtest::ScratchDir dir;
    udrtest::GatewayHost host;
};

TEST_F(Names, OneClassPerScenarioKeyAndTheNamesInPlaceOfIds) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    // Cell and Sector (base entity Cell) ask once, as Cell.
    EXPECT_EQ(classes(m.instanceNameRequest(0)),
              std::vector<std::string>{"Cell=Id:isNull(Name) ? LocalId : Name"});
    EXPECT_EQ(tvtest::messageOf([&] { m.findName("101"); }), "No report name finder defined.");

    const std::string address = startHost();
    ASSERT_FALSE(address.empty());
    DSConnection ds(address, 30000, log, 0);
    log.lines.clear();
    build(m, ds, "42", 0);
    EXPECT_EQ(m.findName("101"), "CELL-101");
    EXPECT_EQ(m.findName("102"), "102");
    EXPECT_EQ(log.count("Fetching instance names for Cell using expression \"isNull(Name) ? LocalId : Name\"\n"), 1)
        << log.all();

    auto* root = new CvXMLElement(nullptr, "DATASET");
    CvXMLElement* data = root->appendElement("DATA");
    data->appendElement("OBJECT")->appendCharacterData("101\t5");
    data->appendElement("OBJECT")->appendCharacterData("102\t6");
    std::ostringstream out;
    m.writeResults(out, SmartPtr<CvXMLElement>(root), ",", 0);
    EXPECT_EQ(out.str(), "CELL-101,5\n102,6\n");
    EXPECT_EQ(m.fields(), "  fact_cell3.instance_id,\n  fact_sector4.b");

    // A second build replaces the gateway and the finder.
    build(m, ds, "42", 0);
    EXPECT_NE(m.instanceGateway(), nullptr);
    EXPECT_EQ(m.findName("101"), "CELL-101");
}

TEST_F(Names, TheEcpEntityWithoutAnExpressionAsksForLocalId) {
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    EXPECT_EQ(classes(m.instanceNameRequest(1)), std::vector<std::string>{"ECP=Id:LocalId"});
    const std::string address = startHost();
    ASSERT_FALSE(address.empty());
    DSConnection ds(address, 30000, log, 0);
    log.lines.clear();
    build(m, ds, "43", 1);
    EXPECT_EQ(m.findName("601"), "E1");
    EXPECT_EQ(m.findName("602"), "E2");
    EXPECT_EQ(log.count("Fetching instance names for ECP using expression \"\"\n"), 1) << log.all();
}

TEST_F(Names, AnErrorAnswerIsRaised) {
    run("UPDATE cvn_entity SET entity_name = 'Nowhere' WHERE entity_id = 3");
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    const std::string address = startHost();
    ASSERT_FALSE(address.empty());
    DSConnection ds(address, 30000, log, 0);
    EXPECT_EQ(tvtest::messageOf([&] { m.updateInstanceNames(ds); }), "No Instance package found.");
    EXPECT_EQ(tvtest::messageOf([&] { build(m, ds, "42", 0); }), "No Package matches: Nowhere");
}

TEST_F(Names, QuotesAndCdataEndsInNamesKeepTheRequestWhole) {
    run("UPDATE cvn_entity SET entity_name = 'Ce''ll]]>\"<&', defaultNameExpr = '\"a]]>b\"' WHERE entity_id = 3");
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    EXPECT_EQ(classes(m.instanceNameRequest(0)),
              std::vector<std::string>{"Ce'll]]>\"<&=Id:isNull(Name) ? \"a]]>b\" : Name"});
}

TEST_F(Names, NoEcpEntityAndAnUnknownBaseEntity) {
    run("DELETE FROM cvn_entity_context WHERE entity_id = 6");
    run("DELETE FROM cvn_entity WHERE entity_id = 6");
    run("UPDATE cvn_entity SET baseEntityId = 77 WHERE entity_id = 4");
    configureDictionary();
    udrtest::RecordingLog log;
    UDRHierarchyManager m(log);
    plan(m);
    EXPECT_EQ(tvtest::messageOf([&] { m.instanceNameRequest(1); }), "ECP entity not exist.");
    // Sector's base entity is unknown: its table is left out of the request, with a line.
    EXPECT_EQ(classes(m.instanceNameRequest(0)),
              std::vector<std::string>{"Cell=Id:isNull(Name) ? LocalId : Name"});
    EXPECT_EQ(log.count("Skipping fact_sector4: its base entity 77 is not in the dictionary\n"), 1) << log.all();
}

}  // namespace

// The servers of a group read from the private cluster through a data-server stand-in, and
// a query forwarded to one of them through a Python data-server peer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"

namespace {

std::string str(const RWCString& s) { return std::string(s.data(), s.length()); }

const char* const fixture[] = {
    "DELETE FROM ea_server_group_member",
    "DELETE FROM ea_server_group",
    "DELETE FROM ea_remote_server",
    "INSERT INTO ea_remote_server (id, hostname, portnumber, username, scenarioid, timeout)"
    " VALUES (5, 'h1', '9001', 'bob', 3, 60), (7, 'h2', '9002', 'ann', 4, 90),"
    " (9, 'h3', '9003', 'eve', 1, 10)",
    "INSERT INTO ea_server_group (id, name) VALUES (1, 'two'), (2, 'empty')",
    // seq, not the id, orders the members.
    "INSERT INTO ea_server_group_member (group_id, remote_server_id, seq) VALUES"
    " (1, 7, 2), (1, 5, 1)",
};

class RemoteServerGroupReading : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql : fixture) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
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

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
};

}  // namespace

TEST_F(RemoteServerGroupReading, MembersInSeqOrderOnceAndTheTaskIdKept) {
    CvRemoteServerFactory factory;
    factory.createRemoteServers("1", ds.get());
    RWOrdered& servers = factory.getRemoteServerGroup().getRemoteServerConnections();
    ASSERT_EQ(servers.entries(), 2u);
    auto* first = static_cast<CvRemoteServerConnection*>(servers.at(0));
    auto* second = static_cast<CvRemoteServerConnection*>(servers.at(1));
    EXPECT_EQ(str(*first), "5");
    EXPECT_EQ(str(*second), "7");
    EXPECT_EQ(str(first->host()), "h1");
    EXPECT_EQ(str(first->port()), "9001");
    EXPECT_EQ(str(first->timeout()), "60");
    EXPECT_EQ(str(first->userName()), "bob");
    EXPECT_EQ(str(first->defaultScenarioId()), "3");
    EXPECT_EQ(str(first->taskId()), "");
    first->taskId("42");
    EXPECT_EQ(str(first->taskId()), "42");

    // A second call keeps the list and its objects: one select only.
    const size_t queries = server->queries().size();
    factory.createRemoteServers("1", ds.get());
    RWOrdered& again = factory.getRemoteServerGroup().getRemoteServerConnections();
    EXPECT_EQ(&again, &servers);
    ASSERT_EQ(again.entries(), 2u);
    EXPECT_EQ(again.at(0), first);
    EXPECT_EQ(str(static_cast<CvRemoteServerConnection*>(again.at(0))->taskId()), "42");
    EXPECT_EQ(server->queries().size(), queries);
    // Found by an id string.
    const RWCollectableString seven("7");
    EXPECT_EQ(servers.find(&seven), second);
}

TEST_F(RemoteServerGroupReading, AnEmptyGroupGivesNoConnection) {
    CvRemoteServerFactory factory;
    factory.createRemoteServers("2", ds.get());
    EXPECT_EQ(factory.getRemoteServerGroup().getRemoteServerConnections().entries(), 0u);
}

TEST_F(RemoteServerGroupReading, AGroupIdThatIsNotANumberIsRefusedBeforeAnyQuery) {
    for (const char* id : {"1 or 1=1", "", "1;delete from ea_remote_server", "x"}) {
        CvRemoteServerFactory factory;
        server->clearRequests();
        EXPECT_EQ(tvtest::messageOf([&] { factory.createRemoteServers(id, ds.get()); }),
                  std::string("Invalid remote server group id: ") + id);
        EXPECT_TRUE(server->queries().empty()) << id;
    }
}

TEST(RemoteServerQuery, ForwardedWithTheServersAddressAndNoPassword) {
    tvtest::PythonPeer peer(std::string(getenv("TELVORA_SOURCE_DIR")) +
                            "/tools/entbridge/tests/remote_dataserver.py");
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    tvtest::SinkCapture log;
    const CvRemoteServerConnection five("5", "h1", "9001", "60", "bob", "3");
    std::string sent;
    {
        CvRemoteServerDSConnection ds((port + "@127.0.0.1").c_str(), 20000, log, 1);
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql("select 1 from dual", CvXMLQuery::_EMPTY);
        SmartPtr<CvXMLElement> reply(ds.runRSQuery(query.element(), five, 0));
        ASSERT_NE(reply.get(), nullptr);
        DSQueryResult rows(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                           RWEStringCollection::noStrip);
        ASSERT_EQ(rows.entries(), 1);
        EXPECT_EQ(str(rows.row(0).getString(0)), "forwarded");
        // The caller's query is left as it was.
        EXPECT_EQ(str(query.element().getAttribute("RemoteHost")), "");
    }
    std::string line;
    for (int i = 0; i < 5 && line.rfind("QUERY ", 0) != 0; ++i) line = peer.readLine(20);
    ASSERT_EQ(line.rfind("QUERY ", 0), 0u) << line;
    for (size_t i = 6; i + 1 < line.size(); i += 2)
        sent += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    EXPECT_NE(sent.find("RemoteHost=\"h1\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("RemotePort=\"9001\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("RemoteTimeout=\"60\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("select 1 from dual"), std::string::npos) << sent;
    for (const char* secret : {"assword", "PWD", "Secret"})
        EXPECT_EQ(sent.find(secret), std::string::npos) << sent;
}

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
    "INSERT INTO ea_remote_server (id, hostname, portnumber, username, scenarioid, timeout, name,"
    " userdesc) VALUES (3, '127.0.0.1', '9004', 'cat', 2, 30, 'north', 'Cat Display')",
    "INSERT INTO ea_server_group (id, name) VALUES (1, 'two'), (2, 'empty'), (7, 'seven')",
    // seq, not the id, orders the members.
    "INSERT INTO ea_server_group_member (group_id, remote_server_id, seq) VALUES"
    " (1, 7, 2), (1, 5, 1), (7, 3, 9), (7, 5, 4)",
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

TEST_F(RemoteServerGroupReading, NameAndUserTextFromTheTableAndTheAddressAsPortAtHost) {
    CvRemoteServerFactory factory;
    factory.createRemoteServers("7", ds.get());
    for (int call = 0; call < 2; ++call) {
        RWOrdered& servers = factory.getRemoteServerGroup().getRemoteServerConnections();
        ASSERT_EQ(servers.entries(), 2u);
        EXPECT_EQ(str(*static_cast<CvRemoteServerConnection*>(servers.at(0))), "5");
        EXPECT_EQ(str(*static_cast<CvRemoteServerConnection*>(servers.at(1))), "3");
    }
    const RWCollectableString three("3");
    auto* found = static_cast<CvRemoteServerConnection*>(
        factory.getRemoteServerGroup().getRemoteServerConnections().find(&three));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(str(found->id()), "3");
    EXPECT_EQ(str(found->name()), "north");
    EXPECT_EQ(str(found->defaultScenarioId()), "2");
    EXPECT_EQ(str(found->userName()), "cat");
    EXPECT_EQ(str(found->userField()), "Cat Display");
    EXPECT_EQ(str(found->timeout()), "30");
    EXPECT_EQ(str(found->address()), "9004@127.0.0.1");
    // Without a stored name the host name stands in; no user text stays empty.
    const RWCollectableString five("5");
    auto* other = static_cast<CvRemoteServerConnection*>(
        factory.getRemoteServerGroup().getRemoteServerConnections().find(&five));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(str(other->name()), "h1");
    EXPECT_EQ(str(other->userField()), "");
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

// The three attributes are added to the root of a copy; the rest of the request is sent as
// the caller built it, whatever the flag.
TEST(RemoteServerQuery, ForwardedWithExactlyTheServersAddressAndTimeOutAndNoPassword) {
    const CvRemoteServerConnection three("3", "127.0.0.1", "9004", "30", "cat", "2", "north",
                                         "Cat Display");
    for (int flag : {0, 1}) {
        tvtest::PythonPeer peer(std::string(getenv("TELVORA_SOURCE_DIR")) +
                                "/tools/entbridge/tests/remote_dataserver.py");
        const std::string port = peer.awaitPort();
        ASSERT_FALSE(port.empty());
        tvtest::SinkCapture log;
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.addSql("select 1 from dual", CvXMLQuery::_EMPTY);
        const std::string before = str(query.asString());
        {
            CvRemoteServerDSConnection ds((port + "@127.0.0.1").c_str(), 20000, log, 1);
            SmartPtr<CvXMLElement> reply(ds.runRSQuery(query.element(), three, flag));
            ASSERT_NE(reply.get(), nullptr);
            DSQueryResult rows(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                               RWEStringCollection::noStrip);
            ASSERT_EQ(rows.entries(), 1);
            EXPECT_EQ(str(rows.row(0).getString(0)), "forwarded");
        }
        // The caller's query is left as it was.
        EXPECT_EQ(str(query.asString()), before);
        std::string line, sent;
        for (int i = 0; i < 5 && line.rfind("QUERY ", 0) != 0; ++i) line = peer.readLine(20);
        ASSERT_EQ(line.rfind("QUERY ", 0), 0u) << line;
        for (size_t i = 6; i + 1 < line.size(); i += 2)
            sent += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        CvXMLElement expected(query.element());
        expected.setAttribute("RemoteHost", "127.0.0.1", 1);
        expected.setAttribute("RemotePort", "9004", 1);
        expected.setAttribute("RemoteTimeout", "30", 1);
        EXPECT_EQ(sent, str(CvXMLio::writeToString(&expected))) << "flag " << flag;
        for (const char* secret : {"RemoteUser", "RemotePassword", "assword", "Cat Display"})
            EXPECT_EQ(sent.find(secret), std::string::npos) << sent;
    }
}

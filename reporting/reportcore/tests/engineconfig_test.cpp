// The engine's data-server connections, against the data-server stand-in on the test
// program's database, and a port where nothing listens.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "reportcore/dstimeout.h"
#include "reportcore/reportengineconfiguration.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/socket.h"
#include "testing/thrown.h"
#include "testsupport/dataserverstandin.h"

namespace {

using tvtest::messageOf;

const char* const notFound =
    "ReportEngineConfiguration::connection() Internal error: DSConnection not found";
const char* const select1 = "<QUERY Type=\"DB\"> <SQL Query=\"SELECT 7\"/> </QUERY>";

class EngineConfiguration : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
    }
    void TearDown() override {
        server.reset();
        RWEDBManager::tidy();
    }

    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
};

TEST(DsTimeout, SecondsBecomeMilliseconds) {
    const int cases[][2] = {{600, 600000}, {1, 1000}, {0, 0}, {-1, -1},
                            {INT_MAX / 1000, INT_MAX / 1000 * 1000}, {INT_MAX / 1000 + 1, INT_MAX},
                            {INT_MAX, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(reportcore::dsTimeoutMillis(c[0]), c[1]) << c[0];
}

// With two connections at one address the first answers; its session is the one the
// stand-in saw the query on.
TEST_F(EngineConfiguration, TheFirstConnectionOfAnAddressAnswers) {
    ReportEngineConfiguration config(nullptr, "77", log);
    EXPECT_EQ(config.reportId(), "77");
    const RWEString address = server->address().c_str();
    config.noteConnection(address, 600, 1);
    config.noteConnection(address, 600, 1);
    DSConnection* first = config.connection(address);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->queryNumber(), 1);  // the log-in
    EXPECT_NE(first->sessionId(), RWEString());
    server->clearRequests();
    log.messages.clear();
    const RWEString text = config.fetchXMLString(select1, address);
    EXPECT_NE(std::string(text.data()).find("7"), std::string::npos) << text.data();
    EXPECT_EQ(log.all(), "Sending XML request, waiting for response...\n");
    EXPECT_EQ(log.levels, std::vector<int>{2});
    EXPECT_EQ(first->queryNumber(), 2);
    ASSERT_EQ(server->queries().size(), 1u);

    const std::unique_ptr<CvXMLElement> reply(config.fetchXML(select1, address));
    ASSERT_TRUE(reply);
    EXPECT_EQ(first->queryNumber(), 3);
    // Only the exact address text picks a connection.
    EXPECT_EQ(messageOf([&] { config.connection(address + " "); }), notFound);
    EXPECT_EQ(messageOf([&] { config.connection(RWEString(address.data(), address.length() - 1)); }), notFound);
}

TEST_F(EngineConfiguration, NoConnectionAndADeadServerAreRefused) {
    ReportEngineConfiguration config(nullptr, "77", log);
    const RWEString address = server->address().c_str();
    EXPECT_EQ(messageOf([&] { config.fetchXML(select1, address); }), notFound);
    EXPECT_EQ(messageOf([&] { config.fetchXMLString(select1, address); }), notFound);
    EXPECT_EQ(messageOf([&] { config.connection(""); }), notFound);
    EXPECT_TRUE(server->queries().empty());

    tvtest::DeadPort dead;
    const RWEString deadAddress = (dead.text() + "@127.0.0.1").c_str();
    EXPECT_NE(messageOf([&] { config.noteConnection(deadAddress, 5, 1); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { config.connection(deadAddress); }), notFound);

    EXPECT_EQ(config.fetchReportDef("anything"), 0);
    EXPECT_EQ(config.fetchReportTemplate("anything"), 0);
    EXPECT_EQ(config.fetchDateTimeScope("anything"), 0);
    EXPECT_EQ(config.fetchScenarioDef("anything"), 0);
}

// The noted time-out is seconds: an answer that takes half a second is waited for.
TEST_F(EngineConfiguration, TheTimeOutIsSeconds) {
    ReportEngineConfiguration config(nullptr, "77", log);
    const RWEString address = server->address().c_str();
    config.noteConnection(address, 10, 1);
    const RWEString text = config.fetchXMLString(
        "<QUERY Type=\"DB\"> <SQL Query=\"SELECT 'slept' FROM pg_sleep(0.5)\"/> </QUERY>",
        address);
    EXPECT_NE(std::string(text.data()).find("slept"), std::string::npos) << text.data();
}

// A server that answers every query with ERROR: no fetch reports success.
TEST_F(EngineConfiguration, ErrorAnswersAreRaised) {
    ReportEngineConfiguration config(nullptr, "77", log);
    const RWEString address = server->address().c_str();
    config.noteConnection(address, 600, 1);
    server->answerError("no database today");
    EXPECT_EQ(messageOf([&] { config.fetchXML(select1, address); }), "no database today");
}

}  // namespace

// The expired stop commands read back from the private cluster with the reader's own
// statement, the administrative connections made for them on the private ssh host, and
// the check of stored command texts.
#include "qsxstudy/stopcommand.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "qiface/xmlquery.h"
#include "qsxstudy/ompservicemanager.h"
#include "qsxstudy/qsxconnection.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/opshost.h"
#include "testing/program.h"

namespace {

std::string str(const RWCString& s) {
    return std::string(s.data(), s.length());
}

const char* const kMode1Stop =
    "/omp/bin/FTplmstop -w scoping4 -m 1 -c 7 -a 1 -g 1 -s 900 -P -D /omp-data/logs/plm -o plm42.dat &";

std::vector<std::string> stamped(const tvtest::SinkCapture& log) {
    std::vector<std::string> out;
    for (const std::string& m : log.messages) out.push_back(m.size() >= 21 ? m.substr(21) : m);
    return out;
}

class ExpiredStopCommands : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "qsx");
    }
    void TearDown() override {
        commands.clearAndDestroy();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // Runs the reader's statement as the administrative study does and parses the answer.
    void read() {
        CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        request.addSql(StopCommandReader::sql(), CvXMLQuery::_EMPTY);
        const std::unique_ptr<CvXMLElement> answer(server->executeQuery(request));
        ASSERT_NE(answer, nullptr);
        const RWEString text = CvXMLio::writeToString(answer.get());
        ASSERT_EQ(str(text).find("ERROR"), std::string::npos) << str(text);
        StopCommandReader reader(commands);
        XMLResponse(&reader).parse(text, FlatXMLResponse::START);
    }

    RWDBConnection admin;
    std::unique_ptr<LocalXMLQueryConnection> server;
    RWOrdered commands;
};

TEST_F(ExpiredStopCommands, OnlyExpiredRowsOfKnownHostsComeBackAndGetTheirConnections) {
    const std::string command = kMode1Stop;
    for (const std::string& sql : {
             std::string("DELETE FROM qsx_stopcommands"), std::string("DELETE FROM qsx_faf"),
             // Two ECPs on omp1 (one host row each), one on omp9; no row for ompx.
             std::string("INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES"
                         " (107, 'omp1', 'ssh'), (108, 'omp1', 'ssh'), (109, 'omp9', 'rsh')"),
             "INSERT INTO qsx_stopcommands (id, task_id, instance_id, omp_hostname, command, study_type,"
             " plmmode, isexpired) VALUES (7, 42, 811, 'omp1', '" + command + "', 'plm', 1, 'Y'),"
             " (8, 42, 812, 'omp1', '" + command + "', 'plm', 1, 'N'),"
             " (9, 43, 813, 'omp9', 'a|b', 'plm', 2, 'Y'),"
             " (10, 44, 814, 'ompx', 'x', 'plm', 2, 'Y')"}) {
        execute(sql);
        if (HasFatalFailure()) return;
    }
    read();
    ASSERT_EQ(commands.entries(), 2u);
    // The rows by id; the statement has no order.
    const StopCommand* seven = nullptr;
    const StopCommand* nine = nullptr;
    for (size_t i = 0; i < commands.entries(); ++i) {
        const auto* c = static_cast<const StopCommand*>(commands(i));
        (str(c->id()) == "7" ? seven : nine) = c;
    }
    ASSERT_NE(seven, nullptr);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ((std::vector<std::string>{str(seven->id()), str(seven->taskId), str(seven->ompHostName),
                                        str(seven->command), str(seven->ompConnection)}),
              (std::vector<std::string>{"7", "42", "omp1", command, "ssh"}));
    // A separator inside a value travels and comes back.
    EXPECT_EQ((std::vector<std::string>{str(nine->id()), str(nine->taskId), str(nine->ompHostName),
                                        str(nine->command), str(nine->ompConnection)}),
              (std::vector<std::string>{"9", "43", "omp9", "a|b", "rsh"}));

    // The administrative connections: one for the stop command on the reachable host.
    commands.remove(nine);
    delete nine;
    tvtest::OpsHost host;
    QSXConnection::readEnvironment();
    tvtest::SinkCapture log;
    QSXOMPServiceManager manager("fx", 60, log);
    QSXOMPServiceManager::HostSet failed;
    EXPECT_EQ(manager.configureOMPAdminServices(commands, failed), 0);
    EXPECT_EQ(stamped(log), (std::vector<std::string>{"Configuring OMP Admin Service\n",
                                                      "SSH Connection to \"omp1\" tested OK\n"}));
    ASSERT_EQ(manager.services().entries(), 1u);
    QSXConnection* c = manager.findService(RWCollectableString("7"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(str(c->hostName()), "omp1");
    EXPECT_EQ(str(c->commandSet()->copyCommand()), "scp");
    EXPECT_TRUE(failed.empty());
}

TEST(StopCommandRows, FiveValuesInOrderAndMissingOnesEmpty) {
    CvStringTokenizer full("7|42|omp1|stop it|ssh", '|', 0, '\x7f');
    const StopCommand a(full);
    EXPECT_EQ((std::vector<std::string>{str(a.id()), str(a.taskId), str(a.ompHostName), str(a.command),
                                        str(a.ompConnection)}),
              (std::vector<std::string>{"7", "42", "omp1", "stop it", "ssh"}));
    CvStringTokenizer shortRow("8|42", '|', 0, '\x7f');
    const StopCommand b(shortRow);
    EXPECT_EQ(str(b.id()), "8");
    EXPECT_EQ(str(b.ompHostName), "");
    EXPECT_EQ(str(b.ompConnection), "");
    // Stop commands compare by id.
    const RWCollectableString seven("7");
    EXPECT_TRUE(a.isEqual(&seven));
}

TEST(StopCommandRows, AdminServicesRewriteTheConnectionOfLaterCommandsOnAFallbackHost) {
    tvtest::OpsHost host;
    host.addHost("omprsh", 1);  // nothing listens on port 1
    tvtest::EnvVar rsh("CV_QSX_ALLOW_RSH", std::string("1"));
    QSXConnection::readEnvironment();
    RWOrdered commands;
    auto* first = new StopCommand("7", "42", "omprsh", kMode1Stop, "ssh");
    auto* second = new StopCommand("8", "42", "omprsh", kMode1Stop, "ssh");
    commands.insert(first);
    commands.insert(second);
    tvtest::SinkCapture log;
    QSXOMPServiceManager::HostSet failed;
    {
        QSXOMPServiceManager manager("fx", 60, log);
        EXPECT_EQ(manager.configureOMPAdminServices(commands, failed), 0);
        EXPECT_EQ(str(first->ompConnection), "ssh");
        EXPECT_EQ(str(second->ompConnection), "rsh");
        for (const char* key : {"7", "8"}) {
            QSXConnection* c = manager.findService(RWCollectableString(key));
            ASSERT_NE(c, nullptr) << key;
            EXPECT_EQ(str(c->shellType()), "rsh");
            EXPECT_EQ(str(c->commandSet()->copyCommand()), "rcp");
        }
    }
    EXPECT_EQ(stamped(log).back(), "RSH Connection to \"omprsh\" tested OK\n");
    commands.clearAndDestroy();
    tvtest::EnvVar off("CV_QSX_ALLOW_RSH", std::nullopt);
    QSXConnection::readEnvironment();
}

TEST(PLMStopCommandTexts, OnlyTheFormsThePlmModesStoreAreAccepted) {
    const std::string tail = " -P -D /omp-data/logs/plm -o plm42.dat";
    const std::string head = "/omp/bin/FTplmstop -w scoping4 -m ";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {kMode1Stop, true},
        {head + "3 -c 12 -a 2 -s 900" + tail + " &", true},
        {head + "3 -c 12 -s 900" + tail + " &", true},
        {head + "4 -c 12 -s 900" + tail, true},
        {head + "4 -c 12 -a 3 -s 900" + tail, true},
        {head + "8 -c 12 -b 2 -s 900" + tail + " &", true},
        {head + "15 -c 12 -s 900 -P -D /omp-data/logs/plm -o x_y-1.dat &", true},
        {"rm -rf x; " + std::string(kMode1Stop), false},
        {std::string(kMode1Stop) + "; rm -rf x", false},
        {std::string(kMode1Stop) + "\n", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o ../x &", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o .. &", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o -rf &", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o a/b &", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o $(id) &", false},
        {head + "1 -c 7 -s 900 -P -D /omp-data/logs/plm -o  &", false},
        {head + "16 -c 7 -s 900" + tail, false},
        {head + "0 -c 7 -s 900" + tail, false},
        {head + "01 -c 7 -s 900" + tail, false},
        {head + "1 -c 7 -g 1 -a 1 -s 900" + tail, false},
        {head + "8 -c 12 -b 2 -a 1 -s 900" + tail, false},
        {head + "1 -c 7 -a -s 900" + tail, false},
        {head + "1 -c x7 -s 900" + tail, false},
        {head + "1 -c 7" + tail, false},
        {head + "1 -c 7 -s 900" + tail + " & &", false},
        {head + "1 -c 7 -s 900" + tail + "&", false},
        {"/omp/bin/FTplmstart -w scoping3 -m 1 -c 7 -s 900" + tail, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPLMStopCommand(c.text), c.accepted) << c.text;
}

}  // namespace

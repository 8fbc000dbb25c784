// The end of a report program's database sessions when it leaves them behind, on the
// private cluster: the program's manager inside a real process manager whose queries go
// to a data-server stand-in on the test's database; the session is a real psql client
// sleeping in the same database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "pmfixture.h"
#include "pmwire.h"
#include "rawclient.h"
#include "procmgr/processmanager.h"
#include "procmgr/reportmanager.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testsupport/dataserverstandin.h"

namespace {

// A process manager whose queries go over a data-server connection.
class QueryingPM : public CvProcessManager {
  public:
    CvXMLElement* runQuery(RWEString sql) override { return ds->runQuery(sql); }
    DSConnection* ds = nullptr;
};

std::string psql() {
    return ::access("/usr/lib/postgresql/15/bin/psql", X_OK) == 0 ? "/usr/lib/postgresql/15/bin/psql"
                                                                  : "/usr/bin/psql";
}

class ReportSessionTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<tvtest::DataServerStandIn>(def);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, log, 1);
        for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG"})
            env.push_back(std::make_unique<tvtest::EnvVar>(name, dir.str()));
        if (!std::getenv("DBSID"))
            env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", std::string(def.sid().data())));
        pm = std::make_unique<QueryingPM>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm->startup(args);
        pm->ds = ds.get();
    }
    void TearDown() override {
        pm.reset();
        ds.reset();
        server.reset();
        RWEDBManager::tidy();
    }
  public:
    std::string value(const std::string& sql) {
        RWDBResult result = admin.executeSql(sql.c_str());
        EXPECT_TRUE(result.isValid()) << sql << ": " << result.status().message();
        RWDBTable table = result.table();
        RWDBReader reader = table.reader();
        if (!reader()) return "";
        RWCString text;
        reader >> text;
        return std::string(text.data(), text.length());
    }
    std::string logText() {
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0)
                return tvtest::readText(e.path().string());
        return "";
    }

    RWDBConnection admin;
    DbConnectionDef def;
    tvtest::SinkCapture log;
    std::unique_ptr<tvtest::DataServerStandIn> server;
    std::unique_ptr<DSConnection> ds;
    tvtest::ScratchDir dir;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<QueryingPM> pm;
};

// A second session of the test's role, asleep for 30 s, and its pair (backend pid and
// start) as pg_stat_activity shows it; `tag` marks its statement.
struct SleepingSession {
    SleepingSession(ReportSessionTest& test, const std::string& tag)
        : find("SELECT concat(pid, ' ', extract(epoch from backend_start)::bigint) FROM "
               "pg_stat_activity WHERE query LIKE 'select pg_sleep(30) /* " +
               tag + " */%' AND datname = current_database()") {
        const std::string database = tvtest::TestDatabase::instance().name().data();
        sleeper = std::make_unique<tvtest::Child>(std::vector<std::string>{
            psql(), "-X", "-q", "-U", tvtest::envText("DBUSER").data(), "-d", database, "-c",
            "select pg_sleep(30) /* " + tag + " */"});
        std::string pairText;
        if (!tvtest::eventually([&] { return !(pairText = test.value(find)).empty(); }, 10000))
            return;
        pid = pairText.substr(0, pairText.find(' '));
        start = pairText.substr(pairText.find(' ') + 1);
    }
    bool found() const { return !pid.empty(); }

    std::string find;
    std::string pid;
    std::string start;
    std::unique_ptr<tvtest::Child> sleeper;
};

}  // namespace

TEST_F(ReportSessionTest, AnOrphanedSessionIsEndedOnceAndAStalePairEndsNothing) {
    SleepingSession session(*this, "repgen");
    ASSERT_TRUE(session.found());
    const std::string& find = session.find;
    const std::string& pid = session.pid;
    const std::string& start = session.start;
    tvtest::Child& sleeper = *session.sleeper;
    const std::string pair = "<COMMAND Type=\"oracleConnection\" sid=\"" + pid + "\" serialNumber=\"";

    // A pair whose start differs (a reused pid) ends nothing; clearConnections ends nothing.
    {
        CvTrafficReportManager stale("trg|11", *pm, "reportmaker");
        pmwire::Attached client(stale, *pm);
        client.fromClient(*pm, pair + std::to_string(std::stoll(start) - 1) + "\"/>");
        client.detach();
    }
    {
        CvTrafficReportManager cleared("trg|12", *pm, "reportmaker");
        pmwire::Attached client(cleared, *pm);
        client.fromClient(*pm, pair + start + "\"/>");
        client.fromClient(*pm, "<COMMAND Type=\"clearConnections\"/>");
        client.detach();
    }
    EXPECT_EQ(value(find), pid + " " + start) << "the session lives on";
    EXPECT_EQ(server->queries().size(), 1u) << "one end tried, for the stale pair";

    CvTrafficReportManager report("trg|13", *pm, "reportmaker");
    report.setPid(13);
    {
        pmwire::Attached client(report, *pm);
        client.fromClient(*pm, pair + start + "\"/>");
        client.fromClient(*pm, pair + start + "\"/>");
        client.pair.closeFar();
        pm->dispatch(500);
        ASSERT_EQ(client.connection->ok(), 0);
        client.detach();
    }
    EXPECT_TRUE(tvtest::eventually([&] { return value(find).empty(); }, 10000))
        << "the orphaned session is gone from pg_stat_activity";
    EXPECT_EQ(server->queries().size(), 2u);
    const std::string text = logText();
    EXPECT_EQ(pmtest::count(text, "forcibly terminating orphaned Oracle connection: " + pid + "/" + start +
                                    " from process 13\n"),
              1u)
        << text;
    EXPECT_EQ(text.find("warning:"), std::string::npos) << text;
    std::string output;
    EXPECT_NE(sleeper.finish(20, &output), 0) << "the sleeping client lost its session: " << output;
}

// Through cvpm's own rendezvous: a "trg" client names its report (the status table shows
// it) and registers its session; a QUERY with text outside CDATA closes its connection,
// and the loop's end of the lost connection ends the recorded session.
TEST_F(ReportSessionTest, ARejectedQueryClosesTheConnectionAndTheLoopEndsItsSessions) {
    SleepingSession session(*this, "trg");
    ASSERT_TRUE(session.found());
    const std::string& find = session.find;
    const std::string& pid = session.pid;
    const std::string& start = session.start;
    tvtest::Child& sleeper = *session.sleeper;

    pm->initializeServerSocket();
    pmtest::RawClient client(ntohs(tvtest::localAddress(pm->socket()->fd()).sin_port));
    // The client is of this process, which a report's rendezvous must name.
    const std::string self = std::to_string(::getpid());
    client.send("<CONNECT Type=\"transient\" Process=\"trg\" Pid=\"" + self + "\"/>");
    std::vector<std::string> welcome;
    for (int i = 0; i < 100 && welcome.empty(); ++i) {
        pm->runPass(20);
        welcome = client.frames();
    }
    EXPECT_EQ(welcome, std::vector<std::string>{"<RESPONSE Result=\"OK\"/>"});
    client.send("<COMMAND Type=\"Name\" Report=\"Daily\"/>");
    client.send("<COMMAND Type=\"oracleConnection\" sid=\"" + pid + "\" serialNumber=\"" + start +
                "\"/>");
    for (int i = 0; i < 10; ++i) pm->runPass(20);
    const std::string table = pm->statusMessage().data();
    EXPECT_NE(table.find("     trg |     reportmaker | " + std::string(RWEString::format("%5d", ::getpid()).data()) +
                         " |   running | Daily"),
              std::string::npos)
        << table;

    client.send("<QUERY Type=\"DATASET\">garbage<DATASET/></QUERY>");
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        pm->runPass(20);
        closed = client.closedByPeer();
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(tvtest::eventually([&] { return value(find).empty(); }, 10000))
        << "the recorded session ended with the lost connection";
    const std::string text = logText();
    EXPECT_EQ(pmtest::count(text, "Forcing connection to close: Unexpected text entry in XML.\n"), 1u)
        << text;
    EXPECT_EQ(pmtest::count(text, "forcibly terminating orphaned Oracle connection: " + pid + "/" +
                                      start + " from process " + self + "\n"),
              1u)
        << text;
    EXPECT_EQ(pmtest::count(text, "closing transient connection: trg|" + self + "\n"), 1u);
    EXPECT_EQ(pm->connectionCount(), 0u);
    std::string output;
    EXPECT_NE(sleeper.finish(20, &output), 0) << output;
}

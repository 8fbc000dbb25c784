// TRG queries through a dataserver child (DB, DD and TRG entries, the build's plug-ins:
// trgplug.so.1 loading reportmaker.so.1) over the engine's run fixture: the answer to the
// independent Python client (scripts/dsquery) and to DSConnection, the task's work rows
// cleaned (kept with CV_DEVELOPMENT=1), four queries at once, and the server's orderly stop
// on SIGTERM afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "hubclient/dsconnection.h"
#include "rundefinitionfixture.h"
#include "taskrows.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ReportServer : public rundef::RunDefinition {
  protected:
    void SetUp() override {
        RunDefinition::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(dir.file("spool"));
        std::filesystem::create_directories(dir.file("log"));
        const std::string db = tvtest::TestDatabase::instance().name().data();
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_SPOOLDIR", dir.file("spool")));
        env.push_back(std::make_unique<tvtest::EnvVar>("RG_LOGS", dir.file("log")));
        env.push_back(std::make_unique<tvtest::EnvVar>("DBSID", db));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("TZ", "UTC"));
        // The administrator "system" and its password, for dsquery and DSConnection.
        std::filesystem::create_directories(dir.file("users"));
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", "s3cret"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
    }
    void TearDown() override {
        server.reset();
        env.clear();
        RunDefinition::TearDown();
    }

    // The server, its FX_DS_PORT the instance-name peer's, CV_DEVELOPMENT as given.
    void start(const std::string& development = "0") {
        tvtest::EnvVar dev("CV_DEVELOPMENT", development);
        tvtest::EnvVar fx("FX_DS_PORT", peerPort);
        const std::string config = dir.write(
            "rs.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (STRING LogFile " + dir.file("rs") +
                          "))) (DB (DATABASE " + std::string(tvtest::TestDatabase::instance().name().data()) +
                          ") (USER " + std::string(tvtest::envText("DBUSER").data()) +
                          ") (PASSWORD \"******\")) (DD) (TRG) (QUERYFILE " + dir.write("ddqueries.xml", "<QUERIES><QUERY Type=\"DD\" Id=\"ddstart\"/></QUERIES>") + ") (CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " +
                          dir.file("users/ids") + ") (PASSWORD)))");
        server = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config, dir.file("rs.err"));
        ASSERT_GT(server->port(), 0) << tvtest::readText(dir.file("rs.err"));
        // The dictionary manager is configured by a stored DD query (one with an Id).
        const tvtest::ProgramRun dd = dsquery("<QUERY Type=\"DD\" Id=\"ddstart\"/>", "dd.xml");
        ASSERT_EQ(dd.status, 0) << dd.err << serverLog();
    }
    // Task `id`'s hourly report (the fixture's definition 12 under another id when asked),
    // spool and log in the folders; entity 99 makes it fail in the engine.
    std::string request(const std::string& id, const std::string& spool, bool failing = false, int dsTimeout = 20) {
        auto def = definition(false);
        def->setOutputToXML();
        def->setTaskData(("r" + id + ".log").c_str(), spool.c_str(), "", (peerPort + "@127.0.0.1").c_str(), 0,
                         dsTimeout, 0, 0, "cell");
        if (failing) def->setEntityId("99");
        std::string text = "<QUERY Type=\"TRG\">" + configtest::dataset(*def) + "</QUERY>";
        if (id != "12") {
            // The definition's own id, the task's id in TaskInfo.
            const std::string from = "Class=\"TaskInfo\" Id=\"12\"";
            text.replace(text.find(from), from.size(), "Class=\"TaskInfo\" Id=\"" + id + "\"");
        }
        return text;
    }
    // scripts/dsquery sending `text` (written to the file `name`) to the server.
    std::vector<std::string> dsqueryCommand(const std::string& text,
                                            const std::string& name = "q.xml") {
        return {std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/scripts/dsquery",
                std::to_string(server->port()), dir.write(name, text)};
    }
    tvtest::ProgramRun dsquery(const std::string& text, const std::string& name = "q.xml") {
        return tvtest::runProgram(dsqueryCommand(text, name),
                                  tvtest::ProgramOptions{120000, "", false});
    }
    // What the server wrote: its standard error and its log files.
    std::string serverLog() const {
        std::string all = tvtest::readText(dir.file("rs.err"));
        for (const auto& e : std::filesystem::directory_iterator(dir.str()))
            if (e.path().filename().string().rfind("rs.2", 0) == 0) all += tvtest::readText(e.path().string());
        return all;
    }
    std::string workRows(int task = 12) { return value(reportrows::workRowsSql(task)); }
    std::string tableRows() { return value(reportrows::tableRowsSql()); }
    void usePeer(int connections, const std::string& mode = "error", int failures = 0) {
        peer = std::make_unique<enginetest::Peer>(mode, failures, connections);
        ASSERT_TRUE(peer->started());
        peerPort = peer->address().substr(0, peer->address().find('@'));
    }

    tvtest::ScratchDir dir;
    tvtest::ScriptLogin login;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<enginetest::Peer> peer;
    std::string peerPort;
    std::unique_ptr<tvtest::DataServerChild> server;
};

TEST_F(ReportServer, ATrgQueryAnswersTheReportAndCleansItsRows) {
    usePeer(2);
    start();
    ASSERT_NE(workRows(), "0");
    const tvtest::ProgramRun run = dsquery(request("12", "-"));
    EXPECT_EQ(run.status, 0) << run.err << serverLog();
    EXPECT_EQ(rundef::classRows(run.out, "individual", {0, 1, 3, 4}), tableRows()) << run.out << serverLog();
    EXPECT_EQ(workRows(), "0");
    // The report's own log, in the log folder.
    const std::string logged = tvtest::readText(dir.file("log/r12.log"));
    EXPECT_TRUE(contains(logged, "RUNNING REPORT ID := 12\n")) << logged;
    EXPECT_TRUE(contains(serverLog(), "RUNNING REPORT ID := 12\n"));

    // The same through DSConnection, to a spool file: an empty data set, the report there.
    writeScenario(12, {3, 4});
    {
        tvtest::SinkCapture sink;
        DSConnection connection(server->address().c_str(), 120000, sink, 1);
        const std::unique_ptr<CvXMLElement> answer(connection.runQuery(request("12", "r12.xml").c_str()));
        ASSERT_NE(answer, nullptr);
        const std::string text = str(CvXMLio::writeToString(answer.get()));
        EXPECT_TRUE(contains(text, "<DATASET/>")) << text;
    }
    EXPECT_EQ(rundef::classRows(tvtest::readText(dir.file("spool/r12.xml")), "individual", {0, 1, 3, 4}),
              tableRows());
    EXPECT_TRUE(peer->finish()) << peer->report;
    EXPECT_EQ(server->stop(), 0) << tvtest::readText(dir.file("rs.err"));
    server.reset();
}

TEST_F(ReportServer, UnderDevelopmentTheRowsStay) {
    usePeer(1);
    start("1");
    const tvtest::ProgramRun run = dsquery(request("12", "-"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "individual")) << run.out;
    EXPECT_NE(value("SELECT count(*) FROM rg_dtscope WHERE task_id = 12"), "0");
    EXPECT_EQ(server->stop(), 0);
    server.reset();
}

TEST_F(ReportServer, FourQueriesAtOnceEachWithItsOwnAnswerAndLog) {
    // Tasks 12 and 13 run (each its own scenario and scope), 14 and 15 fail in the engine.
    for (const char* sql : {"INSERT INTO rg_tasklist (id, dtscopeid) VALUES (13, 12)",
                            "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (14, 12)",
                            "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (15, 12)"})
        exec(sql);
    writeScenario(13, {3, 4});
    writeScenario(14, {3, 4});
    usePeer(2);
    start();
    struct Query {
        std::string id;
        bool failing;
    };
    const std::vector<Query> queries = {{"12", false}, {"14", true}, {"13", false}, {"15", true}};
    std::vector<std::future<tvtest::ProgramRun>> runs;
    for (const Query& q : queries) {
        const std::string text = request(q.id, "-", q.failing);
        runs.push_back(std::async(std::launch::async, [this, text, q] { return dsquery(text, "q" + q.id + ".xml"); }));
    }
    for (size_t i = 0; i < queries.size(); ++i) {
        const Query& q = queries[i];
        SCOPED_TRACE(q.id);
        const tvtest::ProgramRun run = runs[i].get();
        if (q.failing) {
            // An ERROR answer naming its own task: the client's failure with its message.
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_TRUE(contains(run.err, "ERROR: No matching Entity/Context for report " + q.id + "<")) << run.err;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(rundef::classRows(run.out, "individual", {0, 1, 3, 4}), tableRows());
        }
        const std::string logged = tvtest::readText(dir.file("log/r" + q.id + ".log"));
        EXPECT_TRUE(contains(logged, "RUNNING REPORT ID := " + q.id + "\n")) << logged;
        for (const Query& other : queries) {
            if (other.id != q.id) {
                EXPECT_FALSE(contains(logged, "REPORT ID := " + other.id + "\n")) << logged;
            }
        }
        EXPECT_EQ(contains(logged, "Report failed: "), q.failing) << logged;
        EXPECT_EQ(workRows(std::stoi(q.id)), "0");
    }
    EXPECT_TRUE(peer->finish()) << peer->report;
    // The server keeps answering.
    const tvtest::ProgramRun admin = dsquery("<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"/></QUERY>");
    EXPECT_EQ(admin.status, 0) << admin.err;
    EXPECT_EQ(server->stop(), 0) << tvtest::readText(dir.file("rs.err"));
    server.reset();
}

TEST_F(ReportServer, AClientThatClosesDuringItsReportEndsTheRun) {
    // The first instance-name fetch is never answered (2 s), the second after a 5 s pause:
    // the client goes once the report waits in the first, so it has gone by then.
    usePeer(2, "silent", 1);
    start();
    {
        tvtest::Child client(dsqueryCommand(request("12", "-", false, 2)));
        ASSERT_TRUE(peer->awaitQuery(1, 60)) << serverLog();
        ::kill(client.pid(), SIGKILL);
        EXPECT_EQ(client.finish(60, nullptr), -1);
    }
    std::string logged;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            logged = tvtest::readText(dir.file("log/r12.log"));
            return contains(logged, "Report failed: ");
        },
        60000))
        << logged << serverLog();
    EXPECT_TRUE(contains(logged, "Client disconnect")) << logged;
    EXPECT_TRUE(peer->finish()) << peer->report;
    EXPECT_EQ(workRows(), "0");
    // The server keeps answering.
    const tvtest::ProgramRun admin = dsquery("<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"/></QUERY>");
    EXPECT_EQ(admin.status, 0) << admin.err;
    EXPECT_EQ(server->stop(), 0) << serverLog();
    server.reset();
}

}  // namespace

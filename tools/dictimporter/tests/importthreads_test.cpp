// The import threads in process, over a real pair of data servers and an importer whose
// task link is a socket pair: a child whose work fails with something other than a
// CvException still ends finished and failed, with its status line and task-log line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictimporter/dictimporter.h"
#include "dictimporter/importthreads.h"
#include "entbridge/remoteserver.h"
#include "remoteseed.h"
#include "sysutil/args.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string greeting() {
    const std::string payload = "cvtm.greetings";
    std::string f(8, '\0');
    f[0] = 4;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    f[4] = static_cast<char>(n >> 24);
    f[5] = static_cast<char>(n >> 16);
    f[6] = static_cast<char>(n >> 8);
    f[7] = static_cast<char>(n);
    return f + payload;
}

class ImportThreads : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        pair = std::make_unique<tvtest::DataServerPair>(DATASERVER_PROGRAM);
        ASSERT_TRUE(pair->ok()) << pair->error();
        ASSERT_EQ(pair->remoteSql(dictseed::kSeed), "");
        port = std::make_unique<tvtest::EnvVar>("FX_DS_PORT", std::to_string(pair->local().port()));
        host = std::make_unique<tvtest::EnvVar>("CV_SERVER", "127.0.0.1");
        pm = std::make_unique<tvtest::EnvVar>("PM_PORT", std::nullopt);
        link.send(greeting());
        words = {"dictimporter", "-socket", std::to_string(link.releaseNear()), "-timeout", "30",
                 "-jobId", "12", "-l", dir.file("importer.log")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        args = std::make_unique<Args>(static_cast<int>(argv.size()), argv.data());
        importer = std::make_unique<CvDictImporter>(nullptr);
        importer->processArguments(*args);
    }
    void TearDown() override {
        importer.reset();
        pair.reset();
    }

    // A server of the remote as task 31, its user given.
    std::unique_ptr<CvRemoteServerConnection> server(const char* user, const char* info) {
        auto s = std::make_unique<CvRemoteServerConnection>(
            "3", "127.0.0.1", std::to_string(pair->remote().port()).c_str(), "30", user, "2",
            "north", info);
        s->taskId("31");
        return s;
    }
    // Runs a child for the server to its end (bounded); whether it ended ok.
    bool runChild(const CvRemoteServerConnection& remote, CvEADDImportQueue& queue,
                  std::ostringstream& log) {
        CvDictImporterChild child(*importer, queue, remote, log, false);
        child.startup();
        const bool finished = tvtest::eventually([&] { return child.isFinished(); }, 60000);
        EXPECT_TRUE(finished) << log.str();
        if (!finished) return false;
        child.shutdown();
        return child.isOk();
    }

    tvtest::ScratchDir dir;
    tvtest::Pair link;
    std::vector<std::string> words;
    std::unique_ptr<Args> args;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::DataServerPair> pair;
    std::unique_ptr<tvtest::EnvVar> port, host, pm;
    std::unique_ptr<CvDictImporter> importer;
};

}  // namespace

TEST_F(ImportThreads, AChildFailingWithAnotherExceptionStillFinishes) {
    const auto remote = server("cat", "Cat Display");
    CvEADDImportQueue queue;
    queue.close();  // the read goes through; queueing it raises the kit's closed-queue error
    std::ostringstream log;
    EXPECT_FALSE(runChild(*remote, queue, log));
    EXPECT_TRUE(contains(log.str(), "Query starting for north")) << log.str();
    EXPECT_TRUE(contains(log.str(), remote->address().data() + std::string(": Error querying remote server: ")))
        << log.str();
    const std::string sent = link.received();
    EXPECT_TRUE(contains(sent, "31|1002|Querying remote server")) << sent;
    EXPECT_TRUE(contains(sent, "31|5|Error querying remote server: ")) << sent;
    EXPECT_FALSE(contains(sent, "Finished querying remote server")) << sent;
}

TEST_F(ImportThreads, AUserCheckOtherThanTrueFailsTheChild) {
    struct Case {
        const char* body;  // of EA_FindOrCreateUser on the remote
        const char* text;
    };
    const Case cases[] = {
        {"SELECT 'FALSE'", "Error querying remote server: FALSE"},
        {"SELECT NULL::text", "Error querying remote server: EA_FindOrCreateUser returned no data"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pair->remoteSql(std::string("CREATE OR REPLACE FUNCTION EA_FindOrCreateUser(p_user text,"
                                              " p_info text, p_flag text) RETURNS text LANGUAGE sql AS $$") +
                                  c.body + "$$;"),
                  "");
        const auto remote = server("cat", "Cat Display");
        CvEADDImportQueue queue;
        std::ostringstream log;
        EXPECT_FALSE(runChild(*remote, queue, log));
        EXPECT_EQ(queue.entries(), 0u);
        EXPECT_TRUE(contains(log.str(), c.text)) << log.str();
    }
}

TEST_F(ImportThreads, TheUserCheckMakesTheUserOnTheRemote) {
    const auto remote = server("o'brien", "Display; DROP TABLE pm_user");
    std::ostringstream log;
    CvEADDImportQueue queue;  // its data refers to the log
    EXPECT_TRUE(runChild(*remote, queue, log)) << log.str();
    EXPECT_EQ(queue.entries(), 1u);
    const tvtest::ProgramRun users = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-At", "-d", pair->remoteDatabase(), "-c",
         "SELECT name FROM pm_user ORDER BY name"});
    EXPECT_EQ(users.out, "o'brien\n");
}

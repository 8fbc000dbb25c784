// The engine's start-up steps in process, and the thresholdwatch program as a child over
// the private cluster: its option table, its registration with the process manager, its
// orderly stop on SIGTERM and its exit when orphaned.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "engine/saengine.h"
#include "enginesupport.h"
#include "kit/db.h"
#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/framecases.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "tracelog/trace.h"

namespace {

using enginetest::awaitListening;
using enginetest::exec;
using tvtest::freeTcpPort;

std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

class EngineOptions : public ::testing::Test {
  protected:
    tvtest::ScriptLogin login;
    tvtest::ScratchDir dir;
    tvtest::EnvVar home{"PM_HOME", dir.str()};
};

// The option table: each wrong command line ends start-up with its message.
TEST_F(EngineOptions, ErrorRowsExitOneWithTheirMessage) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{}, "Missing argument -fxds"},
        {{"-fxds", "9001"}, "Missing argument -rgds"},
        {{"-fxds", "9001", "-rgds", "9002"}, "Missing argument -service"},
        {{"-dsTimeout", "9", "-fxds", "1"}, "-dsTimeout must be >= 10 seconds"},
        {{"-dsTimeout", "ten"}, "-dsTimeout must be >= 10 seconds"},
        {{"-loaderWaitTime", "0"}, "-loaderWaitTime must be > 0 seconds"},
        {{"-rgTimeout", "9"}, "-rgTimeout must be >= 10 seconds"},
        {{"-rgPoolSize", "0"}, "-rgPoolSize must be > 0"},
        {{"-rgPoolSize", "x", "-fxds", "1", "-rgds", "2", "-service", "0"}, "-rgPoolSize must be > 0"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {THRESHOLDWATCH};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 1) << row.message << "\n" << run.err;
        EXPECT_NE(run.err.find("Exception Raised: " + row.message), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("thresholdwatch"), std::string::npos) << run.out;
    }
}

// A login the environment cannot give is a start-up error too, not an abort.
TEST_F(EngineOptions, MissingLoginEnvironmentExitsOne) {
    tvtest::EnvVar noHome("PM_HOME", std::nullopt);
    const tvtest::ProgramRun run = tvtest::runProgram({THRESHOLDWATCH, "-fxds", "1", "-rgds", "2", "-service", "0"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Exception Raised: "), std::string::npos) << run.err;
}

class EngineInProcess : public ::testing::Test {
  protected:
    tvtest::ScriptLogin login;
    tvtest::ScratchDir dir;
    tvtest::EnvVar home{"PM_HOME", dir.str()};
    std::ostringstream out;
};

TEST_F(EngineInProcess, OptionsAndDefaults) {
    CvSaEngine engine(out);
    std::vector<std::string> words = {"thresholdwatch", "-fxds", "9001", "-rgds", "rs@host2", "-service", "7000",
                                      "-rgTimeout", "10", "-entityNameForDepend", "-unknown", "x",
                                      "-snmpManager", "1.2.3.4", "-snmpVersion", "2"};
    auto argv = argvOf(words);
    engine.parseArgs(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(engine.fxds(), RWEString("9001@localhost"));
    EXPECT_EQ(engine.rgds(), RWEString("rs@host2"));
    EXPECT_EQ(engine.service(), RWEString("7000"));
    EXPECT_EQ(engine.rgTimeoutMillis(), 10000);
    EXPECT_EQ(engine.entityForDepend(), RWEString("ECP"));
    EXPECT_EQ(engine.poolSize(), 4);
    EXPECT_EQ(engine.loaderWait(), 720);
    EXPECT_FALSE(engine.orphanCheck());
    // Absent time-out options: 60 s and 600 s, within the options' own minimum.
    EXPECT_EQ(engine.dsTimeoutMillis(), 60000);
    EXPECT_NE(out.str().find("-snmpManager switch deprecated, values are read from the database"), std::string::npos);
    EXPECT_NE(out.str().find("-snmpVersion switch deprecated, values are read from the database"), std::string::npos);
}

// Time-outs beyond what milliseconds in an int hold are read as the largest that does.
TEST_F(EngineInProcess, LargeTimeOutsSaturate) {
    for (const char* seconds : {"2147484", "99999999999999999999"}) {
        CvSaEngine engine(out);
        std::vector<std::string> words = {"thresholdwatch", "-fxds",    "9001", "-rgds",
                                          "9002",           "-service", "7000", "-dsTimeout",
                                          seconds,          "-rgTimeout", seconds};
        auto argv = argvOf(words);
        engine.parseArgs(static_cast<int>(words.size()), argv.data());
        EXPECT_EQ(engine.dsTimeoutMillis(), 2147483 * 1000) << seconds;
        EXPECT_EQ(engine.rgTimeoutMillis(), 2147483 * 1000) << seconds;
    }
}

TEST_F(EngineInProcess, RgTimeoutDefaultIsSixHundredSeconds) {
    CvSaEngine engine(out);
    EXPECT_EQ(engine.rgTimeoutMillis(), 600000);
    EXPECT_EQ(engine.dsTimeoutMillis(), 60000);
}

TEST(EngineOrphan, AnotherParentThanTheFirstCountsAsOrphaned) {
    EXPECT_FALSE(CvSaEngine::orphaned(getppid(), 1));
    EXPECT_TRUE(CvSaEngine::orphaned(getppid() + 1, 1));
    EXPECT_TRUE(CvSaEngine::orphaned(getppid(), getppid()));
}

class EngineDb : public tvtest::PgTest {
  protected:
    void SetUp() override {
        tvtest::PgTest::SetUp();
        if (HasFailure() || IsSkipped()) return;
        exec("delete from pm_sa_snmp_managers");
        exec("delete from cvn_context where context_use = 'R'");
        exec("insert into cvn_context (context_id, context_use) values (77, 'R')");
        exec("delete from cv_system_value where variable_id in "
             "(select id from cv_system_variable where name = 'saQueueName')");
        dbsid = std::make_unique<tvtest::EnvVar>("DBSID", tvtest::TestDatabase::instance().name().data());
        // The in-process engine's login reads the variable as the library was loaded.
        CvEnvironment("DBSID").putEnv(tvtest::TestDatabase::instance().name().data());
        oracle = std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g");
        logDir = std::make_unique<tvtest::EnvVar>("CV_SA_LOG_DIR", dir.file("salog"));
    }
    // The engine as a child; its standard error joins its standard output.
    std::unique_ptr<tvtest::Child> start(std::vector<std::string> extra = {}) {
        port = freeTcpPort();
        std::vector<std::string> args = {THRESHOLDWATCH, "-fxds", "1", "-rgds", "2", "-service",
                                         std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<tvtest::Child>(args);
    }

    tvtest::ScriptLogin login;
    tvtest::ScratchDir dir;
    tvtest::EnvVar home{"PM_HOME", dir.str()};
    std::unique_ptr<tvtest::EnvVar> dbsid, oracle, logDir;
    int port = -1;
};

TEST_F(EngineDb, ManagerRowsAreReadAndBadRowsSkipped) {
    exec("insert into pm_sa_snmp_managers (host, port, version) values "
         "('127.0.0.1', 16201, '2'), ('', 1, '2'), ('127.0.0.1', null, '2'), "
         "('127.0.0.1', 16202, '3'), ('127.0.0.1', 16203, '1')");
    std::ostringstream out;
    CvSaEngine engine(out);
    engine.configureSnmp();
    ASSERT_EQ(engine.managers().size(), 2u) << out.str();
    EXPECT_EQ(engine.managers()[0].first.service(), RWEString("16201"));
    EXPECT_EQ(engine.managers()[0].second, RWEString("2"));
    EXPECT_EQ(engine.managers()[1].first.service(), RWEString("16203"));
    EXPECT_EQ(engine.managers()[1].second, RWEString("1"));
    const std::string log = out.str();
    EXPECT_NE(log.find("CvSaEngine::configureSnmp: NULL or invalid snmp manager host, ignoring entry\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("CvSaEngine::configureSnmp: NULL snmp manager port, ignoring entry\n"), std::string::npos);
    EXPECT_NE(log.find("CvSaEngine::configureSnmp: invalid SNMP version: 3, ignoring entry\n"), std::string::npos);
}

TEST_F(EngineDb, EmptyManagerListBuildsTheTrapSender) {
    std::ostringstream out;
    CvSaEngine engine(out);
    std::vector<std::string> words = {"thresholdwatch", "-fxds", "1", "-rgds", "2", "-service", "0"};
    auto argv = argvOf(words);
    engine.startup(static_cast<int>(words.size()), argv.data());
    EXPECT_TRUE(engine.managers().empty());
    EXPECT_EQ(engine.contextId(), RWEString("77"));
    EXPECT_TRUE(engine.queue().isNull());
    EXPECT_NE(engine.deliveryStage(), nullptr);
}

TEST_F(EngineDb, QueueNameRowIsRead) {
    exec("insert into cv_system_variable (name) values ('saQueueName')");
    exec("insert into cv_system_value (variable_id, value) "
         "select max(id), 'sa_queue_test' from cv_system_variable where name = 'saQueueName'");
    std::ostringstream out;
    CvSaEngine engine(out);
    std::vector<std::string> words = {"thresholdwatch", "-fxds", "1", "-rgds", "2", "-service", "0"};
    auto argv = argvOf(words);
    engine.startup(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(engine.queue(), RWEString("sa_queue_test"));
    exec("delete from cv_system_value where variable_id in "
         "(select id from cv_system_variable where name = 'saQueueName')");
}

TEST_F(EngineDb, NoReportContextEndsStartUp) {
    exec("delete from cvn_context where context_use = 'R'");
    auto child = start();
    std::string output;
    EXPECT_EQ(child->finish(60, &output), 1) << output;
    EXPECT_NE(output.find("Exception Raised: No context_id found for context_use = 'R'"), std::string::npos)
        << output;
}

TEST_F(EngineDb, SigtermStopsInOrderWithStatusZero) {
    tvtest::EnvVar noPm("PM_PORT", std::nullopt);
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(child->finish(30, &output), 0) << output;
}

TEST_F(EngineDb, UnsetLogDirectoryIsReportedAndStartUpGoesOn) {
    tvtest::EnvVar noDir("CV_SA_LOG_DIR", std::nullopt);
    tvtest::EnvVar noPm("PM_PORT", std::nullopt);
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(child->finish(30, &output), 0) << output;
    EXPECT_NE(output.find("could not create  directory"), std::string::npos) << output;
}

TEST_F(EngineDb, RegistersWithTheProcessManager) {
    tvtest::FakeCvpm cvpm;
    tvtest::EnvVar pm("PM_PORT", cvpm.address());
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(child->finish(30, &output), 0) << output;
    const auto frames = cvpm.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NE(frames[0].text.find("CONNECT"), std::string::npos) << frames[0].text;
    EXPECT_NE(frames[0].text.find("Type=\"managed\""), std::string::npos) << frames[0].text;
    EXPECT_NE(frames[0].text.find("Process=\"sa\""), std::string::npos) << frames[0].text;
    EXPECT_NE(frames[1].text.find("COMMAND"), std::string::npos) << frames[1].text;
    EXPECT_NE(frames[1].text.find("Type=\"Name\""), std::string::npos) << frames[1].text;
    EXPECT_NE(frames[1].text.find("Activity=\"thresholdwatch\""), std::string::npos) << frames[1].text;
}

TEST_F(EngineDb, AbsentProcessManagerIsLoggedAndTheEngineRuns) {
    tvtest::DeadPort dead;
    tvtest::EnvVar pm("PM_PORT", std::to_string(dead.port) + "@127.0.0.1");
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    ::kill(child->pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(child->finish(30, &output), 0) << output;
    EXPECT_NE(output.find("unable to register with the process manager: "), std::string::npos) << output;
}

// Jobs through the running program: each of several clients at once hears its job start,
// its task start and its job's final status, here "Job Failed" (the day has no archive
// partition); the engine then stops in order.
TEST_F(EngineDb, EveryClientHearsItsJobsFinalStatus) {
    tvtest::EnvVar noPm("PM_PORT", std::nullopt);
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    std::string clients = "[";
    const int n = 5;
    for (int i = 0; i < n; ++i) {
        if (i) clients += ",";
        clients += "{\"text\":\"<SOFTALARM><JOB Id=\\\"" + std::to_string(40 + i) +
                   "\\\" Time=\\\"1999/01/02 03:00:00\\\"><TASK Id=\\\"" + std::to_string(900 + i) +
                   "\\\"/></JOB></SOFTALARM>\",\"mode\":\"whole\",\"delay\":0}";
    }
    clients += "]";
    tvtest::PythonPeer peer(SOFTALARM_CLIENT, {std::to_string(port), clients});
    std::string output;
    EXPECT_EQ(peer.finish(90, &output), 0) << output;
    for (int i = 0; i < n; ++i) {
        std::ostringstream name;
        name << "C" << i;
        const std::string client = name.str();
        const std::string c = client + " FRAME ";
        std::string frames;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(c, 0) == 0) frames.append(line).append("\n");
        for (const char* text : {"Job Starting", "Task Starting", "Job Failed"})
            EXPECT_NE(frames.find(text), std::string::npos) << c << text << "\n" << output;
        EXPECT_NE(output.find(client + " EOF"), std::string::npos) << output;
    }
    ::kill(child->pid(), SIGTERM);
    std::string log;
    EXPECT_EQ(child->finish(30, &log), 0) << log;
}

// A request of more than 1 MiB, of more than 100,000 XML nodes or with a document type
// declaration is refused and its connection closed; what the trace shows of a request it
// rejects is cut to a few KB. The next client's job runs.
TEST_F(EngineDb, ARequestIsHeldToWhatAJobNeedsAndItsTraceToAFewKilobytes) {
    tvtest::EnvVar noPm("PM_PORT", std::nullopt);
    auto child = start();
    ASSERT_TRUE(awaitListening(port, 60)) << child->rest();
    const std::string job = "<JOB Id=\"42\" Time=\"1999/01/02 03:00:00\">";
    const auto cases = tvtest::refusedCommands("SOFTALARM", job, "<TASK Id='900'/><TASK Id='901'/>");
    std::vector<tvtest::FrameCase> sent;
    for (const auto& c : cases) sent.push_back(c.frames);
    sent.push_back({"job", {{4, "<SOFTALARM>" + job + "<TASK Id=\"900\"/></JOB></SOFTALARM>"}}});
    const auto got = tvtest::runFrameCases(port, sent);
    ASSERT_EQ(got.size(), sent.size());
    ::kill(child->pid(), SIGTERM);
    std::string out;
    EXPECT_EQ(child->finish(30, &out), 0) << out.substr(0, 8192);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames.name);
        EXPECT_EQ(got[&c - cases.data()], std::vector<std::string>{"CLOSED"});
        EXPECT_NE(out.find(c.traced), std::string::npos) << out.substr(0, 8192);
    }
    EXPECT_LT(out.size(), 64u * 1024);
    // Its job is answered to its end (the day has no archive partition: "Job Failed").
    std::string answers;
    for (const std::string& line : got.back()) answers += line + "\n";
    for (const char* text : {"Job Starting", "Task Starting", "Job Failed", "CLOSED\n"})
        EXPECT_NE(answers.find(text), std::string::npos) << text << "\n" << answers;
}

// The engine's parent dies; this test process, a subreaper, adopts it: not init, but not
// the parent it had at start either.
TEST_F(EngineDb, OrphanedEngineExitsWithStatusOne) {
    tvtest::EnvVar noPm("PM_PORT", std::nullopt);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    port = freeTcpPort();
    const std::string command = std::string("exec 1>/dev/null 2>&1; '") + THRESHOLDWATCH +
                                "' -exitWhenOrphaned -fxds 1 -rgds 2 -service " + std::to_string(port) +
                                " & echo $! > '" + dir.file("pid") + "'; wait";
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(awaitListening(port, 60));
    const pid_t engine = std::stoi(tvtest::readText(dir.file("pid")));
    ::kill(shell, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    // Bounded wait for the engine, now this process's child.
    pid_t got = 0;
    for (int i = 0; i < 200 && got == 0; ++i) {
        got = ::waitpid(engine, &status, WNOHANG);
        if (got == 0) tvtest::sleepMillis(50);
    }
    if (got == 0) ::kill(engine, SIGKILL), ::waitpid(engine, &status, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, engine) << "the orphaned engine kept running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

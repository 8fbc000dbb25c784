// The real cvpm as a child of the test: its command line and start-up checks, its daily
// log, its listening socket on the loopback address, its clients (Python peers and the
// process-manager client) and its end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "pmlink/pmlink.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

using tvtest::eventually;
using tvtest::ScratchDir;

namespace {

const char* const kUsage =
    "Usage: cvpm -service {svc} -l {logfile} [ -lowVM {%free vm} ][ -dsTimeout {s} ]\n";
const char* const kRequired[] = {"DBUSER", "DBSID", "FX_DS_PORT", "RS_DS_PORT",
                                 "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG"};

// cvpm run through env(1) with exactly the environment given (PATH besides).
std::vector<std::string> command(const std::vector<std::string>& env,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> all{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin"};
    all.insert(all.end(), env.begin(), env.end());
    all.push_back(CVPM);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class CvpmTest : public ::testing::Test {
  protected:
    std::vector<std::string> fullEnv(const char* without = nullptr) {
        std::vector<std::string> env;
        for (const char* name : kRequired)
            if (!without || std::string(name) != without) env.push_back(std::string(name) + "=" + dir_.str());
        return env;
    }
    std::string logFile() {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0) return e.path().string();
        return "";
    }
    std::string logText() {
        const std::string f = logFile();
        return f.empty() ? "" : tvtest::readText(f);
    }
    bool logHas(const std::string& text) {
        return eventually([&] { return logText().find(text) != std::string::npos; });
    }
    size_t count(const std::string& text) {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // cvpm running on a free loopback port, its log under the scratch folder.
    std::unique_ptr<tvtest::Child> start(int port, std::vector<std::string> env = {}) {
        if (env.empty()) env = fullEnv();
        auto child = std::make_unique<tvtest::Child>(
            command(env, {"-service", std::to_string(port), "-l", dir_.file("L")}));
        EXPECT_TRUE(logHas("listening for clients on: " + std::to_string(port) + "\n"));
        return child;
    }

    ScratchDir dir_;
};

TEST_F(CvpmTest, HelpWinsOverEverythingAndPrintsTheBanner) {
    const tvtest::ProgramRun run = tvtest::runProgram({CVPM, "-h", "-x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Corvane cvpm for Telvora 8.0.7.10.01 (built ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, kUsage);
}

TEST_F(CvpmTest, StartUpErrorsGoThroughTheUsageWithStatus255) {
    const std::string log = dir_.file("L");
    const struct {
        std::vector<std::string> args;
        const char* without;
        std::string text;
    } cases[] = {
        {{"-l", log, "-x", "1", "-service", "0"}, nullptr, "Error. Unrecognised argument: -x"},
        {{"-l", log, "-service", "0", "-dsTimeout", "0"}, nullptr,
         "DataServer timeout cannot be less than 1s"},
        {{"-l", log, "-service", "0", "-dsTimeout", "0.9"}, nullptr,
         "DataServer timeout cannot be less than 1s"},
        {{"-l", log, "-service", "0", "-dsTimeout", "abc"}, nullptr,
         "DataServer timeout cannot be less than 1s"},
        {{"-dsTimeout", "0"}, nullptr, "DataServer timeout cannot be less than 1s"},
        {{"-service", "0"}, nullptr, "No logfile argument. Use -l"},
        {{}, nullptr, "No logfile argument. Use -l"},
        {{"-l", log}, nullptr, "No service argument. Use -service"},
        {{"-l", dir_.file("missing/L"), "-service", "0"}, nullptr,
         "unable to open log file for writing: " + dir_.file("missing/L") + "."},
        {{"-l", log, "-service", "0"}, "DBUSER", "Environment variable \"${DBUSER}\" not set."},
        {{"-l", log, "-service", "0"}, "TASKLOG", "Environment variable \"${TASKLOG}\" not set."},
        {{"-l", log, "-service", "no-such-service", "-reset", "-v", "-ldir", "x"}, nullptr,
         "Unable to open socket for cvpm service: no-such-service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const tvtest::ProgramRun run = tvtest::runProgram(command(fullEnv(c.without), c.args));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err.rfind("\ncvpm: Exception : " + c.text, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("\n\n" + std::string(kUsage)), std::string::npos) << run.err;
    }
    // The missing last variable fails after the day's log file was created.
    EXPECT_FALSE(logFile().empty());
    EXPECT_TRUE(std::regex_search(logFile(), std::regex("/L\\.\\d{4}\\.\\d{2}\\.\\d{2}$")));
}

TEST_F(CvpmTest, RunsOnTheLoopbackAddressLogsAndEndsOnSigterm) {
    const int port = tvtest::freeTcpPort();
    std::vector<std::string> env = fullEnv();
    env.push_back("FX_ENABLE_PROBE=");
    auto cvpm = start(port, env);
    // The listening socket is bound to 127.0.0.1 only.
    char hex[16];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line, bound;
    while (std::getline(tcp, line))
        if (line.find(hex) == 19 || line.find(std::string(hex)) != std::string::npos)
            if (line.find(" 0A ") != std::string::npos) bound += line + "\n";
    EXPECT_NE(bound.find("0100007F" + std::string(hex)), std::string::npos) << bound;
    EXPECT_EQ(bound.find("00000000" + std::string(hex)), std::string::npos) << bound;

    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
    const std::string log = logText();
    const auto fd = log.find("set max fd to OS hard limit: ");
    const auto probe = log.find("fx probing enabled\n");
    const auto a = log.find("cvpm shutdown started...\n");
    const auto b = log.find("cvpm shutdown complete.\n");
    ASSERT_NE(fd, std::string::npos);
    ASSERT_NE(probe, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_EQ(log.find("rs probing"), std::string::npos);
    // Every message line starts with the time stamp; the log's own banners and the
    // trace line of the signal are framed differently.
    std::istringstream lines(log);
    const std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}: ");
    int messages = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line.find("<<<") != std::string::npos || line[0] == '=' ||
            line.find("|CvProcessManager::signal") != std::string::npos)
            continue;
        ++messages;
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    }
    EXPECT_GE(messages, 5);
}

TEST_F(CvpmTest, ABrokenCompressedFrameClosesThatClientOnlyAndBadTextKeepsTheConnection) {
    const int port = tvtest::freeTcpPort();
    auto cvpm = start(port);
    tvtest::PythonPeer peer(PEER_DIR "/pm_clients.py", {std::to_string(port), "bad"});
    EXPECT_EQ(peer.readLine(60), "ok");
    EXPECT_EQ(count("Forcing connection to close: ZLIB decompression failure\n"), 1u);
    EXPECT_EQ(count(": Error parsing XML cmd: \n"), 1u) << logText();
    EXPECT_EQ(count(": Error parsing XML cmd: <unclosed\n"), 1u);
    // The large one: a bounded prefix and its size, not the megabyte.
    const std::string large = "<unclosed " + std::string(2048 - 10, 'a') + "... (" +
                              std::to_string(10 + (1 << 19)) + " bytes)\n";
    EXPECT_EQ(count(": Error parsing XML cmd: " + large), 1u);
    const std::string element = "<HELLO a=\"" + std::string(2048 - 10, 'a') + "... (";
    EXPECT_TRUE(eventually([&] { return count("rendezvous request rejected (invalid): " + element) == 1; }))
        << logText().substr(0, 4096);
    EXPECT_LT(logText().size(), 64u * 1024);

    // The landed client is welcomed through the rendezvous; cvpm goes on.
    {
        PMLink link("pmlink", std::to_string(port), "transient");
        EXPECT_EQ(link.connect(), 1);
    }
    EXPECT_TRUE(logHas("accepting pmlink connection.\n"));
    EXPECT_TRUE(logHas("closing transient connection: pmlink|"));
    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
}

// A message is held to what its client may send: before the CONNECT, and from most
// clients, a command of at most 1 MiB (plain or inflated) and 10,000 XML nodes without a
// document type declaration; from a loader or a report also a table of data dependencies,
// up to 32 MiB and 600,000 nodes. A frame too large closes its connection with a log line,
// a text refused by the reader is logged as unparsable; cvpm goes on serving.
TEST_F(CvpmTest, EachMessageIsHeldToWhatItsClientMaySend) {
    const int port = tvtest::freeTcpPort();
    auto cvpm = start(port);
    const auto open = [](int pid) {
        return "<CONNECT Type=\"transient\" Process=\"pmlink\" Pid=\"" + std::to_string(pid) +
               "\">";
    };
    const std::string report = "<CONNECT Type=\"transient\" Process=\"trg\" Pid=\"4715\"/>";
    std::string table = "<QUERY Type=\"DB\">\n <BULKINSERT>\n<SCHEMA/>  <DATA>\n";
    for (int i = 0; i < 15000; ++i)
        table += " <OBJECT> <![CDATA[61\t" + std::to_string(100000 + i) +
                 "\t2024/03/15 10:00:00\t2024/03/15 11:00:00\t3]]> </OBJECT>\n";
    table += "  </DATA>\n </BULKINSERT>\n</QUERY>\n";
    const std::string bomb = "<!DOCTYPE CONNECT [<!ENTITY a \"" + tvtest::repeated("<X/>", 16) +
                             "\"><!ENTITY b \"" + tvtest::repeated("&a;", 16) + "\"><!ENTITY c \"" +
                             tvtest::repeated("&b;", 16) + "\">]>" + open(4714) + "&c;</CONNECT>";
    const std::string nodes = open(4713) + tvtest::repeated("<X/>", 20000) + "</CONNECT>";
    const std::string large = open(4712) + "<!--" + std::string(2 << 20, 'a') + "--></CONNECT>";
    const std::string huge = "<QUERY>" + std::string(33 << 20, 'a');
    const std::string ok = "FRAME 4 <RESPONSE Result=\"OK\"/>";
    const struct {
        tvtest::FrameCase frames;
        std::vector<std::string> outcome;
        std::string logged;
    } cases[] = {
        // 4 MB of 1,000,000 elements in about 4 KB.
        {{"inflated", {{5, open(4711) + tvtest::repeated("<X/>", 1000000) + "</CONNECT>", true}}},
         {"CLOSED"},
         ": Forcing connection to close: Inflated text exceeds the limit of 1048576 bytes\n"},
        {{"plain", {{4, large}}},
         {"CLOSED"},
         ": Forcing connection to close: Frame of " + std::to_string(large.size()) +
             " bytes exceeds the limit of 1048576 bytes\n"},
        {{"nodes", {{4, nodes}}},
         {"OPEN"},
         ": Error parsing XML cmd: " + nodes.substr(0, 2048) + "... (" +
             std::to_string(nodes.size()) + " bytes)\n"},
        {{"doctype", {{4, bomb}}}, {"OPEN"}, ": Error parsing XML cmd: " + bomb + "\n"},
        // 15,000 rows: 30,006 nodes in 1.3 MB.
        {{"table", {{4, report}, {4, table}}},
         {ok, "OPEN"},
         ": received data-depend bulk insert QUERY\n"},
        {{"huge table", {{4, report}, {4, huge}}},
         {ok, "CLOSED"},
         ": Forcing connection to close: Frame of " + std::to_string(huge.size()) +
             " bytes exceeds the limit of 33554432 bytes\n"},
    };
    std::vector<tvtest::FrameCase> sent;
    for (const auto& c : cases) sent.push_back(c.frames);
    const auto got = tvtest::runFrameCases(port, sent);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(cases[i].frames.name);
        EXPECT_EQ(got[i], cases[i].outcome);
        EXPECT_EQ(count(cases[i].logged), 1u) << logText().substr(0, 4096);
    }
    EXPECT_EQ(count("accepted connection from: pmlink"), 0u);
    EXPECT_LT(logText().size(), 64u * 1024);

    // The next client is served as ever.
    {
        PMLink link("pmlink", std::to_string(port), "transient");
        EXPECT_EQ(link.connect(), 1);
    }
    EXPECT_TRUE(logHas("accepting pmlink connection.\n"));
    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
}

TEST_F(CvpmTest, FiftyClientsAtOnceWithSlowBrokenAndHalfFramesAreAllServed) {
    const int port = tvtest::freeTcpPort();
    auto cvpm = start(port);
    tvtest::PythonPeer peer(PEER_DIR "/pm_clients.py", {std::to_string(port), "crowd"});
    EXPECT_EQ(peer.readLine(90), "ok");
    EXPECT_EQ(count("rendezvous request rejected (invalid): <HELLO"), 47u);
    EXPECT_EQ(count("rendezvous request rejected (invalid): <SLOW"), 1u);
    EXPECT_EQ(count("Forcing connection to close: ZLIB decompression failure\n"), 1u);
    EXPECT_EQ(::kill(cvpm->pid(), 0), 0) << "cvpm keeps its loop";
    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
    EXPECT_NE(logText().find("cvpm shutdown complete.\n"), std::string::npos);
}

// The whole service set configured and the database unreachable: the system values are
// not read, start-up goes on without the external-alarm listener, and SIGTERM ends cvpm.
TEST_F(CvpmTest, EveryServiceConfiguredAndTheDatabaseDownStartUpGoesOn) {
    const int port = tvtest::freeTcpPort();
    std::vector<std::string> env = fullEnv();
    for (const char* s : {"CV_THRESHOLDWATCH=", "CV_AGGREGATOR=", "CV_SENTRY=", "CV_EVENTHANDLER=",
                          "CV_TELVORA_APP_SERVER=", "RS_DS_PORT=9001:9002", "PURIFY="})
        env.push_back(s);
    auto cvpm = start(port, env);
    EXPECT_TRUE(logHas("unable to read system values: "));
    tvtest::sleepMillis(1500);
    EXPECT_EQ(::kill(cvpm->pid(), 0), 0) << "cvpm keeps its loop";
    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(20000), 0);
    EXPECT_NE(logText().find("cvpm shutdown complete.\n"), std::string::npos);
    EXPECT_EQ(logText().find("shutting down from failure"), std::string::npos);
}

}  // namespace

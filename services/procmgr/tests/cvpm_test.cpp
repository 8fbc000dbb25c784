// The real cvpm as a child of the test: its command line and start-up checks, its daily
// log, its listening socket on the loopback address, its clients (Python peers and the
// process-manager client) and its end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "pmlink/pmlink.h"
#include "proctable.h"
#include "standalonecvpm.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

using tvtest::eventually;

namespace {

const char* const kUsage =
    "Usage: cvpm -service {svc} -l {logfile} [ -lowVM {%free vm} ][ -dsTimeout {s} ]\n";
class CvpmTest : public pmtest::StandaloneCvpm {
  protected:
    // Every variable cvpm requires, fx on `port`, no report data server, and the DSRun
    // stand-in of the scratch folder's bin first on PATH.
    std::vector<std::string> fxEnv(const std::string& port) {
        std::vector<std::string> env = fullEnv();
        for (const std::string& setting : {"FX_DS_PORT=" + port, std::string("RS_DS_PORT="),
                                           "PATH=" + dir_.file("bin") + ":/usr/bin:/bin"})
            env.push_back(setting);
        return env;
    }
};

// The data-server peer that a DSRun stand-in runs (its pid in `pidFile`) ends with the test,
// also when cvpm could not stop it.
struct PeerEndsWithTheTest {
    std::string pidFile;
    ~PeerEndsWithTheTest() {
        const pid_t pid = std::atoi(tvtest::readText(pidFile).c_str());
        if (pid > 0 && proctable::commandOf(pid).find("ds_peer.py") != std::string::npos) ::kill(pid, SIGKILL);
    }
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
        const tvtest::ProgramRun run = tvtest::runProgram(pmtest::cvpmCommand(fullEnv(c.without), c.args));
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
    // A report program names its own process, as it must to be taken for one.
    const std::string report = "<CONNECT Type=\"transient\" Process=\"trg\" Pid=\"@SENDER_PID@\"/>";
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

// What a report client sends reaches the log as an excerpt of 2,048 bytes with its size:
// the session pair it claims, a data dependency whose time does not read, and (traced with
// CVPMTRACE) the key of one that does.
TEST_F(CvpmTest, AReportsTextsReachTheLogCutToAnExcerptWithTheirSize) {
    const int port = tvtest::freeTcpPort();
    std::vector<std::string> env = fullEnv();
    env.push_back("CVPMTRACE=1");
    auto cvpm = start(port, env);
    const std::string report = "<CONNECT Type=\"transient\" Process=\"trg\" Pid=\"@SENDER_PID@\"/>";
    const std::string sid(100000, '7');
    const std::string record = "61\t" + std::string(100000, 'k') + "\tnot a time\t2024/03/15 11:00:00\t3";
    const std::string key(100000, 'K');
    const auto table = [](const std::string& row) {
        return "<QUERY Type=\"DB\"><BULKINSERT><SCHEMA/><DATA><OBJECT><![CDATA[" + row +
               "]]></OBJECT></DATA></BULKINSERT></QUERY>";
    };
    const auto cut = [](const std::string& text) {
        return text.substr(0, 2048) + "... (" + std::to_string(text.size()) + " bytes)";
    };
    const struct {
        tvtest::FrameCase frames;
        std::string logged;
    } cases[] = {
        {{"session", {{4, report}, {4, "<COMMAND Type=\"oracleConnection\" sid=\"" + sid + "\" serialNumber=\"2\"/>"}}},
         ": repgen now owns a connectionId of: " + cut(sid + "/2") + "\n"},
        {{"dependency", {{4, report}, {4, table(record)}}}, ": Unreadable time in data dependency: " + cut(record) + "\n"},
        {{"traced", {{4, report}, {4, table("61\t" + key + "\t2024/03/15 10:00:00\t2024/03/15 11:00:00\t3")}}},
         "ADDING REPT DATA DEPEND: 61," + cut(key) + ", 3, 2024/03/15 10:00:00, 2024/03/15 11:00:00\n"},
    };
    std::vector<tvtest::FrameCase> sent;
    for (const auto& c : cases) sent.push_back(c.frames);
    ASSERT_EQ(tvtest::runFrameCases(port, sent).size(), sent.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames.name);
        EXPECT_TRUE(eventually([&] { return count(c.logged) == 1; })) << logText().substr(0, 4096);
    }
    EXPECT_LT(logText().size(), 64u * 1024);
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

// fx's port where nothing answers: held by another process (a Python listener that accepts
// and never answers), or fx's own data server that never answers its log-in.
struct SilentPort {
    const char* name;
    bool heldByAnother;
};
void PrintTo(const SilentPort& c, std::ostream* os) { *os << c.name; }

class CvpmSilentPort : public CvpmTest, public ::testing::WithParamInterface<SilentPort> {};

// While cvpm starts fx there, it answers every status request; a port held by another
// process is not started on (nothing is forked) and fx's row says "failed" and names the
// holder; SIGTERM then ends cvpm.
TEST_P(CvpmSilentPort, CvpmAnswersItsClientsWhileStartingFxThereAndEndsOnSigterm) {
    std::unique_ptr<tvtest::PythonPeer> holder;
    std::string port = std::to_string(tvtest::freeTcpPort());
    if (GetParam().heldByAnother) {
        holder = std::make_unique<tvtest::PythonPeer>(PEER_DIR "/ds_peer.py",
                                                      std::vector<std::string>{"0", "silent", dir_.file("held")});
        port = holder->awaitPort();
        ASSERT_FALSE(port.empty());
    }
    // DSRun: records its arguments and its pid, then, a moment later (a data server
    // starting), runs the silent data-server peer on fx's port.
    std::filesystem::create_directory(dir_.file("bin"));
    tvtest::writeText(dir_.file("bin/DSRun"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + dir_.file("argv") +
                                                   "\necho $$ > " + dir_.file("dsrun.pid") + "\nsleep 1\nexec " +
                                                   tvtest::python3() + " " PEER_DIR "/ds_peer.py \"${2%%@*}\" silent " +
                                                   dir_.file("queries") + "\n");
    ::chmod(dir_.file("bin/DSRun").c_str(), 0755);
    const PeerEndsWithTheTest peer{dir_.file("dsrun.pid")};
    const int pmPort = tvtest::freeTcpPort();
    auto cvpm = start(pmPort, fxEnv(port));
    tvtest::Child starter({PMLINK, "-service", std::to_string(pmPort), "-start", "fx"});

    // The status table as often as it comes, until fx's row shows the end of the check.
    const std::string held = GetParam().heldByAnother
                                 ? "port " + port + " is held by another process: pid " +
                                       std::to_string(holder->pid()) + " (" + proctable::commandOf(holder->pid()) + ")"
                                 : "";
    std::string table;
    std::vector<std::string> fx;
    const bool shown = eventually([&] {
        // fx's own data server has been sent the log-in before this request: its answer
        // comes while cvpm waits for the log-in's.
        const bool loginSent =
            tvtest::readText(dir_.file("queries")).find("<QUERY Type=\\\"USER\\\">") != std::string::npos;
        table = tvtest::runProgram({PMLINK, "-service", std::to_string(pmPort), "-once", "-watch"}).out;
        fx = pmtest::tableRow(table, "fx");
        if (fx.empty()) return false;
        return GetParam().heldByAnother ? fx[3] == "failed" : fx[3] == "running" && loginSent;
    }, 120000);
    ASSERT_TRUE(shown) << table << logText();
    if (GetParam().heldByAnother) {
        // A failed service's row shows its whole reason.
        EXPECT_EQ(fx[4], held) << table;
        EXPECT_EQ(fx[2], "") << "no pid: fx does not run";
        EXPECT_FALSE(std::filesystem::exists(dir_.file("argv"))) << "DSRun was run";
        EXPECT_TRUE(logHas("error processing action : (fx)\n" + held + "\n")) << logText();
    } else {
        const std::map<pid_t, std::string> children = proctable::childrenOf(cvpm->pid());
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(fx[2], std::to_string(children.begin()->first)) << table;
    }

    ::kill(cvpm->pid(), SIGTERM);
    EXPECT_EQ(cvpm->stop(60000), 0) << logText();
    EXPECT_NE(logText().find("cvpm shutdown complete.\n"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Ports, CvpmSilentPort,
                         ::testing::Values(SilentPort{"HeldByAnotherProcess", true},
                                           SilentPort{"ItsOwnDataServerSilent", false}),
                         [](const ::testing::TestParamInfo<SilentPort>& info) { return std::string(info.param.name); });

// fx started where nothing listens yet: the check for a foreign data server and the
// connections tried while fx comes up are refused, and none of them is logged as an error
// (each was "Error: ClientSocket::setup(...) connecting Connection refused"): a data
// server that listens two seconds after its start is ready, and one that ends without
// listening fails the start, which the log says.
TEST_F(CvpmTest, ConnectionsRefusedWhileFxComesUpAreNoErrorAndAFailedStartIsLogged) {
    const struct Case {
        const char* what;
        std::string dsrun;  // the body of DSRun after its record of its pid
        const char* logged;
    } cases[] = {
        {"listens after two seconds",
         "sleep 2\nexec " + std::string(tvtest::python3()) + " " PEER_DIR "/ds_peer.py \"${2%%@*}\" healthy " +
             dir_.file("queries") + "\n",
         "executing next action: start fx\n"},
        {"ends without listening", "exit 1\n", "error processing action : (fx)\nended before it was ready: fx of (fx)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_.file("bin"));
        std::filesystem::create_directory(dir_.file("bin"));
        tvtest::writeText(dir_.file("bin/DSRun"),
                          "#!/bin/sh\necho $$ > " + dir_.file("dsrun.pid") + "\n" + c.dsrun);
        ::chmod(dir_.file("bin/DSRun").c_str(), 0755);
        const PeerEndsWithTheTest peer{dir_.file("dsrun.pid")};
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0) std::filesystem::remove(e.path());
        const int pmPort = tvtest::freeTcpPort();
        auto cvpm = start(pmPort, fxEnv(std::to_string(tvtest::freeTcpPort())));
        const tvtest::ProgramRun starter =
            tvtest::runProgram({PMLINK, "-service", std::to_string(pmPort), "-start", "fx"});
        EXPECT_TRUE(logHas(c.logged)) << logText();
        EXPECT_TRUE(logHas("(fx) started.\n")) << logText();
        if (&c == cases) {
            EXPECT_EQ(starter.status, 0) << starter.out << starter.err;
            EXPECT_NE(starter.out.find("command complete: start fx"), std::string::npos) << starter.out;
        }
        ::kill(cvpm->pid(), SIGTERM);
        EXPECT_EQ(cvpm->stop(60000), 0) << logText();
        EXPECT_EQ(logText().find("ClientSocket::setup"), std::string::npos) << logText();
        EXPECT_EQ(logText().find("Connection refused"), std::string::npos) << logText();
    }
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

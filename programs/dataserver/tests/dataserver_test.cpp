// The dataserver program as a child process: the usage text, configuration errors, the
// controllers' order as ADMIN lists it, the port frame on the parent stream, the bind
// retry, logins and a DB request through scripts/dsquery, the stop on SIGTERM, and the
// sample's configuration: its database alert, a timed input beside it and its ERM entry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dstest.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "kitext/logbounds.h"
#include "testing/logsink.h"
#include "testing/peer.h"
#include "testing/privatecluster.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const std::string kSource = TELVORA_SOURCE;

using dstest::contains;

// The child's end of a socket pair stays inheritable; the test keeps the other end.
struct ParentStream {
    ParentStream() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        mine = fds[0];
        theirs = fds[1];
        ::fcntl(mine, F_SETFD, FD_CLOEXEC);
    }
    ~ParentStream() {
        if (mine >= 0) ::close(mine);
        if (theirs >= 0) ::close(theirs);
    }
    void releaseTheirs() {
        ::close(theirs);
        theirs = -1;
    }
    // The next frame within the bound: its type and text; type -1 when none came.
    std::pair<int, std::string> frame(int millis = tvtest::kBoundMillis) const {
        timeval tv{millis / 1000, (millis % 1000) * 1000};
        ::setsockopt(mine, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char head[8];
        if (!readExact(head, 8)) return {-1, ""};
        const uint32_t length = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) |
                                (uint32_t(head[6]) << 8) | uint32_t(head[7]);
        std::string text(length, '\0');
        if (length && !readExact(reinterpret_cast<unsigned char*>(text.data()), length)) return {-1, ""};
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        return {head[0], text};
    }
    bool readExact(unsigned char* p, size_t n) const {
        while (n > 0) {
            const ssize_t r = ::read(mine, p, n);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    int mine = -1;
    int theirs = -1;
};

// A loopback port the test holds listening.
struct HeldPort {
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    int port = 0;
};

std::vector<std::string> command(const std::string& config, std::vector<std::string> options) {
    std::vector<std::string> args{DATASERVER_PROGRAM, config};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// scripts/dsquery against the port; its run.
tvtest::ProgramRun dsquery(int port, const std::string& request) {
    return tvtest::runProgram({kSource + "/scripts/dsquery", std::to_string(port)},
                              tvtest::ProgramOptions{60000, request, false});
}

const char* const kUsage =
    "\nUsage: " DATASERVER_PROGRAM
    " <config-file> \n\n"
    "\t<config-file>                   - configuration file (must be first argument)\n\n"
    "  or command line options for compatibility with old EventServer functionality:\n\n";

TEST(DataServerProgram, UsageTextAndStatus1WithoutAConfigurationFileFirst) {
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("a.cfg", "(DATASERVER)");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{DATASERVER_PROGRAM},
          std::vector<std::string>{DATASERVER_PROGRAM, "-mainService", "0"},
          std::vector<std::string>{DATASERVER_PROGRAM, "-socket", "1", cfg}}) {
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 1) << args.size();
        EXPECT_EQ(run.out, kUsage) << args.size();
    }
    // A log file asked for: the usage text still comes on standard output.
    const tvtest::ProgramRun logged =
        tvtest::runProgram({DATASERVER_PROGRAM, "-logFile", dir.file("log"), cfg});
    EXPECT_EQ(logged.status, 1);
    EXPECT_EQ(logged.out, kUsage);
}

TEST(DataServerProgram, ConfigurationErrorsEndWithStatus1AfterTheTidyUp) {
    tvtest::ScratchDir dir;
    struct Case {
        const char* entries;
        const char* message;
    } cases[] = {
        {"(TRG)", "Configuration Error: need a DD query type for trg service"},
        {"(TRG) (UDR)", "Configuration Error: need a DD query type for trg service"},
        {"(UDR)", "Configuration Error: need a DD query type for udr service"},
    };
    for (const Case& c : cases) {
        const std::string cfg = dir.write("c.cfg", std::string("(DATASERVER ") + c.entries + ")");
        const tvtest::ProgramRun run = tvtest::runProgram(command(cfg, {}));
        EXPECT_EQ(run.status, 1) << c.entries << run.out << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << c.entries << run.err;
        EXPECT_FALSE(contains(run.err, "udr service") && std::string(c.entries) != "(UDR)") << run.err;
        EXPECT_TRUE(contains(run.err, "Exiting...")) << run.err;
    }
    // Controllers that fail to initialise (a user folder that does not exist) end the run
    // with status 1, not as a normal stop.
    const std::string noUsers = dir.write(
        "u.cfg", "(DATASERVER (CLIENTS (DIRECTORY " + dir.file("gone") + ") (IDFILE " + dir.file("gone/ids") + ")))");
    const tvtest::ProgramRun failed = tvtest::runProgram(command(noUsers, {"-mainService", "0"}));
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(contains(failed.err, "ERROR: Failed initialisation of Query Controllers.")) << failed.err;
    const tvtest::ProgramRun missing = tvtest::runProgram(command(dir.file("none.cfg"), {}));
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "Error: could not open config file : " + dir.file("none.cfg")))
        << missing.err;
    EXPECT_TRUE(contains(missing.err, "Exiting...")) << missing.err;
    // A folder is no configuration file either.
    const tvtest::ProgramRun folder = tvtest::runProgram(command(dir.str(), {}));
    EXPECT_EQ(folder.status, 1);
    EXPECT_TRUE(contains(folder.err, "Error: could not open config file : " + dir.str())) << folder.err;
}

// A server started with a parent stream: its port from the one frame it sends.
struct Started {
    Started(const std::string& cfg, std::vector<std::string> options, const std::string& errFile) {
        options.push_back("-socket");
        options.push_back(std::to_string(stream.theirs));
        child = std::make_unique<tvtest::Child>(command(cfg, options), errFile);
        stream.releaseTheirs();
        const auto [type, text] = stream.frame();
        EXPECT_EQ(type, 4) << text;
        const std::string mark = "portNumber\t";
        EXPECT_EQ(text.rfind(mark, 0), 0u) << text;
        if (text.rfind(mark, 0) == 0) port = std::stoi(text.substr(mark.size()));
    }
    // SIGTERM; the exit status.
    int terminate() {
        ::kill(child->pid(), SIGTERM);
        return child->finish(20, &output);
    }
    ParentStream stream;
    std::unique_ptr<tvtest::Child> child;
    int port = 0;
    std::string output;
};

TEST(DataServerProgram, WithoutAServiceItRunsWithoutASocketReportsMinusOneAndStopsOnSigterm) {
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("e.cfg", "(DATASERVER)");
    Started s(cfg, {}, dir.file("err"));
    EXPECT_EQ(s.port, -1);
    EXPECT_EQ(s.stream.frame(300).first, -1);  // exactly one frame
    EXPECT_EQ(s.terminate(), 0);
    EXPECT_TRUE(contains(s.output, "WARNING: no data service given")) << s.output;
    EXPECT_TRUE(contains(s.output, "Info: DataServer attached to parent stream on fd ")) << s.output;
    EXPECT_TRUE(contains(tvtest::readText(dir.file("err")), "Exiting...")) << tvtest::readText(dir.file("err"));
}

TEST(DataServerProgram, SocketValuesThatNameNoStreamGiveNoMessage) {
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("e.cfg", "(DATASERVER)");
    for (const char* value : {"0", "-3", "abc"}) {
        tvtest::Child child(command(cfg, {"-socket", value}), dir.file("err"));
        ASSERT_TRUE(child.awaitText("WARNING: no data service given", 20)) << value << child.rest();
        ::kill(child.pid(), SIGTERM);
        std::string out;
        EXPECT_EQ(child.finish(20, &out), 0) << value;
        EXPECT_FALSE(contains(out, "parent")) << value << out;
    }
    // A number that names no open descriptor: the error line, and no stream.
    tvtest::Child child(command(cfg, {"-socket", "987"}), dir.file("err"));
    ASSERT_TRUE(child.awaitText("ERROR: DataServer failed to establish parent connection stream on fd := 987", 20))
        << child.rest();
    ::kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.finish(20, nullptr), 0);
}

TEST(DataServerProgram, ABusyPortMovesOnWithAParentStreamAndFailsWithoutOne) {
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("e.cfg", "(DATASERVER)");
    HeldPort held;
    const std::string service = std::to_string(held.port);
    {
        Started s(cfg, {"-mainService", service}, dir.file("err"));
        EXPECT_GT(s.port, held.port);
        const int status = s.terminate();
        const std::string err = tvtest::readText(dir.file("err"));
        EXPECT_EQ(status, 0) << err << s.output;
        EXPECT_TRUE(contains(err, "Info: data service on first available port after " + service)) << err;
    }
    const tvtest::ProgramRun run = tvtest::runProgram(command(cfg, {"-mainService", service}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "ERROR: DataServer could not start service \"" + service +
                                      "\".  Perhaps it is already running?"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "Exiting...")) << run.err;
}

// The identity datagrams answer on the data port's number. A port whose number is taken
// for datagrams is passed over, both when the system chooses the port and when later ports
// are allowed: in a network of its own where the system chooses only from 41000..41009 and
// 41000..41008 are taken for datagrams, the server serves 41009.
TEST(DataServerProgram, APortWhoseNumberIsTakenForDatagramsIsPassedOver) {
    if (tvtest::runProgram({"/usr/bin/unshare", "-n", "/bin/true"}).status != 0)
        GTEST_SKIP() << "no network namespace may be made here";
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("e.cfg", "(DATASERVER)");
    for (const std::string service : {"0", "41000"}) {
        ParentStream stream;
        tvtest::Child child({"/usr/bin/unshare", "-n", tvtest::python3(), DS_UDP_TAKEN, "41000", "41009",
                             DATASERVER_PROGRAM, cfg, "-mainService", service, "-socket",
                             std::to_string(stream.theirs)},
                            dir.file("err"));
        stream.releaseTheirs();
        const auto frame = stream.frame();
        EXPECT_EQ(frame.first, 4) << service;
        EXPECT_EQ(frame.second, "portNumber\t41009") << service << tvtest::readText(dir.file("err"));
        ::kill(child.pid(), SIGTERM);
        std::string out;
        EXPECT_EQ(child.finish(20, &out), 0) << service << out;
        const std::string err = tvtest::readText(dir.file("err"));
        EXPECT_FALSE(contains(err, "DSIdentityService not initialized")) << service << err;
        EXPECT_EQ(contains(err, "Info: data service on first available port after 41000"), service != "0")
            << service << err;
    }
}

// ERM from the erplug plug-in: present when it registers a creator; a library that
// registers none adds no controller and raises nothing (the entry is then unknown to the
// server's syntax); a library that cannot be opened stops the start-up with its text.
TEST(DataServerProgram, ThePluginOfErmIsLoadedByKey) {
    tvtest::ScratchDir dir;
    const std::string cfg = dir.write("erm.cfg", "(DATASERVER (ERM))");
    {
        tvtest::EnvVar plugins("CV_PLUGIN_DIR", std::string(STANDIN_DIR) + "/erm");
        Started s(cfg, {"-mainService", "0"}, dir.file("err"));
        ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
        const tvtest::ProgramRun admin =
            dsquery(s.port, "<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"/></QUERY>");
        EXPECT_TRUE(contains(admin.out, "\tSYSTEM ERM ADMIN\t")) << admin.out;
        const tvtest::ProgramRun erm = dsquery(s.port, "<QUERY Type=\"ERM\"/>");
        EXPECT_EQ(erm.status, 0) << erm.err;
        EXPECT_TRUE(contains(erm.out, "ERM_STANDIN")) << erm.out;
        EXPECT_EQ(s.terminate(), 0);
    }
    {
        tvtest::EnvVar plugins("CV_PLUGIN_DIR", std::string(STANDIN_DIR) + "/noreg");
        const tvtest::ProgramRun run = tvtest::runProgram(command(cfg, {"-mainService", "0"}));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "entry named ERM is not valid")) << run.err;
        EXPECT_FALSE(contains(run.err, "erplug")) << run.err;
    }
    tvtest::EnvVar plugins("CV_PLUGIN_DIR", std::string(STANDIN_DIR) + "/none");
    const tvtest::ProgramRun run = tvtest::runProgram(command(cfg, {"-mainService", "0"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "erplug.so.1")) << run.err;
    EXPECT_TRUE(contains(run.err, "Exiting...")) << run.err;
}

// DSRun with a stand-in dataserver on PATH that prints its arguments and plug-in folder.
TEST(DSRun, NamesTheConfigurationLogAndPluginFolderItself) {
    tvtest::ScratchDir dir;
    std::filesystem::create_directories(dir.file("inst/bin"));
    dir.write("inst/bin/dataserver", "#!/bin/sh\necho \"ARGS $*\"\necho \"PLUGINS $CV_PLUGIN_DIR\"\n");
    ::chmod(dir.file("inst/bin/dataserver").c_str(), 0755);
    std::filesystem::create_directories(dir.file("home/ds/cfg"));
    dir.write("home/ds/cfg/fx.cfg", "(DATASERVER)");
    dir.write("home/ds/cfg/rs.cfg", "(DATASERVER)");
    tvtest::EnvVar path("PATH", dir.file("inst/bin") + ":/usr/bin:/bin");
    tvtest::EnvVar home("ZANDOR_HOME", dir.file("home"));
    tvtest::EnvVar chosen("CV_PLUGIN_DIR", "/elsewhere");
    tvtest::EnvVar cfg("DS_CONFIG_DIR", std::nullopt);
    tvtest::EnvVar log("DS_LOG_DIR", std::nullopt);
    const std::string dsrun = kSource + "/scripts/DSRun";
    const std::string cfgDir = dir.file("home/ds/cfg"), logDir = dir.file("home/ds/log");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"fx", "7010@localhost"},
         "ARGS " + cfgDir + "/fx.cfg -mainService 7010 -logFile " + logDir + "/fx -exitWhenOrphaned"},
        {{"rs"}, "ARGS " + cfgDir + "/rs.cfg -logFile " + logDir + "/rs -exitWhenOrphaned"},
        {{"rs9002", "9002"},
         "ARGS " + cfgDir + "/rs.cfg -mainService 9002 -logFile " + logDir + "/rs9002 -exitWhenOrphaned"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{dsrun};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.expected + "\nPLUGINS " + dir.file("inst/plugins") + "\n") << c.args[0];
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, std::vector<std::string>{"../fx"}, std::vector<std::string>{"fx", "70x"},
          std::vector<std::string>{"nope"}, std::vector<std::string>{"rsx"}}) {
        std::vector<std::string> args{dsrun};
        args.insert(args.end(), bad.begin(), bad.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, 1) << (bad.empty() ? "" : bad[0]);
        EXPECT_TRUE(contains(run.err, "DSRun: ")) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The configurations over the test database: a user file with "system" and a DB entry.
class DataServerOnDatabase : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<dstest::DatabaseLogin>();
        dstest::writeUsers(dir);
        db = dstest::databaseItems();
    }
    std::string clients(bool password) const {
        return "(CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " + dir.file("users/ids") + ")" +
               (password ? " (PASSWORD)" : "") + ")";
    }
    tvtest::ScratchDir dir;
    std::unique_ptr<dstest::DatabaseLogin> login;
    std::string db;
};

TEST_F(DataServerOnDatabase, AdminListsTheControllersInWiringOrder) {
    tvtest::EnvVar plugins("CV_PLUGIN_DIR", PLUGIN_DIR);
    dir.write("gw.xml",
              "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"CELL\">"
              "<DATAMEMBER Name=\"Id\" Type=\"INT\"/></CLASS></SCHEMA></DATASET></RESPONSE>");
    const std::string cfg = dir.write(
        "all.cfg", "(DATASERVER (EXTERNAL.X (COMMAND /bin/cat)) " + clients(false) + " (DB.MAIN " + db +
                       ") (UDR) (DBMS " + db + ") (GATEWAY.A " + dir.file("gw.xml") + ") (TRG) (DD))");
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    const tvtest::ProgramRun run = dsquery(s.port, "<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"/></QUERY>");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "SYSTEM DD TRG UDR GATEWAY.A DB.MAIN DBMS USER EXTERNAL.X ADMIN")) << run.out;
    EXPECT_EQ(s.terminate(), 0) << s.output;
}

// A 60,000-row answer of numbers, texts holding the separator, "]]>", line ends, DEL and
// control bytes, nulls and times, read by an independent client of the protocol, has the
// rows psql reads, written as the data set writes each column's type.
TEST_F(DataServerOnDatabase, ALargeDbAnswerHoldsTheRowsPsqlReads) {
    tvtest::EnvVar zone("TZ", "UTC");
    const std::string cfg = dir.write(
        "fx.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) (DB.MAIN " + db + ") " + clients(false) + ")");
    Started s(cfg, {}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    const std::string sql =
        "SELECT g AS id, g * 0.25 AS amount, (g * 1.1)::float8 AS ratio,"
        " CASE WHEN g % 97 = 0 THEN NULL ELSE 'cell ' || g ||"
        "  CASE WHEN g % 13 = 0 THEN E'\\t]]>x' WHEN g % 17 = 0 THEN E'\\r\\n' || chr(127) || chr(233)"
        "  WHEN g % 19 = 0 THEN chr(1) || ']]' ELSE '' END END AS name,"
        " timestamp '2024-03-30' + g * interval '97 seconds' AS at"
        " FROM generate_series(1, 60000) g ORDER BY g";
    const tvtest::ProgramRun run = tvtest::runProgram(
        {DS_ROWS, std::to_string(s.port), tvtest::TestDatabase::instance().name().data(), sql});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "ROWS 60000 MATCH\nEND\n") << run.err;
    EXPECT_EQ(s.terminate(), 0) << s.output;
}

TEST_F(DataServerOnDatabase, LoginThenDbRequestAnswersOneRowAndAWrongPasswordFails) {
    const std::string cfg =
        dir.write("fx.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) (DB.MAIN " + db +
                                ") " + clients(true) + ")");
    Started s(cfg, {}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    EXPECT_EQ(s.stream.frame(300).first, -1);  // exactly one frame
    const std::string select = "<QUERY Type=\"DB.MAIN\"><SQL>select 1 as one</SQL></QUERY>";
    {
        tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
        const tvtest::ProgramRun run = dsquery(s.port, select);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "ONE") || contains(run.out, "one")) << run.out;
    }
    {
        tvtest::EnvVar password("CV_DS_PASSWORD", "wrong");
        const tvtest::ProgramRun run = dsquery(s.port, select);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(contains(run.err, "ERROR: ")) << run.err;
        EXPECT_FALSE(contains(run.out, "one")) << run.out;
    }
    {
        // The data server client of the libraries, with the same password rule.
        tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
        tvtest::EnvVar user("DSUSER", "system");
        tvtest::SinkCapture sink;
        DSConnection client((std::to_string(s.port) + "@127.0.0.1").c_str(), 30000, sink, 1);
        std::string answer;
        try {
            answer = client.runQueryString(select.c_str()).data();
        } catch (CvException& e) {
            answer = std::string("ERROR: ") + e.asString().data();
        }
        EXPECT_TRUE(contains(answer, "<![CDATA[1]]>")) << answer;
        EXPECT_EQ(dstest::count(answer, "<OBJECT "), 1) << answer;
    }
    {
        // Without a login the request is refused, and the tool says that it had no password
        // and where it looks for one.
        tvtest::EnvVar password("CV_DS_PASSWORD", std::nullopt);
        tvtest::EnvVar file("CV_DS_PASSWORD_FILE", std::nullopt);
        const tvtest::ProgramRun run = dsquery(s.port, select);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(run.err, "ERROR: Not authorized for query: no data-server password was given (dsquery looks for it "
                           "in CV_DS_PASSWORD, then in the file that CV_DS_PASSWORD_FILE names)\n");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(s.terminate(), 0) << s.output;
    EXPECT_FALSE(HasFailure()) << s.output << tvtest::readText(dir.file("err"));
}

// An answer that is a RESPONSE holding an ERROR (an independent peer's) fails the request:
// status 1 and the message, nothing on standard output; its other answers print.
TEST(Dsquery, AnErrorInsideTheResponseIsAFailure) {
    const struct {
        const char* scenario;
        int status;
        const char* err;
        const char* out;
    } cases[] = {
        {"error", 1, "ERROR: boom\n", ""},
        {"errornomessage", 1, "ERROR: error\n", ""},
        {"answer", 0, "", "<RESPONSE><ROW Name=\"cell&amp;1\"/></RESPONSE>\n"},
    };
    for (const auto& c : cases) {
        tvtest::PythonPeer peer(kSource + "/testing/fake_dataserver.py", {"forward", c.scenario});
        const std::string port = peer.awaitPort();
        ASSERT_FALSE(port.empty()) << c.scenario;
        tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
        const tvtest::ProgramRun run = dsquery(std::stoi(port), "<QUERY Type=\"DB\"/>");
        EXPECT_EQ(run.status, c.status) << c.scenario << run.err;
        EXPECT_EQ(run.err, c.err) << c.scenario;
        EXPECT_EQ(run.out, c.out) << c.scenario;
    }
}

std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& tokens) {
    for (const auto& [token, value] : tokens)
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    return text;
}

// The sample's fx site on the test database and its gateway and configuration in the folder,
// the configuration passed through `edit` first; the event output port held free until
// the server starts.
class SampleServer : public DataServerOnDatabase {
  protected:
    tvtest::ProgramRun psql(const std::vector<std::string>& more) const {
        std::vector<std::string> args{"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                      tvtest::TestDatabase::instance().name().data()};
        args.insert(args.end(), more.begin(), more.end());
        return tvtest::runProgram(args);
    }
    // The configuration file's path; "" after a failed set-up.
    std::string writeSample(const std::function<std::string(std::string)>& edit = {}) {
        const tvtest::ProgramRun site = psql({"-f", kSource + "/sample/site.sql"});
        EXPECT_EQ(site.status, 0) << site.err;
        if (site.status != 0 || psql({"-c", "TRUNCATE cvd_cell_15"}).status != 0) return "";
        HeldPort events;
        eventPort = std::to_string(events.port);
        const std::vector<std::pair<std::string, std::string>> tokens{
            {"@DS_CONFIG_DIR@", dir.str()},
            {"@DS_LOG_DIR@", dir.str()},
            {"@DS_USER_DIR@", dir.file("users")},
            {"@DS_USER_FILE@", dir.file("users.ids")},
            {"@RUN_DB@", tvtest::TestDatabase::instance().name().data()},
            {"@DBUSER@", tvtest::envText("DBUSER").data()},
            {"@FX_EVENT_PORT@", eventPort},
            {"@ROOT@", kSource}};
        dir.write("fx.gw", replaced(tvtest::readText(kSource + "/sample/fx.gw"), tokens));
        std::string text = replaced(tvtest::readText(kSource + "/sample/fx.cfg"), tokens);
        if (edit) text = edit(text);
        const std::string cfg = dir.write("fx.cfg", text);
        std::filesystem::create_directories(dir.file("users"));
        dir.write("users.ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir.file("users.ids").c_str(), 0600);
        return cfg;
    }
    void checkTimedInput(const std::pair<std::string, std::string>& placement);
    std::string eventPort;
    // What the server wrote to its log files (LogFile in the folder).
    std::string serverLog() const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.str()))
            if (e.path().filename().string().rfind("fx.2", 0) == 0) all += tvtest::readText(e.path().string());
        return all;
    }
    // The sample's ERM entry loads the built erplug plug-in.
    tvtest::EnvVar plugins{"CV_PLUGIN_DIR", PLUGIN_DIR};
};

// The sample's fx configuration over the test database: rows that reach cvd_cell_15 come
// into the gateway through the database alert of the sample's trigger, rows without counters
// too.
TEST_F(SampleServer, TheSampleGatewayReloadsThroughTheDatabaseAlert) {
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    const std::string cells = tvtest::readText(kSource + "/sample/queries/cells.xml");
    const tvtest::ProgramRun before = dsquery(s.port, cells);
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_FALSE(contains(before.out, "250\t12")) << before.out;
    ASSERT_EQ(psql({"-c", "INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12), "
                          "('102', '2004-03-05 10:00', 310, 0)"})
                  .status,
              0);
    std::string answer;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            answer = dsquery(s.port, cells).out;
            if (contains(answer, "250\t12")) return true;
            tvtest::sleepMillis(500);
            return false;
        },
        60000))
        << answer;
    EXPECT_TRUE(contains(answer, "101\t2004/03/05 10:00:00\t250\t12")) << answer;
    EXPECT_TRUE(contains(answer, "102\t2004/03/05 10:00:00\t310\t0")) << answer;
    const tvtest::ProgramRun facts = dsquery(s.port, tvtest::readText(kSource + "/sample/queries/facts.xml"));
    EXPECT_TRUE(contains(facts.out, "101\t2004-03-05 10:00\t250\t12")) << facts.out << facts.err;
    EXPECT_TRUE(contains(facts.out, "102\t2004-03-05 10:00\t310\t0")) << facts.out;

    // The table's rows as the package's answer prints them: one line per row, its four
    // values tab-separated (a null as nothing), sorted.
    const auto tableRows = [&] {
        const tvtest::ProgramRun q =
            psql({"-At", "-F", "\t", "-c",
                  "SELECT cell_id, to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS'), calls, drops FROM cvd_cell_15"});
        std::vector<std::string> lines;
        std::istringstream in(q.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto packageRows = [&] {
        const std::string out = dsquery(s.port, cells).out;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("<![CDATA[");
            const size_t end = line.rfind("]]>");
            if (at == std::string::npos || end == std::string::npos || end < at + 9) continue;
            const std::string row = line.substr(at + 9, end - at - 9);
            if (std::count(row.begin(), row.end(), '\t') == 3) lines.push_back(row);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // The next period with the quarters between as null rows (the loader's back-fill), in one
    // transaction as the loader writes them, then a late file that gives one of those rows its
    // counters: after each reload the package holds every row of the table, those whose
    // counters are all null too.
    const char* const loads[] = {
        "BEGIN; INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:15', NULL, NULL), "
        "('101', '2004-03-05 10:30', NULL, NULL), ('101', '2004-03-05 10:45', NULL, NULL), "
        "('102', '2004-03-05 10:15', NULL, NULL), ('102', '2004-03-05 10:30', NULL, NULL), "
        "('102', '2004-03-05 10:45', NULL, NULL); "
        "INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 11:00', 270, 3), ('102', '2004-03-05 11:00', 330, 1); "
        "COMMIT",
        // A late file of 10:30 for cell 101: one null row gets its counters, the others stay.
        "UPDATE cvd_cell_15 SET calls = 90, drops = 2 WHERE cell_id = '101' AND tstamp = '2004-03-05 10:30'"};
    for (const char* load : loads) {
        SCOPED_TRACE(load);
        ASSERT_EQ(psql({"-c", load}).status, 0);
        const std::vector<std::string> expected = tableRows();
        std::vector<std::string> got;
        EXPECT_TRUE(tvtest::eventually(
            [&] {
                got = packageRows();
                if (got == expected) return true;
                tvtest::sleepMillis(500);
                return false;
            },
            60000));
        EXPECT_EQ(got, expected) << dsquery(s.port, cells).out;
    }
    EXPECT_EQ(s.terminate(), 0);
}

// The sample's CELL (cvd_cell_map) and Cell (the cell instances of cvn_instance_context)
// packages follow their tables through the sample's alerts: cells and instances added,
// changed and removed after the start are in the gateway as SQL reads them from the tables.
TEST_F(SampleServer, TheCellPackagesFollowTheirTablesThroughTheirAlerts) {
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    ASSERT_EQ(
        psql({"-c",
              "DELETE FROM cvd_cell_map; DELETE FROM cvn_instance_context WHERE entity_id = 10;"
              " INSERT INTO cvd_cell_map VALUES ('101', 'cvc_15min');"
              " INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, localkey)"
              " VALUES (101, 2, 10, '101')"})
            .status,
        0);
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    struct Package {
        const char* query;
        const char* reference;
    };
    const Package packages[] = {
        {"<QUERY Type=\"GATEWAY\"><CLASS Name=\"CELL\"><DATAMEMBER Name=\"CELL_ID\"/>"
         "<DATAMEMBER Name=\"CALNAME\"/></CLASS></QUERY>",
         "SELECT cell_id, calname FROM cvd_cell_map ORDER BY cell_id"},
        {"<QUERY Type=\"GATEWAY\"><CLASS Name=\"Cell\"><DATAMEMBER Name=\"Id\"/>"
         "<DATAMEMBER Name=\"LocalId\"/></CLASS></QUERY>",
         "SELECT DISTINCT instance_id, localkey FROM cvn_instance_context WHERE entity_id = 10 "
         "ORDER BY 1"},
    };
    // The package's rows as tab-separated lines.
    const auto rows = [&](const char* query) {
        const std::string out = dsquery(s.port, query).out;
        std::string lines;
        const std::string open = "<![CDATA[", close = "]]>";
        for (size_t at = out.find(open), end; at != std::string::npos; at = out.find(open, end)) {
            at += open.size();
            end = out.find(close, at);
            if (end == std::string::npos) break;
            const std::string row = out.substr(at, end - at);
            if (row.find('\t') != std::string::npos) lines += row + "\n";
        }
        return lines;
    };
    const auto follows = [&](const char* change) {
        SCOPED_TRACE(change);
        ASSERT_EQ(psql({"-c", change}).status, 0);
        for (const Package& p : packages) {
            const std::string reference = psql({"-At", "-F", "\t", "-c", p.reference}).out;
            std::string got;
            EXPECT_TRUE(tvtest::eventually(
                [&] {
                    if ((got = rows(p.query)) == reference) return true;
                    tvtest::sleepMillis(300);
                    return false;
                },
                60000))
                << p.query << "\n"
                << got << "\nwhere the table holds\n"
                << reference;
        }
    };
    follows(
        "INSERT INTO cvd_cell_map VALUES ('0101', 'cvc_15min'), ('205', 'cvc_15min');"
        " INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, localkey)"
        " VALUES (1000000001, 2, 10, '0101'), (205, 2, 10, '205')");
    follows(
        "UPDATE cvd_cell_map SET calname = 'cvc_hour' WHERE cell_id = '205';"
        " DELETE FROM cvd_cell_map WHERE cell_id = '101';"
        " DELETE FROM cvn_instance_context WHERE instance_id = 101");
    EXPECT_EQ(s.terminate(), 0);
}

// Under a zone with daylight saving the gateway keeps the stamps the database holds as
// they are: the quarters of the hour that the spring change skips (2004-04-04 02:00 in
// Chicago) and of the hour the autumn change repeats come back as stored, one row each.
TEST_F(SampleServer, TheGatewayKeepsWallClockStampsAcrossTheDaylightSavingChanges) {
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    ASSERT_EQ(psql({"-c",
                    "INSERT INTO cvd_cell_15 (cell_id, tstamp, calls, drops)"
                    " SELECT c, d + q * interval '15 minutes', 100 + q, q % 3"
                    " FROM unnest(array['101', '102']) c,"
                    " unnest(array[timestamp '2004-04-04 01:00', timestamp '2004-10-31 00:30']) d,"
                    " generate_series(0, 11) q"})
                  .status,
              0);
    const tvtest::ProgramRun reference = psql(
        {"-At", "-F", "\t", "-c",
         "SELECT cell_id, to_char(tstamp, 'YYYY/MM/DD HH24:MI:SS'), calls, drops FROM cvd_cell_15"
         " ORDER BY tstamp, cell_id"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_TRUE(contains(reference.out, "101\t2004/04/04 02:30:00\t106\t0\n")) << reference.out;
    tvtest::EnvVar zone("TZ", "America/Chicago");
    tvtest::EnvVar rules("CV_ENABLE_DST_RULES", std::nullopt);
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    const tvtest::ProgramRun answer =
        dsquery(s.port, tvtest::readText(kSource + "/sample/queries/cells.xml"));
    EXPECT_EQ(answer.status, 0) << answer.err;
    std::string rows;
    const std::string open = "<![CDATA[", close = "]]>";
    for (size_t at = answer.out.find(open), end; at != std::string::npos;
         at = answer.out.find(open, end)) {
        at += open.size();
        end = answer.out.find(close, at);
        if (end == std::string::npos) break;
        const std::string row = answer.out.substr(at, end - at);
        if (row.rfind("10", 0) == 0) rows += row + "\n";
    }
    EXPECT_EQ(rows, reference.out) << answer.out;
    EXPECT_EQ(s.terminate(), 0);
}

// The database ends the alert input's session (a restart, an idle-session kill): the server
// opens it again and goes on serving, and the alert reloads the gateway as before.
TEST_F(SampleServer, ALostAlertSessionIsOpenedAgainAndTheServerGoesOn) {
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    const std::string cells = tvtest::readText(kSource + "/sample/queries/cells.xml");
    const std::string lose =
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database()"
        " AND pid <> pg_backend_pid() AND query ILIKE '%waitany%'";
    ASSERT_TRUE(tvtest::eventually([&] { return psql({"-A", "-t", "-c", lose}).out == "1\n"; }));
    EXPECT_TRUE(tvtest::eventually([&] { return contains(serverLog(), "database alert session open again"); }))
        << serverLog() << tvtest::readText(dir.file("err"));
    ASSERT_EQ(psql({"-c", "INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12)"}).status, 0);
    std::string answer;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            answer = dsquery(s.port, cells).out;
            if (contains(answer, "250\t12")) return true;
            tvtest::sleepMillis(500);
            return false;
        },
        60000))
        << answer;
    EXPECT_EQ(s.terminate(), 0);
}

// The server of the test database, made before the fixture opens it.
struct OwnServer {
    tvtest::PrivateCluster cluster;
};

class SampleServerOnOwnCluster : private OwnServer, public SampleServer {
  protected:
    void SetUp() override {
        // CTest runs each test in a process of its own; a run of the whole program by hand has
        // its test database on the shared server already.
        if (!cluster.ok() && tvtest::TestDatabase::made()) GTEST_SKIP() << cluster.error();
        ASSERT_TRUE(cluster.ok()) << cluster.error();
        SampleServer::SetUp();
    }
    tvtest::PrivateCluster& server() { return cluster; }
};

// The database server itself stopped and started again: the alert input's session is opened
// again once the server is back, and a row loaded afterwards reaches the gateway.
TEST_F(SampleServerOnOwnCluster, AfterARealServerRestartTheAlertSessionIsOpenedAgain) {
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    const std::string waiting =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query ILIKE '%waitany%'"
        " AND pid <> pg_backend_pid()";
    ASSERT_TRUE(tvtest::eventually([&] { return psql({"-A", "-t", "-c", waiting}).out == "1\n"; }))
        << serverLog();
    ASSERT_EQ(server().restart(), "");
    EXPECT_TRUE(tvtest::eventually([&] { return contains(serverLog(), "database alert session open again"); }, 60000))
        << serverLog() << tvtest::readText(dir.file("err"));
    const std::string cells = tvtest::readText(kSource + "/sample/queries/cells.xml");
    std::string answer;
    const auto served = [&](const std::string& row) {
        return tvtest::eventually(
            [&] {
                answer = dsquery(s.port, cells).out;
                if (contains(answer, row)) return true;
                tvtest::sleepMillis(500);
                return false;
            },
            60000);
    };
    // The first row may come with the reload that follows the new session; the second only
    // through an alert that the new session received.
    const tvtest::ProgramRun first = psql({"-c", "INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:00', 250, 12)"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(served("250\t12")) << answer << serverLog();
    ASSERT_EQ(psql({"-c", "INSERT INTO cvd_cell_15 VALUES ('102', '2004-03-05 10:00', 310, 7)"}).status, 0);
    EXPECT_TRUE(served("310\t7")) << answer << serverLog();
    EXPECT_EQ(s.terminate(), 0);
}

// The sample's configuration with a TIME input of 1.2 s put in by `placement`, and the
// event time-out 1 s: two of the input's events reach an event client.
void SampleServer::checkTimedInput(const std::pair<std::string, std::string>& placement) {
    const std::string cfg = writeSample([&](std::string text) {
        text = replaced(text, {{"(VALUES ", "(VALUES (Events (REAL timeout 1)) "}});
        return replaced(text, {placement});
    });
    ASSERT_FALSE(cfg.empty());
    ASSERT_TRUE(contains(tvtest::readText(cfg), "(TIME 0.02 (SEND TIMED_TICK))")) << tvtest::readText(cfg);
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    // The event server starts after the port frame: the client tries until it is let in.
    std::unique_ptr<tvtest::PythonPeer> client;
    std::vector<std::string> lines;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            client = std::make_unique<tvtest::PythonPeer>(
                kSource + "/services/eventhub/tests/eventclient.py",
                std::vector<std::string>{
                    eventPort, "connect=<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"N\" Filter=\"\"/>",
                    "read=1", "until=19:60", "until=19:60"},
                dir.file("client.err"));
            if (client->readLine(20) == "READY") return true;
            tvtest::sleepMillis(300);
            return false;
        },
        30000));
    ASSERT_TRUE(client);
    for (std::string line = client->readLine(90); !line.empty() && line != "DONE"; line = client->readLine(90))
        lines.push_back(line);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_TRUE(contains(all, "FRAME 1 <CONNECTED")) << all;
    EXPECT_EQ(dstest::count(all, "FRAME 19 <Event Id=\"TIMED_TICK\""), 2) << all << tvtest::readText(dir.file("err"));
    EXPECT_EQ(s.terminate(), 0);
}

// A TIME input before and after the sample's database alert: its event reaches a client of
// the event output port, again at each firing.
TEST_F(SampleServer, ATimedInputBesideTheAlertReachesAnEventClient) {
    const std::pair<std::string, std::string> placements[] = {
        {"(SEND Cell)))", "(SEND Cell)))\n      (TIME 0.02 (SEND TIMED_TICK))"},
        {"(INPUTS\n", "(INPUTS\n      (TIME 0.02 (SEND TIMED_TICK))\n"}};
    for (const auto& placement : placements) {
        SCOPED_TRACE(placement.second);
        checkTimedInput(placement);
        if (HasFatalFailure()) return;
    }
}

// The sample's ERM entry, its timed "__ERM_UPDATE__" input (here every 1.2 s, events held
// 1 s) and the stored download: ADMIN lists ERM; the first update records the server's
// address "CvFxAddress" from FX_DS_PORT and CV_SERVER; download reads a file of the
// server's rg/spool and refuses one outside it.
TEST_F(SampleServer, TheSampleRunsTheEnterpriseReportManagerOnItsTimedUpdate) {
    const std::string cfg = writeSample([](std::string text) {
        text = replaced(text, {{"(VALUES ", "(VALUES (Events (REAL timeout 1)) "}});
        return replaced(text, {{"(TIME 1 (SEND __ERM_UPDATE__))", "(TIME 0.02 (SEND __ERM_UPDATE__))"}});
    });
    ASSERT_FALSE(cfg.empty());
    ASSERT_TRUE(contains(tvtest::readText(cfg), "(TIME 0.02 (SEND __ERM_UPDATE__))"));
    ASSERT_EQ(psql({"-c", "DELETE FROM cv_system_value; DELETE FROM cv_system_variable"}).status, 0);
    std::filesystem::create_directories(dir.file("home/rg/spool"));
    std::filesystem::create_directories(dir.file("home/rg/log"));
    const std::string result = dir.write("home/rg/spool/r.csv", "a|b\n");
    const std::string outside = dir.write("home/secret.txt", "no\n");
    tvtest::EnvVar home("ZANDOR_HOME", dir.file("home"));
    tvtest::EnvVar fxPort("FX_DS_PORT", "7010");
    tvtest::EnvVar host("CV_SERVER", "fx-host.1");
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    const tvtest::ProgramRun admin = dsquery(s.port, "<QUERY Type=\"ADMIN\"><CLASS Name=\"DataServer\"/></QUERY>");
    EXPECT_TRUE(contains(admin.out, "\tSYSTEM ERM ")) << admin.out;
    std::string address;
    EXPECT_TRUE(tvtest::eventually(
        [&] {
            const tvtest::ProgramRun run =
                psql({"-At", "-c", "SELECT value FROM cv_system_values_v WHERE name = 'CvFxAddress'"});
            address = run.out;
            if (!address.empty()) return true;
            tvtest::sleepMillis(300);
            return false;
        },
        60000))
        << serverLog();
    EXPECT_EQ(address, "7010_fx_host_1\n");
    auto download = [&](const std::string& file) {
        return dsquery(s.port, "<QUERY Type=\"SYSTEM\" Id=\"download\"><SET_VALUE Name=\"File\" Value=\"" + file +
                                   "\"/></QUERY>");
    };
    const tvtest::ProgramRun got = download(result);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(contains(got.out, "a|b")) << got.out;
    const tvtest::ProgramRun refused = download(outside);
    EXPECT_FALSE(contains(refused.out, "no")) << refused.out;
    EXPECT_EQ(s.terminate(), 0);
}

// The sample's event output under another user's connections that connect and close at
// once, two processes of 700 a second for 10 s: the server's log grows by what the event
// server's bound on connections' lines lets through (kitext::kEventConnectionLines, 16 KB
// a second after 64 KB), each line with its heading, rather than by a line for each of
// them; a client of the server's own user still gets its accept.
TEST_F(SampleServer, AnotherUsersFloodOnTheEventPortWritesTheLogWithinTheBound) {
    const std::string python = tvtest::otherUsersPython();
    if (python.empty()) GTEST_SKIP() << "needs root, and a python3 that another user may run";
    const std::string cfg = writeSample();
    ASSERT_FALSE(cfg.empty());
    Started s(cfg, {"-mainService", "0"}, dir.file("err"));
    ASSERT_GT(s.port, 0) << tvtest::readText(dir.file("err"));
    const std::string client = kSource + "/services/eventhub/tests/eventclient.py";
    const std::string request = "connect=<CONNECT Hostname=\"h\" ProcessId=\"1\" Port=\"svc\" IdFilter=\"N\" Filter=\"\"/>";
    // The event server starts after the port frame: a client tries until it is let in.
    const auto accepted = [&] {
        tvtest::PythonPeer c(client, {eventPort, request, "read=1:20"}, dir.file("client.err"));
        for (std::string line = c.readLine(30); !line.empty() && line != "DONE"; line = c.readLine(30))
            if (contains(line, "FRAME 1 <CONNECTED")) return true;
        return false;
    };
    ASSERT_TRUE(tvtest::eventually(
        [&] {
            if (accepted()) return true;
            tvtest::sleepMillis(300);
            return false;
        },
        30000));
    const auto logged = [&] { return serverLog().size() + tvtest::readText(dir.file("err")).size(); };
    const size_t before = logged();
    const long long start = tvtest::steadyMillis();
    {
        const std::vector<std::string> flood{python, kSource + "/services/eventhub/tests/floodclients.py", eventPort,
                                             "700", "10", "0"};
        tvtest::Child first(tvtest::asOtherUser(flood)), second(tvtest::asOtherUser(flood));
        std::string rest;
        EXPECT_EQ(first.finish(60, &rest), 0) << rest;
        EXPECT_EQ(second.finish(60, &rest), 0) << rest;
        const size_t last = rest.rfind("OPENED ");
        std::cout << "flood: " << rest.substr(last == std::string::npos ? 0 : last);
    }
    EXPECT_TRUE(accepted());
    EXPECT_EQ(s.terminate(), 0);
    const long long millis = tvtest::steadyMillis() - start;
    const size_t grown = logged() - before;
    const size_t bound = kitext::kEventConnectionLines.totalBurstBytes +
                         kitext::kEventConnectionLines.totalBytesPerSecond * static_cast<size_t>(millis / 1000 + 1);
    std::cout << "the log grew " << grown << " bytes in " << millis << " ms (bound " << bound << ")" << std::endl;
    // A heading is shorter than the text it comes with.
    EXPECT_LE(grown, 2 * bound);
}

}  // namespace

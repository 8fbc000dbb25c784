// The loader program as the commander runs it: a child process with the commander's
// argument list over the sample's control gateway, measurement files and site tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kit/vstream.h"
#include "legacy/daylog.h"
#include "loader/parsemark.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

namespace fs = std::filesystem;

const std::string kSample = SAMPLE_DIR;
// The control-log loader's rows added to the sample's control gateway.
const std::string kControlLogRows = std::string(TELVORA_SOURCE) + "/programs/loader/tests/ctllog";
// A bound for steps of a 100,000-line load under the sanitizers (far above any need).
constexpr int kSlowMillis = 240000;

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The sample's control gateway in a scratch folder (the working folder of the run), its
// DatabaseTable row naming the test database and role.
class Sample {
  public:
    Sample() : Sample(tvtest::TestDatabase::instance().name().str(), tvtest::envText("DBUSER").str()) {}
    Sample(const std::string& db, const std::string& role) : _dir(tvtest::ScratchDir::Enter) {
        fs::copy(kSample + "/control", _dir.path() / "control");
        std::string rows = tvtest::readText(control("DatabaseTable.dat"));
        const size_t at = rows.find("\ttelvora_run\ttelvora\t");
        if (at != std::string::npos) rows.replace(at, 21, "\t" + db + "\t" + role + "\t");
        tvtest::writeText(control("DatabaseTable.dat"), rows);
        // The password script's stand-in first on PATH.
        static const bool onPath = [] {
            const std::string path = std::string(TELVORA_SOURCE) + "/scripts:" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
            return true;
        }();
        (void)onPath;
    }

    std::string control(const std::string& name) const { return _dir.file("control/" + name); }
    std::string file(const std::string& name) const { return _dir.file(name); }
    const tvtest::ScratchDir& dir() const { return _dir; }

    // The commander's argument list: an empty program name, then -def, -loaderId,
    // -tableLoadId, -dg, -argumentId, -filename and -l, then what the test adds.
    std::vector<std::string> args(const std::string& input, std::vector<std::string> more = {}) const {
        std::vector<std::string> a{LOADER_PROGRAM, "-def", control("control.def"), "-loaderId", "k9",
                                   "-tableLoadId", "k9", "-dg", kSample + "/k9.dg", "-argumentId", "A1",
                                   "-filename", input, "-l", file("loader.log")};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::string log() const { return tvtest::readText(file("loader.log")); }

  private:
    tvtest::ScratchDir _dir;
};

// --- Command line -------------------------------------------------------------------------------

TEST(LoaderProgram, NoArgumentsReportTheMissingOnesAndTheUsage) {
    const tvtest::ProgramRun run = tvtest::runProgram({LOADER_PROGRAM});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out.rfind("Corvane loader for Telvora 8.0.7.10.01 (built ", 0), 0u) << run.out;
    const size_t nda = run.err.find("loader: NDA: ");
    const size_t nta = run.err.find("loader: NTA: Error! No -tableLoadId argument specified.\n");
    const size_t nla = run.err.find("loader: NLA: Error! No -loaderId argument specified.\n");
    const size_t naa = run.err.find("loader: NAA: Error! No -argumentId argument specified.\n");
    ASSERT_NE(nda, std::string::npos) << run.err;
    EXPECT_LT(nda, nta);
    EXPECT_LT(nta, nla);
    EXPECT_LT(nla, naa);
    EXPECT_EQ(run.err.find("CFG:"), std::string::npos);
    const size_t bad = run.err.find("loader: Cannot start due to bad arguments.\nUsage:\n  loader -loaderId {loaderId}\n");
    EXPECT_GT(bad, naa);
    EXPECT_NE(run.err.find("         [ -sp ]         [ -l {logFile} ]\n"), std::string::npos);
    EXPECT_NE(run.err.find("\nActionOnError strings:\n CNA: Concatenating to a null attribute \n AOE: "),
              std::string::npos);
    EXPECT_TRUE(run.err.ends_with(" CVE: Corvane Expression error\n\n")) << run.err;
}

TEST(LoaderProgram, OptionsTable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {{"-version"}, 0, "loader: Version 7.0\n"},
        {{"-def", "x", "-zz", "-version"}, 0, "loader: Version 7.0\n"},
        {{"-A"}, 2, "loader: URA: Error. Unrecognised argument: -A \n"},
        {{"-seekTo", "earliest"}, 2, "loader: URA: Error. Unrecognised argument: -seekTo earliest\n"},
        {{"-def", "d", "-tableLoadId", "t", "-loaderId", "l", "-argumentId", "a", "-outFileConfig", "c"},
         3,
         "loader: NOF: Error! No -outFile argument specified.\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{LOADER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << ": " << run.err;
    }
}

TEST(CtlLogLoaderProgram, ControlLogOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of standard error ("" for none)
    };
    const std::vector<Case> cases = {
        {{"-version"}, 0, "ctlLogLoader: Version 7.0\n"},
        {{"-seekTo", "yesterday"},
         2,
         "loader: BTF: Bad time argument for -seekTo. Should be mm/dd/yyyy-HH:MM (2/4/1999-11:23 is February 4, "
         "1999 11:23am.)\nloader: URA: Error. Unrecognised argument: -seekTo yesterday\n"},
        // Accepted: only the missing required options are reported.
        {{"-A", "-repeatLogMsg", "-cvcDateFormat", "%s", "-seekTo", "2/4/1999-11:23"}, 3, "loader: NDA: "},
        {{"-seekTo", "earliest", "-connectionHoldTime", "--5"}, 3, "loader: NDA: "},
        // Negative numbers are values of the options that take numbers.
        {{"-connectionHoldTime", "-5", "-waitTime", "-1", "-eMax", "-2", "-maxParseTime", "-3"}, 3, "loader: NDA: "},
        {{"-v", "-1"}, 3, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{CTLLOGLOADER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.args[0] << ": " << run.err;
        if (c.status != 2) {
            EXPECT_EQ(run.err.find("loader: URA"), std::string::npos) << run.err;
        }
    }
}

// --- Start-up ----------------------------------------------------------------------------------

class LoaderStartup : public tvtest::PgTest {};

TEST_F(LoaderStartup, FileTypeCheckLooksAtTheDescriptionOnly) {
    const Sample sample;
    // A binary file whose name holds "text"; one named like an option.
    sample.dir().write("context.bin", std::string("\x7f\x01\x02\x03\xff\xfe\x00\x10", 8));
    sample.dir().write("-x", std::string("\x00\x01\x02\xff", 4));
    for (const std::string& name : {std::string("context.bin"), std::string("--x")}) {
        const tvtest::ProgramRun run = tvtest::runProgram(sample.args(name));
        EXPECT_EQ(run.status, 8) << name << run.out << run.err;
        EXPECT_EQ(countOf(sample.log(), "loader: Error. Can not start loader due to bad file type.\n"), 1u)
            << name << sample.log();
    }
}

TEST_F(LoaderStartup, ControlLogBuildTakesALogNameNotAFile) {
    const Sample sample;
    const tvtest::ScratchDir cvc;
    tvtest::EnvVar root("CVC", cvc.str());
    // No such log: the start-up goes past the file-type check; the unreadable output
    // configuration then ends it.
    std::vector<std::string> args = sample.args("MSC1", {"-outFile", "o.xml", "-outFileConfig", "none.xml"});
    args[0] = CTLLOGLOADER_PROGRAM;
    const tvtest::ProgramRun run = tvtest::runProgram(args);
    EXPECT_EQ(run.status, 10) << sample.log();
    EXPECT_EQ(sample.log().find("bad file type"), std::string::npos) << sample.log();
}

TEST_F(LoaderStartup, OutputConfigurationThatCannotBeReadEndsWithTen) {
    const Sample sample;
    sample.dir().write("bad.xml", "<output><filter>");
    struct Case {
        std::string config;
        std::string message;
    };
    const std::vector<Case> cases = {
        {sample.file("missing.xml"), "loader: Unable to read output configuration file: " + sample.file("missing.xml")},
        {sample.file("bad.xml"), "loader: Parse error in output configuration file: " + sample.file("bad.xml") + " ("},
    };
    for (const Case& c : cases) {
        const tvtest::ProgramRun run = tvtest::runProgram(
            sample.args(kSample + "/MSC1.20040305101500.k9strip", {"-outFile", "out.xml", "-outFileConfig", c.config}));
        EXPECT_EQ(run.status, 10) << run.err;
        const std::string log = sample.log();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(sample.file(".out.xml")));
        EXPECT_FALSE(fs::exists(sample.file("out.xml")));
    }
}

TEST_F(LoaderStartup, DataGatewayWithoutPackageEndsWithTen) {
    const Sample sample;
    sample.dir().write("wrapped.dg", "(dataGateway (package File 0 (package Cell 4 STRING)))\n");
    std::vector<std::string> args = sample.args(kSample + "/MSC1.20040305101500.k9strip");
    args[8] = sample.file("wrapped.dg");  // -dg
    const tvtest::ProgramRun run = tvtest::runProgram(args);
    EXPECT_EQ(run.status, 10) << sample.log();
    const std::string log = sample.log();
    EXPECT_NE(log.find("Warning! Unknown entry <dataGateway> in data gateway definition file " + args[8]),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("loader: Error! No package declared in data gateway definition file " + args[8] + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Parsing data file"), std::string::npos) << log;
}

TEST_F(LoaderStartup, LogBlocksFrameTheRun) {
    const Sample sample;
    sample.dir().write("context.bin", std::string("\x7f\x01\x02\x03\xff\xfe\x00\x10", 8));
    tvtest::runProgram(sample.args("context.bin"));
    const std::string log = sample.log();
    EXPECT_EQ(log.rfind("\n/" + std::string(82, '=') + "\\\n    startTime:: ", 0), 0u) << log;
    EXPECT_NE(log.find("      process:: k9(\"context.bin\").\n"), std::string::npos) << log;
    EXPECT_NE(log.find("          pwd:: " + sample.dir().str() + ".\n"), std::string::npos) << log;
}

// --- End to end ------------------------------------------------------------------------------

class LoaderRun : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        ASSERT_TRUE(db.isValid());
        conn = db.connection();
        for (const char* sql : {"DROP TABLE IF EXISTS cvd_cell_15, cvd_cell_map, temp_cals CASCADE",
                                "TRUNCATE loader_history"})
            ASSERT_TRUE(conn.executeSql(sql).isValid()) << sql;
        const std::string site = tvtest::readText(kSample + "/site.sql");
        ASSERT_TRUE(conn.executeSql(site.c_str()).isValid());
    }
    // The rows of a query, one "a,b,...;" per row, nulls as "-".
    std::string rows(const std::string& sql) {
        std::string all;
        RWDBReader rd = conn.executeSql(("SELECT concat_ws(',', " + sql + ")").c_str()).table().reader();
        while (rd()) {
            RWCString v;
            rd >> v;
            all += v.str() + ";";
        }
        return all;
    }
    std::string facts() {
        return rows("cell_id, to_char(tstamp, 'YYYY-MM-DD HH24:MI'), coalesce(calls::text, '-'), "
                    "coalesce(drops::text, '-')) FROM cvd_cell_15 ORDER BY cell_id, tstamp --");
    }
    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(LoaderRun, SampleFilesLoadAndBackFill) {
    const Sample sample;
    tvtest::EnvVar footer("TRACE_FOOTER", "1");
    const std::string ten = kSample + "/MSC1.20040305101500.k9strip";
    tvtest::ProgramRun run = tvtest::runProgram(sample.args(ten));
    ASSERT_EQ(run.status, 0) << run.out << run.err << sample.log();
    EXPECT_EQ(facts(), "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;");
    EXPECT_EQ(rows("cell_id, calname) FROM cvd_cell_map ORDER BY 1 --"), "101,cvc_15min;102,cvc_15min;");
    EXPECT_EQ(rows("timeseries_name, pk_name, to_char(last_load, 'YYYY-MM-DD HH24:MI')) FROM loader_history "
                   "ORDER BY pk_name --"),
              "CELL15_TS,101,2004-03-05 10:00;CELL15_TS,102,2004-03-05 10:00;")
        << sample.log();
    EXPECT_NE(sample.log().find("Table          CELL15. Built    2 rows. Queueing for load...\n"), std::string::npos)
        << sample.log();
    EXPECT_EQ(tvtest::readText(sample.file("post1.log")), "loadOK 2\n");

    // The same file again: every row an update.
    run = tvtest::runProgram(sample.args(ten));
    ASSERT_EQ(run.status, 0) << sample.log();
    EXPECT_NE(sample.log().find("cvd_cell_15               OK   ROWS=2    INS=0    UPD=2"), std::string::npos)
        << sample.log();
    EXPECT_EQ(facts(), "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;");

    // 11:00: the three stamps in between back-filled with null measures.
    run = tvtest::runProgram(sample.args(kSample + "/MSC1.20040305110000.k9strip"));
    ASSERT_EQ(run.status, 0) << sample.log();
    EXPECT_NE(sample.log().find("Backfilling 101 3 row(s)"), std::string::npos) << sample.log();
    EXPECT_EQ(facts(),
              "101,2004-03-05 10:00,250,12;101,2004-03-05 10:15,-,-;101,2004-03-05 10:30,-,-;"
              "101,2004-03-05 10:45,-,-;101,2004-03-05 11:00,270,3;"
              "102,2004-03-05 10:00,310,0;102,2004-03-05 10:15,-,-;102,2004-03-05 10:30,-,-;"
              "102,2004-03-05 10:45,-,-;102,2004-03-05 11:00,330,1;");
    EXPECT_EQ(rows("pk_name, to_char(last_load, 'HH24:MI')) FROM loader_history ORDER BY 1 --"),
              "101,11:00;102,11:00;");
    EXPECT_EQ(tvtest::readText(sample.file("post1.log")), "loadOK 2\nloadOK 2\nloadOK 2\n");
}

// The real cvpm on a loopback port and a status viewer of it: a loader run with -cvpm
// announces its file, which the viewer's table shows as the activity of the loader row.
TEST_F(LoaderRun, WithCvpmTheFileIsTheActivityOfItsLoaderRow) {
    const Sample sample;
    const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int bound = ntohs(tvtest::localAddress(fd).sin_port);
        ::close(fd);
        return bound;
    }();
    std::vector<std::string> cvpm{"/usr/bin/env"};
    for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG",
                             "DBSID", "DBUSER"})
        if (!std::getenv(name)) cvpm.push_back(std::string(name) + "=" + sample.dir().str());
    for (const std::string& a : {std::string("FX_ENABLE_PROBE="), std::string(CVPM_PROGRAM),
                                 std::string("-service"), std::to_string(port), std::string("-l"),
                                 sample.file("pm")})
        cvpm.push_back(a);
    tvtest::Child manager(cvpm);
    const auto pmLog = [&] {
        for (const auto& e : fs::directory_iterator(sample.dir().path()))
            if (e.path().filename().string().rfind("pm.", 0) == 0) return tvtest::readText(e.path().string());
        return std::string();
    };
    ASSERT_TRUE(tvtest::eventually([&] { return pmLog().find("listening for clients on: ") != std::string::npos; },
                                   20000));

    // The viewer: CONNECT as "pmtop", then the status command.
    const int viewer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(viewer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const auto sendText = [&](const std::string& text) {
        const uint32_t n = htonl(static_cast<uint32_t>(text.size()));
        const std::string frame =
            std::string{'\4', '\0', '\0', '\0'} + std::string(reinterpret_cast<const char*>(&n), 4) + text;
        ASSERT_EQ(::send(viewer, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    };
    std::string received;
    const auto receive = [&](int millis) {
        pollfd p{viewer, POLLIN, 0};
        char buf[65536];
        while (::poll(&p, 1, millis) > 0) {
            const ssize_t n = ::recv(viewer, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
            millis = 200;
        }
    };
    sendText("<CONNECT Type=\"transient\" Process=\"pmtop\" Pid=\"" + std::to_string(::getpid()) + "\"/>");
    receive(10000);
    ASSERT_NE(received.find("<RESPONSE Result=\"OK\"/>"), std::string::npos) << received;
    sendText("<COMMAND Action=\"status\"/>");

    const std::string ten = kSample + "/MSC1.20040305101500.k9strip";
    const tvtest::ProgramRun run =
        tvtest::runProgram(sample.args(ten, {"-cvpm", std::to_string(port) + "@127.0.0.1"}));
    ASSERT_EQ(run.status, 0) << run.out << run.err << sample.log();
    receive(3000);
    ::close(viewer);
    // The PID column holds the loader's pid, as its rendezvous gave it.
    const std::string log = pmLog();
    const std::string from = "accepted connection from: loader (pid=";
    const size_t at = log.find(from);
    ASSERT_NE(at, std::string::npos) << log;
    std::string pidColumn = log.substr(at + from.size(), log.find(')', at) - at - from.size());
    pidColumn.insert(0, pidColumn.size() < 5 ? 5 - pidColumn.size() : 0, ' ');
    const size_t row = received.find("  loader |          loader | " + pidColumn + " |   running | " + ten);
    EXPECT_NE(row, std::string::npos) << received << pmLog();
    EXPECT_TRUE(tvtest::eventually([&] { return pmLog().find("closing transient connection: loader|") != std::string::npos; },
                                   10000))
        << pmLog();
    ::kill(manager.pid(), SIGTERM);
    EXPECT_EQ(manager.stop(20000), 0);
}

TEST_F(LoaderRun, OutputFileIsRenamedOnSuccessAndRemovedOnFailure) {
    const Sample sample;
    const std::string ten = kSample + "/MSC1.20040305101500.k9strip";
    tvtest::ProgramRun run = tvtest::runProgram(sample.args(ten, {"-outFile", "out.xml"}));
    ASSERT_EQ(run.status, 0) << sample.log();
    EXPECT_TRUE(fs::exists(sample.file("out.xml")));
    EXPECT_FALSE(fs::exists(sample.file(".out.xml")));
    fs::remove(sample.file("out.xml"));

    // No server where PGHOST points: the load fails, nothing else sets a code.
    const tvtest::ScratchDir noServer;
    tvtest::EnvVar host("PGHOST", noServer.str());
    run = tvtest::runProgram(sample.args(ten, {"-outFile", "out.xml"}));
    EXPECT_EQ(run.status, 12) << sample.log();
    EXPECT_NE(sample.log().find("loader: Failed to connect to Oracle.\n"), std::string::npos) << sample.log();
    EXPECT_NE(sample.log().find("   exitStatus:: 12.\n"), std::string::npos) << sample.log();
    EXPECT_FALSE(fs::exists(sample.file("out.xml")));
    EXPECT_FALSE(fs::exists(sample.file(".out.xml")));
}

TEST_F(LoaderRun, CommitThatFailsEndsWithThirteen) {
    const Sample sample;
    // A deferred foreign key on the map table that no cell satisfies: every statement of the
    // load succeeds and the commit is refused.
    for (const char* sql : {"DROP TABLE IF EXISTS cell_owner CASCADE",
                            "CREATE TABLE cell_owner (cell_id varchar(30) PRIMARY KEY)",
                            "ALTER TABLE cvd_cell_map ADD CONSTRAINT cell_owned FOREIGN KEY (cell_id) "
                            "REFERENCES cell_owner DEFERRABLE INITIALLY DEFERRED"})
        ASSERT_TRUE(conn.executeSql(sql).isValid()) << sql;
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(kSample + "/MSC1.20040305101500.k9strip"));
    EXPECT_EQ(run.status, 13) << sample.log();
    EXPECT_NE(sample.log().find("   exitStatus:: 13.\n"), std::string::npos) << sample.log();
    EXPECT_EQ(facts(), "");
    EXPECT_EQ(rows("count(*)) FROM cvd_cell_map --"), "0;");
    EXPECT_EQ(rows("count(*)) FROM loader_history --"), "0;");
    ASSERT_TRUE(conn.executeSql("DROP TABLE cell_owner CASCADE").isValid());
}

TEST_F(LoaderRun, LoadActionRowsOfSetFourteen) {
    const Sample sample;
    // A second POST1 row (the control gateway keeps the first) and a stored-procedure action
    // whose table reference names no DatabaseTable row (dropped with its warning).
    std::string actions = tvtest::readText(sample.control("LoadAction.dat"));
    actions += "POST1\tadmin\t\t\tunix\techo\tsecond >> ${OUTLOG}\n";
    actions += "SP1\tadmin\t\tNOSUCH\tstored\tcvd_nothing()\t\n";
    tvtest::writeText(sample.control("LoadAction.dat"), actions);
    std::string control = tvtest::readText(sample.control("ActionControl.dat"));
    control += "ac03\tadmin\t\tCELL15\t30\tact\tSP1\n";
    tvtest::writeText(sample.control("ActionControl.dat"), control);

    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(kSample + "/MSC1.20040305101500.k9strip"));
    const std::string log = sample.log();
    EXPECT_EQ(countOf(log, "loader: Warning: Stored procedure action (SP1 stored) does not have a valid dbTableRef, "
                           "discarding action\n"),
              1u)
        << log;
    EXPECT_NE(log.find("ERROR: No load action available for SP1\n"), std::string::npos) << log;
    EXPECT_EQ(tvtest::readText(sample.file("post1.log")), "loadOK 2\n");
    EXPECT_EQ(facts(), "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;");
    EXPECT_EQ(run.status, 0) << log;
}

TEST_F(LoaderRun, TableThatCannotBeConfiguredEndsWithTen) {
    const Sample sample;
    // The table's columns read a package the data gateway does not declare.
    std::string fields = tvtest::readText(sample.control("LoaderControl.dat"));
    for (size_t at = fields.find("\tCell\t"); at != std::string::npos; at = fields.find("\tCell\t", at))
        fields.replace(at, 6, "\tCelx\t");
    ASSERT_TRUE(tvtest::writeText(sample.control("LoaderControl.dat"), fields));
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(kSample + "/MSC1.20040305101500.k9strip"));
    const std::string log = sample.log();
    EXPECT_NE(log.find("loader: FCT: Failed to configure table: CELL15\n"), std::string::npos) << log;
    EXPECT_EQ(run.status, 10) << log;
    EXPECT_NE(log.find("   exitStatus:: 10.\n"), std::string::npos) << log;
    EXPECT_EQ(facts(), "");
}

TEST_F(LoaderRun, UnrecognisedHeaderFailsTheRunUnderTheSampleRules) {
    const Sample sample;
    sample.dir().write("notes.k9strip", "just some notes\nand another line\n");
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("notes.k9strip")));
    const std::string log = sample.log();
    EXPECT_NE(log.find("loader: UTN: Error(0001) (line     1): Unrecognised token <just some notes>.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("loader: AOE: Parser stopped by ActionOnError.\n"), std::string::npos) << log;
    EXPECT_NE(run.status, 0) << log;
    EXPECT_EQ(facts(), "");
}

TEST_F(LoaderRun, MapRowsAnotherLoaderInsertedFirstAreNoError) {
    const Sample sample;
    // Another session inserts cell 101's map row and commits only once the loader waits for it.
    ASSERT_TRUE(conn.executeSql("BEGIN").isValid());
    ASSERT_TRUE(conn.executeSql("INSERT INTO cvd_cell_map (cell_id, calname) VALUES ('101', 'cvc_15min')").isValid());
    tvtest::Child child(sample.args(kSample + "/MSC1.20040305101500.k9strip"));
    RWDBDatabase other = open();
    RWDBConnection watcher = other.connection();
    const auto waiting = [&] {
        RWDBReader rd = watcher
                            .executeSql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                        "AND wait_event_type = 'Lock'")
                            .table()
                            .reader();
        RWCString n;
        if (rd()) rd >> n;
        return n == "1";
    };
    const bool blocked = tvtest::eventually(waiting, kSlowMillis);
    ASSERT_TRUE(conn.executeSql("COMMIT").isValid());
    ASSERT_TRUE(blocked) << sample.log();
    std::string out;
    EXPECT_EQ(child.finish(kSlowMillis / 1000, &out), 0) << sample.log();
    const std::string log = sample.log();
    EXPECT_EQ(log.find("MAP INSERT"), std::string::npos) << log;
    EXPECT_EQ(rows("cell_id, calname) FROM cvd_cell_map ORDER BY 1 --"), "101,cvc_15min;102,cvc_15min;");
    EXPECT_EQ(facts(), "101,2004-03-05 10:00,250,12;102,2004-03-05 10:00,310,0;");
}

TEST_F(LoaderRun, LoaderIdWithoutScriptParsesNothing) {
    const Sample sample;
    std::vector<std::string> args = sample.args(kSample + "/MSC1.20040305101500.k9strip");
    args[4] = "k8";  // -loaderId
    const tvtest::ProgramRun run = tvtest::runProgram(args);
    EXPECT_EQ(run.status, 0) << sample.log();
    EXPECT_EQ(sample.log().find("DPF:"), std::string::npos) << sample.log();
    EXPECT_EQ(facts(), "");
}

TEST_F(LoaderRun, ClosedStandardInputReadsAsEmpty) {
    const Sample sample;
    // Started with standard input closed (as "<&-" does) and told to read it: the input is
    // empty, not a pipe the program opened itself, which it would wait on for ever.
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-"};
    for (const std::string& a : sample.args("-")) args.push_back(a);
    const tvtest::ProgramRun run = tvtest::runProgram(args);
    EXPECT_FALSE(run.timedOut) << sample.log();
    EXPECT_EQ(run.status, 0) << run.err << sample.log();
    EXPECT_NE(sample.log().find("Table          CELL15. Built    0 rows. Ignored.\n"), std::string::npos)
        << sample.log();
    EXPECT_EQ(facts(), "");
}

TEST_F(LoaderRun, KilledMidLoadLeavesNothingAndALaterRunLoadsAll) {
    const Sample sample;
    constexpr int kCells = 100000;
    std::string text = "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
    for (int i = 1; i <= kCells; ++i) text += "CELL|" + std::to_string(i) + "|" + std::to_string(i % 97) + "|1|\n";
    sample.dir().write("MSC1.big.k9strip", text);
    {
        // Killed while its one transaction writes the table.
        tvtest::Child child(sample.args(sample.file("MSC1.big.k9strip")));
        ASSERT_TRUE(tvtest::eventually(
            [&] { return tvtest::readText(sample.file("loader.log")).find("Using table: cvd_cell_15") != std::string::npos; },
            kSlowMillis));
        ::kill(child.pid(), SIGKILL);
        child.stop(5000);
    }
    // The killed session's transaction is gone once the server noticed the lost client.
    ASSERT_TRUE(tvtest::eventually(
        [&] {
            return rows("count(*)) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                        "pg_backend_pid() --") == "0;";
        },
        tvtest::kBoundMillis));
    EXPECT_EQ(rows("count(*)) FROM cvd_cell_15 --"), "0;");
    EXPECT_EQ(rows("count(*)) FROM cvd_cell_map --"), "0;");
    EXPECT_EQ(rows("count(*)) FROM loader_history --"), "0;");

    // The whole file under the sanitizers beside a full parallel test run can take minutes: the
    // limit only guards against a hang (the test program's own limit is 900 s).
    tvtest::ProgramOptions slow;
    slow.limitMillis = 2 * kSlowMillis;
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("MSC1.big.k9strip")), slow);
    EXPECT_EQ(run.status, 0) << sample.log();
    const std::string all = std::to_string(kCells) + ";";
    EXPECT_EQ(rows("count(*)) FROM cvd_cell_15 --"), all);
    EXPECT_EQ(rows("count(*)) FROM cvd_cell_map --"), all);
    EXPECT_EQ(rows("count(*)) FROM loader_history --"), all);
}

// A k9strip file of one period: the header, then one line per cell of "cell|calls|drops"
// (the counters as written, possibly empty or missing).
std::string k9strip(const std::string& time, const std::vector<std::string>& cells) {
    std::string text = "Vell|k9strip|2.1|5|1|3|03/05/04|" + time + " to " + time + "|\n";
    for (const std::string& c : cells) text += "CELL|" + c + "|\n";
    return text;
}

// The fact rows a k9strip file gives, as facts() shows them: an empty or missing counter is
// null ("-").
std::map<std::string, std::string> expectedFacts(const std::string& stamp, const std::vector<std::string>& cells) {
    std::map<std::string, std::string> rows;
    for (const std::string& c : cells) {
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            const size_t bar = c.find('|', at);
            f.push_back(c.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        const auto counter = [&f](size_t i) { return i < f.size() && !f[i].empty() ? f[i] : std::string("-"); };
        rows[f[0] + "," + stamp] = f[0] + "," + stamp + "," + counter(1) + "," + counter(2) + ";";
    }
    return rows;
}

std::string joined(const std::map<std::string, std::string>& rows) {
    std::string all;
    for (const auto& [key, row] : rows) all += row;
    return all;
}

TEST_F(LoaderRun, AFailedFileLeavesNoRowAndTheCorrectedFileLoadsWhole) {
    const Sample sample;
    ASSERT_EQ(tvtest::runProgram(sample.args(kSample + "/MSC1.20040305101500.k9strip")).status, 0) << sample.log();
    const auto state = [&] {
        return facts() + "|" + rows("cell_id, calname) FROM cvd_cell_map ORDER BY 1 --") + "|" +
               rows("pk_name, to_char(last_load, 'YYYY-MM-DD HH24:MI')) FROM loader_history ORDER BY 1 --");
    };
    const std::string before = state();

    // 10:45 with a value the database refuses on cell 102, a new cell 103 after it: cell 101
    // sorts before the bad row, 101 and 102 would be back-filled, 103 gets a map row.
    std::vector<std::string> cells{"101|270|3", "102|x7|1", "103|5|0"};
    sample.dir().write("bad.k9strip", k9strip("10:45", cells));
    tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("bad.k9strip")));
    std::string log = sample.log();
    EXPECT_EQ(run.status, 12) << log;
    EXPECT_EQ(state(), before) << log;
    // The log names the refused row by its line of the file (header line 1) and its cell.
    const std::string named = "The database refused the row of line 3 (CELL_ID 102, ";
    EXPECT_NE(log.find("RRF: " + named), std::string::npos) << log;
    EXPECT_NE(log.find("       reason:: " + named), std::string::npos) << log;

    // Corrected, it loads whole: its rows, and the back-fill of 10:15 and 10:30 for the cells
    // loaded before.
    cells[1] = "102|7|1";
    sample.dir().write("bad.k9strip", k9strip("10:45", cells));
    run = tvtest::runProgram(sample.args(sample.file("bad.k9strip")));
    ASSERT_EQ(run.status, 0) << sample.log();
    std::map<std::string, std::string> expected = expectedFacts("2004-03-05 10:45", cells);
    for (const std::string earlier : {"101|250|12", "102|310|0"}) {
        expected.merge(expectedFacts("2004-03-05 10:00", {earlier}));
        const std::string cell = earlier.substr(0, 3);
        for (const char* stamp : {"2004-03-05 10:15", "2004-03-05 10:30"})
            expected.merge(expectedFacts(stamp, {cell}));
    }
    EXPECT_EQ(facts(), joined(expected)) << sample.log();
    EXPECT_EQ(rows("cell_id) FROM cvd_cell_map ORDER BY 1 --"), "101;102;103;");
    EXPECT_EQ(rows("pk_name, to_char(last_load, 'HH24:MI')) FROM loader_history ORDER BY 1 --"),
              "101,10:45;102,10:45;103,10:45;");
}

TEST_F(LoaderRun, EmptyOrMissingCountersAreNullAndNegativeOnesAreStoredWithAWarning) {
    const Sample sample;
    const std::vector<std::string> cells{"204|3|1", "205||7", "206|9", "207||", "208|-5|2", "209|4|-1"};
    sample.dir().write("gaps.k9strip", k9strip("10:00", cells));
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("gaps.k9strip")));
    const std::string log = sample.log();
    ASSERT_EQ(run.status, 0) << log;
    EXPECT_EQ(facts(), joined(expectedFacts("2004-03-05 10:00", cells))) << log;
    // One warning per negative counter, naming its line and cell.
    size_t negatives = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const std::string& c = cells[i];
        const size_t minus = c.find("|-");
        if (minus == std::string::npos) continue;
        ++negatives;
        const std::string value = c.substr(minus + 1, c.find('|', minus + 1) - minus - 1);
        const std::string line = std::to_string(i + 2);
        EXPECT_NE(log.find("NGV: Warning. Negative value " + value + " of " + (c.find('|') == minus ? "CALLS" : "DROPS") +
                           " on line " + line + " (CELL_ID " + c.substr(0, 3) + ", "),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("     warnings:: " + std::to_string(negatives) + ".\n"), std::string::npos) << log;

    // Told to refuse them, the loader fails the table of the next period whole.
    const std::string before = facts();
    tvtest::EnvVar refuse("CV_NEGATIVE_COUNTERS", "refuse");
    sample.dir().write("next.k9strip", k9strip("10:15", {"204|5|0", "205|-2|1"}));
    const tvtest::ProgramRun refused = tvtest::runProgram(sample.args(sample.file("next.k9strip")));
    const std::string second = sample.log();
    EXPECT_EQ(refused.status, 12) << second;
    EXPECT_EQ(facts(), before) << second;
    EXPECT_NE(second.find("loader: NGV: Error. Negative value -2 of CALLS on line 3 (CELL_ID 205, "), std::string::npos)
        << second;
    EXPECT_NE(second.find("       reason:: Negative value -2 of CALLS on line 3 (CELL_ID 205, "), std::string::npos)
        << second;
}

// The table build works the objects' values out on several threads; a file with awkward
// lines (lines the script passes over, repeated objects, empty, missing and negative
// counters) loads the same rows, with the same messages, as with one thread, and the rows
// are those the test reads from the file itself.
TEST_F(LoaderRun, TheThreadedBuildLoadsWhatOneThreadLoads) {
    const Sample sample;
    std::vector<std::string> cells;
    std::string file = "Vell|k9strip|2.1|5|1|3|03/05/04|10:15 to 10:15|\n";
    for (int i = 0; i < 5600; ++i) {
        // Objects 1000 ... 1599 come twice, with the same counters.
        const int id = i < 5000 ? 1000 + i : 1000 + (i - 5000);
        std::string c = std::to_string(id);
        c += '|';
        if (id % 11 != 0) c += std::to_string(id % 17 == 0 ? -(id % 5) - 1 : id % 997);
        if (id % 13 != 0) c.append("|").append(std::to_string(id % 7));
        cells.push_back(c);
        file.append("CELL|").append(c).append("|\n");
        if (i % 500 == 7) file.append("NOTE|").append(std::to_string(i)).append("|ignored|\n");
    }
    sample.dir().write("awkward.k9strip", file);
    const auto state = [&] {
        return facts() + "|" + rows("cell_id, calname) FROM cvd_cell_map ORDER BY 1 --") + "|" +
               rows("pk_name, to_char(last_load, 'YYYY-MM-DD HH24:MI')) FROM loader_history ORDER BY 1 --");
    };
    const auto messages = [](const std::string& log) {
        std::string kept;
        size_t duplicates = 0;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find("NGV: ") != std::string::npos || line.find("PKN: ") != std::string::npos ||
                line.find("Built") != std::string::npos)
                kept += line + "\n";
            duplicates += line.find("DPK: ") != std::string::npos;
            at = end + 1;
        }
        return kept + "DPK " + std::to_string(duplicates);
    };
    // A setting far past the machine is bounded, not a thread and a buffer each.
    const char* const threadCounts[] = {"1", "4", "1000000"};
    std::string loaded[3];
    std::string logged[3];
    for (size_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(std::string("threads ") + threadCounts[t]);
        ASSERT_TRUE(conn.executeSql("TRUNCATE cvd_cell_15, cvd_cell_map, loader_history").isValid());
        const tvtest::EnvVar setting("CV_LOADER_BUILD_THREADS", threadCounts[t]);
        const tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("awkward.k9strip")));
        ASSERT_EQ(run.status, 0) << run.err << sample.log();
        loaded[t] = state();
        logged[t] = messages(sample.log());
    }
    for (size_t t = 1; t < 3; ++t) {
        EXPECT_EQ(loaded[t], loaded[0]) << threadCounts[t];
        EXPECT_EQ(logged[t], logged[0]) << threadCounts[t];
    }
    EXPECT_NE(logged[0].find("Built 5000 rows"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("DPK 600"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("NGV: "), std::string::npos) << logged[0];
    EXPECT_EQ(facts(), joined(expectedFacts("2004-03-05 10:15", cells)));
    EXPECT_EQ(rows("count(*), count(DISTINCT cell_id)) FROM cvd_cell_map WHERE calname = 'cvc_15min' --"),
              "5000,5000;");
}

TEST_F(LoaderRun, AHeaderWithoutDataLinesIsAWarning) {
    const Sample sample;
    sample.dir().write("header.k9strip", k9strip("10:00", {}));
    const tvtest::ProgramRun run = tvtest::runProgram(sample.args(sample.file("header.k9strip")));
    const std::string log = sample.log();
    EXPECT_EQ(run.status, 0) << log;
    EXPECT_NE(log.find("loader: NDL: Warning. No data lines: nothing was loaded from " + sample.file("header.k9strip") +
                       ".\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("     warnings:: 1.\n      warning:: NDL: "), std::string::npos) << log;
    EXPECT_EQ(facts(), "");
}

// --- Loaders side by side ------------------------------------------------------------------

// Two measurement files whose objects overlap (the second in the reverse order, one
// calendar stamp later), loaded at once into the same fact, map and history tables. The
// test holds a lock on loader_history until both loaders wait (one on that lock, the other
// on the first's map rows or on the lock too), so that their transactions are open together.
class SideBySideRun : public LoaderRun {
  protected:
    static constexpr int kCells = 10000;

    void SetUp() override {
        LoaderRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string a = "Vell|k9strip|2.1|5|1|3|03/05/04|10:00 to 10:15|\n";
        std::string b = "Vell|k9strip|2.1|5|1|3|03/05/04|10:15 to 10:30|\n";
        for (int i = 1; i <= kCells; ++i) a += "CELL|" + std::to_string(i) + "|" + std::to_string(i % 97) + "|1|\n";
        for (int i = kCells * 3 / 2; i > kCells / 2; --i)
            b += "CELL|" + std::to_string(i) + "|" + std::to_string(i % 89) + "|2|\n";
        sample.dir().write("MSC1.a.k9strip", a);
        sample.dir().write("MSC1.b.k9strip", b);
        // The files' lines, for the reference the checks compute in SQL.
        ASSERT_TRUE(conn.executeSql("CREATE TEMPORARY TABLE input_lines (file text, line text)").isValid());
        record("a", a);
        record("b", b);
        ASSERT_TRUE(conn.executeSql("BEGIN").isValid());
        ASSERT_TRUE(conn.executeSql("LOCK TABLE loader_history IN SHARE MODE").isValid());
    }

    void record(const std::string& file, const std::string& text) {
        std::string sql;
        size_t lines = 0;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            sql += std::string(sql.empty() ? "INSERT INTO input_lines VALUES " : ",") + "('" + file + "', '" +
                   text.substr(at, end - at) + "')";
            if (++lines % 2000 == 0 || end + 1 >= text.size()) {
                ASSERT_TRUE(conn.executeSql(sql.c_str()).isValid());
                sql.clear();
            }
        }
    }

    std::vector<std::string> args(const std::string& file) const {
        std::vector<std::string> a = sample.args(sample.file("MSC1." + file + ".k9strip"));
        a[a.size() - 1] = sample.file(file + ".log");  // each its own log
        return a;
    }

    // True once `n` sessions of the test database wait for a lock (read afresh: the test's
    // session is in its transaction, which would see the first reading again).
    bool waiting(int n) {
        conn.executeSql("SELECT pg_stat_clear_snapshot()");
        return rows("count(*)) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
                    "'Lock' --") == std::to_string(n) + ";";
    }

    // Rows of the three tables that differ from what the files named by `files` (a SQL list)
    // make: fact rows missing, doubled or extra; map rows; history rows with the latest stamp.
    std::string differences(const std::string& files) {
        const std::string input =
            "WITH head AS (SELECT file, to_timestamp(split_part(line, '|', 7) || ' ' || "
            "left(split_part(line, '|', 8), 5), 'MM/DD/YY HH24:MI')::timestamp AS stamp FROM input_lines "
            "WHERE line LIKE 'Vell|%'), cells AS (SELECT split_part(line, '|', 2) AS cell_id, stamp, "
            "split_part(line, '|', 3)::int AS calls, split_part(line, '|', 4)::int AS drops FROM input_lines "
            "JOIN head USING (file) WHERE line LIKE 'CELL|%' AND file IN (" +
            files + ")) ";
        const auto both = [](const std::string& expected, const std::string& actual) {
            return "(SELECT count(*) FROM ((" + expected + " EXCEPT ALL " + actual + ") UNION ALL (" + actual +
                   " EXCEPT ALL " + expected + ")) d)";
        };
        const std::string sql =
            input + "SELECT 'facts ' || " +
            both("SELECT cell_id, stamp, calls, drops FROM cells",
                 "SELECT cell_id, tstamp, calls, drops FROM cvd_cell_15") +
            " || ', map ' || " +
            both("SELECT DISTINCT cell_id, 'cvc_15min' FROM cells", "SELECT cell_id, calname FROM cvd_cell_map") +
            " || ', history ' || " +
            both("SELECT 'CELL15_TS', cell_id, max(stamp) FROM cells GROUP BY cell_id",
                 "SELECT timeseries_name, pk_name, last_load FROM loader_history") +
            " || ', input ' || (SELECT count(*) FROM cells)";
        RWDBReader rd = conn.executeSql(sql.c_str()).table().reader();
        RWCString v;
        if (rd()) rd >> v;
        return v.str();
    }
    static std::string none(int input) { return "facts 0, map 0, history 0, input " + std::to_string(input); }

    tvtest::ProgramOptions slow() const {
        tvtest::ProgramOptions o;
        o.limitMillis = 2 * kSlowMillis;
        return o;
    }

    Sample sample;
};

TEST_F(SideBySideRun, TwoLoadersAtOnceLoadEveryRowOnceWithoutDeadlock) {
    tvtest::Child a(args("a"));
    tvtest::Child b(args("b"));
    const bool both = tvtest::eventually([&] { return waiting(2); }, kSlowMillis);
    ASSERT_TRUE(conn.executeSql("COMMIT").isValid());
    ASSERT_TRUE(both) << tvtest::readText(sample.file("a.log")) << tvtest::readText(sample.file("b.log"));
    std::string out;
    EXPECT_EQ(a.finish(kSlowMillis / 1000, &out), 0) << tvtest::readText(sample.file("a.log"));
    EXPECT_EQ(b.finish(kSlowMillis / 1000, &out), 0) << tvtest::readText(sample.file("b.log"));
    for (const char* log : {"a.log", "b.log"})
        EXPECT_EQ(tvtest::readText(sample.file(log)).find("deadlock"), std::string::npos) << log;
    EXPECT_EQ(differences("'a', 'b'"), none(2 * kCells));
}

TEST_F(SideBySideRun, LoaderKilledBesideAnotherLeavesTheOtherWholeAndItsFileReloads) {
    tvtest::Child a(args("a"));
    tvtest::Child b(args("b"));
    const bool both = tvtest::eventually([&] { return waiting(2); }, kSlowMillis);
    if (both) ::kill(b.pid(), SIGKILL);
    b.stop(5000);
    ASSERT_TRUE(conn.executeSql("COMMIT").isValid());
    ASSERT_TRUE(both) << tvtest::readText(sample.file("a.log")) << tvtest::readText(sample.file("b.log"));
    std::string out;
    EXPECT_EQ(a.finish(kSlowMillis / 1000, &out), 0) << tvtest::readText(sample.file("a.log"));
    // The killed session's transaction is gone once its server process noticed the lost client.
    ASSERT_TRUE(tvtest::eventually(
        [&] {
            return rows("count(*)) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                        "pg_backend_pid() --") == "0;";
        },
        kSlowMillis));
    EXPECT_EQ(differences("'a'"), none(kCells));

    const tvtest::ProgramRun again = tvtest::runProgram(args("b"), slow());
    EXPECT_EQ(again.status, 0) << tvtest::readText(sample.file("b.log"));
    EXPECT_EQ(differences("'a', 'b'"), none(2 * kCells));
}

// --- Control logs ---------------------------------------------------------------------------

// ctlLogLoader on the day log MSC1 under a scratch $CVC (zone GMT), with the control-log
// script of loader c9 and the sample's table load k9.
class CtlLogLoaderRun : public LoaderRun {
  protected:
    void SetUp() override {
        LoaderRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ::mkdir(root.file("systems").c_str(), 0755);
        ::mkdir(root.file("systems/MSC1").c_str(), 0755);
        root.write("Timezones", "MSC1 GMT\nCVC GMT\n");
        for (const char* package : {"ParserState.dat", "Loader.dat"}) {
            const std::string path = sample.control(package);
            ASSERT_TRUE(tvtest::writeText(path, tvtest::readText(path) + tvtest::readText(kControlLogRows + "/" + package)));
        }
    }
    void TearDown() override {
        lf_close();
        LoaderRun::TearDown();
    }
    void append(const char* text) {
        ASSERT_EQ(lf_select("MSC1", "tester", 1), 0);
        ASSERT_EQ(lf_msg(text), 0);
        lf_close();
    }
    // The reader's offset of record n (from 1): just after its 0xBE byte.
    unsigned offsetOf(int n) const {
        std::string log;
        for (const auto& e : fs::directory_iterator(root.file("systems/MSC1")))
            if (e.path().extension() == ".log") log = tvtest::readText(e.path().string());
        size_t at = std::string::npos;
        for (int i = 0; i < n; ++i) at = log.find('\xbe', at == std::string::npos ? 0 : at + 1);
        return static_cast<unsigned>(at + 1);
    }
    ParseMark checkpoint() const {
        RWFile f(root.file(".ctlLogLoader/MSC1.c9.k9").c_str(), "rb");
        ParseMark m;
        if (f.isValid()) m.restoreGuts(f);
        return m;
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> a = sample.args("MSC1", std::move(more));
        a[0] = CTLLOGLOADER_PROGRAM;
        a[4] = "c9";  // -loaderId
        return a;
    }
    // A time as the fact table shows it (the log's zone is GMT).
    static std::string minuteOf(std::time_t t) {
        char text[32];
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
        return text;
    }

    tvtest::ScratchDir root;
    tvtest::EnvVar cvc{"CVC", root.str()};
    tvtest::EnvVar qmv{"QMV", std::nullopt};
    Sample sample;
};

TEST_F(CtlLogLoaderRun, LoadsEachMessageMovesItsCheckpointAndTidiesOnTerm) {
    const std::time_t before = std::time(nullptr);
    append("TRAFFIC MSC1 CELL 101 CALLS 250 DROPS 12\n");
    append("TRAFFIC MSC1 CELL 102 CALLS 310 DROPS 0\n");
    const std::time_t after = std::time(nullptr);

    tvtest::Child child(args({"-waitTime", "1"}));
    // The post-load action runs once the section is in the database.
    ASSERT_TRUE(tvtest::eventually([&] { return tvtest::readText(sample.file("post1.log")) == "loadOK 2\n"; },
                                   3 * tvtest::kBoundMillis))
        << sample.log();
    // Both messages' rows, stamped with the minute their records were written.
    const std::string stamped = rows("cell_id, calls, drops) FROM cvd_cell_15 ORDER BY cell_id --");
    EXPECT_EQ(stamped, "101,250,12;102,310,0;") << sample.log();
    const std::string stamps = rows("to_char(tstamp, 'YYYY-MM-DD HH24:MI')) FROM cvd_cell_15 ORDER BY cell_id --");
    ASSERT_EQ(stamps.size(), 34u) << stamps;
    for (const std::string& stamp : {stamps.substr(0, 16), stamps.substr(17, 16)})
        EXPECT_TRUE(stamp == minuteOf(before) || stamp == minuteOf(after)) << stamps;
    EXPECT_EQ(rows("cell_id, calname) FROM cvd_cell_map ORDER BY 1 --"), "101,cvc_15min;102,cvc_15min;");
    EXPECT_EQ(rows("pk_name) FROM loader_history ORDER BY 1 --"), "101;102;");
    // The checkpoint holds the last message loaded.
    ASSERT_TRUE(tvtest::eventually([&] { return checkpoint().second() == offsetOf(2); })) << checkpoint().second();
    EXPECT_GE(checkpoint().first(), before);

    // Standard output goes into the log file (-l).
    ::kill(child.pid(), SIGTERM);
    std::string out;
    EXPECT_EQ(child.finish(tvtest::kBoundMillis / 1000, &out), 5) << out;
    EXPECT_EQ(countOf(sample.log(), "Tidying for exit.\n"), 1u) << sample.log();
    EXPECT_EQ(sample.log().find("UTN:"), std::string::npos) << sample.log();
}

TEST_F(CtlLogLoaderRun, StoredActionAfterTheLoadIsCommittedBeforeTheCheckpointMoves) {
    // A stored-procedure action after the table's load; connections are held for ever.
    for (const char* sql : {"DROP TABLE IF EXISTS ld_after", "CREATE TABLE ld_after (note text)"})
        ASSERT_TRUE(conn.executeSql(sql).isValid()) << sql;
    ASSERT_TRUE(tvtest::writeText(sample.control("LoadAction.dat"),
                                  tvtest::readText(sample.control("LoadAction.dat")) +
                                      "SP1\tadmin\t\tCELL15\tstored\tINSERT INTO ld_after (note) VALUES\t('%r %rc');\n"));
    ASSERT_TRUE(tvtest::writeText(sample.control("ActionControl.dat"),
                                  tvtest::readText(sample.control("ActionControl.dat")) +
                                      "ac03\tadmin\t\tCELL15\t30\tact\tSP1\n"));
    append("TRAFFIC MSC1 CELL 101 CALLS 250 DROPS 12\n");

    tvtest::Child child(args({"-waitTime", "1", "-connectionHoldTime", "0"}));
    ASSERT_TRUE(tvtest::eventually([&] { return checkpoint().second() == offsetOf(1); }, 3 * tvtest::kBoundMillis))
        << sample.log();
    // Seen from this session once the checkpoint is past the section, while the loader waits.
    EXPECT_EQ(rows("note) FROM ld_after --"), "loadOK 1;") << sample.log();
    ::kill(child.pid(), SIGTERM);
    std::string out;
    EXPECT_EQ(child.finish(tvtest::kBoundMillis / 1000, &out), 5) << out;
    EXPECT_EQ(rows("note) FROM ld_after --"), "loadOK 1;") << sample.log();
    EXPECT_EQ(rows("cell_id) FROM cvd_cell_15 --"), "101;");
    ASSERT_TRUE(conn.executeSql("DROP TABLE ld_after").isValid());
}

// --- A role with a password --------------------------------------------------------------------

// A cluster of its own, started by db/cluster with DBPASSWD set: its socket then asks every
// role but the owner for a password (the shared test cluster trusts its socket). The role is
// made there with that password; the run database is cloned from the template.
class PasswordRun : public tvtest::PgTest {
  protected:
    static constexpr const char* kRole = "tv_pw_loader";
    static constexpr const char* kPassword = "s3cret-Pw";
    static constexpr const char* kDb = "pw_run";

    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const tvtest::EnvVar user("DBUSER", kRole), password("DBPASSWD", kPassword);
        tvtest::ProgramRun run = tvtest::runProgram({kCluster, "start", clusterDir.str()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        started = true;
        run = tvtest::runProgram({kCluster, "env", clusterDir.str()});
        ASSERT_EQ(run.status, 0) << run.err;
        const size_t at = run.out.find("export PGPORT=");
        ASSERT_NE(at, std::string::npos) << run.out;
        port = run.out.substr(at + 14, run.out.find('\n', at) - at - 14);
        ASSERT_EQ(psql("postgres", "CREATE DATABASE pw_run TEMPLATE telvora_template").status, 0);
        run = psql(kDb, "", {"-f", kSample + "/site.sql"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
    void TearDown() override {
        if (started) tvtest::runProgram({kCluster, "stop", clusterDir.str()});
    }
    // psql as the role, with the password given to it alone.
    tvtest::ProgramRun psql(const char* db, const std::string& sql, std::vector<std::string> more = {}) {
        std::vector<std::string> a{"/usr/bin/env", "PGPASSWORD=" + std::string(kPassword),
                                   "PGHOST=" + clusterDir.str(), "PGPORT=" + port, kPsql,
                                   "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-U", kRole, "-d", db};
        if (!sql.empty()) a.insert(a.end(), {"-c", sql});
        a.insert(a.end(), more.begin(), more.end());
        return tvtest::runProgram(a);
    }
    // The loader as scripts/start runs it: the password only in DBPASSWD, the role in
    // DBUSER, the run database in DBSID, the password script on PATH (Sample), PM_HOME as
    // given; nothing else that could carry a password.
    tvtest::ProgramRun load(const Sample& sample, std::optional<std::string> pmHome) {
        const tvtest::EnvVar host("PGHOST", clusterDir.str()), p("PGPORT", port), user("DBUSER", kRole),
            pguser("PGUSER", kRole), password("DBPASSWD", kPassword), sid("DBSID", kDb),
            home("PM_HOME", std::move(pmHome)), pgpassword("PGPASSWORD", std::nullopt),
            passfile("PGPASSFILE", sample.file("no-pgpass"));
        return tvtest::runProgram(sample.args(kSample + "/MSC1.20040305101500.k9strip"));
    }

    static inline const std::string kCluster = std::string(TELVORA_SOURCE) + "/db/cluster";
    static inline const std::string kPsql =
        (tvtest::envText("TELVORA_PG_BINDIR").isNull() ? std::string("/usr/lib/postgresql/15/bin")
                                                      : tvtest::envText("TELVORA_PG_BINDIR").str()) +
        "/psql";
    tvtest::ScratchDir clusterDir;
    std::string port;
    bool started = false;
};

TEST_F(PasswordRun, LoaderLogsInWithThePasswordScriptWhenPmHomeIsSet) {
    const Sample sample(kDb, kRole);
    // Without PM_HOME the password script is never asked: the masked password of the
    // DatabaseTable row reaches the server, which refuses it.
    tvtest::ProgramRun run = load(sample, std::nullopt);
    EXPECT_EQ(run.status, 12) << sample.log();
    EXPECT_NE(sample.log().find("loader: Failed to connect to Oracle.\n"), std::string::npos) << sample.log();
    EXPECT_NE(tvtest::readText(clusterDir.file("server.log"))
                  .find("password authentication failed for user \"" + std::string(kRole) + "\""),
              std::string::npos);
    EXPECT_EQ(psql(kDb, "SELECT count(*) FROM cvd_cell_15").out, "0\n");

    // With PM_HOME (scripts/start sets it) the script's answer is the password: the rows load.
    run = load(sample, sample.dir().str());
    ASSERT_EQ(run.status, 0) << run.out << run.err << sample.log();
    EXPECT_EQ(psql(kDb, "SELECT cell_id || ',' || calls || ',' || drops FROM cvd_cell_15 ORDER BY 1").out,
              "101,250,12\n102,310,0\n");
    EXPECT_EQ(psql(kDb, "SELECT pk_name FROM loader_history ORDER BY 1").out, "101\n102\n");
}

}  // namespace

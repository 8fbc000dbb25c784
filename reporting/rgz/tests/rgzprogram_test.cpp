// The report group program rgz: its options and addresses in process, and the program
// itself under a Python task manager (testing/cvtm_peer.py), reading its job through the
// data-server stand-in over the test database, with the report program stub as its tasks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/db.h"
#include "rgz/reportgroupprocessor.h"
#include "rgz/reportgroupprocessordao.h"
#include "rgztest.h"
#include "serviceregistry/client.h"
#include "serviceregistry/monitor.h"
#include "sysutil/args.h"
#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dataserver.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"
#include "testsupport/reportfixtures.h"
#include "testsupport/standintest.h"

namespace {

using rgztest::holds;
using rgztest::str;

const std::string kRgz = RGZ_PROGRAM;
const std::string kPeer = CVTM_PEER;
const std::string kStub = RGZ_STUB;

// --- options and addresses, in process -------------------------------------------------

// Parses the options as the program's start-up does, without the link.
struct Parsed {
    explicit Parsed(std::vector<std::string> words) {
        std::vector<char*> argv;
        std::string name = "rgz";
        argv.push_back(name.data());
        for (std::string& w : words) argv.push_back(w.data());
        args = std::make_unique<Args>(static_cast<int>(argv.size()), argv.data());
        for (size_t i = 0; i < args->entries(); ++i) taken &= processor.parseArg(*args->argAt(i)) == 1;
    }
    ReportGroupProcessor processor;
    std::unique_ptr<Args> args;
    bool taken = true;
};

TEST(RgzOptions, OptionsFloorsAndAddresses) {
    struct Case {
        std::vector<std::string> words;
        int jobId, retries, sleeptime, timeoutMs;
    };
    const Case cases[] = {
        {{"-jobId", "42", "-retries", "1", "-sleeptime", "2", "-dsTimeout", "0"}, 42, 3, 5, 1000},
        {{"-jobId", "7", "-dsTimeout", "30", "-retries", "20", "-sleeptime", "9"}, 7, 20, 9, 30000},
        {{"-dsTimeout", "1"}, -1, 12, 5, 1000},
        {{"-retries", "x", "-sleeptime", "zz"}, -1, 3, 5, 180000},
        // Seconds times 1000 beyond the int range: clamped, not wrapped.
        {{"-dsTimeout", "2147484"}, -1, 12, 5, 2147483647},
        {{"-dsTimeout", "4294968"}, -1, 12, 5, 2147483647},
    };
    for (const Case& c : cases) {
        Parsed p(c.words);
        SCOPED_TRACE(c.words.at(0) + " " + c.words.at(1));
        EXPECT_TRUE(p.taken);
        EXPECT_EQ(p.processor.jobId, c.jobId);
        EXPECT_EQ(p.processor.retries(), c.retries);
        EXPECT_EQ(p.processor.sleeptime(), c.sleeptime);
        EXPECT_EQ(p.processor.dsTimeout(), c.timeoutMs);
    }
    Parsed flags({"-bhUpdate", "-loaderWaitTime", "99", "-entityNameForDepend", "BTS",
                  "-timeAlignment", "3"});
    EXPECT_TRUE(flags.processor.bhUpdate());
    EXPECT_EQ(flags.processor.waitForDataLoadTime(), 99);
    EXPECT_EQ(str(flags.processor.entityNameForDepend()), "BTS");
    EXPECT_EQ(flags.processor.timeAlignment(), 3);
}

TEST(RgzOptions, EnvironmentAddresses) {
    struct Case {
        const char* fx;
        const char* rs;
        const char* pm;
        const char* server;
        std::string fxWant, rsWant, pmWant;
    };
    const Case cases[] = {
        {"6001", "6002", "6003", nullptr, "6001@localhost", "6002@localhost", "6003@localhost"},
        {"6001", "6002@h", "6003@p", nullptr, "6001@localhost", "6002@h", "6003@p"},
        {"6001@a", "6002", nullptr, "srv", "6001@a@srv", "6002@srv", ""},
        {nullptr, nullptr, nullptr, nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fxWant + " " + c.rsWant);
        tvtest::EnvVar fx("FX_DS_PORT", c.fx ? std::optional<std::string>(c.fx) : std::nullopt);
        tvtest::EnvVar rs("RS_DS_PORT", c.rs ? std::optional<std::string>(c.rs) : std::nullopt);
        tvtest::EnvVar pm("CV_PM_PORT", c.pm ? std::optional<std::string>(c.pm) : std::nullopt);
        tvtest::EnvVar server("CV_SERVER",
                              c.server ? std::optional<std::string>(c.server) : std::nullopt);
        tvtest::EnvVar monitor("CvServiceMonitorPort", std::nullopt);
        tvtest::EnvVar spool("RG_SPOOLDIR", std::nullopt);
        tvtest::EnvVar logs("RG_LOGS", std::nullopt);
        ReportGroupProcessor p;
        p.readEnvironment();
        EXPECT_EQ(str(p.fxService()), c.fxWant);
        EXPECT_EQ(str(p.rsService()), c.rsWant);
        EXPECT_EQ(str(p.cvpmService()), c.pmWant);
        EXPECT_EQ(str(p.ddsqlService()), "");
        EXPECT_EQ(str(p.spoolDirectory()), "/tmp");
        EXPECT_EQ(str(p.logDirectory()), "");
    }
}

TEST(RgzOptions, TheServiceMonitorIsAskedOnEveryCall) {
    CvServiceMonitor monitor("0");
    monitor.startup();
    ASSERT_TRUE(tvtest::eventually([&] { return monitor.boundPort() > 0; }, tvtest::kBoundMillis));
    const std::string port = std::to_string(monitor.boundPort());
    tvtest::EnvVar rs("RS_DS_PORT", "6002@h");
    tvtest::EnvVar server("CV_SERVER", std::nullopt);
    ReportGroupProcessor p;
    p.readEnvironment();
    {
        // A bare port is the monitor on this host; no provider leaves the configured address.
        tvtest::EnvVar at("CvServiceMonitorPort", port);
        EXPECT_EQ(str(p.rsService()), "6002@h");
        EXPECT_EQ(str(p.ddsqlService()), "");
        auto provider = std::make_unique<CvServiceProvider>((port + "@localhost").c_str(), "RS",
                                                            "7001@h", "1");
        EXPECT_EQ(str(p.rsService()), "7001@h");
        EXPECT_EQ(str(p.ddsqlService()), "");
        CvServiceProvider ddsql((port + "@127.0.0.1").c_str(), "DDSQL", "7002@h", "1");
        EXPECT_EQ(str(p.ddsqlService()), "7002@h");
        provider.reset();
        EXPECT_TRUE(tvtest::eventually([&] { return str(p.rsService()) == "6002@h"; },
                                       tvtest::kBoundMillis));
    }
    // A monitor that is not there: the configured address.
    tvtest::DeadPort dead;
    tvtest::EnvVar at("CvServiceMonitorPort", dead.text() + "@127.0.0.1");
    EXPECT_EQ(str(p.rsService()), "6002@h");
    EXPECT_EQ(str(p.ddsqlService()), "");
}

TEST(RgzOptions, AnUnknownOptionEndsStartUpWith255) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const tvtest::ProgramRun run = tvtest::runProgram(
        {kRgz, "-socket", std::to_string(pair[1]), "-jobId", "42", "-nosuch", "1"}, {});
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(holds(run.err + run.out, "Error! unrecognized parameter: -nosuch")) << run.err;
}

// --- the program under a task manager --------------------------------------------------

struct Outcome {
    std::vector<std::string> frames;  // the status lines, in order
    std::string exit;                 // "EXIT n" or "SIGNAL n"
    std::string output;
    std::string log;
    double seconds = 0;

    bool has(const std::string& frame) const {
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }
    int count(const std::string& part) const {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const std::string& f) {
            return holds(f, part);
        }));
    }
    std::string all() const {
        std::string text;
        for (const std::string& f : frames) text += f + "\n";
        return text + exit;
    }
};

class RgzProgram : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"DELETE FROM active_task", "DELETE FROM rg_software", "DELETE FROM task_filename",
              "DELETE FROM task_status"})
            execute(sql);
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("bin").c_str(), 0755);
        dir.write("bin/crypt_util.ksh", "#!/bin/sh\necho stand-in-pw\n");
        ::chmod(dir.file("bin/crypt_util.ksh").c_str(), 0755);
    }
    // Task rows of job 42, each with its own software row (limits in seconds and percent).
    void task(int id, int maxRunDuration = 0, int maxProcessSize = 0) {
        execute("INSERT INTO rg_software (id, program, maxprocesssize, maxrunduration) VALUES (" +
                std::to_string(id) + ", '" + kStub + "', " + std::to_string(maxProcessSize) + ", " +
                std::to_string(maxRunDuration) + ")");
        execute("INSERT INTO active_task (task_id, job_id, sched_task_fk, software_id) VALUES (" +
                std::to_string(id) + ", 42, " + std::to_string(500 + id) + ", " +
                std::to_string(id) + ")");
    }
    std::vector<std::string> rows(const std::string& sql) {
        return tvtest::firstColumn(admin, sql);
    }

    // Runs rgz for job 42 under the peer with the rules; `env` entries are NAME=VALUE.
    Outcome run(const std::vector<std::string>& rules, const std::vector<std::string>& env = {},
                std::vector<std::string> options = {}, const std::string& fx = "") {
        std::vector<std::unique_ptr<tvtest::EnvVar>> vars;
        auto set = [&](const std::string& name, std::optional<std::string> value) {
            vars.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
        };
        std::string ruleText;
        for (const std::string& r : rules) ruleText += r + "\n";
        set("CVTM_PEER_RULES", ruleText);
        set("FX_DS_PORT", fx.empty() ? std::to_string(server->port()) : fx);
        set("CV_SERVER", "127.0.0.1");
        set("RG_SPOOLDIR", dir.file("spool"));
        set("RG_LOGS", dir.str());
        set("RS_DS_PORT", std::nullopt);
        set("CV_PM_PORT", std::nullopt);
        set("CvServiceMonitorPort", std::nullopt);
        set("RGZ_STUB_RECORD", dir.file("record"));
        set("PATH", dir.file("bin") + ":" + tvtest::envText("PATH").str());
        set("DBSID", tvtest::TestDatabase::instance().name().str());
        set("CV_ORACLEVERSION", "Oracle10g");
        set("PM_HOME", dir.str());
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                set(e, std::nullopt);
            else
                set(e.substr(0, eq), e.substr(eq + 1));
        }
        std::vector<std::string> args = {"script", kRgz,       "-scheduleId", "3",
                                         "-jobId", "42",       "-l",          dir.file("rgz.log"),
                                         "-taskType", "1",     "-retries",    "3"};
        args.insert(args.end(), options.begin(), options.end());
        const auto start = std::chrono::steady_clock::now();
        tvtest::PythonPeer peer(kPeer, args);
        Outcome o;
        peer.finish(180, &o.output);
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::istringstream lines(o.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("FRAME 4 ", 0) == 0) o.frames.push_back(line.substr(8));
            if (line.rfind("EXIT ", 0) == 0 || line.rfind("SIGNAL ", 0) == 0) o.exit = line;
        }
        o.log = tvtest::readText(dir.file("rgz.log"));
        return o;
    }

    tvtest::ScratchDir dir;
};

const char* const kEcho = "-1|1003|ECHO ECHo ECho Echo echo";
const char* const kGroupFailed = "-1|5|Report group failed. Some reports may have failed.";

TEST_F(RgzProgram, TasksRunOneAtATimeAndEveryOneIsReported) {
    task(101);
    task(102);
    task(103);
    const Outcome o = run({}, {"RGZ_STUB_ACTION_101=exit:0", "RGZ_STUB_ACTION_102=exit:20",
                               "RGZ_STUB_ACTION_103=exit:10"});
    const std::vector<std::string> expected = {
        "101|1000|Report generator started",
        "101|4|Report generated.",
        "102|1000|Report generator started",
        "102|4|Report not executed. Check log for details.",
        "103|1000|Report generator started",
        "103|5|Report Failed. Check log file for errors.",
        kGroupFailed,
        kEcho};
    EXPECT_EQ(o.frames, expected) << o.output;
    EXPECT_EQ(o.exit, "EXIT 255");
    EXPECT_TRUE(holds(o.log, "Job contains 3 tasks.")) << o.log;
    EXPECT_TRUE(holds(o.log, "Received loopback echo from task manager: ECHO ECHo ECho Echo echo"));
    // One spool file row per task, named as the task's file.
    EXPECT_EQ(rows("SELECT taskid FROM task_filename ORDER BY taskid"),
              (std::vector<std::string>{"101", "102", "103"}));
    for (const std::string& f : rows("SELECT filename FROM task_filename"))
        EXPECT_EQ(f.rfind(dir.file("spool") + "/RGZ", 0), 0u) << f;
}

TEST_F(RgzProgram, AJobOfGoodTasksIsDone) {
    task(8);
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0"});
    const std::vector<std::string> expected = {"8|1000|Report generator started",
                                               "8|4|Report generated.", "-1|4|Report group done.",
                                               kEcho};
    EXPECT_EQ(o.frames, expected) << o.output;
    EXPECT_EQ(o.exit, "EXIT 0");
    EXPECT_TRUE(holds(o.log, "Job contains 1 task.")) << o.log;
    // The report program inherits neither the task link nor the fx connection.
    EXPECT_EQ(rgztest::readRecord(dir.file("record")).fds, (std::vector<int>{0, 1, 2}));
}

TEST(TaskManagerNotices, FieldsAreCutAtBarsAndTheFirstLineEnd) {
    struct Case {
        const char* message;
        int id, code;
        const char* text;
    };
    const Case cases[] = {
        {"42|4|load", 42, 4, "load"},
        {"43|3|stop|now\nnext", 43, 3, "stop|now"},
        {"x|y", 0, 0, ""},
        {"7", 7, 0, ""},
        {"", 0, 0, ""},
    };
    for (const Case& c : cases) {
        const TaskManagerNotice n = parseTaskManagerNotice(c.message);
        EXPECT_EQ(n.taskId, c.id) << c.message;
        EXPECT_EQ(n.code, c.code) << c.message;
        EXPECT_EQ(str(n.text), c.text) << c.message;
    }
}

TEST_F(RgzProgram, DataLoadConflictsResubmitTwiceThenFail) {
    task(42);
    task(43);
    // Each stop comes a second after the start, once the stub has written its record.
    const Outcome o = run({"1:42|1000=>delay:1,send:42|4|load", "1:42|1000=>send:43|3|stop",
                           "1:42|1000=>send:99|3|not ours",
                           "2:42|1000=>delay:1,send:42|4|load",
                           "3:42|1000=>delay:1,send:42|4|load"},
                          {"RGZ_STUB_ACTION=sleep:60"});
    EXPECT_EQ(o.count("42|1000|Report generator started"), 3) << o.all();
    EXPECT_EQ(o.count("43|"), 0) << o.all();
    const std::vector<std::string> tail = {"42|5|Report/Data-load conflict too frequent.",
                                           "42|5|Report Failed. Check log file for errors.",
                                           kGroupFailed, kEcho};
    ASSERT_GE(o.frames.size(), tail.size()) << o.all();
    EXPECT_EQ(std::vector<std::string>(o.frames.end() - 4, o.frames.end()), tail) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
    EXPECT_TRUE(holds(o.log, "Info. Removed from queue: 43")) << o.log;
    EXPECT_TRUE(holds(o.log, "Info. Task for termination not a member of this group:- 99"));
    EXPECT_TRUE(holds(o.log, "System request to stop and resubmit task because of data-load "
                             "conflict: 42"));
    // The third run's data-load wait: five times the default.
    const rgztest::StubRecord record = rgztest::readRecord(dir.file("record"));
    ASSERT_FALSE(record.args.empty()) << tvtest::readText(dir.file("record")) << o.output;
    EXPECT_EQ(record.args.back(), "3600");
}

TEST_F(RgzProgram, ARunTimeLimitStopsTheTaskWithItsReason) {
    task(42, 2);
    task(44);
    const Outcome o = run({}, {"RGZ_STUB_ACTION_42=sleep:60", "RGZ_STUB_ACTION_44=exit:0"});
    EXPECT_TRUE(o.has("42|5|Report Failed. Check log file for errors.")) << o.all();
    EXPECT_TRUE(o.has("44|4|Report generated.")) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
    const std::string sep = "\n# " + std::string(83, '=') + "\n";
    EXPECT_TRUE(holds(o.log, sep + "REASONTEXT:42:Report forcibly terminated after exceeding max "
                                   "allowed run duration: "))
        << o.log;
    const size_t at = o.log.find("REASONTEXT:42:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(o.log.compare(o.log.find("s.", at) + 2, sep.size(), sep), 0) << o.log.substr(at);
}

TEST_F(RgzProgram, AChildIgnoringSigtermIsKilled30sLater) {
    task(42, 2);
    const Outcome o = run({}, {"RGZ_STUB_ACTION=ignoreterm:600"});
    EXPECT_TRUE(o.has("42|5|Report Failed. Check log file for errors.")) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
    // The limit after about 5 s, the kill 30 s after the SIGTERM; the stub (which shares
    // the peer's output pipe) is gone when the peer's read ends.
    EXPECT_GE(o.seconds, 30.0);
    EXPECT_LT(o.seconds, 120.0);
    EXPECT_TRUE(holds(o.log, "ignored its termination")) << o.log;
}

TEST_F(RgzProgram, AChildKilledBySigkillFailsAndTheNextRuns) {
    task(42);
    task(43);
    // A message of another code changes nothing.
    const Outcome o = run({"42|1000=>send:42|9|ignored"},
                          {"RGZ_STUB_ACTION_42=raise:9", "RGZ_STUB_ACTION_43=exit:0"});
    EXPECT_TRUE(o.has("42|5|Report Failed. Check log file for errors.")) << o.all();
    EXPECT_TRUE(o.has("43|4|Report generated.")) << o.all();
}

TEST_F(RgzProgram, NoRowsAreRetriedThenTheConfigurationFails) {
    const Outcome o = run({});
    const std::vector<std::string> expected = {
        "-1|5|Task configuration query (through fx) failed: Task configuration query returned "
        "no rows."};
    EXPECT_EQ(o.frames, expected) << o.output;
    EXPECT_EQ(o.exit, "EXIT 255");
    // Waits of 5 and 6 s between the three attempts.
    EXPECT_GE(o.seconds, 11.0);
    EXPECT_TRUE(holds(o.log, "Startup failed - exiting: -1")) << o.log;
}

TEST_F(RgzProgram, FxOnADeadPortIsRetriedInsideTheAttempts) {
    tvtest::DeadPort dead;
    const Outcome o = run({}, {}, {}, dead.text());
    ASSERT_EQ(o.frames.size(), 1u) << o.output;
    EXPECT_EQ(o.frames[0].rfind("-1|5|Task configuration query (through fx) failed: ", 0), 0u)
        << o.frames[0];
    EXPECT_EQ(o.exit, "EXIT 255");
    EXPECT_GE(o.seconds, 11.0);
    EXPECT_EQ(rgztest::holds(o.log, " Retrying..."), true) << o.log;
}

TEST_F(RgzProgram, SigtermCancelsTheRunningAndQueuedTasksOnce) {
    task(31);
    task(32);
    task(33);
    const Outcome o = run({"32|1000=>signal:15"},
                          {"RGZ_STUB_ACTION_31=exit:0", "RGZ_STUB_ACTION_32=sleep:60"});
    const std::vector<std::string> expected = {"31|1000|Report generator started",
                                               "31|4|Report generated.",
                                               "32|1000|Report generator started",
                                               "32|5|Report canceled. Job halted.",
                                               "33|5|Report canceled. Job halted.",
                                               kGroupFailed,
                                               kEcho};
    EXPECT_EQ(o.frames, expected) << o.output;
    EXPECT_EQ(o.exit, "SIGNAL 15");
    EXPECT_LT(o.seconds, 60.0);
}

TEST_F(RgzProgram, TheTaskManagerClosingItsEndEndsTheJob) {
    task(51);
    task(52);
    const Outcome o = run({"51|1000=>close"}, {"RGZ_STUB_ACTION=sleep:60"});
    EXPECT_EQ(o.frames, (std::vector<std::string>{"51|1000|Report generator started"}));
    EXPECT_EQ(o.exit, "EXIT 255") << o.output;
    EXPECT_LT(o.seconds, 50.0);
}

TEST_F(RgzProgram, FxStoppedAfterStartUpFailsTheJob) {
    task(61);
    // The stand-in refuses every query once the task is read: the spool registrations fail.
    std::thread refuse([this] {
        tvtest::eventually([this] {
            for (const std::string& q : server->queries())
                if (holds(q, "Active_Task")) return true;
            return false;
        }, 30000);
        server->answerError("fx is down");
    });
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0"});
    refuse.join();
    EXPECT_TRUE(o.has("61|4|Report generated.")) << o.all();
    // The text begins with the log prefix, whose newline ends the peer's line.
    EXPECT_EQ(o.count("61|5|"), 1) << o.all();
    EXPECT_TRUE(holds(o.output, "Unable to register spool file " + dir.file("spool") + "/RGZ"))
        << o.output;
    EXPECT_TRUE(o.has(kGroupFailed)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
}

TEST_F(RgzProgram, ASpoolFileRegisteredAgainKeepsOneRow) {
    task(42);
    for (const char* sql : {"SELECT RG_UpdateSpoolFile(42, '/spool/a')",
                            "SELECT RG_UpdateSpoolFile(42, '/spool/a')",
                            "SELECT RG_UpdateSpoolFile(42, '/spool/b')"})
        execute(sql);
    // A duplicate left by older code goes too.
    execute("INSERT INTO task_filename (id, filename, taskid) VALUES (nextval('task_filename_seq'),"
            " '/spool/b', 42)");
    execute("SELECT RG_UpdateSpoolFile(42, '/spool/b')");
    EXPECT_EQ(rows("SELECT concat(filename, '|', jobid) FROM task_filename WHERE taskid = 42 "
                   "ORDER BY filename"),
              (std::vector<std::string>{"/spool/a|42", "/spool/b|42"}));
    RWDBResult bad = admin.executeSql("SELECT RG_UpdateSpoolFile(42, '')");
    EXPECT_FALSE(bad.isValid());
}

// rgz took no -cvpm, so a running report group was not in the process manager's table.
// Registered, the real cvpm lists it with its job while it runs and drops it when it ends;
// a process manager that cannot be reached fails the job with the reason.
TEST_F(RgzProgram, UnderTheRealProcessManagerTheRunningGroupIsListedWithItsJob) {
    task(42);
    const tvtest::ScratchDir pmdir;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, pmdir.str());
    const std::string release = dir.file("release");
    auto table = [&] {
        return tvtest::runProgram({PMLINK_PROGRAM, "-service", cvpm.port(), "-once", "-watch"}).out;
    };
    const std::regex listed("\\n +rgz \\| +rgz \\| +[0-9]+ \\| +running \\| report group job 42");
    Outcome o;
    std::thread job([&] { o = run({}, {"RGZ_STUB_ACTION=until:" + release}, {"-cvpm", cvpm.port()}); });
    std::string seen;
    const bool shown = tvtest::eventually([&] { return std::regex_search(seen = table(), listed); });
    dir.write("release", "");
    job.join();
    EXPECT_TRUE(shown) << seen;
    EXPECT_TRUE(o.has("-1|4|Report group done.")) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.output;
    EXPECT_NE(cvpm.log().find("accepted connection from: rgz"), std::string::npos) << cvpm.log();
    // Gone from a table that is there (pmlink's own row).
    EXPECT_TRUE(tvtest::eventually([&] {
        seen = table();
        return holds(seen, " pmtop | ") && !holds(seen, " rgz ");
    })) << seen;

    const tvtest::DeadPort dead;
    const Outcome refused = run({}, {"RGZ_STUB_ACTION=exit:0"}, {"-cvpm", dead.text()});
    const std::string reason = "Failed to establish connection to cvpm service: " + dead.text() + "@localhost";
    EXPECT_EQ(refused.frames, (std::vector<std::string>{"-1|5|Report group failed. " + reason})) << refused.output;
    EXPECT_EQ(refused.exit, "EXIT 255");
    EXPECT_TRUE(holds(refused.log, "Startup: " + reason + "\n")) << refused.log;
}

// A report whose data server answers an error: the server's message is the task's status
// line and, on a line of its own, in the group's job log (it used to carry only the status).
TEST_F(RgzProgram, AFailedReportsServerMessageIsInTheJobLogAndItsStatusLine) {
    for (const char* sql : tvtest::taskDefinitionFixture) execute(sql);
    for (const char* sql : {"DELETE FROM active_task WHERE task_id <> 42", "UPDATE active_job SET job_id = 42",
                            "UPDATE active_task SET job_id = 42, software_id = 1",
                            "INSERT INTO rg_software (id, program) VALUES (1, 'reportmaker')"})
        execute(sql);
    struct Case {
        std::vector<std::string> steps;
        std::string reason;  // empty: the broken connection's text
    };
    const Case cases[] = {
        {{"query", "error:Data Dictionary is not configured."}, "Data Dictionary is not configured."},
        {{"query", "sleep:0.5", "error:ORA-01017: invalid username/password; logon denied"},
         "ORA-01017: invalid username/password; logon denied"},
        {{"query", "close"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.back());
        ::unlink(dir.file("rgz.log").c_str());
        tvtest::FakeDataServer rs("report", c.steps);
        ASSERT_TRUE(rs.started()) << rs.report();
        const Outcome o = run({}, {"RS_DS_PORT=" + rs.address()});
        EXPECT_TRUE(rs.finish()) << rs.report();
        const std::string reason =
            c.reason.empty() ? "Waiting for response. Connection broke to DataServer: " + rs.address() : c.reason;
        EXPECT_TRUE(o.has("42|1000|Report generator started")) << o.all();
        EXPECT_EQ(o.count("42|5|" + reason), 1) << o.all();
        EXPECT_TRUE(o.has(kGroupFailed)) << o.all();
        EXPECT_EQ(o.exit, "EXIT 255");
        // One line, with the job's prefix, whatever line ends the reason carried.
        const size_t at = o.log.find(": Error. Task 42 failed: " + reason + "\n");
        ASSERT_NE(at, std::string::npos) << o.log;
        EXPECT_EQ(o.log.rfind("\nrgz: [   42] ", at), o.log.rfind('\n', at)) << o.log;
    }
}

// --- busy-hour update jobs -------------------------------------------------------------

class RgzBusyHour : public RgzProgram {
  protected:
    void SetUp() override {
        RgzProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        task(12);
    }
};

TEST_F(RgzBusyHour, TheGlobalUpdateRunsAndItsRowsAreLogged) {
    execute("INSERT INTO task_status (job_id, task_id, status_code, message, started, ended) VALUES"
            " (42, NULL, 1002, 'JOB', '2004-01-02 03:00:00', NULL),"
            " (42, 12, 4, 'OK', '2004-01-02 03:04:05', '2004-01-02 03:05:06'),"
            " (42, 14, 4, 'OK', '2004-01-02 03:04:05', NULL)");
    tvtest::FakeCvpm cvpm;
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0", "CV_PM_PORT=" + cvpm.address(),
                               "DBUSER=" + tvtest::envText("DBUSER").str()},
                          {"-bhUpdate"});
    EXPECT_TRUE(o.has("-1|4|Report group done.")) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0");
    const size_t job = o.log.find("<TIME> -1|2004/01/02 03:00:00|||JOB");
    const size_t twelve = o.log.find("<TIME> 12|2004/01/02 03:04:05|2004/01/02 03:05:06|61|OK");
    const size_t open = o.log.find("<TIME> 14|2004/01/02 03:04:05|||OK");
    EXPECT_NE(job, std::string::npos) << o.log;
    EXPECT_NE(twelve, std::string::npos);
    EXPECT_NE(open, std::string::npos);
    EXPECT_LT(job, twelve);
    EXPECT_TRUE(holds(o.log, "<TIME> BH global update (DB) completed in "));
    std::string frames;
    const std::vector<tvtest::CvpmFrame> got = cvpm.frames(&frames);
    ASSERT_GE(got.size(), 2u) << frames;
    EXPECT_TRUE(holds(got[0].text, "CONNECT")) << got[0].text;
    EXPECT_TRUE(holds(got[0].text, "TaskId=\"12\"")) << got[0].text;
    EXPECT_TRUE(holds(got[1].text, "COMMAND Type=\"Name\"")) << got[1].text;
    EXPECT_TRUE(holds(got[1].text, "Report=\"Busy Hour Update Copy\"")) << got[1].text;
}

TEST_F(RgzBusyHour, TheUpdateIsCommittedWithARowPerTask) {
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0", "DBUSER=" + tvtest::envText("DBUSER").str()},
                          {"-bhUpdate"});
    // Without cvpm the update still runs and the final status is sent.
    EXPECT_TRUE(o.has("-1|4|Report group done.")) << o.all() << o.log;
    EXPECT_EQ(rows("SELECT concat(task_id, '|', message) FROM task_status WHERE job_id = 42"),
              (std::vector<std::string>{"12|OK"}));
}

TEST_F(RgzBusyHour, AFailedRowFailsTheJob) {
    execute("INSERT INTO task_status (job_id, task_id, status_code, message, started, ended) VALUES"
            " (42, 12, 5, 'BH FAILED', '2004-01-02 03:04:05', '2004-01-02 03:05:06')");
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0", "DBUSER=" + tvtest::envText("DBUSER").str()},
                          {"-bhUpdate"});
    EXPECT_TRUE(o.has("12|4|Report generated.")) << o.all();
    EXPECT_TRUE(o.has(kGroupFailed)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
}

TEST_F(RgzBusyHour, ARaisingUpdateLeavesNoRow) {
    execute("CREATE OR REPLACE FUNCTION bh_update.GlobalUpdate(task_id_in integer) RETURNS void "
            "LANGUAGE plpgsql AS $$BEGIN INSERT INTO task_status (job_id, task_id, message) "
            "VALUES (42, task_id_in, 'half'); RAISE EXCEPTION 'update refused'; END$$");
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0", "DBUSER=" + tvtest::envText("DBUSER").str()},
                          {"-bhUpdate"});
    EXPECT_TRUE(o.has(kGroupFailed)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
    EXPECT_TRUE(holds(o.log, "BH global update failed")) << o.log;
    EXPECT_TRUE(rows("SELECT message FROM task_status WHERE job_id = 42").empty());
}

TEST_F(RgzBusyHour, NoLoginIsReportedAndFailsTheJob) {
    const Outcome o = run({}, {"RGZ_STUB_ACTION=exit:0", "DBSID", "DBUSER"}, {"-bhUpdate"});
    EXPECT_TRUE(o.has(kGroupFailed)) << o.all();
    EXPECT_TRUE(o.has(kEcho)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 255");
    EXPECT_TRUE(holds(o.log, "No database connection for: @")) << o.log;
}

}  // namespace

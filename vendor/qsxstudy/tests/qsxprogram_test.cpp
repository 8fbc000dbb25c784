// The study program under a Python task manager (testing/cvtm_peer.py): qsx_probe is qsx's
// main with a scripted study definition (tests/qsxprobe.cpp), reading its job from the test
// database directly and logging in to the data-server stand-in; cvpm is the stand-in
// process manager, once the real one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dspair.h"
#include "testing/opshost.h"
#include "testing/peer.h"
#include "testing/plmprograms.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testsupport/standintest.h"

namespace {

const std::string kProbe = QSX_PROBE;
const std::string kPeer = CVTM_PEER;
const char* const kEcho = "-1|1003|ECHO ECHo ECho Echo echo";
const char* const kDone = "-1|4|QSX group done.";
const char* const kFailed = "-1|5|QSX group failed. Some studies may have failed.";
const char* const kTidied = "-1|5|terminated by signals/exceptions";
// The administrative task 12's end once its run is done (it retrieves nothing).
const char* const kAdminDone = "12|4|Study done TASK 12";
// What a terminated HOM task 17 whose stop did not end on omp1 kept.
const char* const kKeptOmp1 = "17|1002|Kept the stop commands of omp1 for the administrative study.";

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    std::vector<std::string> frames;  // the status lines, in order
    std::vector<double> frameAt;      // seconds from the start to each of them
    std::string exit;                 // "EXIT n" or "SIGNAL n"
    std::string output;               // the peer's whole output
    std::string log;
    std::vector<tvtest::CvpmFrame> cvpm;
    double seconds = 0;              // from the start to the end of the peer
    double echoAt = -1;              // seconds from the start to the echo request

    bool has(const std::string& frame) const {
        return std::find(frames.begin(), frames.end(), frame) != frames.end();
    }
    size_t at(const std::string& frame) const {
        return static_cast<size_t>(std::find(frames.begin(), frames.end(), frame) - frames.begin());
    }
    // Seconds from the first frame `from` to the first frame `to` (both must be there).
    double between(const std::string& from, const std::string& to) const {
        return frameAt.at(at(to)) - frameAt.at(at(from));
    }
    std::string all() const {
        std::string text;
        for (const std::string& f : frames) text += f + "\n";
        return text + exit + "\n" + output;
    }
};

// What a scripted task does (the probe's table qsx_probe_script).
struct Script {
    int runResult = 0;
    int duration = 0;
    int retrieveDelay = 0;
    std::string startMessage{};
    std::string raiseIn{};
    int runWaitMs = 0;
    int stopCommand = 0;
};

class QsxProgram : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"CREATE TABLE IF NOT EXISTS qsx_probe_script (task_id integer PRIMARY KEY, run_result integer,"
              " duration integer, retrieve_delay integer, start_message text, raise_in text,"
              " run_wait_ms integer, is_stop_command integer)",
              "DELETE FROM qsx_probe_script", "DELETE FROM active_task", "DELETE FROM qsx_tasklist",
              "DELETE FROM task_filename"})
            execute(sql);
        ::mkdir(dir.file("spool").c_str(), 0700);
        ::mkdir(dir.file("logs").c_str(), 0700);
        ::mkdir(dir.file("bin").c_str(), 0755);
        dir.write("bin/crypt_util.ksh", "#!/bin/sh\necho stand-in-pw\n");
        ::chmod(dir.file("bin/crypt_util.ksh").c_str(), 0755);
    }
    // A task of the job (42 unless given) in the category, with its script.
    void task(int id, const std::string& category = "PLM Study", const Script& s = {}, int job = 42) {
        const std::string t = std::to_string(id);
        execute("INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (" + t + ", " +
                std::to_string(job) + ", " + std::to_string(900 + id) + ")");
        execute("INSERT INTO qsx_tasklist (id, studytype, duration, retrieve_delay) VALUES (" + t + ", '" +
                category + "', " + std::to_string(s.duration) + ", " + std::to_string(s.retrieveDelay) + ")");
        execute("INSERT INTO qsx_probe_script VALUES (" + t + ", " + std::to_string(s.runResult) + ", " +
                std::to_string(s.duration) + ", " + std::to_string(s.retrieveDelay) + ", '" + s.startMessage +
                "', '" + s.raiseIn + "', " + std::to_string(s.runWaitMs) + ", " + std::to_string(s.stopCommand) +
                ")");
    }
    std::vector<std::string> rows(const std::string& sql) { return tvtest::firstColumn(admin, sql); }

    // Runs the program for job 42 under the peer; env entries NAME=VALUE (NAME alone unsets).
    Outcome run(const std::vector<std::string>& rules, const std::vector<std::string>& env = {},
                const std::vector<std::string>& options = {}, const std::string& scenario = "script",
                const std::string& program = kProbe, tvtest::FakeCvpm* cvpm = nullptr,
                const std::string& cvpmPort = "") {
        std::unique_ptr<tvtest::FakeCvpm> ownCvpm;
        if (!cvpm && cvpmPort.empty()) {
            ownCvpm = std::make_unique<tvtest::FakeCvpm>();
            cvpm = ownCvpm.get();
        }
        std::vector<std::unique_ptr<tvtest::EnvVar>> vars;
        auto set = [&](const std::string& name, std::optional<std::string> value) {
            vars.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
        };
        std::string ruleText;
        for (const std::string& r : rules) ruleText += r + "\n";
        set("CVTM_PEER_RULES", ruleText);
        set("CV_SERVER", "127.0.0.1");
        set("RG_SPOOLDIR", dir.file("spool"));
        set("RG_LOGS", dir.file("logs"));
        set("CV_LONG_LOGS", std::nullopt);
        set("PATH", dir.file("bin") + ":" + tvtest::envText("PATH").str());
        set("DBSID", tvtest::TestDatabase::instance().name().str());
        set("CV_ORACLEVERSION", "Oracle10g");
        set("PM_HOME", dir.str());
        set("QSX_PROBE_RELEASE", dir.file("release"));
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                set(e, std::nullopt);
            else
                set(e.substr(0, eq), e.substr(eq + 1));
        }
        std::vector<std::string> args = {scenario, program, "-scheduleId", "3", "-jobId", "42",
                                         "-fxPort", std::to_string(fxPort ? fxPort : server->port())};
        if (cvpm || cvpmPort != "none") {
            args.push_back("-cvpmPort");
            args.push_back(cvpm ? cvpm->port() : cvpmPort);
        }
        for (const char* a : {"-dsTimeout", "30", "-taskType", "40", "-l"}) args.push_back(a);
        args.push_back(dir.file("qsx.log"));
        args.insert(args.end(), options.begin(), options.end());
        const auto start = std::chrono::steady_clock::now();
        tvtest::PythonPeer peer(kPeer, args);
        Outcome o;
        // Read line by line, so the time of the echo request is known.
        // The peer prefixes every line it prints: an empty line is the rest of a frame whose
        // text ends with a line end, or, coming again and again at once, the end of the
        // output, or two minutes of silence.
        int emptyInARow = 0;
        for (;;) {
            const auto asked = std::chrono::steady_clock::now();
            const std::string line = peer.readLine(120);
            if (line.empty()) {
                if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(100) || ++emptyInARow > 20) break;
                o.output += "\n";
                continue;
            }
            emptyInARow = 0;
            o.output += line + "\n";
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (line.rfind("FRAME 4 ", 0) == 0) {
                o.frames.push_back(line.substr(8));
                o.frameAt.push_back(now);
                if (o.frames.back() == kEcho) o.echoAt = now;
            }
            if (line.rfind("EXIT ", 0) == 0 || line.rfind("SIGNAL ", 0) == 0) {
                o.exit = line;
                o.seconds = now;
                break;
            }
            if (now > 180) break;
        }
        std::string rest;
        peer.finish(30, &rest);
        o.output += rest;
        o.log = tvtest::readText(dir.file("qsx.log"));
        if (ownCvpm) o.cvpm = ownCvpm->frames();
        if (std::getenv("QSX_TEST_SHOW")) std::cerr << o.all() << "\n--- log\n" << o.log;
        // Restored last first, so that a name set twice gets its first value back.
        while (!vars.empty()) vars.pop_back();
        return o;
    }

    // Administrative task 12 and HOM task 17 (duration 0, the five types that need no
    // feature) of job 42 on ECP 1-7 of the stand-in host: fastat reports feature 430 active,
    // PFhostaton succeeds, PFhodisp finds its -D and -o values and then runs `stopEnd`.
    void adminAndHomTasks(tvtest::OpsHost& host, const std::string& stopEnd) {
        host.addProgram("fastat", "if [ \"$1\" = 430 ]; then echo \"Feature $1 is ACTIVE\"; else echo \"Feature $1 is "
                                  "INACTIVE\"; fi; exit 0");
        host.addProgram("PFhostaton", "exit 0");
        host.addProgram("PFhodisp",
                        "prev=; for a; do [ \"$prev\" = -D ] && d=$a; [ \"$prev\" = -o ] && o=$a; prev=$a; done;" +
                            stopEnd);
        for (const char* sql : {
                 "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
                 "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM qsx_stopcommands",
                 "DELETE FROM qsx_study", "DELETE FROM qsx_homstudy", "DELETE FROM pm_scenario_instance",
                 "DELETE FROM PM_Scenario", "DELETE FROM active_job",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP')",
                 "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
                 "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
                 " localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7')",
                 "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
                 " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n')",
                 "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh')",
                 "INSERT INTO PM_Scenario (Id, Name) VALUES (5, 'five')",
                 "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 1, 100)",
                 "INSERT INTO active_job (job_id) VALUES (42)",
                 "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (12, 42, 912), (17, 42, 917)",
                 "INSERT INTO qsx_study (id) VALUES (912), (917)",
                 "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration) VALUES"
                 " (12, 'ADMIN', 'Admin', NULL, 0), (17, 'HOM Study', 'Hom A', 5, 0)",
                 "INSERT INTO qsx_homstudy (id, datafile, hommode, toamps, fromamps, totdmaamps, totdma, semisoft, path)"
                 " VALUES (917, 'hm$ID.dat', 0, 'Y', 'Y', 'Y', 'Y', 'Y', '/data/hom')"})
            execute(sql);
    }

    // Job type 40 of the real task manager runs qsx with the stand-ins' ports; the job's
    // environment (and `env`, NAME=VALUE) is set from now on for the task managers started.
    void underTaskManager(tvtest::FakeCvpm& cvpm, const std::vector<std::string>& env = {}) {
        jobProgram(cvpm);
        dir.write("taskSet.hdd", "(TaskManager (Task 40 NULL NULL " + dir.file("bin/qsxjob") + "))\n");
        std::vector<std::string> vars = {"CV_SERVER=127.0.0.1", "RG_SPOOLDIR=" + dir.file("spool"),
                                         "RG_LOGS=" + dir.file("logs"),
                                         "PATH=" + dir.file("bin") + ":" + tvtest::envText("PATH").str(),
                                         "PM_HOME=" + dir.str(), "CV_ORACLEVERSION=Oracle10g",
                                         "DBSID=" + tvtest::TestDatabase::instance().name().str()};
        vars.insert(vars.end(), env.begin(), env.end());
        for (const std::string& v : vars) {
            const size_t eq = v.find('=');
            managerEnv.push_back(std::make_unique<tvtest::EnvVar>(v.substr(0, eq).c_str(), v.substr(eq + 1)));
        }
        for (const char* sql : {"DELETE FROM active_queue", "DELETE FROM task_status",
                                "DELETE FROM task_status_history", "DELETE FROM tm_jobrun"})
            execute(sql);
    }
    // The job's program, with this process manager (a stand-in serves one job).
    void jobProgram(tvtest::FakeCvpm& cvpm) {
        dir.write("bin/qsxjob", "#!/bin/sh\nexec " + std::string(QSX_PROGRAM) + " \"$@\" -fxPort " +
                                    std::to_string(server->port()) + " -cvpmPort " + cvpm.port() + " -dsTimeout 30\n");
        ::chmod(dir.file("bin/qsxjob").c_str(), 0755);
    }
    std::unique_ptr<tvtest::Child> taskManager() {
        return std::make_unique<tvtest::Child>(
            std::vector<std::string>{CVTM_PROGRAM, "-u", tvtest::envText("DBUSER").str(), "-sid",
                                     tvtest::TestDatabase::instance().name().str(), "-ta", dir.file("taskSet.hdd"), "-l",
                                     dir.file("logs") + "/cvtm.log", "-aq", "active.read_active_queue", "-sq",
                                     "status.update_status_queue"},
            dir.file("cvtm.err"));
    }

    tvtest::ScratchDir dir;
    int fxPort = 0;  // the data server the job uses; the stand-in unless set
    std::vector<std::unique_ptr<tvtest::EnvVar>> managerEnv;
};

TEST_F(QsxProgram, ThreeTasksStartInTaskIdOrderOnePerPassThenStopRetrieveAndEcho) {
    for (int id : {7, 3, 5}) task(id);
    const Outcome o = run({}, {"QSX_PROBE_CHILD=1", "CV_DS_PASSWORD=ds-secret-42", "CV_DS_PASSWORD_FILE"});
    const std::vector<std::string> expected = {
        "3|1000|Loading study definition", "5|1000|Loading study definition", "7|1000|Loading study definition",
        "3|1000|QSX generation started ",  "5|1000|QSX generation started ",  "7|1000|QSX generation started ",
        kDone,                              kEcho};
    EXPECT_EQ(o.frames, expected) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_TRUE(holds(o.log, "Received loopback echo from task manager: ECHO ECHo ECho Echo echo\n")) << o.log;
    EXPECT_TRUE(std::regex_search(
        o.log, std::regex("(^|\n)qsx: \\[job    42\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: QSX job starting\\.\n")))
        << o.log;
    // The data server's password went to the log-in only; neither it nor the database's
    // (the password collector's answer) is logged or printed.
    std::string requests;
    for (const std::string& r : server->requests()) requests += r + "\n";
    EXPECT_TRUE(holds(requests, "ds-secret-42")) << requests;
    for (const char* secret : {"ds-secret-42", "stand-in-pw"})
        EXPECT_FALSE(holds(o.log + o.output, secret)) << secret;
    // A program started by a study writes into the log, and inherits no descriptor but 0-2.
    for (int id : {3, 5, 7})
        EXPECT_TRUE(holds(o.log, "Child of task " + std::to_string(id) + ": inherited descriptors: none\n")) << o.log;
    // One pass per start: three passes separate the starts, and the stop checks come after.
    const std::regex starting("Starting next task in group\\.\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(o.log.begin(), o.log.end(), starting), std::sregex_iterator()), 3);
    // The steering files made at start-up: the probe's studies write none, so each is
    // removed and unregistered as its task ends.
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE jobid = 42"), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("spool")));
    for (int id : {3, 5, 7})
        EXPECT_TRUE(holds(o.log, "TASK " + std::to_string(id) + ": Removed the unwritten steering file " +
                                     dir.file("spool") + "/QSX"))
            << o.log;
    // cvpm saw the transient client with its activity.
    std::string cvpm;
    for (const auto& f : o.cvpm) cvpm += f.text + "\n";
    EXPECT_TRUE(holds(cvpm, "CONNECT")) << cvpm;
    EXPECT_TRUE(holds(cvpm, "Type=\\\"transient\\\"") || holds(cvpm, "Type=\"transient\"")) << cvpm;
    EXPECT_TRUE(holds(cvpm, "QSX job 42")) << cvpm;
}


std::string started(int id, bool failures = false) {
    return std::to_string(id) + "|1000|QSX generation started " +
           (failures ? "with some failures. Check log file for details." : "");
}
std::string loading(int id) {
    return std::to_string(id) + "|1000|Loading study definition";
}

// What run, stop and retrieve answer or raise decides each task's lines and the job's end.
TEST_F(QsxProgram, RunStopAndRetrieveOutcomes) {
    const struct Case {
        const char* what;
        std::vector<std::pair<int, Script>> tasks;
        std::vector<std::string> frames;
        const char* exit;
        const char* logged;
    } cases[] = {
        {"run returns 4",
         {{3, {}}, {5, {.runResult = 4}}, {7, {}}},
         {loading(3), loading(5), loading(7), started(3), "5|5|PLM study failed for all instances.", started(7),
          kFailed, kEcho},
         "EXIT 255",
         "Error. Failed when trying to start QSX task: 5\n"},
        {"run returns 1",
         {{3, {.runResult = 1}}},
         {loading(3), "3|5|Failed to start QSX generation.", kFailed, kEcho},
         "EXIT 255",
         "Error. Failed when trying to start QSX task: 3\n"},
        {"retrieve raises: the warning only while no failure was recorded",
         {{2, {.startMessage = "partial"}}, {3, {.raiseIn = "retrieve"}}, {5, {.startMessage = "partial"}}},
         {loading(2), loading(3), loading(5), started(2, true), started(3), started(5, true),
          "2|4|Warning: Study done with failures. Check log file.",
          "3|4|QSX report: 3 failed in retrieve: scripted retrieve failure of 3", kFailed, kEcho},
         "EXIT 255",
         "QSX report: 3 failed in retrieve: scripted retrieve failure of 3\n"},
        {"stop raises: the exit status stays",
         {{3, {.raiseIn = "stop"}}},
         {loading(3), started(3), "3|4|QSX report: 3 failed in stop: scripted stop failure of 3", kDone, kEcho},
         "EXIT 0",
         "QSX report: 3 failed in stop: scripted stop failure of 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM qsx_probe_script", "DELETE FROM active_task", "DELETE FROM qsx_tasklist"})
            execute(sql);
        for (const auto& [id, script] : c.tasks) task(id, "PLM Study", script);
        const Outcome o = run({});
        EXPECT_EQ(o.frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, c.exit) << o.all();
        EXPECT_TRUE(holds(o.log, c.logged)) << o.log;
    }
}

// Terminate requests of the task manager ("id|3|text"): running, queued user stop, unknown,
// finished.
TEST_F(QsxProgram, TerminateRequests) {
    const struct Case {
        const char* what;
        std::vector<std::tuple<int, const char*, Script>> tasks;
        std::vector<std::string> rules;
        std::vector<std::string> frames;
        const char* exit;
        const char* logged;
    } cases[] = {
        {"a running task",
         {{12, "PLM Study", {.duration = 1}}},
         {"12|1000|QSX generation started =>send:12|3|Stop please"},
         {loading(12), started(12), "12|5|Stop please", kFailed, kEcho},
         "EXIT 255",
         "Info. Terminated task 12: Stop please\n\n"},
        {"a queued RF call trace task with a stop command: a user stop",
         {{11, "PLM Study", {}}, {12, "RF Call Trace Study", {.stopCommand = 1}}},
         {"12|1000|Loading study definition=>send:12|3|Stop please"},
         {loading(11), loading(12), started(11), "12|4|Can't stop task that hasn't started yet", kDone, kEcho},
         "EXIT 0",
         "QSX task: 12stopped as requested by user. But it has not started yet.\n"},
        {"a task of another job",
         {{3, "PLM Study", {}}},
         {"3|1000|Loading study definition=>send:99|3|Not ours"},
         {loading(3), started(3), kDone, kEcho},
         "EXIT 0",
         "Info. Task for termination not a member of this group:- 99\n"},
        {"a finished task fails the job",
         {{3, "PLM Study", {.raiseIn = "stop"}}, {5, "PLM Study", {.duration = 1}}},
         {"3|4|QSX report=>send:3|3|Late", "3|5|Late=>send:5|3|Stop"},
         {loading(3), loading(5), started(3), started(5),
          "3|4|QSX report: 3 failed in stop: scripted stop failure of 3", "3|5|Late", "5|5|Stop", kFailed, kEcho},
         "EXIT 255",
         "Info. Terminated task 3: Late\n\n"},
        {"another code is ignored",
         {{3, "PLM Study", {}}},
         {"3|1000|Loading study definition=>send:3|1|Ignore me"},
         {loading(3), started(3), kDone, kEcho},
         "EXIT 0",
         "Adding task: 3 (PLM Study)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM qsx_probe_script", "DELETE FROM active_task", "DELETE FROM qsx_tasklist"})
            execute(sql);
        for (const auto& [id, category, script] : c.tasks) task(id, category, script);
        const Outcome o = run(c.rules);
        EXPECT_EQ(o.frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, c.exit) << o.all();
        EXPECT_TRUE(holds(o.log, c.logged)) << o.log;
    }
}

// An RF call trace study run by the program itself on the stand-in operations host: ECP 1-7
// lacks the feature, 1-8 starts; then a terminate request while it runs, a user's stop when
// is_stop_command says so (the stop program, the dump, the retrieval in a following pass),
// else the task's end.
TEST_F(QsxProgram, AnRFCallTraceStudyStartsAndTheUserStopsIt) {
    tvtest::OpsHost host;
    host.addProgram("FTrftrace", "exit 0");
    host.addProgram("FTrfstop", "exit 0");
    host.addProgram("FTrfdump",
                    "prev=; for a; do if [ \"$prev\" = -o ]; then mkdir -p \"$(dirname \"$a\")\"; echo trace > \"$a\";"
                    " fi; prev=$a; done; exit 0");
    for (const char* sql : {
             "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
             "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM qsx_stopcommands",
             "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP')",
             "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
             " localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'), (108, 1, 2, 100, '1-8', '8')",
             "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
             " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7', 'n'), (108, 2, 'ECP 8', 'n')",
             "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection, f161, f465) VALUES"
             " (107, 'omp1', 'ssh', 'N', 'N'), (108, 'omp1', 'ssh', 'Y', 'Y')"})
        execute(sql);
    const std::string feature =
        "17|1002|Task 17, ECP 1-7: RF Calltrace (RFCT) Feature is not active, can't run RFCT study.";
    const struct Case {
        const char* request;  // qsx_tasklist.stop_request
        std::vector<std::string> frames;
        const char* exit;
    } cases[] = {
        {"Y",
         {loading(17), feature, started(17), "17|1000|Stopping in progress.", "STEERING", kDone, kEcho},
         "EXIT 0"},
        {"N", {loading(17), feature, started(17), "17|5|stop", kFailed, kEcho}, "EXIT 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        host.clearRecords();
        // The study's rows go with its task: each case makes them anew.
        for (const char* sql : {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM task_filename",
                                "DELETE FROM qsx_stopcommands", "DELETE FROM qsx_study", "DELETE FROM qsx_rfcstudy",
                                "DELETE FROM qsx_ecp_list", "INSERT INTO qsx_study (id, polling_interval) VALUES (917, 5)",
                                "INSERT INTO qsx_rfcstudy (id, tag, useecp, path) VALUES (917, 'T1', 'Y', '/data/rf')",
                                "INSERT INTO qsx_ecp_list (qsx_list_id, instanceid) VALUES (917, 107), (917, 108)"})
            execute(sql);
        execute("INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 917)");
        execute(std::string("INSERT INTO qsx_tasklist (id, studytype, studyname, duration, datafile, dn,"
                            " polling_interval, retrieve_delay, stop_request) VALUES (17, 'RF Call Trace Study',"
                            " 'Trace A', 30, 'rf17.dat', '555', 5, 0, '") +
                c.request + "')");
        // Each job's own log: the status searches read it from its beginning.
        ::unlink(dir.file("qsx.log").c_str());
        // The stop command is checked while the study runs: the request comes once it started.
        const Outcome o = run({"17|1000|QSX generation started=>send:17|3|stop"}, {}, {}, "script", QSX_PROGRAM);
        std::vector<std::string> frames = o.frames;
        // The retrieval's line names the spool file of the steering file.
        for (std::string& f : frames)
            if (f.rfind("17|4|Study done TASK 17: Created steering file ", 0) == 0) f = "STEERING";
        EXPECT_EQ(frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, c.exit) << o.all();
        EXPECT_TRUE(holds(o.log, "Adding ECP 1-8 to stop list.\n")) << o.log;
        EXPECT_EQ(host.programCalls("FTrftrace"), (std::vector<std::string>{"-n -d 555 -t T1 -i 30 -p 5"}));
        // The start came through the background form, its output joined to the log.
        bool background = false;
        for (const tvtest::ClientCall& call : host.calls("ssh"))
            for (const std::string& a : call.args) background = background || holds(a, "FTrftrace");
        EXPECT_TRUE(background);
        const std::vector<std::string> stops = host.programCalls("FTrfstop");
        const std::vector<std::string> dumps = host.programCalls("FTrfdump");
        EXPECT_EQ(dumps.size(), 1u);
        if (c.request == std::string("Y")) {
            EXPECT_EQ(stops, (std::vector<std::string>{"-d 555"}));
            std::string order;
            for (const std::string& r : host.remoteCommands())
                order += holds(r, "FTrfstop") ? "S" : holds(r, "FTrfdump") ? "D" : "";
            EXPECT_EQ(order, "SD");
            // The dumped data came back into a registered file.
            bool back = false;
            for (const std::string& f : rows("SELECT filename FROM task_filename WHERE taskid = 17"))
                back = back || tvtest::readText(f) == "trace\n";
            EXPECT_TRUE(back);
        } else {
            EXPECT_TRUE(stops.empty());
        }
        EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"0"}));
        // No child of the program is left: every ssh it started has ended.
        for (const tvtest::ClientCall& call : host.calls("ssh")) {
            std::ifstream stat("/proc/" + std::to_string(call.pid) + "/stat");
            EXPECT_FALSE(stat.good()) << call.pid;
        }
    }
}

// Jobs that end early: a rejected option, a bad category, no tasks, a raising run, cvpm
// addresses that cannot be reached.
TEST_F(QsxProgram, StartUpFailuresAndEarlyEnds) {
    const struct Case {
        const char* what;
        std::vector<std::tuple<int, const char*, Script>> tasks;
        std::vector<std::string> options;
        std::vector<std::string> env;
        std::string program;
        std::string cvpmPort;  // "": the stand-in; "none": no option
        std::vector<std::string> frames;
        const char* exit;
        std::vector<std::string> logged;
    } cases[] = {
        {"-fxport is not an option",
         {{3, "PLM Study", {}}},
         {"-fxport", "1"},
         {},
         kProbe,
         "",
         {},
         "EXIT 255",
         {"Error! unrecognized parameter: -fxport 1\n", "Startup failed - exiting: -1\n"}},
        {"an unknown category",
         {{9, "Bogus", {}}},
         {},
         {},
         kProbe,
         "",
         {loading(9), "9|5|terminated by signals/exceptions", kTidied},
         "EXIT 255",
         // Each error line ends with its line end, the next line after it.
         {"Error in configuring QSX task: \nInvalid category name requested for QSX task id: 9\nqsx: [job"}},
        {"a category differing in letter case",
         {{9, "plm study", {}}},
         {},
         {},
         kProbe,
         "",
         {loading(9), "9|5|terminated by signals/exceptions", kTidied},
         "EXIT 255",
         {"Invalid category name requested for QSX task id: 9\nplm study\n"}},
        {"no tasks, with the program itself",
         {},
         {},
         {},
         QSX_PROGRAM,
         "",
         {kDone, kEcho},
         "EXIT 0",
         {"Failing. No tasks to run for QSX group.\n"}},
        {"a run that raises ends the job through tidy; a task that ended keeps its status",
         {{3, "PLM Study", {.runResult = 1}}, {5, "PLM Study", {.raiseIn = "run"}}},
         {},
         {},
         kProbe,
         "",
         {loading(3), loading(5), "3|5|Failed to start QSX generation.", "5|5|terminated by signals/exceptions",
          kTidied},
         "EXIT 255",
         {"Top level exception - exiting: -1\nscripted run failure of 5\n",
          "Error: Receiving signals/exceptions to terminate the job.\n", "Terminating job: 42\n"}},
        {"-cvpmPort 0: an empty service",
         {},
         {},
         {},
         kProbe,
         "0",
         {kTidied},
         "EXIT 255",
         {"Connecting to cvpm service \n", "Couldn't connect to cvpm.\n"}},
        {"no -cvpmPort and no CV_SERVER: -1 and an empty host",
         {},
         {},
         {"CV_SERVER"},
         kProbe,
         "none",
         {kTidied},
         "EXIT 255",
         {"Connecting to cvpm service -1@\n", "Couldn't connect to cvpm.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM qsx_probe_script", "DELETE FROM active_task", "DELETE FROM qsx_tasklist"})
            execute(sql);
        for (const auto& [id, category, script] : c.tasks) task(id, category, script);
        const Outcome o = run({}, c.env, c.options, "script", c.program, nullptr, c.cvpmPort);
        EXPECT_EQ(o.frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, c.exit) << o.all();
        // What was logged before the redirection is in the peer's output.
        for (const std::string& line : c.logged) EXPECT_TRUE(holds(o.log + o.output, line)) << o.log << o.output;
    }
}

TEST_F(QsxProgram, TheBannerComesOnTheInheritedOutputBeforeTheRedirection) {
    const Outcome o = run({}, {}, {"-fxport", "1"});
    // The peer prints the program's standard output as "OUT" lines; the error line before
    // it, on the shared standard error, has no end of line.
    EXPECT_TRUE(std::regex_search(o.output, std::regex("OUT \\S+ qsx for "))) << o.output;
    EXPECT_FALSE(holds(o.log, " qsx for ")) << o.log;
    // The process manager still saw the program before it gave up.
    std::string cvpm;
    for (const auto& f : o.cvpm) cvpm += f.text + "\n";
    EXPECT_TRUE(holds(cvpm, "QSX job 42")) << cvpm;
}

// The task manager closing its end mid-job: the loop ends at its next test, nothing more is
// sent and the program ends without waiting for the study's duration.
TEST_F(QsxProgram, ThePeerClosingItsEndEndsTheJob) {
    task(3, "PLM Study", {.duration = 1});
    const Outcome o = run({"3|1000|QSX generation started =>close"});
    EXPECT_EQ(o.frames, (std::vector<std::string>{loading(3), started(3)})) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_LT(o.seconds, 60) << o.all();
}

TEST_F(QsxProgram, APeerThatNeverEchoesTimesOutAfterTenSeconds) {
    task(3);
    const Outcome o = run({}, {}, {}, "noecho");
    EXPECT_EQ(o.frames, (std::vector<std::string>{loading(3), started(3), kDone, kEcho})) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_TRUE(holds(o.log, "Timed out waiting for data from cvtm\n")) << o.log;
    EXPECT_GE(o.seconds - o.echoAt, 9.5) << o.all();
    EXPECT_LT(o.seconds - o.echoAt, 40) << o.all();
}

// SIGTERM while a study operation waits, and during the echo wait: the emergency end's lines,
// then death by SIGTERM.
TEST_F(QsxProgram, SigtermEndsTheJobThroughTidyAndThenBySignal) {
    const struct Case {
        const char* what;
        Script script;
        std::string scenario;
        std::string rule;
        std::vector<std::string> frames;
    } cases[] = {
        {"in a waiting run",
         {.runWaitMs = 120000},
         "script",
         "3|1002|Scripted run waiting=>signal:15",
         {loading(3), "3|1002|Scripted run waiting", "3|5|terminated by signals/exceptions", kTidied}},
        {"in the echo wait",
         {},
         "noecho",
         "-1|1003|=>signal:15",
         // Task 3 was retrieved: it keeps its end.
         {loading(3), started(3), kDone, kEcho, kTidied}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM qsx_probe_script", "DELETE FROM active_task", "DELETE FROM qsx_tasklist"})
            execute(sql);
        task(3, "PLM Study", c.script);
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = run({c.rule}, {}, {}, c.scenario);
        EXPECT_EQ(o.frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, "SIGNAL 15") << o.all();
        EXPECT_TRUE(holds(o.log, "Error: Receiving signals/exceptions to terminate the job.\n")) << o.log;
        EXPECT_EQ(holds(o.log, "Terminating task: 3\n"), c.scenario == "script") << o.log;
        // The run's own wait of two minutes was left at once.
        EXPECT_LT(o.seconds, 100) << o.all();
    }
}

// "qsx -terminateStopWait": the seconds qsx gives a terminate request's wait on a stop, as it
// reads CV_QSX_TERMINATE_STOP_WAIT, one line on standard output; a value it refuses (not whole
// seconds from 1 to a week as decimal digits) is said on standard error and the default of
// 120 taken. No job runs: no database, no socket.
TEST(QsxTerminateStopWait, TheProgramSaysTheSecondsItUsesAndWhatItRefuses) {
    const struct Case {
        std::optional<std::string> value;
        int seconds;
        bool refused;
    } cases[] = {
        {std::nullopt, 120, false}, {"7", 7, false},   {"08", 8, false},       {"604800", 604800, false},
        {"", 120, false},           {"0", 120, true},  {"700000", 120, true}, {"x", 120, true},
        {" ", 120, true},           {"7s", 120, true}, {"-5", 120, true},     {"+7", 120, true},
        {"99999999999999999999", 120, true},
    };
    const tvtest::EnvVar noDatabase("DBSID", std::nullopt);
    const tvtest::EnvVar noServer("PGHOST", std::string("/nonexistent"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : std::string("unset"));
        const tvtest::EnvVar wait("CV_QSX_TERMINATE_STOP_WAIT", c.value);
        const tvtest::ProgramRun r = tvtest::runProgram({QSX_PROGRAM, "-terminateStopWait"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.seconds) + "\n");
        EXPECT_EQ(r.err, c.refused ? "qsx: CV_QSX_TERMINATE_STOP_WAIT=\"" + *c.value +
                                         "\" refused (not a whole number of seconds from 1 to 604800); using 120\n"
                                   : std::string());
    }
}

// A job's refused setting is said in its log.
TEST_F(QsxProgram, ARefusedSettingIsSaidInTheJobsLog) {
    task(3);
    const Outcome o = run({}, {"CV_QSX_TERMINATE_STOP_WAIT=0"});
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_TRUE(holds(o.log, "qsx: CV_QSX_TERMINATE_STOP_WAIT=\"0\" refused (not a whole number of seconds from 1 to "
                             "604800); using 120\n"))
        << o.log;
}

// Under the real process manager the running job is listed with its activity.
TEST_F(QsxProgram, UnderTheRealProcessManagerTheJobIsListedWithItsActivity) {
    task(3, "PLM Study", {.runWaitMs = 120000});
    const tvtest::ScratchDir pmdir;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, pmdir.str());
    auto table = [&] {
        return tvtest::runProgram({PMLINK_PROGRAM, "-service", cvpm.port(), "-once", "-watch"}).out;
    };
    const std::regex listed("\\n +qsx \\| +qsx \\|.*\\| +QSX job 42");
    Outcome o;
    std::thread job([&] { o = run({}, {}, {}, "script", kProbe, nullptr, cvpm.port()); });
    // No program is started here before the job's environment is set: the environment must
    // not change while another thread reads it for a start.
    const bool connected = tvtest::eventually([&] { return holds(cvpm.log(), "accepted connection from: qsx"); });
    std::string seen;
    const bool shown = tvtest::eventually([&] { return std::regex_search(seen = table(), listed); });
    dir.write("release", "");
    job.join();
    EXPECT_TRUE(connected) << cvpm.log();
    EXPECT_TRUE(shown) << seen;
    EXPECT_TRUE(o.has(kDone)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_TRUE(holds(cvpm.log(), "accepted connection from: qsx")) << cvpm.log();
}

// PLM task 17 through the program itself on the stand-in operations host: scenario 5 lists
// system 1, whose ECP 1-7 on omp1 has cell 1-7-12, antenna 1-7-12-2 and voice LAFs -5, -55
// and -6, and whose ECP 1-8 on ompdown has one voice LAF; scenario 6 lists system 3, which
// has no ECPs, and scenario 7 ECP 1-8. Mode 1, tag T1, data file plm$ID.dat, no duration
// and no retrieve delay.
class PlmProgram : public QsxProgram {
  protected:
    void SetUp() override {
        QsxProgram::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        host = std::make_unique<tvtest::OpsHost>();
        network();
    }
    void TearDown() override {
        host.reset();
        QsxProgram::TearDown();
    }
    void network() {
        for (const char* sql :
             {"DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
              "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM hrx_cfg_cell",
              "DELETE FROM hrx_cfg_ceqsu2", "DELETE FROM hrx_cfg_fci", "DELETE FROM pm_scenario_instance",
              "DELETE FROM PM_Scenario", "DELETE FROM qsx_stopcommands", "DELETE FROM qsx_study",
              "DELETE FROM qsx_plmstudy", "DELETE FROM qsx_plmmode", "DELETE FROM qsx_plmchannellist",
              "DELETE FROM task_filename", "DELETE FROM active_task", "DELETE FROM qsx_tasklist",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'),"
              " (3, 'Cell'), (4, 'Antenna'), (5, 'VoiceLAF')",
              "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
              "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id,"
              " fullkey, localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
              " (108, 1, 2, 100, '1-8', '8'), (1712, 1, 3, 107, '1-7-12', '12'),"
              " (17122, 1, 4, 1712, '1-7-12-2', '2'), (171225, 1, 5, 17122, '1-7-12-2-5', '5'),"
              " (1712255, 1, 5, 17122, '1-7-12-2-55', '55'), (171226, 1, 5, 17122, '1-7-12-2-6', '6'),"
              " (1083, 1, 3, 108, '1-8-3', '3'), (10831, 1, 4, 1083, '1-8-3-1', '1'),"
              " (108311, 1, 5, 10831, '1-8-3-1-1', '1'), (300, 1, 1, NULL, '3', '3')",
              "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
              " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n'), (108, 2, 'ECP 8', 'n'), (300, 1, 'Sys C', NULL)",
              "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh'),"
              " (108, 'ompdown', 'ssh')",
              "INSERT INTO PM_Scenario (Id, Name) VALUES (5, 'five'), (6, 'empty'), (7, 'down')",
              "INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id) VALUES (5, 1, 100),"
              " (6, 1, 300), (7, 2, 108)",
              "INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (17, 42, 900)",
              "INSERT INTO qsx_study (id) VALUES (900)",
              "INSERT INTO qsx_plmstudy (id, datafile, tag, path) VALUES (900, 'plm$ID.dat', 'T1', '/data/plm')",
              "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration, createfiles,"
              " retrieve_delay) VALUES (17, 'PLM Study', 'Study A', 5, 0, 'N', 0)",
              "INSERT INTO qsx_plmmode (id, plmmode, carrier, serviceoption, generationtype, selectionmethod,"
              " ampsdistribution, tdmadistribution, totaldistribution, distributionmethod, sortby,"
              " selectfromlist, rangefrom, rangeto, excludeace) VALUES"
              " (900, 1, '', '', '', '', 0, 0, 0, '', '', '', 0, 0, 'N')"})
            execute(sql);
    }
    Outcome job(const tvtest::PLMPrograms& programs, const std::vector<std::string>& rules = {}) {
        tvtest::addPLMPrograms(*host, programs);
        host->clearRecords();
        return run(rules, {}, {}, "script", QSX_PROGRAM);
    }
    // The administrative task 12 of the job, with a duration of 0.
    void adminTask12() {
        for (const char* sql : {"INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (12, 42, 912)",
                                "INSERT INTO qsx_study (id) VALUES (912)",
                                "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration) VALUES"
                                " (12, 'ADMIN', 'Admin', NULL, 0)"})
            execute(sql);
    }
    // HOM task 15 of the job on scenario 5 (the five types that need no feature), of the
    // duration in minutes; PFhostaton succeeds.
    void homTask15(int duration) {
        for (const std::string& sql :
             {std::string("DELETE FROM qsx_homstudy"),
              std::string("INSERT INTO active_task (task_id, job_id, sched_task_fk) VALUES (15, 42, 915)"),
              std::string("INSERT INTO qsx_study (id) VALUES (915)"),
              "INSERT INTO qsx_tasklist (id, studytype, studyname, scenarioid, duration) VALUES"
              " (15, 'HOM Study', 'Hom A', 5, " + std::to_string(duration) + ")",
              std::string("INSERT INTO qsx_homstudy (id, datafile, hommode, toamps, fromamps, totdmaamps, totdma,"
                          " semisoft, path) VALUES (915, 'hm$ID.dat', 0, 'Y', 'Y', 'Y', 'Y', 'Y', '/data/hom')")})
            execute(sql);
        host->addProgram("PFhostaton", "exit 0");
    }
    // The instances of task 17's stored stop commands.
    std::vector<std::string> stored() {
        return rows("SELECT instance_id FROM qsx_stopcommands WHERE task_id = 17 ORDER BY instance_id");
    }
    // The scripts the host ran in a frame.
    std::vector<std::string> framed() {
        std::vector<std::string> out;
        for (const std::string& c : host->remoteCommands())
            if (c.rfind("status=0;\n", 0) == 0) out.push_back(c);
        return out;
    }
    std::string dataFile() const { return host->root() + "/omp-data/logs/plm/plm17.dat"; }

    std::unique_ptr<tvtest::OpsHost> host;
};

const char* const kTwoOfThree = "17|1002|PLM study succeeded for 2/3 instances.";

TEST_F(PlmProgram, AFailedElementIsLeftOutOfTheStopAndTheDataFileIsFetched) {
    const Outcome o = job({.failStart = {"g5"}});
    EXPECT_TRUE(holds(o.log, ": TASK 17, ECP 1-7: PLM study succeeded for 2/3 instances.\n")) << o.log;
    EXPECT_TRUE(holds(o.log, "ERROR: Task 17: Cannot start QSX study on ECP 1-8\n because the RIV-UV \"ompdown\" is "
                             "unreachable.\n"))
        << o.log;
    EXPECT_TRUE(o.has(kTwoOfThree)) << o.all();
    EXPECT_TRUE(o.has("17|1000|QSX generation started with some failures. Check log file for details.")) << o.all();
    // Three starts, one of them failing; the two confirmed elements stopped, -5 not.
    EXPECT_EQ(host->programCalls("FTplmstart").size(), 3u);
    std::vector<std::string> stops = host->programCalls("FTplmstop");
    std::sort(stops.begin(), stops.end());
    const std::string tail = " -s 0 -P -D " + host->root() + "/omp-data/logs/plm -o plm17.dat";
    EXPECT_EQ(stops, (std::vector<std::string>{"-w scoping4 -m 1 -c 12 -a 2 -g 55" + tail,
                                               "-w scoping4 -m 1 -c 12 -a 2 -g 6" + tail}));
    // One framed start script and one framed stop script, the stop blocks in list order.
    const std::vector<std::string> scripts = framed();
    ASSERT_EQ(scripts.size(), 2u) << o.log;
    EXPECT_TRUE(holds(scripts[0], "FTplmstart -w scoping3 -m 1 -c 12 -a 2 -g 5 -t T1;")) << scripts[0];
    const std::string end = "exit $status;";
    for (const std::string& s : scripts)
        EXPECT_EQ(s.compare(s.size() - end.size(), end.size(), end), 0) << s;
    const size_t at55 = scripts[1].find("-g 55 "), at6 = scripts[1].find("-g 6 ");
    EXPECT_FALSE(holds(scripts[1], "-g 5 ")) << scripts[1];
    EXPECT_TRUE(at55 != std::string::npos && at6 != std::string::npos && at55 < at6) << scripts[1];
    EXPECT_TRUE(holds(o.log, "TASK 17 - Return stop status for ECP 1-7: 0")) << o.log;
    // The retrieval: the rows are gone, the copy is the host's file byte for byte.
    EXPECT_TRUE(holds(o.log, ": TASK 17: Deleted stop commands.\n")) << o.log;
    EXPECT_TRUE(stored().empty());
    const std::string original = tvtest::readText(dataFile());
    EXPECT_FALSE(original.empty());
    std::vector<std::string> copies;
    for (const std::string& f : rows("SELECT filename FROM task_filename WHERE taskid = 17"))
        if (tvtest::readText(f) == original) copies.push_back(f);
    EXPECT_EQ(copies.size(), 1u) << o.all();
    const std::regex created("^17\\|4\\|Study done TASK 17: Created steering file " + dir.file("spool") + "/QSX\\S+$");
    EXPECT_EQ(std::count_if(o.frames.begin(), o.frames.end(),
                            [&](const std::string& f) { return std::regex_match(f, created); }),
              1)
        << o.all();
    EXPECT_TRUE(o.has(kDone)) << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
}

// A terminate request for the PLM task while its stop script runs on the host (the stop
// program takes 4 s): the stop ends there (its data file made), then the task is terminated;
// no stop command is left, but for the hosts whose stop failed, kept for the administrative study.
TEST_F(PlmProgram, ATerminateRequestDuringTheStopLetsItEnd) {
    const std::string began = host->root() + "/stop.began";
    const struct Case {
        const char* what;
        std::vector<std::string> failStop;
        std::vector<std::string> kept;
    } cases[] = {
        {"the stop succeeds", {}, {}},
        {"the stop fails for one element", {"g6"}, {"171225", "171226", "1712255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network();
        tvtest::addPLMPrograms(*host, {.failStop = c.failStop});
        host->addProgram("FTplmstop", ": > \"$ROOT/stop.began\"; sleep 4; D=; o=; g=; while [ $# -gt 0 ]; do case "
                                      "\"$1\" in -D) D=$2;; -o) o=$2;; -g) g=$2;; esac; shift; done; echo \"stopped "
                                      "$g\" >> \"$D/$o\"; fail=\" $(cat \"$ROOT/fail.FTplmstop\") \"; case \"$fail\" in "
                                      "*\" g$g \"*) exit 1;; esac; exit 0");
        host->clearRecords();
        std::filesystem::remove(began);
        std::filesystem::remove(dataFile());
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = run({"17|1000|QSX generation started=>waitfile:" + began + ",send:17|3|Stop please"}, {},
                              {}, "script", QSX_PROGRAM);
        EXPECT_TRUE(o.has("17|5|Stop please")) << o.all();
        EXPECT_EQ(o.exit, "EXIT 255") << o.all();
        EXPECT_EQ(holds(o.log, "PLM stop command failed for some instances."), !c.kept.empty()) << o.log;
        const std::string made = tvtest::readText(dataFile());
        for (const char* element : {"stopped 5\n", "stopped 55\n", "stopped 6\n"})
            EXPECT_TRUE(holds(made, element)) << element << made << o.log;
        EXPECT_EQ(stored(), c.kept) << o.log;
    }
}

TEST_F(PlmProgram, AFailedStopKeepsItsHostsStopCommands) {
    const Outcome o = job({.failStart = {"g5"}, .failStop = {"g6"}});
    EXPECT_TRUE(o.has(kTwoOfThree)) << o.all();
    EXPECT_TRUE(holds(o.log, ": PLM stop command failed for some instances.\n")) << o.log;
    EXPECT_TRUE(o.has("17|1002|PLM stop command failed for some instances.")) << o.all();
    EXPECT_TRUE(holds(o.log, "TASK 17 - Return stop status for ECP 1-7: 1")) << o.log;
    EXPECT_TRUE(holds(o.log, ": TASK 17: Kept the stop commands of omp1 for the administrative study.\n")) << o.log;
    EXPECT_FALSE(holds(o.log, "Deleted stop commands")) << o.log;
    // Exactly the confirmed elements' rows were stored, and they stay.
    EXPECT_EQ(stored(), (std::vector<std::string>{"171226", "1712255"}));
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17 AND (omp_hostname <> 'omp1' OR"
                   " study_type <> 'plm' OR plmmode <> 1 OR command NOT LIKE '/omp/bin/FTplmstop %')"),
              (std::vector<std::string>{"0"}));
}

TEST_F(PlmProgram, AProgramKilledAfterTheStartLeavesItsStopCommands) {
    execute("UPDATE qsx_tasklist SET duration = 60 WHERE id = 17");
    const Outcome o = job({}, {"17|1000|QSX generation started=>signal:9"});
    EXPECT_EQ(o.exit, "SIGNAL 9") << o.all();
    EXPECT_TRUE(o.has("17|1002|PLM study succeeded for all 3 instances.")) << o.all();
    EXPECT_EQ(stored(), (std::vector<std::string>{"171225", "171226", "1712255"}));
    EXPECT_TRUE(host->programCalls("FTplmstop").empty());
}

// What a job's emergency end left of its steering files: those in the spool folder that are
// empty, and the registered ones of the tasks.
std::vector<std::string> emptySpoolFiles(const std::string& spool) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(spool))
        if (std::filesystem::is_regular_file(e) && std::filesystem::file_size(e) == 0) out.push_back(e.path().string());
    return out;
}

// SIGTERM once the administrative task 12 has ended, the PLM task 17 still running, or
// stopped and waiting for its retrieval: the administrative task keeps its status 4, the PLM
// task is stopped (when it ran) and, its stop having succeeded, its stop commands go, so
// that the next PLM study on its elements may start; no empty steering file is left or
// registered.
TEST_F(PlmProgram, ASignalAfterTheAdministrativeTaskEndedKeepsItsStatusAndEndsThePLMStudy) {
    const struct Case {
        const char* what;
        int duration;
        int retrieveDelay;
    } cases[] = {
        {"the PLM study still runs", 1, 0},
        {"the PLM study was stopped and waits for its retrieval", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network();
        adminTask12();
        execute("UPDATE qsx_tasklist SET duration = " + std::to_string(c.duration) +
                ", retrieve_delay = " + std::to_string(c.retrieveDelay) + " WHERE id = 17");
        host->addProgram("fastat", "echo \"Feature $1 is INACTIVE\"; exit 0");
        std::filesystem::remove(dataFile());
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = job({}, {std::string(kAdminDone) + "=>signal:15"});
        EXPECT_EQ(o.exit, "SIGNAL 15") << o.all();
        ASSERT_TRUE(o.has(kAdminDone)) << o.all();
        // Nothing more of task 12 after its end; task 17 and the job end terminated.
        for (size_t i = o.at(kAdminDone) + 1; i < o.frames.size(); ++i)
            EXPECT_NE(o.frames[i].rfind("12|", 0), 0u) << o.all();
        EXPECT_TRUE(o.has("17|5|terminated by signals/exceptions")) << o.all();
        EXPECT_EQ(o.frames.back(), kTidied) << o.all();
        EXPECT_FALSE(holds(o.log, "Terminating task: 12\n")) << o.log;
        EXPECT_TRUE(holds(o.log, "Terminating task: 17\n")) << o.log;
        // The study was stopped on its host, once, and its rows went.
        EXPECT_EQ(host->programCalls("FTplmstop").size(), 3u);
        for (const char* element : {"-g 5\n", "-g 55\n", "-g 6\n"})
            EXPECT_TRUE(holds(tvtest::readText(dataFile()), element)) << element;
        EXPECT_TRUE(holds(o.log, ": TASK 17: Deleted stop commands.\n")) << o.log;
        EXPECT_TRUE(stored().empty());
        // The next PLM study of mode 1 on the elements is not refused as already running.
        for (const char* element : {"171225", "171226", "1712255"})
            EXPECT_EQ(rows(std::string("SELECT qsx.plm1_6_constraint(") + element + ", 1)"),
                      (std::vector<std::string>{"0"}));
        EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid IN (12, 17)"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(emptySpoolFiles(dir.file("spool")), std::vector<std::string>{});
    }
}

// SIGTERM while the HOM task 15's stop waits on a host that does not answer, the PLM task 17
// still running: the HOM stop ends at once and is not run again (its stop command stays for
// the administrative study), the PLM study is stopped and its rows go, both tasks and the
// job end terminated, and no empty steering file is left or registered.
TEST_F(PlmProgram, ASignalDuringAStopThatHangsEndsThatStopOnceAndStopsTheOtherStudies) {
    const std::string began = host->root() + "/stop.began";
    execute("UPDATE qsx_tasklist SET duration = 1 WHERE id = 17");
    homTask15(0);
    host->addProgram("PFhodisp", ": > \"$ROOT/stop.began\"; exec sleep 3600");
    std::filesystem::remove(began);
    const Outcome o = job({}, {"15|1000|QSX generation started=>waitfile:" + began + ",signal:15"});
    EXPECT_EQ(o.exit, "SIGNAL 15") << o.all();
    EXPECT_TRUE(o.has("15|5|terminated by signals/exceptions")) << o.all();
    EXPECT_TRUE(o.has("17|5|terminated by signals/exceptions")) << o.all();
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.back(), kTidied) << o.all();
    EXPECT_EQ(host->programCalls("PFhodisp").size(), 1u);
    EXPECT_TRUE(holds(o.log, "TASK 15: Kept the stop commands of omp1 for the administrative study.\n")) << o.log;
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 15"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(host->programCalls("FTplmstop").size(), 3u);
    EXPECT_TRUE(holds(o.log, ": TASK 17: Deleted stop commands.\n")) << o.log;
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid IN (15, 17)"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(emptySpoolFiles(dir.file("spool")), std::vector<std::string>{});
}

// SIGTERM while the studies run, with a stop on the host that hangs or is slow (40 s): the
// emergency end keeps within the signal's bound. A stop not done by the time the end keeps
// for itself is ended (a stop after it runs nothing), counts as failed and keeps its stop
// commands, said with status 1002 before the task's end; every task not ended gets status 5,
// one that had ended keeps its status, the job ends, and no unwritten steering file is left or
// registered. All of it is sent before the process dies by the signal.
TEST_F(PlmProgram, ASignalWhileAStopHangsOrIsSlowEndsEveryTaskAndTheJobWithinTheSignalsBound) {
    const std::string kept17 = "17|1002|Kept the stop commands of omp1 for the administrative study.";
    const std::string kept15 = "15|1002|Kept the stop commands of omp1 for the administrative study.";
    // Hangs well past the signal's bound (and ends by itself, leaving nothing on the host).
    const std::string hang = ": > \"$ROOT/stop.began\"; exec sleep 90";
    const struct Case {
        const char* what;
        bool admin;             // the administrative task 12 runs first and ends
        std::string homStop;    // the HOM task 15's stop program; none: no HOM task
        std::string plmStop;    // FTplmstop; empty: the fake's own
        std::string signalAt;
        std::vector<std::string> kept;     // the 1002 frames
        std::vector<std::string> ended;    // the tasks ended by the signal's end
        std::vector<std::string> rows;     // task_id of each stop command left, per row
    } cases[] = {
        {"one PLM study runs, its host's stop program hangs", false, "", hang, "17|1000|QSX generation started",
         {kept17}, {"17"}, {"17", "17", "17"}},
        {"a HOM and a PLM study run, the second's stop hangs", false,
         "mkdir -p \"$d\" && echo hom > \"$d/$o\"", hang, "17|1000|QSX generation started", {kept17}, {"15", "17"},
         {"17", "17", "17"}},
        {"the administrative study ended, the HOM study's stop is slow, the PLM study runs", true,
         "sleep 40; mkdir -p \"$d\" && echo hom > \"$d/$o\"", "", kAdminDone, {kept15, kept17}, {"15", "17"},
         {"15", "17", "17", "17"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network();
        execute("UPDATE qsx_tasklist SET duration = 1 WHERE id = 17");
        if (c.admin) adminTask12();
        if (!c.homStop.empty()) homTask15(1);
        tvtest::addPLMPrograms(*host, {});
        host->addProgram("fastat", "echo \"Feature $1 is INACTIVE\"; exit 0");
        host->addProgram("PFhodisp", "prev=; for a; do [ \"$prev\" = -D ] && d=$a; [ \"$prev\" = -o ] && o=$a; "
                                     "prev=$a; done; " +
                                         c.homStop);
        if (!c.plmStop.empty()) host->addProgram("FTplmstop", c.plmStop);
        host->clearRecords();
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = run({c.signalAt + "=>signal:15"}, {}, {}, "script", QSX_PROGRAM);
        EXPECT_EQ(o.exit, "SIGNAL 15") << o.all();
        for (const std::string& kept : c.kept) {
            ASSERT_TRUE(o.has(kept)) << kept << "\n" << o.all();
            const std::string task = kept.substr(0, kept.find('|'));
            ASSERT_TRUE(o.has(task + "|5|terminated by signals/exceptions")) << o.all();
            EXPECT_LT(o.at(kept), o.at(task + "|5|terminated by signals/exceptions")) << o.all();
        }
        for (const std::string& task : c.ended) {
            EXPECT_TRUE(o.has(task + "|5|terminated by signals/exceptions")) << task << "\n" << o.all();
            EXPECT_TRUE(holds(o.log, "Terminating task: " + task + "\n")) << o.log;
        }
        ASSERT_FALSE(o.frames.empty());
        EXPECT_EQ(o.frames.back(), kTidied) << o.all();
        if (c.admin) {
            EXPECT_FALSE(o.has("12|5|terminated by signals/exceptions")) << o.all();
            EXPECT_FALSE(holds(o.log, "Terminating task: 12\n")) << o.log;
        }
        EXPECT_TRUE(holds(o.log, "s of the signal: its remote commands are ended.\n")) << o.log;
        EXPECT_EQ(rows("SELECT task_id FROM qsx_stopcommands ORDER BY task_id"), c.rows);
        EXPECT_EQ(rows("SELECT count(*) FROM task_filename"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(emptySpoolFiles(dir.file("spool")), std::vector<std::string>{});
    }
}

// A terminate request for the HOM task 15 while the PLM task 17's start hangs on its host
// (FTplmstart never returns, the command's limit is 90 s): the start gives way within the
// request's bound (CV_QSX_TERMINATE_STOP_WAIT, 5 s here), its remote command ended then and
// the start failing; the request is acted on after it.
TEST_F(PlmProgram, ATerminateRequestForAnotherTaskDuringAStartThatHangsIsActedOnWithinTheBound) {
    const std::string began = host->root() + "/start.began";
    homTask15(1);
    tvtest::addPLMPrograms(*host, {});
    host->addProgram("FTplmstart", ": > \"$ROOT/start.began\"; exec sleep 90");
    host->clearRecords();
    std::filesystem::remove(began);
    const Outcome o = run({started(15) + "=>waitfile:" + began + ",send:15|3|Stop please"},
                          {"CV_QSX_COMMAND_TIMEOUT=90", "CV_QSX_TERMINATE_STOP_WAIT=5"}, {}, "script", QSX_PROGRAM);
    ASSERT_TRUE(o.has(started(15))) << o.all();
    ASSERT_TRUE(o.has("15|5|Stop please")) << o.all();
    EXPECT_LT(o.between(started(15), "15|5|Stop please"), 5 + 20) << o.all();
    EXPECT_TRUE(holds(o.log, "Info. The start of task 17 did not end within 5 s of the terminate request for task 15: "
                             "its remote commands are ended.\n"))
        << o.log;
    EXPECT_TRUE(o.has("17|5|PLM study failed for all instances.")) << o.all();
    EXPECT_LT(o.at("17|5|PLM study failed for all instances."), o.at("15|5|Stop please")) << o.all();
    EXPECT_EQ(host->programCalls("FTplmstart").size(), 1u);
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
}

// The PLM task 17's start fails ("Top level exception": its cells' table is missing) while
// the HOM task 15 runs and its host's stop program hangs (the command's limit is 90 s): the
// end after the failure keeps the bound of a signal's end; the HOM stop is ended by then and
// keeps its stop command, said before the task's end, and every task and the job end.
TEST_F(PlmProgram, AFailedStartWhileAnotherStudysStopHangsEndsEveryTaskAndTheJobWithinTheBound) {
    homTask15(1);
    tvtest::addPLMPrograms(*host, {});
    host->addProgram("PFhodisp", "exec sleep 90");
    host->clearRecords();
    execute("ALTER TABLE hrx_cfg_cell RENAME TO hrx_cfg_cell_hidden");
    auto* self = this;
    struct Restore {
        decltype(self) test;
        ~Restore() { test->execute("ALTER TABLE hrx_cfg_cell_hidden RENAME TO hrx_cfg_cell"); }
    } restore{self};
    const Outcome o = run({}, {"CV_QSX_COMMAND_TIMEOUT=90"}, {}, "script", QSX_PROGRAM);
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
    EXPECT_TRUE(holds(o.log, "Top level exception - exiting: -1\n")) << o.log;
    ASSERT_TRUE(o.has(started(15))) << o.all();
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.back(), kTidied) << o.all();
    // 30 s: the signal's bound; the rest a margin.
    EXPECT_LT(o.between(started(15), kTidied), 30 + 10) << o.all();
    for (const char* task : {"15", "17"})
        EXPECT_TRUE(o.has(std::string(task) + "|5|terminated by signals/exceptions")) << task << "\n" << o.all();
    const std::string kept15 = "15|1002|Kept the stop commands of omp1 for the administrative study.";
    ASSERT_TRUE(o.has(kept15)) << o.all();
    EXPECT_LT(o.at(kept15), o.at("15|5|terminated by signals/exceptions")) << o.all();
    EXPECT_TRUE(holds(o.log, "Info. The stop of task 15 did not end within 25 s of the failure: its remote commands "
                             "are ended.\n"))
        << o.log;
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 15"), (std::vector<std::string>{"1"}));
}

// SIGTERM while the HOM task 15's stop hangs on its host and another session holds the tables
// of the end's database steps locked (qsx_stopcommands, task_filename), so that the database
// does not answer them: those steps give way in time, and every task's end and the job's are
// still sent before the process dies by the signal.
TEST_F(PlmProgram, ASignalWhileTheDatabaseDoesNotAnswerStillEndsEveryTaskAndTheJob) {
    const std::string began = host->root() + "/stop.began";
    const std::string locked = dir.file("locked");
    execute("UPDATE qsx_tasklist SET duration = 1 WHERE id = 17");
    homTask15(0);
    tvtest::addPLMPrograms(*host, {});
    host->addProgram("PFhodisp", ": > \"$ROOT/stop.began\"; exec sleep 90");
    host->clearRecords();
    std::filesystem::remove(began);
    // Takes the locks once the stop began, says so, and holds them.
    dir.write("lock.sql", "\\! while [ ! -e " + began + " ]; do sleep 0.1; done\nBEGIN;\nLOCK TABLE qsx_stopcommands,"
                          " task_filename IN EXCLUSIVE MODE;\n\\! touch " + locked + "\nSELECT pg_sleep(600);\n");
    tvtest::Child locker({"/usr/bin/env", "psql", "-X", "-q", "-d", tvtest::TestDatabase::instance().name().str(), "-f",
                          dir.file("lock.sql")},
                         dir.file("lock.err"));
    const Outcome o = run({started(15) + "=>waitfile:" + locked + ",signal:15"}, {}, {}, "script", QSX_PROGRAM);
    execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%'"
            " AND pid <> pg_backend_pid()");
    locker.stop(10000);
    EXPECT_TRUE(std::filesystem::exists(locked)) << tvtest::readText(dir.file("lock.err"));
    EXPECT_EQ(o.exit, "SIGNAL 15") << o.all();
    for (const char* task : {"15", "17"})
        EXPECT_TRUE(o.has(std::string(task) + "|5|terminated by signals/exceptions")) << task << "\n" << o.all();
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.back(), kTidied) << o.all();
    EXPECT_TRUE(holds(o.log, "Terminating job: 42\n")) << o.log;
}

// qsx killed outright (SIGKILL) while a remote command of it hangs (the PLM stop program never
// returns): the command's ssh ends with it, and with that the program on the host, so that
// nothing of qsx goes on after it.
TEST_F(PlmProgram, AProgramKilledWhileARemoteCommandHangsLeavesNoCommandRunning) {
    const std::string began = host->root() + "/stop.began";
    tvtest::addPLMPrograms(*host, {});
    host->addProgram("FTplmstop", "echo $$ > \"$ROOT/stop.pid\"; : > \"$ROOT/stop.began\"; exec sleep 90");
    host->clearRecords();
    std::filesystem::remove(began);
    const Outcome o = run({"17|1000|QSX generation started=>waitfile:" + began + ",signal:9"}, {}, {}, "script",
                          QSX_PROGRAM);
    EXPECT_EQ(o.exit, "SIGNAL 9") << o.all();
    // Gone, or a zombie waiting for its reaper.
    const auto gone = [](pid_t pid) {
        const std::string stat = tvtest::readText("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        return stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0);
    };
    const std::vector<tvtest::ClientCall> calls = host->calls("ssh");
    ASSERT_FALSE(calls.empty());
    for (const tvtest::ClientCall& call : calls) EXPECT_TRUE(tvtest::eventually([&] { return gone(call.pid); })) << call.pid;
    const pid_t stop = std::atoi(tvtest::readText(host->root() + "/stop.pid").c_str());
    ASSERT_GT(stop, 0);
    EXPECT_TRUE(tvtest::eventually([&] { return gone(stop); })) << stop;
}

// A start program that never returns: the command limit ends the ECP's script and its
// result is there at once; the element confirmed before it counts as started, the hung one
// and the one after it (never run) as failed.
TEST_F(PlmProgram, AStartThatNeverReturnsEndsAtTheLimitWithTheConfirmedElements) {
    tvtest::addPLMPrograms(*host, {.hangStart = {"g55"}});
    host->clearRecords();
    const Outcome o = run({}, {"CV_QSX_COMMAND_TIMEOUT=10"}, {}, "script", QSX_PROGRAM);
    EXPECT_TRUE(o.has("17|1002|PLM study succeeded for 1/3 instances.")) << o.all();
    EXPECT_EQ(host->programCalls("FTplmstart"), (std::vector<std::string>{"-w scoping3 -m 1 -c 12 -a 2 -g 5 -t T1",
                                                                         "-w scoping3 -m 1 -c 12 -a 2 -g 55 -t T1"}));
    EXPECT_TRUE(holds(o.log, ": TASK 17: Deleted stop commands.\n")) << o.log;
    EXPECT_EQ(host->programCalls("FTplmstop"),
              (std::vector<std::string>{"-w scoping4 -m 1 -c 12 -a 2 -g 5 -s 0 -P -D " + host->root() +
                                        "/omp-data/logs/plm -o plm17.dat"}));
    EXPECT_TRUE(o.has(kDone)) << o.all();
}

// The stop frame the program sends starts its list of background stops empty: a stop_pids
// in the host's environment leaves a clean stop clean.
TEST_F(PlmProgram, AStopPidsInTheHostsEnvironmentLeavesACleanStopClean) {
    host->remoteEnv("stop_pids", "999999");
    const Outcome o = job({});
    EXPECT_TRUE(holds(o.log, "TASK 17 - Return stop status for ECP 1-7: 0")) << o.log;
    EXPECT_FALSE(o.has("17|1002|PLM stop command failed for some instances.")) << o.all();
    EXPECT_TRUE(holds(o.log, ": TASK 17: Deleted stop commands.\n")) << o.log;
    EXPECT_TRUE(stored().empty());
    const std::vector<std::string> scripts = framed();
    ASSERT_EQ(scripts.size(), 2u) << o.log;
    EXPECT_EQ(scripts[1].rfind("status=0;\nstop_pids=\"\";\n", 0), 0u) << scripts[1];
}

// An ECP whose key could leave the program is refused, with its line, before its host is
// asked anything; with ECP 1-8's host unreachable nothing is left to start.
TEST_F(PlmProgram, AnECPKeyThatWouldLeaveTheProgramReachesNoHost) {
    for (const std::string key : {"1-7'", "1-7$(touch p)", "1-7`touch p`", "1-7;touch p", "1-7\ntouch p", "1-7 x"}) {
        SCOPED_TRACE(key);
        network();
        std::string literal = "'";
        for (char c : key) literal += c == '\'' ? std::string("''") : std::string(1, c);
        // The ECP and everything below it: the cells' keys begin with the ECP's.
        execute("UPDATE cvn_instance_context SET fullkey = " + literal + "' || substr(fullkey, 4)"
                " WHERE fullkey LIKE '1-7%'");
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = job({});
        // Read from the peer's printed frames: a newline in a key continues the line.
        EXPECT_TRUE(holds(o.output, "FRAME 4 17|1002|Task 17, ECP " + key + ": Invalid value for fullkey: " + key +
                                        "\nFRAME 4 17|5|ERROR: TASK 17 - there are no ECP's with a configured OMP host"
                                        " name in the scenario.\nFRAME 4 17|5|Failed to start QSX generation.\n"))
            << o.all();
        EXPECT_EQ(o.exit, "EXIT 255") << o.all();
        EXPECT_TRUE(host->remoteCommands().empty());
        EXPECT_TRUE(host->programCalls("FTplmstart").empty());
        EXPECT_TRUE(stored().empty());
        struct stat st {};
        EXPECT_NE(::stat((host->root() + "/p").c_str(), &st), 0);
    }
}

// Starts that run nothing or confirm nothing: the task fails to start and nothing is stopped.
TEST_F(PlmProgram, StartsThatFail) {
    const struct Case {
        const char* what;
        std::vector<std::string> sql;
        tvtest::PLMPrograms programs;
        std::vector<std::string> frames;  // after the loading line
        std::string logged;
        bool hostUsed;       // a reachability test or a script
        size_t scripts = 0;  // framed scripts run
        const char* line = nullptr;  // a whole log line, as a pattern
    } cases[] = {
        {"a scenario without ECPs",
         {"UPDATE qsx_tasklist SET scenarioid = 6 WHERE id = 17"},
         {},
         {"17|5|Failed to start QSX generation."},
         "ERROR: TASK 17 - cannot start PLM study because the scenario contains no ECPs.\n",
         false,
         0,
         "\nqsx: \\[job    42\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ERROR: TASK 17 - cannot start PLM study "
         "because the scenario contains no ECPs\\.\n"},
        {"only an unreachable host",
         {"UPDATE qsx_tasklist SET scenarioid = 7 WHERE id = 17"},
         {},
         {"17|5|ERROR: TASK 17 - there are no ECP's with a configured OMP host name in the scenario.",
          "17|5|Failed to start QSX generation."},
         ": ERROR: TASK 17 - there are no ECP's with a configured OMP host name in the scenario.\n",
         false},
        {"every element refused by its constraint row",
         {"INSERT INTO qsx_stopcommands (task_id, instance_id, expires, omp_hostname, command, study_type,"
          " plmmode) SELECT 99, instance_id, now() + interval '1 hour', 'omp1', 'x', 'plm', 1"
          " FROM cvn_instance_context WHERE entity_id = 5"},
         {},
         {"17|5|Failed to start QSX generation."},
         ": No start scripts built for any modes. Check for constraint violation.\n",
         true},
        {"a tag that is no plain name",
         {"UPDATE qsx_plmstudy SET tag = 'T''1' WHERE id = 900"},
         {},
         {"17|5|Task 17: Invalid value for tag: T'1", "17|5|Failed to start QSX generation."},
         ": Task 17: Invalid value for tag: T'1\n",
         false},
        {"no element confirmed",
         {},
         {.failStart = {"c12"}},
         {"17|5|PLM study failed for all instances."},
         ": TASK 17, ECP 1-7: PLM study failed for all 3 instances.\n",
         true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network();
        for (const std::string& sql : c.sql) execute(sql);
        // The scan reads the whole log: each case starts a new one.
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = job(c.programs);
        std::vector<std::string> expected = {loading(17)};
        expected.insert(expected.end(), c.frames.begin(), c.frames.end());
        expected.push_back(kFailed);
        expected.push_back(kEcho);
        EXPECT_EQ(o.frames, expected) << o.all();
        EXPECT_EQ(o.exit, "EXIT 255") << o.all();
        EXPECT_TRUE(holds(o.log, c.logged)) << o.log;
        if (c.line) {
            EXPECT_TRUE(std::regex_search(o.log, std::regex(c.line))) << o.log;
        }
        EXPECT_EQ(!host->remoteCommands().empty(), c.hostUsed) << o.log;
        EXPECT_EQ(framed().size(), c.scripts) << o.log;
        EXPECT_TRUE(host->programCalls("FTplmstop").empty());
        EXPECT_TRUE(stored().empty());
    }
}

// The stop commands stored through the data server program itself.
TEST_F(PlmProgram, StopCommandsStoredThroughTheDataServerProgram) {
    ::mkdir(dir.file("users").c_str(), 0700);
    dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
    ::chmod(dir.file("users/ids").c_str(), 0600);
    const std::string config = dir.write(
        "fx.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) (DB (DATABASE " +
                      tvtest::TestDatabase::instance().name().str() + ") (USER " + tvtest::envText("DBUSER").str() +
                      ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " + dir.file("users") + ") (IDFILE " +
                      dir.file("users/ids") + ") (PASSWORD)))");
    const tvtest::EnvVar password("CV_DS_PASSWORD", std::optional<std::string>("s3cret"));
    const tvtest::EnvVar passwordFile("CV_DS_PASSWORD_FILE", std::nullopt);
    const tvtest::EnvVar database("DBSID", tvtest::TestDatabase::instance().name().str());
    const tvtest::EnvVar version("CV_ORACLEVERSION", std::optional<std::string>("Oracle10g"));
    // The server's database password comes from the stand-in collector script on PATH.
    const tvtest::EnvVar home("PM_HOME", dir.str());
    const tvtest::EnvVar path("PATH", dir.file("bin") + ":" + tvtest::envText("PATH").str());
    tvtest::DataServerChild fx(DATASERVER_PROGRAM, config, dir.file("fx.err"));
    ASSERT_GT(fx.port(), 0) << tvtest::readText(dir.file("fx.err"));
    fxPort = fx.port();
    const Outcome o = job({.failStart = {"g5"}, .failStop = {"g6"}});
    EXPECT_TRUE(o.has(kTwoOfThree)) << o.all() << tvtest::readText(dir.file("fx.err"));
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(stored(), (std::vector<std::string>{"171226", "1712255"})) << o.log;
    // The expiry is the start plus the duration and the retrieve delay (both 0), local time.
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17 AND expires BETWEEN"
                   " localtimestamp(0) - interval '5 minutes' AND localtimestamp(0)"),
              (std::vector<std::string>{"2"}));
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
}

// The VCSA study under the program itself, as cvtm starts it: cells 7, 12 and 13 of ECP 1-7
// on the stand-in host, 13 refused and 12 warned by the constraint function (answering from
// a test table), the fake vcsa's verification failing for 7; the terminate request after the
// start stops the task, which deletes its stop commands and runs nothing more on the host.
TEST_F(QsxProgram, AVcsaStudyStartsOnTheHostAndItsStopDeletesTheRows) {
    for (const char* sql : {
             "DELETE FROM cvn_entity", "DELETE FROM cvn_context", "DELETE FROM cvn_instance",
             "DELETE FROM cvn_instance_context", "DELETE FROM qsx_faf", "DELETE FROM qsx_stopcommands",
             "DELETE FROM qsx_study", "DELETE FROM qsx_vcsstudy", "DELETE FROM qsx_cell_list",
             "DELETE FROM qsx_antenna_list",
             "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell')",
             "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R')",
             "INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey,"
             " localkey) VALUES (100, 1, 1, NULL, '1', '1'), (107, 1, 2, 100, '1-7', '7'),"
             " (1707, 1, 3, 107, '1-7-7', '7'), (1712, 1, 3, 107, '1-7-12', '12'), (1713, 1, 3, 107, '1-7-13', '13')",
             "INSERT INTO cvn_instance (instance_id, entity_id, instance_name, placehldr) VALUES"
             " (100, 1, 'Sys A', NULL), (107, 2, 'ECP 7/A', 'n')",
             "INSERT INTO qsx_faf (instanceid, omphostname, ompconnection) VALUES (107, 'omp1', 'ssh')",
             "INSERT INTO qsx_study (id, polling_interval) VALUES (917, 15)",
             "INSERT INTO qsx_vcsstudy (id, datafile, eventa, eventc, directionalsetup, path) VALUES"
             " (917, 'vcsa$ID.dat', 'Y', 'Y', 'Y', '/data/vcsa')",
             "INSERT INTO qsx_cell_list (qsx_list_id, instanceid, cellid, systemid, ecpid) VALUES"
             " (917, 1707, 7, 1, 7), (917, 1712, 12, 1, 7), (917, 1713, 13, 1, 7)",
             "INSERT INTO qsx_antenna_list (qsx_list_id, cellid, ecpid, systemid, antennaid, selected) VALUES"
             " (917, 12, 7, 1, '2', 'Y')",
             "CREATE TABLE IF NOT EXISTS vcsa_test_answer (instanceid integer PRIMARY KEY, answer integer)",
             "DELETE FROM vcsa_test_answer", "INSERT INTO vcsa_test_answer VALUES (1713, 1), (1712, 2)",
             "CREATE OR REPLACE FUNCTION qsx.vcsa_constraints(instanceid integer, omphostname text)"
             " RETURNS integer LANGUAGE sql STABLE AS $$ SELECT coalesce((SELECT answer FROM"
             " vcsa_test_answer a WHERE a.instanceid = $1), 0) $$"})
        execute(sql);
    task(17, "VCSA Study", {.duration = 60, .retrieveDelay = 15});
    tvtest::OpsHost host;
    host.addProgram("vcsa", "case \"$1 $3\" in \"-ver 7\") exit 1;; esac; exit 0");
    const std::string startedLine = started(17, true);
    const Outcome o = run({startedLine + "=>send:17|3|Stop please"}, {}, {}, "script", QSX_PROGRAM);
    EXPECT_EQ(o.frames,
              (std::vector<std::string>{
                  loading(17),
                  "17|1002|WARNING: Task 17 - When VCSA study starts on cell 1-7-12 more then 10 cells will be under "
                  "study at the same time on this ECP. This is not recommended, particularly under busy conditions.",
                  // The peer prints a frame per line: the refusal's second line follows apart.
                  "17|1002|Task 17, ECP 1-7: VCSA scheduling constraint violated. ",
                  "17|1002|VCSA study failed for some cells.", startedLine, "17|5|Stop please", kFailed, kEcho}))
        << o.all();
    EXPECT_TRUE(holds(o.output, "FRAME 4 17|1002|Task 17, ECP 1-7: VCSA scheduling constraint violated. \n"
                                "VCSA study is already running on cell 13.\nFRAME 4 "))
        << o.output;
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
    EXPECT_TRUE(holds(o.log, ": Removing cell 1-7-7\n")) << o.log;
    EXPECT_TRUE(holds(o.log, "TASK 17: Deleted stop commands.\n")) << o.log;
    // One program on the host: 12 first with -N, 7 after with -A; nothing after the stop.
    std::vector<std::string> scripts;
    for (const std::string& c : host.remoteCommands())
        if (c.rfind("status=0;", 0) == 0) scripts.push_back(c);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("status=0;\nif /omp/bin/vcsa -sched -C 12 ", 0), 0u) << scripts[0];
    EXPECT_TRUE(holds(scripts[0], " -e AC -a 2 -P  -N vcsa17.dat;\n")) << scripts[0];
    EXPECT_TRUE(holds(scripts[0], "if /omp/bin/vcsa -sched -C 7 ") && holds(scripts[0], " -P  -A vcsa17.dat;\n"))
        << scripts[0];
    EXPECT_FALSE(holds(scripts[0], "-C 13 ")) << scripts[0];
    EXPECT_EQ(scripts[0].substr(scripts[0].size() - 13), "exit $status;");
    EXPECT_EQ(host.programCalls("vcsa").size(), 4u);
    // The one stop-command row (cell 12) went to the data server, and the stop deleted it.
    std::string inserts;
    for (const std::string& r : server->requests())
        if (holds(r, "BULKINSERT")) inserts += r;
    EXPECT_TRUE(holds(inserts, "1712")) << inserts;
    EXPECT_FALSE(holds(inserts, "1707")) << inserts;
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
}

// An administrative task and a HOM task of one job under the task manager, on the stand-in
// host: the survey writes the flags, the HOM study starts with the five types that need no
// feature, is stopped by the stop program after its duration of 0, and its data file comes
// back into a registered spool file; no stop command is left.
TEST_F(QsxProgram, AnAdministrativeTaskThenAHOMStudy) {
    tvtest::OpsHost host;
    adminAndHomTasks(host, " mkdir -p \"$d\" && echo hom > \"$d/$o\"");
    ::unlink(dir.file("qsx.log").c_str());
    const Outcome o = run({}, {}, {}, "script", QSX_PROGRAM);
    std::vector<std::string> frames = o.frames;
    for (std::string& f : frames)
        if (f.rfind("17|4|Study done TASK 17: Created steering file ", 0) == 0) f = "STEERING";
    EXPECT_EQ(frames, (std::vector<std::string>{loading(12), loading(17), started(12), started(17), kAdminDone,
                                                "STEERING", kDone, kEcho}))
        << o.all();
    EXPECT_EQ(o.exit, "EXIT 0") << o.all();
    EXPECT_EQ(rows("SELECT f368 || f121 || f545 || f430 || f559 || f161 || f465 FROM qsx_faf"),
              (std::vector<std::string>{"NNNYNNN"}));
    EXPECT_TRUE(holds(o.log, "Updated FAF for 1-7.\n")) << o.log;
    // The start and stop programs as the host received them.
    std::string start, stop;
    for (const std::string& r : host.remoteCommands()) {
        if (holds(r, "PFhostaton")) start = r;
        if (holds(r, "PFhodisp")) stop = r;
    }
    EXPECT_EQ(start.rfind("if /omp/bin/PFhostaton -t 0 -s 1039 \nthen status=0;\n", 0), 0u) << start;
    EXPECT_TRUE(holds(start, "exit $status;")) << start;
    EXPECT_TRUE(holds(stop, "/omp/bin/PFhodisp -f -D /omp-data/logs/hom -o hm17.dat\n")) << stop;
    bool back = false;
    for (const std::string& f : rows("SELECT filename FROM task_filename WHERE taskid = 17"))
        back = back || (f.rfind(dir.file("spool"), 0) == 0 && tvtest::readText(f) == "hom\n");
    EXPECT_TRUE(back);
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands"), (std::vector<std::string>{"0"}));
    // The administrative task writes no steering file: the empty one made at start-up is gone
    // and unregistered. What stays in the spool folder is the HOM task's, each file written
    // and registered.
    EXPECT_EQ(rows("SELECT count(*) FROM task_filename WHERE taskid = 12"), (std::vector<std::string>{"0"}));
    const std::vector<std::string> registered = rows("SELECT filename FROM task_filename WHERE taskid = 17");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("spool"))) {
        ++files;
        EXPECT_FALSE(tvtest::readText(e.path().string()).empty()) << e.path();
        EXPECT_NE(std::find(registered.begin(), registered.end(), e.path().string()), registered.end()) << e.path();
    }
    EXPECT_GE(files, 3u);  // data, configuration and steering file
}

// The administrative task and a HOM study as one job of the real task manager: the job ends
// done with each task ended; a new task manager (its start runs clean_tm_tables) and a late
// terminate request leave every row of it as it was.
TEST_F(QsxProgram, UnderTheTaskManagerACompletedJobStaysCompleted) {
    tvtest::OpsHost host;
    adminAndHomTasks(host, " mkdir -p \"$d\" && echo hom > \"$d/$o\"");
    tvtest::FakeCvpm cvpm;
    underTaskManager(cvpm);
    const std::string statusRows = "SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message,"
                                   " CASE WHEN ended IS NULL THEN ' (not ended)' END) FROM task_status"
                                   " WHERE job_id = 42 ORDER BY task_id NULLS FIRST";
    const std::string history = "SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message)"
                                " FROM task_status_history WHERE job_id = 42 ORDER BY ctid";
    auto manager = taskManager();
    execute("SELECT active.enqueue(40, NULL, 42, 12, 0, NULL)");
    // Done once the task manager has recorded the program's end.
    const std::string done = "-|4|" + dir.file("bin/qsxjob") + " completed OK.";
    ASSERT_TRUE(tvtest::eventually([&] { const auto h = rows(history); return !h.empty() && h.back() == done; },
                                   120000))
        << tvtest::readText(dir.file("logs/cvtm-40-42.log"));
    const std::vector<std::string> sent = rows(history);
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::string(kDone).replace(0, 2, "-")), sent.end());
    const std::vector<std::string> ended = rows(statusRows);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0], done);
    EXPECT_EQ(ended[1], "12|4|Study done TASK 12");
    EXPECT_EQ(ended[2].rfind("17|4|Study done TASK 17: Created steering file ", 0), 0u) << ended[2];
    EXPECT_FALSE(holds(ended[2], "(not ended)"));
    EXPECT_EQ(manager->stop(20000), 0);
    manager = taskManager();
    ASSERT_TRUE(tvtest::eventually(
        [&] { return rows("SELECT disabled FROM sched_license") == std::vector<std::string>{"N"}; }));
    execute("SELECT active.enqueue(40, NULL, 42, 12, 3, 12)");
    ASSERT_TRUE(tvtest::eventually([&] { return rows("SELECT count(*) FROM active_queue") ==
                                                 std::vector<std::string>{"0"}; }));
    EXPECT_EQ(manager->stop(20000), 0);
    EXPECT_EQ(rows(statusRows), ended);
    EXPECT_EQ(rows(history), sent);
    EXPECT_EQ(rows("SELECT final_status FROM tm_jobrun WHERE job_id = 42"), (std::vector<std::string>{"4"}));
}

// qsx killed (SIGKILL) while the HOM study runs, the job under the real task manager: the job
// ends "stopped by signal := 9", and the task that had not ended ends with it, saying so; the
// administrative task, which had ended, keeps its status.
TEST_F(QsxProgram, UnderTheTaskManagerAKilledJobEndsItsOpenTasksWithItsOwnEnd) {
    tvtest::OpsHost host;
    adminAndHomTasks(host, " mkdir -p \"$d\" && echo hom > \"$d/$o\"");
    execute("UPDATE qsx_tasklist SET duration = 1 WHERE id = 17");
    tvtest::FakeCvpm cvpm;
    underTaskManager(cvpm);
    const std::string statusRows = "SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message,"
                                   " CASE WHEN ended IS NULL THEN ' (not ended)' END) FROM task_status"
                                   " WHERE job_id = 42 ORDER BY task_id NULLS FIRST";
    auto manager = taskManager();
    execute("SELECT active.enqueue(40, NULL, 42, 12, 0, NULL)");
    const std::vector<std::string> running = {"12|4|Study done TASK 12", "17|1000|QSX generation started  (not ended)"};
    std::vector<std::string> now;
    ASSERT_TRUE(tvtest::eventually(
        [&] {
            now = rows(statusRows);
            return now.size() == 3 && std::vector<std::string>(now.begin() + 1, now.end()) == running;
        },
        60000))
        << ::testing::PrintToString(now) << tvtest::readText(dir.file("logs/cvtm-40-42.log"));
    const std::vector<std::string> pid = rows("SELECT pid FROM task_status WHERE job_id = 42 AND task_id IS NULL");
    ASSERT_EQ(pid.size(), 1u);
    ASSERT_EQ(::kill(std::stoi(pid[0]), SIGKILL), 0) << pid[0];
    const std::string killed = dir.file("bin/qsxjob") + " stopped by signal := 9";
    ASSERT_TRUE(tvtest::eventually([&] { return rows(statusRows).front() == "-|5|" + killed; }))
        << ::testing::PrintToString(rows(statusRows));
    EXPECT_EQ(rows(statusRows), (std::vector<std::string>{"-|5|" + killed, "12|4|Study done TASK 12", "17|5|" + killed}));
    EXPECT_EQ(manager->stop(20000), 0);
}

// scripts/stopstudies while the HOM study's stop runs on the host, the job under the real
// task manager: a stop that ends on its host (4 s) leaves no stop command and is named
// stopped; one whose host does not answer ends at the command's bound, the line says so, and
// once the task manager has stopped, --kept names what it left.
TEST_F(QsxProgram, StopstudiesDuringAStudysOwnStopSaysWhatWasLeft) {
    tvtest::OpsHost host;
    const std::string began = host.root() + "/stop.began";
    const std::string hostFile = host.root() + "/omp-data/logs/hom/hm17.dat";
    {
        std::ifstream in(SAMPLE_STUDIES);
        std::stringstream text;
        text << in.rdbuf();
        execute(text.str());
    }
    std::unique_ptr<tvtest::FakeCvpm> cvpm = std::make_unique<tvtest::FakeCvpm>();
    underTaskManager(*cvpm, {"CV_QSX_COMMAND_TIMEOUT=8"});
    const struct Case {
        const char* what;
        const char* stopEnd;
        const char* line;
        const char* left;
        int status;        // the stop's
        const char* kept;  // what the stop then says of the rows left (--kept)
    } cases[] = {
        {"a stop of 4 s", " sleep 4; mkdir -p \"$d\" && echo hom > \"$d/$o\"",
         "== the running study tasks 17 were stopped through the task manager (qsx stopped their studies on the "
         "operations host)\n",
         "0", 0, ""},
        {"a host that does not answer", " exec sleep 3600",
         "== the study task 17 ended, but its study's stop did not end on the operations host\n", "1", 1,
         "== the study task 17 has ended, left 1 stop command (omp1) in qsx_stopcommands, its study perhaps still"
         " running on the operations host: the next study job's administrative study runs them first\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            cvpm = std::make_unique<tvtest::FakeCvpm>();
            jobProgram(*cvpm);
        }
        for (const char* sql : {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM task_filename"})
            execute(sql);
        adminAndHomTasks(host, std::string(" : > \"$ROOT/stop.began\";") + c.stopEnd);
        for (const char* sql : {"DELETE FROM active_task WHERE task_id = 12", "UPDATE active_job SET job_type = 40",
                                "DELETE FROM task_status", "DELETE FROM task_filename"})
            execute(sql);
        host.clearRecords();
        std::filesystem::remove(began);
        std::filesystem::remove(hostFile);
        std::filesystem::remove(dir.file("logs/cvtm-40-42.log"));
        auto manager = taskManager();
        execute("SELECT active.enqueue(40, NULL, 42, 17, 0, NULL)");
        ASSERT_TRUE(tvtest::eventually([&] { return std::filesystem::exists(began); }, 120000))
            << tvtest::readText(dir.file("logs/cvtm-40-42.log"));
        // The stop reads qsx's bound through this qsx when the start's is not built.
        const std::string path =
            "PATH=" + std::filesystem::path(QSX_PROGRAM).parent_path().string() + ":" + tvtest::envText("PATH").str();
        tvtest::ProgramRun stop = tvtest::runProgram({"/usr/bin/env", path, "/bin/bash", SCRIPTS_DIR "/stopstudies",
                                                      tvtest::TestDatabase::instance().name().str()});
        EXPECT_EQ(stop.status, c.status) << stop.err;
        EXPECT_EQ(stop.out, c.line) << tvtest::readText(dir.file("logs/cvtm-40-42.log"));
        EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{c.left}));
        EXPECT_EQ(std::filesystem::exists(hostFile), std::string(c.left) == "0");
        EXPECT_TRUE(tvtest::eventually(
            [&] { return !rows("SELECT 1 FROM task_status WHERE job_id = 42 AND task_id IS NULL AND ended IS NOT NULL")
                              .empty(); },
            60000));
        EXPECT_EQ(manager->stop(20000), 0);
        tvtest::ProgramRun kept = tvtest::runProgram(
            {"/bin/bash", SCRIPTS_DIR "/stopstudies", "--kept", tvtest::TestDatabase::instance().name().str()});
        EXPECT_EQ(kept.status, *c.kept ? 1 : 0) << kept.err;
        EXPECT_EQ(kept.out, c.kept);
        execute("DELETE FROM qsx_stopcommands");
    }
}

// A terminate request that comes while the job's stop waits on a host that does not answer
// (the stop program never returns): the stop ends at the command's time bound, counts as
// failed, and its stop command stays for the administrative study; then the request is acted
// on, saying what was kept.
TEST_F(QsxProgram, AStopOnAHostThatDoesNotAnswerEndsAtItsBoundAndTheRequestIsActedOn) {
    tvtest::OpsHost host;
    adminAndHomTasks(host, " exec sleep 3600");
    const Outcome o = run({"17|1000|QSX generation started=>delay:2,send:17|3|Stop please"},
                          {"CV_QSX_COMMAND_TIMEOUT=8"}, {}, "script", QSX_PROGRAM);
    EXPECT_EQ(o.frames, (std::vector<std::string>{loading(12), loading(17), started(12), started(17), kKeptOmp1,
                                                  "17|5|Stop please", kAdminDone, kFailed, kEcho}))
        << o.all();
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
    EXPECT_EQ(host.programCalls("PFhodisp").size(), 1u);
    EXPECT_TRUE(holds(o.log, "TASK 17, ECP 1-7 HOM stop/data collection command failed.\n")) << o.log;
    EXPECT_TRUE(holds(o.log, "TASK 17: Kept the stop commands of omp1 for the administrative study.\n")) << o.log;
    EXPECT_TRUE(holds(o.log, "Info. Terminated task 17: Stop please\n")) << o.log;
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"1"}));
}

// A terminate request for the HOM task 17 whose stop does not end on its host (the stop
// program never returns, the command's limit is an hour): the stop goes on for the
// request's bound (CV_QSX_TERMINATE_STOP_WAIT, 5 s here), then its remote command ends, the
// stop counts as failed, its stop command stays for the administrative study, and the
// request is acted on, saying what was kept. The request comes during the stop of the run
// loop, or while the study runs, so that its own termination stops it.
TEST_F(QsxProgram, ATerminateRequestWaitsOnAStopThatHangsOnlyForItsBound) {
    tvtest::OpsHost host;
    const std::string began = host.root() + "/stop.began";
    const struct Case {
        const char* what;
        int duration;
        std::string rule;
    } cases[] = {
        {"during the stop of the run loop", 0,
         "17|1000|QSX generation started=>waitfile:" + began + ",send:17|3|Stop please"},
        {"while the study runs", 1, "17|1000|QSX generation started=>send:17|3|Stop please"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM task_filename"})
            execute(sql);
        adminAndHomTasks(host, " : > \"$ROOT/stop.began\"; exec sleep 3600");
        execute("UPDATE qsx_tasklist SET duration = " + std::to_string(c.duration) + " WHERE id = 17");
        host.clearRecords();
        std::filesystem::remove(began);
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = run({c.rule}, {"CV_QSX_COMMAND_TIMEOUT", "CV_QSX_TERMINATE_STOP_WAIT=5"}, {}, "script",
                              QSX_PROGRAM);
        EXPECT_EQ(o.exit, "EXIT 255") << o.all();
        ASSERT_TRUE(o.has(kKeptOmp1)) << o.all();
        ASSERT_TRUE(o.has("17|5|Stop please")) << o.all();
        EXPECT_LT(o.at(kKeptOmp1), o.at("17|5|Stop please")) << o.all();
        EXPECT_TRUE(o.has(kAdminDone)) << o.all();
        EXPECT_EQ(o.frames.back(), kEcho) << o.all();
        EXPECT_TRUE(holds(o.log, "Info. The stop of task 17 did not end within 5 s of its terminate request: its "
                                 "remote commands are ended.\n"))
            << o.log;
        EXPECT_TRUE(holds(o.log, "TASK 17, ECP 1-7 HOM stop/data collection command failed.\n")) << o.log;
        EXPECT_TRUE(holds(o.log, "Info. Terminated task 17: Stop please\n\n")) << o.log;
        EXPECT_EQ(host.programCalls("PFhodisp").size(), 1u);
        EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"1"}));
        execute("DELETE FROM qsx_stopcommands");
    }
}

// A terminate request for the administrative task 12 while the HOM task 17's stop hangs on
// its host (the command's limit is an hour): the request is acted on within the stop's bound
// (CV_QSX_TERMINATE_STOP_WAIT, 5 s here), the stop's remote command ended then and not
// before; the HOM study keeps its stop command and ends without a file. (The stop program
// hangs for 90 s, far past the bound, then ends by itself.)
TEST_F(QsxProgram, ATerminateRequestForAnotherTaskDuringAStopThatHangsIsActedOnWithinTheBound) {
    tvtest::OpsHost host;
    const std::string began = host.root() + "/stop.began";
    adminAndHomTasks(host, " : > \"$ROOT/stop.began\"; exec sleep 90");
    std::filesystem::remove(began);
    ::unlink(dir.file("qsx.log").c_str());
    const Outcome o = run({"17|1000|QSX generation started=>waitfile:" + began + ",send:12|3|Stop please"},
                          {"CV_QSX_COMMAND_TIMEOUT", "CV_QSX_TERMINATE_STOP_WAIT=5"}, {}, "script", QSX_PROGRAM);
    EXPECT_EQ(o.frames, (std::vector<std::string>{loading(12), loading(17), started(12), started(17),
                                                  "12|5|Stop please", "17|5|TASK 17: No files were created", kFailed,
                                                  kEcho}))
        << o.all();
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
    EXPECT_TRUE(holds(o.log, "Info. The stop of task 17 did not end within 5 s of the terminate request for task 12: "
                             "its remote commands are ended.\n"))
        << o.log;
    EXPECT_TRUE(holds(o.log, "TASK 17, ECP 1-7 HOM stop/data collection command failed.\n")) << o.log;
    EXPECT_TRUE(holds(o.log, "Info. Terminated task 12: Stop please\n\n")) << o.log;
    EXPECT_EQ(host.programCalls("PFhodisp").size(), 1u);
    EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"1"}));
}

// Terminate requests that come while the HOM study's stop program runs on the host (it takes
// 4 s): the stop ends on the host whoever the request is for (its data file made there, no
// stop command left). One for a task of no job, or for another task of the job, leaves the
// study to be retrieved with its file (the other task is terminated after the stop); one for
// the study's own task terminates it after its stop, without the retrieval.
TEST_F(QsxProgram, ATerminateRequestDuringAStopLetsTheStopEnd) {
    tvtest::OpsHost host;
    const std::string began = host.root() + "/stop.began";
    const std::string hostFile = host.root() + "/omp-data/logs/hom/hm17.dat";
    const struct Case {
        const char* what;
        const char* request;
        std::vector<std::string> frames;
        const char* exit;
        const char* logged;
        bool retrieved;
    } cases[] = {
        {"a task of no job", "99999|3|Stop please",
         {loading(12), loading(17), started(12), started(17), kAdminDone, "STEERING", kDone, kEcho}, "EXIT 0",
         "Info. Task for termination not a member of this group:- 99999\n", true},
        {"another task of the job", "12|3|Stop please",
         {loading(12), loading(17), started(12), started(17), "12|5|Stop please", "STEERING", kFailed, kEcho},
         "EXIT 255", "Info. Terminated task 12: Stop please\n\n", true},
        {"the study's own task", "17|3|Stop please",
         {loading(12), loading(17), started(12), started(17), "17|5|Stop please", kAdminDone, kFailed, kEcho},
         "EXIT 255", "Info. Terminated task 17: Stop please\n\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* sql : {"DELETE FROM active_task", "DELETE FROM qsx_tasklist", "DELETE FROM task_filename"})
            execute(sql);
        adminAndHomTasks(host, " : > \"$ROOT/stop.began\"; sleep 4; mkdir -p \"$d\" && echo hom > \"$d/$o\"");
        host.clearRecords();
        std::filesystem::remove(began);
        std::filesystem::remove(hostFile);
        ::unlink(dir.file("qsx.log").c_str());
        const Outcome o = run({"17|1000|QSX generation started=>waitfile:" + began + ",send:" + c.request}, {}, {},
                              "script", QSX_PROGRAM);
        std::vector<std::string> frames = o.frames;
        for (std::string& f : frames)
            if (f.rfind("17|4|Study done TASK 17: Created steering file ", 0) == 0) f = "STEERING";
        EXPECT_EQ(frames, c.frames) << o.all();
        EXPECT_EQ(o.exit, c.exit) << o.all();
        EXPECT_TRUE(holds(o.log, c.logged)) << o.log;
        EXPECT_EQ(host.programCalls("PFhodisp").size(), 1u);
        EXPECT_FALSE(holds(o.log, "HOM stop/data collection command failed.")) << o.log;
        EXPECT_EQ(tvtest::readText(hostFile), "hom\n") << o.log;
        EXPECT_EQ(rows("SELECT count(*) FROM qsx_stopcommands WHERE task_id = 17"), (std::vector<std::string>{"0"}));
        bool back = false;
        for (const std::string& f : rows("SELECT filename FROM task_filename WHERE taskid = 17"))
            back = back || (f.rfind(dir.file("spool"), 0) == 0 && tvtest::readText(f) == "hom\n");
        EXPECT_EQ(back, c.retrieved);
    }
}

// A terminate request for the administrative task 12 (which has ended) while the HOM task
// 17's retrieval copy hangs on its host (held there; the command's limit is 90 s): the copy
// gives way within the request's bound (CV_QSX_TERMINATE_STOP_WAIT, 5 s here), the retrieval
// failing without the file, and the request is acted on after it.
TEST_F(QsxProgram, ATerminateRequestForAnotherTaskDuringARetrievalThatHangsIsActedOnWithinTheBound) {
    tvtest::OpsHost host;
    // The stop makes the data file and then holds every later command of the host: the copy.
    adminAndHomTasks(host, " mkdir -p \"$d\" && echo hom > \"$d/$o\"; : > \"$ROOT/hold\"");
    ::unlink(dir.file("qsx.log").c_str());
    const Outcome o = run({std::string(kAdminDone) + "=>send:12|3|Stop please"},
                          {"CV_QSX_COMMAND_TIMEOUT=90", "CV_QSX_TERMINATE_STOP_WAIT=5"}, {}, "script", QSX_PROGRAM);
    host.release();
    ASSERT_TRUE(o.has(kAdminDone)) << o.all();
    ASSERT_TRUE(o.has("12|5|Stop please")) << o.all();
    EXPECT_LT(o.between(kAdminDone, "12|5|Stop please"), 5 + 20) << o.all();
    EXPECT_TRUE(holds(o.log, "Info. The retrieval of task 17 did not end within 5 s of the terminate request for task "
                             "12: its remote commands are ended.\n"))
        << o.log;
    EXPECT_TRUE(o.has("17|5|TASK 17: No files were created")) << o.all();
    EXPECT_EQ(host.calls("scp").size(), 1u);
    EXPECT_EQ(o.exit, "EXIT 255") << o.all();
}

}  // namespace

// The study program under a Python task manager (testing/cvtm_peer.py): qsx_probe is qsx's
// main with a scripted study definition (tests/qsxprobe.cpp), reading its job from the test
// database directly and logging in to the data-server stand-in; cvpm is the stand-in
// process manager, once the real one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/peer.h"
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

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outcome {
    std::vector<std::string> frames;  // the status lines, in order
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
    std::string startMessage;
    std::string raiseIn;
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
        std::vector<std::string> args = {scenario,      program,
                                         "-scheduleId", "3",
                                         "-jobId",      "42",
                                         "-fxPort",     std::to_string(server->port()),
                                         "-cvpmPort",   cvpm ? cvpm->port() : cvpmPort,
                                         "-dsTimeout",  "30",
                                         "-taskType",   "40",
                                         "-l",          dir.file("qsx.log")};
        args.insert(args.end(), options.begin(), options.end());
        const auto start = std::chrono::steady_clock::now();
        tvtest::PythonPeer peer(kPeer, args);
        Outcome o;
        // Read line by line, so the time of the echo request is known.
        for (;;) {
            const std::string line = peer.readLine(120);
            if (line.empty() && !peer.running()) break;
            if (line.empty()) {
                if (!o.exit.empty()) break;
                continue;
            }
            o.output += line + "\n";
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (line.rfind("FRAME 4 ", 0) == 0) {
                o.frames.push_back(line.substr(8));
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
        return o;
    }

    tvtest::ScratchDir dir;
};

TEST_F(QsxProgram, ThreeTasksStartInTaskIdOrderOnePerPassThenStopRetrieveAndEcho) {
    for (int id : {7, 3, 5}) task(id);
    const Outcome o = run({});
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
    // One pass per start: three passes separate the starts, and the stop checks come after.
    const std::regex starting("Starting next task in group\\.\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(o.log.begin(), o.log.end(), starting), std::sregex_iterator()), 3);
    // The steering files: three distinct files in the spool folder beginning with "QSX".
    const std::vector<std::string> files = rows("SELECT filename FROM task_filename ORDER BY taskid");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(rows("SELECT count(DISTINCT filename) FROM task_filename WHERE jobid = 42"),
              (std::vector<std::string>{"3"}));
    for (const std::string& f : files) {
        EXPECT_EQ(f.rfind(dir.file("spool") + "/QSX", 0), 0u) << f;
        struct stat st {};
        EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    }
    // cvpm saw the transient client with its activity.
    std::string cvpm;
    for (const auto& f : o.cvpm) cvpm += f.text + "\n";
    EXPECT_TRUE(holds(cvpm, "CONNECT")) << cvpm;
    EXPECT_TRUE(holds(cvpm, "Type=\\\"transient\\\"") || holds(cvpm, "Type=\"transient\"")) << cvpm;
    EXPECT_TRUE(holds(cvpm, "QSX job 42")) << cvpm;
}

}  // namespace

// The dictionary importer program as the task manager runs it: a child of the Python task
// manager (testing/cvtm_peer.py) over a real pair of data servers, the local one over the
// test's database holding the job, the remote one over a seeded dictionary. Every status
// line the program sends is read from the peer's output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictimporter/dictimporter.h"
#include "remoteseed.h"
#include "taskagent/dstimeout.h"
#include "testing/cvpm.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

const std::string kProgram = DICTIMPORTER_PROGRAM;
const std::string kPeer = CVTM_PEER;

const char* const kEcho = "-1|1003|ECHO ECHo ECho Echo echo";
const char* const kStarting = "-1|1000|Dictionary import starting";
const char* const kJobDone = "-1|4|Dictionary import completed";
const char* const kJobFailed = "-1|5|Dictionary import failed";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string localSql(const std::string& sql) {
    const tvtest::ProgramRun run =
        tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                            tvtest::TestDatabase::instance().name().data(), "-c", sql});
    return run.status == 0 ? run.out : "ERROR: " + run.err + run.out;
}

// What one run left: the status lines, the end ("EXIT n" or "SIGNAL n"), the program's log.
struct Outcome {
    std::vector<std::string> frames;
    std::string exit;
    std::string output;
    std::string log;
    std::string err;

    std::vector<std::string> of(const std::string& task) const {
        std::vector<std::string> lines;
        for (const std::string& f : frames)
            if (f.rfind(task + "|", 0) == 0) lines.push_back(f);
        return lines;
    }
};

Outcome parse(const std::string& output) {
    Outcome o;
    o.output = output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FRAME 4 ", 0) == 0) o.frames.push_back(line.substr(8));
        if (line.rfind("EXIT ", 0) == 0 || line.rfind("SIGNAL ", 0) == 0) o.exit = line;
    }
    return o;
}

// The job of the tests: job 12, its import definition 5 over group 7, task 31 on remote
// server 1 and task 32 on remote server 2, both open.
std::string jobSql(const std::string& remotePort, const std::string& secondHost,
                   const std::string& secondPort) {
    return "INSERT INTO ea_remote_server (id, hostname, portnumber, username, scenarioid, timeout,"
           " name, userdesc) VALUES"
           " (1, '127.0.0.1', '" + remotePort + "', 'cat', 2, 30, 'north', 'Cat Display'),"
           " (2, '" + secondHost + "', '" + secondPort + "', 'cat', 2, 30, 'south', 'Cat Display');"
           "INSERT INTO ea_server_group (id, name) VALUES (7, 'pair');"
           "INSERT INTO ea_server_group_member (group_id, remote_server_id, seq) VALUES (7, 1, 1), (7, 2, 2);"
           "INSERT INTO active_job (job_id) VALUES (12);"
           "INSERT INTO active_task (task_id, job_id) VALUES (31, 12), (32, 12);"
           "INSERT INTO task_status (job_id, task_id, status_code, message) VALUES"
           " (12, 31, 1, 'queued'), (12, 32, 1, 'queued');"
           "INSERT INTO ea_ddimp_snap (id, job_id, ea_server_group_id, importentityfield) VALUES (5, 12, 7, 'N');"
           "INSERT INTO ea_ddimp_server_snap (task_id, job_id, remote_server_id) VALUES (31, 12, 1), (32, 12, 2);";
}

class DictImporterProgram : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        pair = std::make_unique<tvtest::DataServerPair>(
            DATASERVER_PROGRAM,
            "127.0.0.1:{remote},localhost:{remote},127.0.0.1:" + dead.text());
        ASSERT_TRUE(pair->ok()) << pair->error();
        ASSERT_EQ(pair->remoteSql(dictseed::kSeed), "");
        env("FX_DS_PORT", std::to_string(pair->local().port()));
        env("CV_SERVER", "127.0.0.1");
        env("CV_EADDIMP_LOG_DIR", dir.str());
        env("CV_EADDIMP_DEBUG", std::nullopt);
        env("PM_DS_TIMEOUT", std::nullopt);
        env("PM_PORT", std::nullopt);
        env("CV_ZONE_INIT_PID", std::nullopt);
    }
    void TearDown() override { pair.reset(); }

    void env(const std::string& name, std::optional<std::string> value) {
        vars.push_back(std::make_unique<tvtest::EnvVar>(name.c_str(), value));
    }
    // The job over two servers of the same remote (the second through "localhost").
    void sameRemoteJob() {
        const std::string port = std::to_string(pair->remote().port());
        ASSERT_EQ(localSql(jobSql(port, "localhost", port)), "");
    }
    // The remote's server-module select takes `seconds` seconds.
    void slowRemote(int seconds = 2) {
        ASSERT_EQ(pair->remoteSql("ALTER TABLE cv_server_module RENAME TO cv_server_module_rows;"
                                  "CREATE VIEW cv_server_module AS SELECT m.* FROM cv_server_module_rows m"
                                  " CROSS JOIN LATERAL (SELECT pg_sleep(" + std::to_string(seconds) + ")) s;"),
                  "");
    }

    std::vector<std::string> args(const std::string& scenario, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {scenario, kProgram, "-scheduleId", "3", "-jobId", "12",
                                      "-taskType", "1", "-l", dir.file("dictimporter.log"), "-fromSnap"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Outcome run(const std::string& scenario = "greet", std::vector<std::string> extra = {}) {
        tvtest::PythonPeer peer(kPeer, args(scenario, extra), dir.file("peer.err"));
        std::string output;
        peer.finish(180, &output);
        Outcome o = parse(output);
        o.log = tvtest::readText(dir.file("dictimporter.log"));
        o.err = tvtest::readText(dir.file("peer.err"));
        return o;
    }

    // A run in which `action` is done once the peer printed `marker`.
    template <class Action>
    Outcome runUntil(const std::string& marker, Action action) {
        tvtest::PythonPeer peer(kPeer, args("greet"), dir.file("peer.err"));
        EXPECT_TRUE(peer.awaitText(marker, 60)) << peer.rest();
        action();
        std::string output;
        peer.finish(120, &output);
        Outcome o = parse(output);
        o.log = tvtest::readText(dir.file("dictimporter.log"));
        return o;
    }

    tvtest::ScratchDir dir;
    tvtest::DeadPort dead;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::DataServerPair> pair;
    std::vector<std::unique_ptr<tvtest::EnvVar>> vars;
};

}  // namespace

TEST_F(DictImporterProgram, TwoServersWithTheSameDictionaryImportOnceAndSkipOnce) {
    sameRemoteJob();
    const Outcome o = run();
    ASSERT_GE(o.frames.size(), 3u) << o.output << o.err;
    EXPECT_EQ(o.frames.front(), kStarting) << o.output;
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobDone) << o.output;
    EXPECT_EQ(o.frames.back(), kEcho);
    EXPECT_EQ(o.exit, "EXIT 0") << o.output << o.err;
    EXPECT_TRUE(contains(o.log, "Processing finished - exiting: 0")) << o.log;
    // The program's own log lines name it and the job.
    for (const char* line : {" starting.", "Processing finished - exiting: 0"}) {
        const size_t at = o.log.find(line);
        ASSERT_NE(at, std::string::npos) << o.log;
        const size_t begin = o.log.rfind('\n', at) == std::string::npos ? 0 : o.log.rfind('\n', at) + 1;
        EXPECT_EQ(o.log.substr(begin, 22), "dictimporter: [   12] ") << o.log;
    }
    // Per task: the reads, the import, then the result; one imported, the other skipped.
    std::vector<std::string> results;
    for (const std::string task : {"31", "32"}) {
        const std::vector<std::string> lines = o.of(task);
        ASSERT_EQ(lines.size(), 4u) << task << "\n" << o.output;
        EXPECT_EQ(lines[0], task + "|1002|Querying remote server");
        EXPECT_EQ(lines[1], task + "|1002|Finished querying remote server");
        EXPECT_EQ(lines[2], task + "|1002|Importing data dictionary");
        results.push_back(lines[3].substr(task.size() + 1));
        const std::string taskLog = tvtest::readText(dir.file("EAIMP_12_" + task));
        EXPECT_TRUE(contains(taskLog, "++++")) << taskLog;
        EXPECT_TRUE(contains(taskLog, "Starting import, DDImportDefId = 5")) << taskLog;
        EXPECT_TRUE(contains(taskLog, "Query starting for ")) << taskLog;
        EXPECT_TRUE(contains(taskLog, "Import finished for ")) << taskLog;
    }
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"4|Dictionary import completed. ",
                                                 "4|Dictionary import completed. Please restart client. "}));
    const std::string skipped = tvtest::readText(dir.file("EAIMP_12_31")) +
                                tvtest::readText(dir.file("EAIMP_12_32"));
    EXPECT_TRUE(contains(skipped, "Skipping import: Data has not changed for module: ")) << skipped;
    EXPECT_EQ(localSql("SELECT task_id, status_code, message FROM task_status WHERE job_id = 12"
                       " AND task_id IS NOT NULL ORDER BY task_id"),
              "31|1000|Starting import\n32|1000|Starting import\n");
    EXPECT_EQ(localSql("SELECT taskid, filename FROM task_filename ORDER BY taskid"),
              "31|" + dir.file("EAIMP_12_31") + "\n32|" + dir.file("EAIMP_12_32") + "\n");

    // The same job again: nothing has changed on either server.
    const Outcome again = run();
    EXPECT_EQ(again.exit, "EXIT 0") << again.output;
    for (const std::string task : {"31", "32"}) {
        const std::vector<std::string> lines = again.of(task);
        ASSERT_EQ(lines.size(), 4u) << again.output;
        EXPECT_EQ(lines[3], task + "|4|Dictionary import completed. ");
    }
}

TEST_F(DictImporterProgram, AnUnreachableServerAndAMissingOneFailTheirTasksOnly) {
    // Server 2 names a port where no data server listens; task 33 names server 9, which
    // the group does not hold.
    ASSERT_EQ(localSql(jobSql(std::to_string(pair->remote().port()), "127.0.0.1", dead.text()) +
                       "INSERT INTO active_task (task_id, job_id) VALUES (33, 12);"
                       "INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (12, 33, 1, 'q');"
                       "INSERT INTO ea_ddimp_server_snap (task_id, job_id, remote_server_id) VALUES (33, 12, 9);"),
              "");
    const Outcome o = run();
    EXPECT_EQ(o.exit, "EXIT 255") << o.output << o.err;
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << o.output;
    EXPECT_EQ(o.frames.back(), kEcho);
    const std::vector<std::string> first = o.of("31");
    ASSERT_FALSE(first.empty()) << o.output;
    EXPECT_EQ(first.back(), "31|4|Dictionary import completed. Please restart client. ");
    const std::vector<std::string> second = o.of("32");
    ASSERT_EQ(second.size(), 2u) << o.output;
    EXPECT_EQ(second[0], "32|1002|Querying remote server");
    EXPECT_EQ(second[1].rfind("32|5|Error querying remote server: ", 0), 0u) << second[1];
    EXPECT_GT(second[1].size(), std::string("32|5|Error querying remote server: ").size());
    EXPECT_EQ(o.of("33"),
              (std::vector<std::string>{"33|5|Dictionary import failed: Remote server document does not exist"}));
    EXPECT_FALSE(std::ifstream(dir.file("EAIMP_12_33")).good());
    EXPECT_TRUE(contains(o.log, "Failed - exiting: Error Code: -1")) << o.log;
    EXPECT_TRUE(contains(o.log, "One or more imports failed for remote servers")) << o.log;
    EXPECT_TRUE(contains(tvtest::readText(dir.file("EAIMP_12_32")), "Error querying remote server: "));
}

TEST_F(DictImporterProgram, AJobWithoutOpenTasksFailsWithoutTouchingTheirStatus) {
    sameRemoteJob();
    ASSERT_EQ(localSql("UPDATE task_status SET status_code = 4 WHERE task_id = 31;"
                       "UPDATE task_status SET status_code = 5 WHERE task_id = 32;"),
              "");
    const Outcome o = run();
    EXPECT_EQ(o.exit, "EXIT 255") << o.output;
    EXPECT_EQ(o.frames, (std::vector<std::string>{kStarting, kJobFailed, kEcho})) << o.output;
    EXPECT_TRUE(contains(o.log, "No tasks were found for job. Perhaps the servers were incorrect or the "
                                "import def was deleted"))
        << o.log;
    EXPECT_EQ(localSql("SELECT count(*) FROM task_status_history WHERE job_id = 12"), "0\n");
}

// The remote query takes 20 s: the exit request does not wait for it.
TEST_F(DictImporterProgram, AnExitRequestWhileTheServersAreReadFailsTheJob) {
    sameRemoteJob();
    slowRemote(20);
    env("CVTM_PEER_RULES", "2:Querying remote server=>signal:15");
    const auto started = std::chrono::steady_clock::now();
    const Outcome o = run("script");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(15)) << "the exit waited for the remote query\n" << o.output;
    EXPECT_EQ(o.exit, "SIGNAL 15") << o.output << o.err;
    EXPECT_TRUE(contains(o.log, "Dictionary import interrupted by signal 15")) << o.log;
    ASSERT_GE(o.frames.size(), 2u) << o.output;
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << o.output;
    EXPECT_EQ(o.frames.back(), kEcho);
    EXPECT_EQ(std::count(o.frames.begin(), o.frames.end(), std::string(kJobDone)), 0);
    for (const std::string task : {"31", "32"})
        for (const std::string& line : o.of(task)) EXPECT_NE(line.rfind(task + "|4|", 0), 0u) << line;
    EXPECT_EQ(localSql("SELECT task_id, status_code, message FROM task_status WHERE job_id = 12"
                       " AND task_id IS NOT NULL ORDER BY task_id"),
              "31|5|Dictionary import failed\n32|5|Dictionary import failed\n");
    EXPECT_FALSE(contains(o.err, "AddressSanitizer")) << o.err;
}

TEST_F(DictImporterProgram, WithoutATimeoutOptionTheDefaultIsUsed) {
    sameRemoteJob();
    const Outcome o = run("greet");
    EXPECT_EQ(o.exit, "EXIT 0") << o.output << o.err;
    EXPECT_FALSE(contains(o.log, "Timed out waiting")) << o.log;
}

TEST_F(DictImporterProgram, AnOrphanedImporterEndsAtOnce) {
    sameRemoteJob();
    slowRemote();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    env("CV_ZONE_INIT_PID", std::to_string(getpid()));
    std::string output;
    tvtest::PythonPeer peer(kPeer, args("greet", {"-exitWhenOrphaned"}), dir.file("peer.err"));
    ASSERT_TRUE(peer.awaitText("Querying remote server", 60)) << peer.rest();
    // The program is the peer's only child.
    pid_t program = 0;
    std::ifstream children("/proc/" + std::to_string(peer.pid()) + "/task/" +
                           std::to_string(peer.pid()) + "/children");
    children >> program;
    ASSERT_GT(program, 0);
    ::kill(peer.pid(), SIGKILL);
    peer.finish(10, &output);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    pid_t got = 0;
    while ((got = ::waitpid(program, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(got, program);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(contains(tvtest::readText(dir.file("dictimporter.log")), "Processing finished"));
}

TEST_F(DictImporterProgram, TheProcessManagerSeesTheImporter) {
    sameRemoteJob();
    tvtest::FakeCvpm cvpm;
    env("PM_PORT", cvpm.address());
    const Outcome o = run();
    EXPECT_EQ(o.exit, "EXIT 0") << o.output;
    std::string all;
    for (const tvtest::CvpmFrame& f : cvpm.frames()) all += f.text + "\n";
    EXPECT_TRUE(contains(all, "CONNECT")) << all;
    EXPECT_TRUE(contains(all, "eadd")) << all;
    EXPECT_TRUE(contains(all, "transient")) << all;
    EXPECT_TRUE(contains(all, "dictimporter")) << all;
}

// --- without data servers ----------------------------------------------------------------

TEST(DictImporterOptions, UsageRejectedOptionsAndTheAddress) {
    tvtest::ScratchDir dir;
    const tvtest::ProgramRun help = tvtest::runProgram({kProgram, "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.err,
                         "usage: dictimporter  -scheduleId {schedId} -jobId {jid} [-fromSnap] -socket "
                         "{socket} -taskType {type} -l {logfile}\n"))
        << help.err;

    // Refused before the link is taken up: the task manager sees only the exit.
    const tvtest::ProgramRun bad = tvtest::runProgram({kProgram, "-x", "1"});
    EXPECT_EQ(bad.status, 255);
    EXPECT_TRUE(contains(bad.err, "Error! unrecognized parameter: ")) << bad.err;
    EXPECT_TRUE(contains(bad.err, "TaskEnv::startup failed")) << bad.err;

    std::string output;
    tvtest::EnvVar port("FX_DS_PORT", "6447");
    tvtest::EnvVar host("CV_SERVER", "h");
    tvtest::EnvVar pm("PM_PORT", std::nullopt);
    tvtest::PythonPeer addr(kPeer, {"greet", kProgram, "-jobId", "1", "-timeout", "1", "-l",
                                    dir.file("addr.log")},
                            dir.file("addr.err"));
    addr.finish(60, &output);
    const std::string addrText = output + tvtest::readText(dir.file("addr.log")) +
                                 tvtest::readText(dir.file("addr.err"));
    EXPECT_TRUE(contains(addrText, "Connecting to fxds 6447@h")) << addrText;
    EXPECT_TRUE(contains(output, "EXIT 255")) << output;
}

TEST(DictImporterOptions, TimeoutFromTheOptionTheEnvironmentOrTheDefault) {
    struct Case {
        long long seconds;
        const char* env;
        int want;
    };
    const Case cases[] = {
        {5, nullptr, 5000},      {0, nullptr, 600000},  {-3, nullptr, 600000},
        {0, "45", 45000},        {0, "0", 600000},      {0, "junk", 600000},
        {7, "45", 7000},         {2147484, nullptr, 2147483647},
        {4294968, nullptr, 2147483647},
    };
    for (const Case& c : cases) {
        tvtest::EnvVar env("PM_DS_TIMEOUT", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        EXPECT_EQ(taskDataServerTimeoutMillis(c.seconds), c.want) << c.seconds << " " << (c.env ? c.env : "-");
    }
}

// --- signals, failures while running ------------------------------------------------------

TEST_F(DictImporterProgram, AnExitRequestInEveryPhaseFailsTheJobAndEndsByTheSignal) {
    struct Case {
        const char* rule;
        const char* signal;
    };
    const Case cases[] = {
        {"Dictionary import starting=>signal:15", "SIGNAL 15"},  // before the threads
        {"Importing data dictionary=>signal:2", "SIGNAL 2"},    // while the parent imports
        {"Querying remote server=>signal:3", "SIGNAL 3"},       // while the children read
    };
    sameRemoteJob();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The earlier case failed the tasks: open again.
        ASSERT_EQ(localSql("UPDATE task_status SET status_code = 1 WHERE job_id = 12"), "");
        tvtest::EnvVar rules("CVTM_PEER_RULES", c.rule);
        const Outcome o = run("script");
        EXPECT_EQ(o.exit, c.signal) << o.output << o.err;
        ASSERT_GE(o.frames.size(), 2u) << o.output;
        EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << o.output;
        EXPECT_EQ(o.frames.back(), kEcho);
        EXPECT_EQ(std::count(o.frames.begin(), o.frames.end(), std::string(kJobDone)), 0);
        EXPECT_FALSE(contains(o.err, "AddressSanitizer")) << o.err;
        EXPECT_FALSE(contains(o.log, "Processing finished")) << o.log;
    }
}

TEST_F(DictImporterProgram, AFaultMarksTheTasksFailedAndEndsByItsSignal) {
    sameRemoteJob();
    slowRemote();
    env("CVTM_PEER_RULES", "2:Querying remote server=>signal:11");
    const Outcome o = run("script");
    EXPECT_EQ(o.exit, "SIGNAL 11") << o.output << o.err;
    EXPECT_EQ(std::count(o.frames.begin(), o.frames.end(), std::string(kJobDone)), 0) << o.output;
    EXPECT_EQ(localSql("SELECT task_id, status_code, message FROM task_status WHERE job_id = 12"
                       " AND task_id IS NOT NULL ORDER BY task_id"),
              "31|5|Dictionary import failed\n32|5|Dictionary import failed\n");
    EXPECT_TRUE(contains(o.log, "Signal received terminating early.")) << o.log;
}

TEST_F(DictImporterProgram, ARemoteServerStoppedWhileItIsReadFailsItsTasks) {
    sameRemoteJob();
    slowRemote();
    const Outcome o = runUntil("32|1002|Querying remote server", [&] { pair->remote().stop(); });
    const std::string& output = o.output;
    EXPECT_EQ(o.exit, "EXIT 255") << output;
    ASSERT_GE(o.frames.size(), 2u);
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << output;
    for (const std::string task : {"31", "32"}) {
        const std::vector<std::string> lines = o.of(task);
        ASSERT_FALSE(lines.empty()) << output;
        EXPECT_EQ(lines.back().rfind(task + "|5|Error querying remote server: ", 0), 0u) << lines.back();
    }
}

TEST_F(DictImporterProgram, ATaskLogThatCannotBeOpenedFailsThePreparation) {
    sameRemoteJob();
    env("CV_EADDIMP_LOG_DIR", dir.file("missing"));
    const Outcome o = run();
    EXPECT_EQ(o.exit, "EXIT 255") << o.output;
    bool prepared = false;
    for (const std::string& f : o.frames)
        prepared |= f.rfind("-1|5|Error during import: CvTaskLog::setLogStream | file open error: ", 0) == 0;
    EXPECT_TRUE(prepared) << o.output;
    EXPECT_TRUE(o.of("31").empty()) << o.output;
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << o.output;
}

TEST_F(DictImporterProgram, TheLocalServerStoppedWhileTheParentImportsFailsTheImport) {
    sameRemoteJob();
    // The first import's server type takes three seconds to write.
    ASSERT_EQ(localSql("CREATE FUNCTION slow_servertype() RETURNS trigger LANGUAGE plpgsql AS"
                       " $$BEGIN PERFORM pg_sleep(3); RETURN NEW; END$$;"
                       "CREATE TRIGGER slow_servertype BEFORE INSERT ON ea_dd_servertype"
                       " FOR EACH ROW EXECUTE FUNCTION slow_servertype();"),
              "");
    const Outcome o = runUntil("|1002|Importing data dictionary", [&] { pair->local().stop(); });
    const std::string& output = o.output;
    EXPECT_EQ(o.exit, "EXIT 255") << output;
    ASSERT_GE(o.frames.size(), 2u);
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobFailed) << output;
    EXPECT_EQ(o.frames.back(), kEcho);
    int failedImports = 0;
    for (const std::string& f : o.frames)
        failedImports += f.find("|5|Error during dictionary import: ") != std::string::npos;
    EXPECT_GE(failedImports, 1) << output;
    EXPECT_TRUE(contains(o.log, "One or more imports failed for remote servers")) << o.log;
}

// --- under the real task manager -----------------------------------------------------------

TEST_F(DictImporterProgram, UnderTheTaskManagerTheJobEndsWellWithItsTasksRecorded) {
    sameRemoteJob();
    ::mkdir(dir.file("logs").c_str(), 0755);
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL " + kProgram + " NULL))\n");
    char day[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    std::strftime(day, sizeof day, ".%Y.%m.%d", &parts);
    const std::string cvtmLog = dir.file("logs") + "/cvtm.log" + day;
    ASSERT_EQ(localSql("UPDATE sched_license SET disabled = 'Y'"), "");
    tvtest::Child cvtm({CVTM_PROGRAM, "-u", tvtest::envText("DBUSER").str(), "-sid",
                        tvtest::TestDatabase::instance().name().str(), "-ta", dir.file("taskSet.hdd"),
                        "-l", dir.file("logs") + "/cvtm.log", "-aq", "active.read_active_queue", "-sq",
                        "status.update_status_queue"},
                       dir.file("cvtm.err"));
    ASSERT_TRUE(tvtest::eventually(
        [&] { return contains(tvtest::readText(cvtmLog), "Resetting scheduler tables"); }))
        << tvtest::readText(cvtmLog) << tvtest::readText(dir.file("cvtm.err"));
    ASSERT_EQ(localSql("SELECT active.enqueue(7, 11, 12, 31, 0, 14)"), "\n");
    const std::string ended =
        "SELECT count(*) FROM task_status_history WHERE job_id = 12 AND task_id IS NULL"
        " AND status_code IN (4, 5) AND message NOT LIKE 'Started%'";
    const bool done = tvtest::eventually([&] { return localSql(ended) != "0\n"; }, 120000);
    const std::string history = localSql(
        "SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message)"
        " FROM task_status_history WHERE job_id = 12 ORDER BY ctid");
    cvtm.stop();
    ASSERT_TRUE(done) << history << tvtest::readText(cvtmLog);
    const std::string log = tvtest::readText(cvtmLog);
    EXPECT_TRUE(contains(log, "completed OK.")) << log;
    for (const std::string task : {"31", "32"}) {
        EXPECT_TRUE(contains(history, task + "|1000|Starting import\n")) << history;
        EXPECT_TRUE(contains(history, task + "|1002|Importing data dictionary\n")) << history;
        EXPECT_TRUE(contains(history, task + "|4|Dictionary import completed. ")) << history;
    }
    EXPECT_TRUE(contains(history, "-|4|")) << history;
    EXPECT_FALSE(contains(history, "-|5|")) << history;
}

// The running system's import job (sample/enterprise.sql, the job that
// sample_jobs.queue_dictionary_import() queues) over a remote holding the sample's own
// installation (its dictionary and enterprise rows, no seed): its one task over server group
// 20 ends well and the enterprise dictionary holds what the remote offers.
TEST_F(DictImporterProgram, TheSampleJobImportsTheDictionaryOfItsGroupsServer) {
    const std::string source = std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/sample/";
    const std::string port = std::to_string(pair->remote().port());
    const auto load = [&](const std::string& database, const std::string& file) {
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "remote_port=" + port,
                                "-d", database, "-f", source + file});
        return run.status == 0 ? std::string() : file + ": " + run.err;
    };
    ASSERT_EQ(pair->remoteSql(dictseed::kUnseed), "");
    for (const char* file : {"site.sql", "dictionary.sql", "scenarios.sql", "reports.sql", "reportgroup.sql",
                             "enterprise.sql"})
        ASSERT_EQ(load(pair->remoteDatabase(), file), "");
    ASSERT_EQ(load(tvtest::TestDatabase::instance().name().str(), "enterprise.sql"), "");
    const std::string job = localSql("SELECT sample_jobs.queue_dictionary_import()");
    ASSERT_GT(std::atoi(job.c_str()), 0) << job;
    const std::string jobId = job.substr(0, job.find('\n'));
    const std::string task = localSql("SELECT task_id FROM active_task WHERE job_id = " + jobId);
    ASSERT_EQ(localSql("SELECT task_type || '|' || task_id FROM active_queue WHERE job_id = " + jobId),
              "5|" + task);
    const std::string taskId = task.substr(0, task.find('\n'));
    tvtest::PythonPeer peer(kPeer,
                            {"greet", kProgram, "-scheduleId", "0", "-jobId", jobId, "-taskType", "5", "-l",
                             dir.file("dictimporter.log"), "-fromSnap"},
                            dir.file("peer.err"));
    std::string output;
    peer.finish(180, &output);
    const Outcome o = parse(output);
    EXPECT_EQ(o.exit, "EXIT 0") << output << tvtest::readText(dir.file("peer.err"));
    ASSERT_GE(o.frames.size(), 2u) << output;
    EXPECT_EQ(o.frames[o.frames.size() - 2], kJobDone) << output;
    const std::vector<std::string> lines = o.of(taskId);
    ASSERT_FALSE(lines.empty()) << output;
    EXPECT_EQ(lines.back(), taskId + "|4|Dictionary import completed. Please restart client. ") << output;

    // What the remote offers, from its own rows: its module, the module's entities (System
    // and what lies below it in the reporting context and the Traffic data source's), the
    // fields of those entities from that data source, and its file types.
    const auto remote = [&](const std::string& sql) {
        const tvtest::ProgramRun run =
            tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                                pair->remoteDatabase(), "-c", sql});
        return run.status == 0 ? run.out : "ERROR: " + run.err;
    };
    const std::string offered = remote(
        "WITH RECURSIVE ctx AS (SELECT context_id FROM cvn_context WHERE context_use = 'R'"
        "  UNION SELECT datasource_app_ctx FROM cvd_data_source WHERE datasource_name = 'Traffic'),"
        " tree (entity_id, context_id) AS (SELECT c.entity_id, c.context_id FROM cvn_entity_context c"
        "  JOIN ctx USING (context_id) JOIN cvn_entity e USING (entity_id)"
        "  WHERE e.entity_name = (SELECT root_entity_name FROM cv_server_module)"
        "  UNION SELECT c.entity_id, c.context_id FROM cvn_entity_context c"
        "  JOIN tree t ON c.parent_entity_id = t.entity_id AND c.context_id = t.context_id)"
        " SELECT (SELECT module_name || '|' || version_name FROM cv_server_module) || chr(10) ||"
        " (SELECT string_agg(DISTINCT e.entity_name, ',') FROM tree JOIN cvn_entity e USING (entity_id)) || chr(10) ||"
        " (SELECT string_agg(e.entity_name || '.' || n.name || '|' || get_field_tech_mask(f.field_id), ','"
        "   ORDER BY e.entity_name, n.name)"
        "  FROM cvd_field_def f JOIN cvd_dict_name n ON n.field_id = f.field_id AND n.namespace_id = 0"
        "  JOIN cvn_entity e ON e.entity_id = f.entity_id JOIN cvd_data_source d ON d.datasource_id = f.datasource_id"
        "  WHERE d.datasource_name = 'Traffic' AND f.field_type <> 'U'"
        "   AND f.entity_id IN (SELECT entity_id FROM tree)) || chr(10) ||"
        " (SELECT string_agg(file_type || '|' || entity_name, ',' ORDER BY file_type) FROM cv_file_control)");
    const std::string imported = localSql(
        "SELECT m.name || '|' || v.name || chr(10) ||"
        " (SELECT string_agg(entity_name, ',' ORDER BY entity_name) FROM ea_dd_entity WHERE version_id = v.id) || chr(10) ||"
        " (SELECT string_agg(entity_name || '.' || field_name || '|' || field_tech_mask, ','"
        "   ORDER BY entity_name, field_name) FROM ea_dd_field WHERE version_id = v.id AND mode = 'R') || chr(10) ||"
        " (SELECT string_agg(file_type || '|' || entity_name, ',' ORDER BY file_type) FROM ea_dd_filecontrol"
        "   WHERE version_id = v.id)"
        " FROM ea_dd_server_map s JOIN ea_dd_module_instance i ON i.id = s.instance_id"
        " JOIN ea_dd_module_version v ON v.id = i.version_id JOIN ea_dd_module m ON m.id = v.module_id"
        " WHERE s.remote_server_id = 20");
    EXPECT_EQ(imported, offered);
    // The sample's counters are among them.
    EXPECT_TRUE(contains(offered, "Cell.CALLS|C,Cell.DROPS|C,Cell.DropRate|C")) << offered;
}

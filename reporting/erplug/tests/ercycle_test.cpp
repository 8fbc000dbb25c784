// The enterprise report cycle through two dataserver programs on loopback: the local one
// over the test database with DB, the ERM entry (the built erplug plug-in) and a TIME input
// sending "__ERM_UPDATE__", the remote one over a database cloned from the template with DB
// and the SYSTEM query download (scripts/rgdownload over its own home). The tests seed the
// remote rows as the remote report machinery leaves them and read the outcome from both
// databases, the job log and the harvested files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ersql.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

#ifndef SOURCE_DIR
#define SOURCE_DIR "."
#endif

namespace {

const char* const kPassword = "s3cret";

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

tvtest::ProgramRun psql(const std::string& database, const std::string& sql) {
    return tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", database, "-c", sql});
}

class ERCycleTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        local = open();
        conn = local.connection();
        for (const char* table : {"cv_system_value", "cv_system_variable", "ea_reporttasklist", "rg_tasklist",
                                  "rg_schedule", "active_job", "active_task", "ea_remote_server", "task_filename",
                                  "task_status", "pm_user", "PM_Report", "PM_Folder"})
            exec(std::string("DELETE FROM ") + table);
        exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (100, 'Reports', NULL)");
        exec("INSERT INTO PM_Report (Id, Name, folderId) VALUES (100, 'R100', 100)");
        localDb = tvtest::TestDatabase::instance().name().data();
        remoteDb = localDb + "_ercycle";
        psql(localDb, "DROP DATABASE IF EXISTS \"" + remoteDb + "\" WITH (FORCE)");
        const tvtest::ProgramRun made = psql(localDb, "CREATE DATABASE \"" + remoteDb + "\" TEMPLATE telvora_template");
        ASSERT_EQ(made.status, 0) << made.err;
        remoteMade = true;
        for (const char* folder : {"local/rg/spool", "local/rg/log", "remote/rg/spool", "remote/rg/log"})
            std::filesystem::create_directories(dir.file(folder));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD", kPassword));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_DS_PASSWORD_FILE", std::nullopt));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR));
        env.push_back(std::make_unique<tvtest::EnvVar>("FX_DS_PORT", "7010"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_SERVER", "fxhost"));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_PORT", std::nullopt));
    }
    void TearDown() override {
        localServer.reset();
        remoteServers.clear();
        env.clear();
        if (remoteMade) psql(localDb, "DROP DATABASE IF EXISTS \"" + remoteDb + "\" WITH (FORCE)");
        login.reset();
    }
    void exec(const std::string& sql) { ertest::sqlExec(conn, sql); }
    std::string column(const std::string& sql) { return ertest::sqlColumn(conn, sql); }
    void remoteExec(const std::string& sql) {
        const tvtest::ProgramRun run = psql(remoteDb, sql);
        ASSERT_EQ(run.status, 0) << sql << ": " << run.err;
    }
    std::string remoteColumn(const std::string& sql) {
        std::string out = psql(remoteDb, sql).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The user folder of the server `name` (each server locks its own): "system" with the
    // password.
    std::string clients(const std::string& name) const {
        const std::string folder = name + "_users";
        std::filesystem::create_directories(dir.file(folder));
        dir.write(folder + "/ids", "(CLIENTS (CLIENT system (Password \"" + std::string(kPassword) +
                                       "\") (UserType admin)))\n");
        ::chmod(dir.file(folder + "/ids").c_str(), 0600);
        return "(CLIENTS (DIRECTORY " + dir.file(folder) + ") (IDFILE " + dir.file(folder + "/ids") + ") (PASSWORD))";
    }
    std::string db(const std::string& name) const {
        return "(DB (DATABASE " + name + ") (USER " + std::string(tvtest::envText("DBUSER").data()) +
               ") (PASSWORD \"******\"))";
    }
    // A remote data server (index `n`) over the remote database and the remote home; on
    // `service` (0: a free port). Its port, 0 when it did not start.
    int startRemote(size_t n, const std::string& service = "0",
                    const std::string& download = SOURCE_DIR "/scripts/rgdownload") {
        const std::string name = "remote" + std::to_string(n);
        const std::string config = dir.write(
            name + ".cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (STRING LogFile " +
                               dir.file(name) + "))) " + db(remoteDb) +
                               " (QUERIES (SYSTEM download (STRING \"" + download +
                               " \") (PARAMETER File))) " +
                               clients(name) + ")");
        tvtest::EnvVar home("ZANDOR_HOME", dir.file("remote"));
        if (remoteServers.size() <= n) remoteServers.resize(n + 1);
        remoteServers[n].reset();
        remoteServers[n] = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config,
                                                                     dir.file(name + ".err"), service);
        return remoteServers[n]->port();
    }
    // The local data server: DB over the test database, ERM, the timed update every 1.2 s
    // (events held 1 s); `values`: further configuration values.
    void startLocal(const std::string& values = "") {
        const std::string config = dir.write(
            "local.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0) (Events (REAL timeout 1)) " +
                             values + " (STRING LogFile " + dir.file("local") + "))) " + db(localDb) + " (ERM) " +
                             clients("local") +
                             " (EVENTS (INPUTS (TIME 0.02 (SEND __ERM_UPDATE__)))))");
        tvtest::EnvVar home("ZANDOR_HOME", dir.file("local"));
        localServer.reset();
        localServer = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config, dir.file("local.err"));
        ASSERT_GT(localServer->port(), 0) << tvtest::readText(dir.file("local.err")) << serverLog("local");
        // Its start-up ends after the port frame: it accepts clients, or it gave up.
        ASSERT_TRUE(waitFor([&] { return contains(serverLog("local"), "Accepting client connections"); }, 30)) << logs();
    }
    // What the server named `name` wrote to its log files.
    std::string serverLog(const std::string& name) const {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(dir.str()))
            if (e.path().filename().string().rfind(name + ".2", 0) == 0) all += tvtest::readText(e.path().string());
        return all;
    }
    std::string jobLog() const { return tvtest::readText(dir.file("local/rg/log/cvtm-7-17.log")); }
    // Waits (at most `seconds`) until `condition` holds, looking every 200 ms.
    static bool waitFor(const std::function<bool()>& condition, int seconds = 120) {
        return tvtest::eventually(
            [&] {
                if (condition()) return true;
                tvtest::sleepMillis(200);
                return false;
            },
            seconds * 1000);
    }
    // Waits until the job log holds `text` (at least `times` times).
    bool jobLogHas(const std::string& text, int seconds = 120, int times = 1) {
        return waitFor([&] { return count(jobLog(), text) >= times; }, seconds);
    }
    // Remote server `id` at `port` for user "u": reply time-out `timeout` s, report
    // time-out 30 minutes, three attempts.
    void remoteServer(int id, int port, int timeout = 30) {
        exec("INSERT INTO ea_remote_server VALUES (" + std::to_string(id) + ", '127.0.0.1', '" + std::to_string(port) +
             "', 'u', 1, " + std::to_string(timeout) + ", 30, 3)");
    }
    // Local job `job` (schedule 1000 + job).
    void localJob(int job = 17) {
        const std::string id = std::to_string(job), schedule = std::to_string(1000 + job);
        exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (" + schedule + ", 'R')");
        exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (" + id +
             ", '2026-12-01 10:00:00', 7, " + schedule + ")");
    }
    // Local task `task` of job `job` on server `serverId`, running on the remote under
    // schedule `schedule`, its first attempt `first`.
    void localTask(int task, int serverId, int schedule, const std::string& first = "LOCALTIMESTAMP(0)",
                   int job = 17) {
        exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + std::to_string(task) +
             ", " + std::to_string(job) + ", " + std::to_string(serverId) + ", 100)");
        exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, first_attempt_time, "
             "last_attempt_time, attempt_num) VALUES (" +
             std::to_string(task) + ", 2, " + std::to_string(schedule) + ", 1, " + first + ", " + first + ", 1)");
    }
    // Remote job `job` made by schedule `schedule` with the tasks `tasks`.
    void remoteJob(int job, int schedule, const std::vector<int>& tasks) {
        remoteExec("INSERT INTO rg_schedule (Id, RunMode) VALUES (" + std::to_string(schedule) + ", 'R')");
        remoteExec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (" + std::to_string(job) +
                   ", '2026-12-01 10:00:00', 1, " + std::to_string(schedule) + ")");
        for (int t : tasks)
            remoteExec("INSERT INTO active_task (task_id, job_id) VALUES (" + std::to_string(t) + ", " +
                       std::to_string(job) + ")");
    }
    // A file of the remote installation and its task_filename row (task 0: the job's log).
    void remoteFile(int rowId, const std::string& relative, const std::string& text, int job, int task) {
        const std::string path = dir.write("remote/" + relative, text);
        if (task) remoteExec("INSERT INTO rg_tasklist (id, jobid) VALUES (" + std::to_string(task) + ", " +
                             std::to_string(job) + ")");
        remoteExec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (" + std::to_string(rowId) + ", '" +
                   path + "', " + (task ? std::to_string(task) : std::string("NULL")) + ", " + std::to_string(job) +
                   ")");
    }
    // Remote task `task` of remote job `job` ends well there: its result file and status.
    void remoteTaskEnds(int task, int job, int rowId, const std::string& relative, const std::string& text) {
        remoteFile(rowId, relative, text, job, task);
        remoteExec("UPDATE task_status SET status_code = 4, message = 'done' WHERE task_id = " + std::to_string(task));
    }
    std::string states() { return column("SELECT taskid || ':' || taskstate FROM ea_reporttasklist ORDER BY taskid"); }
    std::string remoteIds() {
        return column("SELECT remotejobid || '/' || remotetaskid FROM ea_reporttasklist ORDER BY taskid");
    }
    std::string spoolFile(int task) {
        return column("SELECT filename FROM task_filename WHERE taskid = " + std::to_string(task) +
                      " AND filename LIKE '%/rg/spool/%'");
    }
    std::string logs() {
        return tvtest::readText(dir.file("local.err")) + serverLog("local") + tvtest::readText(dir.file("remote0.err")) +
               serverLog("remote0");
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    tvtest::ScratchDir dir;
    RWDBDatabase local;
    RWDBConnection conn;
    std::string localDb;
    std::string remoteDb;
    bool remoteMade = false;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::vector<std::unique_ptr<tvtest::DataServerChild>> remoteServers;
    std::unique_ptr<tvtest::DataServerChild> localServer;
};

// One whole cycle driven by the timed update: job 17's tasks 41, 42, 43 run on one remote
// as remote job 501 (tasks 9001 to 9003). The remote ids are mapped and recorded; 9001 ended
// well (code 4): its result file comes home into the local spool and is registered, the task
// ends Finished; 9002 failed on the remote (code 5); 43 is past its report time-out; the
// remote job's log comes home for all three tasks; clean-up gives remote job 501 its purge
// time; the job ends Failed and the manager records its address once.
TEST_F(ERCycleTest, TimedUpdatesFollowAJobOnARemoteServerToItsEnd) {
    const int port = startRemote(0);
    ASSERT_GT(port, 0) << logs();
    remoteServer(7, port);
    localJob();
    localTask(41, 7, 5001);
    localTask(42, 7, 5001);
    localTask(43, 7, 5001, "LOCALTIMESTAMP(0) - interval '31 minutes'");
    remoteJob(501, 5001, {9001, 9002, 9003});
    remoteExec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES "
               "(501, 9001, 4, 'done'), (501, 9002, 5, 'no data'), (501, 9003, 1002, 'running')");
    remoteFile(9100, "rg/spool/a.csv", "x|y\n", 501, 9001);
    remoteFile(9101, "rg/log/remote.log", "remote log\n", 501, 0);
    startLocal();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_TRUE(jobLogHas("Job = 17, State = Failed")) << jobLog() << logs();
    const std::string text = jobLog();
    const std::string address = "u:" + std::to_string(port) + "@127.0.0.1";
    EXPECT_TRUE(contains(text, "Address = " + address)) << text;
    EXPECT_TRUE(contains(text, "\tLocal=17/41, Remote=501/9001")) << text;
    EXPECT_TRUE(contains(text, "\tLocal=17/43, Remote=501/9003")) << text;
    EXPECT_TRUE(contains(text, "Remote Job = 501, " + address)) << text;
    EXPECT_FALSE(contains(text, "Exception caught")) << text;
    EXPECT_EQ(count(text, "Job = 17, State = "), 1) << text;
    EXPECT_EQ(remoteIds(), "501/9001,501/9002,501/9003");
    EXPECT_EQ(states(), "41:4,42:5,43:5");
    EXPECT_EQ(column("SELECT message FROM task_status WHERE job_id = 17 AND task_id = 43 LIMIT 1"),
              "Report failed: did not finish within the specified timeout");
    // The result, byte for byte, in a new spool file of the local home with its size.
    const std::string spool = spoolFile(41);
    ASSERT_EQ(spool.rfind(dir.file("local/rg/spool/EAR"), 0), 0u) << spool;
    EXPECT_EQ(tvtest::readText(spool), "x|y\n");
    EXPECT_EQ(column("SELECT sizeinbytes FROM task_filename WHERE filename = '" + spool + "'"), "4");
    EXPECT_EQ(spoolFile(42), "");
    // The remote job's log, once, for every task of the remote job.
    const std::string localLog = dir.file("local/rg/log/remote-cvtm-17-501.log");
    EXPECT_EQ(tvtest::readText(localLog), "remote log\n");
    EXPECT_EQ(column("SELECT taskid FROM task_filename WHERE filename = '" + localLog + "' ORDER BY taskid"),
              "41,42,43");
    // Clean-up on the remote: the purge time of remote job 501.
    EXPECT_EQ(remoteColumn("SELECT cleanup_time IS NOT NULL FROM active_job WHERE job_id = 501"), "t");
    EXPECT_EQ(column("SELECT value FROM cv_system_values_v WHERE name = 'CvFxAddress'"), "7010_fxhost");
    EXPECT_EQ(column("SELECT count(*) FROM cv_system_variable WHERE name = 'CvFxAddress'"), "1");
    EXPECT_EQ(localServer->stop(), 0) << logs();
}

// Job 17 has task 41 on server 7 (remote job 501, task 9001) and task 44 on server 8
// (remote job 502, task 9004), two data servers over the remote database. Server 7 stops
// while the job runs: the check writes "Exception caught: Job = 17, server = ..." to the
// job log and the trace, task 41 keeps its state, task 44 on server 8 is still followed to
// its end; once server 7 is back on its port the job runs to its end.
TEST_F(ERCycleTest, RemoteServerDownWhileTheJobRunsThenBackLetsTheJobEnd) {
    const int port7 = startRemote(0);
    const int port8 = startRemote(1);
    ASSERT_GT(port7, 0) << logs();
    ASSERT_GT(port8, 0) << logs();
    remoteServer(7, port7);
    remoteServer(8, port8);
    localJob();
    localTask(41, 7, 5001);
    localTask(44, 8, 5002);
    remoteJob(501, 5001, {9001});
    remoteJob(502, 5002, {9004});
    remoteExec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES "
               "(501, 9001, 1002, 'running'), (502, 9004, 1002, 'running')");
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return remoteIds() == "501/9001,502/9004"; }, 60))
        << remoteIds() << jobLog() << logs();
    ASSERT_EQ(remoteServers[0]->stop(), 0);
    const std::string down = "Exception caught: Job = 17, server = u:" + std::to_string(port7) + "@127.0.0.1\n";
    ASSERT_TRUE(jobLogHas(down, 60)) << jobLog();
    EXPECT_TRUE(contains(serverLog("local"), down)) << serverLog("local");
    // Meanwhile the other server's task ends there and is harvested here.
    remoteFile(9201, "rg/log/remote502.log", "log 502\n", 502, 0);
    remoteTaskEnds(9004, 502, 9200, "rg/spool/b.csv", "b\n");
    ASSERT_TRUE(waitFor([&] { return states() == "41:2,44:4"; }, 60))
        << states() << jobLog();
    EXPECT_EQ(tvtest::readText(spoolFile(44)), "b\n");
    // Server 7 back on its port, its task ended: the job ends.
    remoteFile(9101, "rg/log/remote501.log", "log 501\n", 501, 0);
    remoteTaskEnds(9001, 501, 9100, "rg/spool/a.csv", "a\n");
    ASSERT_GT(startRemote(0, std::to_string(port7)), 0) << logs();
    ASSERT_TRUE(jobLogHas("Job = 17, State = Finished")) << jobLog() << logs();
    EXPECT_EQ(states(), "41:4,44:4");
    EXPECT_EQ(tvtest::readText(spoolFile(41)), "a\n");
    EXPECT_EQ(tvtest::readText(dir.file("local/rg/log/remote-cvtm-17-501.log")), "log 501\n");
    EXPECT_EQ(remoteColumn("SELECT count(*) FROM active_job WHERE cleanup_time IS NOT NULL"), "2");
}

// The local data server stops while job 17 runs on the remote (its ids recorded) and a new
// one starts: its manager reads the task with the remote ids from ea_reporttasklist and
// follows it to the end; nothing is scheduled on the remote again.
TEST_F(ERCycleTest, LocalServerRestartedWhileTheJobRunsFollowsTheRecordedIds) {
    const int port = startRemote(0);
    ASSERT_GT(port, 0) << logs();
    remoteServer(7, port);
    localJob();
    localTask(41, 7, 5001);
    remoteJob(501, 5001, {9001});
    remoteExec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (501, 9001, 1002, 'running')");
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return remoteIds() == "501/9001"; }, 60))
        << jobLog() << logs();
    EXPECT_EQ(localServer->stop(), 0) << logs();
    EXPECT_EQ(states(), "41:2");
    const std::string schedules = remoteColumn("SELECT count(*) FROM rg_schedule");
    const std::string groups = remoteColumn("SELECT count(*) FROM Job_Group");
    remoteFile(9101, "rg/log/remote501.log", "log 501\n", 501, 0);
    remoteTaskEnds(9001, 501, 9100, "rg/spool/a.csv", "a\n");
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(jobLogHas("Job = 17, State = Finished")) << jobLog() << logs();
    EXPECT_EQ(states(), "41:4");
    EXPECT_EQ(remoteIds(), "501/9001");
    EXPECT_EQ(tvtest::readText(spoolFile(41)), "a\n");
    EXPECT_EQ(remoteColumn("SELECT count(*) FROM rg_schedule"), schedules);
    EXPECT_EQ(remoteColumn("SELECT count(*) FROM Job_Group"), groups);
    EXPECT_EQ(column("SELECT count(*) FROM cv_system_variable WHERE name = 'CvFxAddress'"), "1");
}

// A remote peer that accepts and never answers within the reply time-out (2 s): every check
// fails after the time-out with the connection's message in the job log, the task keeps its
// state, and while the timed update comes every 1.2 s the checks of the job run one after
// the other: the peer never holds two connections at once.
TEST_F(ERCycleTest, SlowRemotePeerFailsEachCheckAfterItsTimeoutOneCheckAtATime) {
    tvtest::PythonPeer peer(PEER_DIR "/slowpeer.py", {"10"}, dir.file("peer.err"));
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty()) << tvtest::readText(dir.file("peer.err"));
    remoteServer(7, std::stoi(port), 2);
    localJob();
    localTask(41, 7, 5001);
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    const std::string failed = "Exception caught: Job = 17, server = u:" + port + "@127.0.0.1\n";
    ASSERT_TRUE(jobLogHas(failed, 120, 3))
        << jobLog() << logs();
    EXPECT_EQ(states(), "41:2");
    std::vector<std::string> lines;
    for (std::string line = peer.readLine(2); !line.empty(); line = peer.readLine(2)) lines.push_back(line);
    EXPECT_GE(count(lines, "OPEN 1"), 3) << jobLog();
    for (const std::string& line : lines) EXPECT_NE(line, "OPEN 2") << line;
    // Each failure carries the connection's own message; checks ran one after the other.
    const std::string text = jobLog();
    const int failures = count(text, failed);
    EXPECT_EQ(count(text, failed + "Exception : Timed out waiting for response (#1) from DataServer: " + port +
                              "@127.0.0.1\n"),
              failures)
        << text;
    EXPECT_LE(count(text, "ERManager::checkTaskStatus()"), failures + 1) << text;
    EXPECT_EQ(localServer->stop(), 0) << logs();
}

// SIGTERM while a step of the job waits on a remote peer that accepts and never answers
// (reply time-out 90 s): the server process ends on its own, long before that time-out
// (the test's stop sends SIGKILL when it has not ended 20 s after the signal).
TEST_F(ERCycleTest, StopWhileAStepWaitsOnASilentRemoteEndsTheProcess) {
    tvtest::PythonPeer peer(PEER_DIR "/slowpeer.py", {"300"}, dir.file("peer.err"));
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty()) << tvtest::readText(dir.file("peer.err"));
    remoteServer(7, std::stoi(port), 90);
    localJob();
    localTask(41, 7, 5001);
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(peer.awaitText("OPEN 1", 120)) << logs();
    EXPECT_EQ(localServer->stop(), 0) << logs();
    EXPECT_TRUE(contains(serverLog("local"), "exiting.")) << logs();
}

// Job 17's check waits on a remote peer that accepts and never answers (reply time-out
// 120 s) while the timed update runs on: more cycles than the 4 workers of the pool, each
// handing the job to the scheduler again. Job 18 then comes in, its only task on a remote
// server that no longer exists: it fails at intake and is cleaned up and finished long
// before the call ends, its log without a clean-up line for a remote job it never had;
// job 17 keeps its state and the stop is prompt.
TEST_F(ERCycleTest, SilentRemoteHoldsOneJobWhileAnotherJobEnds) {
    tvtest::PythonPeer peer(PEER_DIR "/slowpeer.py", {"300"}, dir.file("peer.err"));
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty()) << tvtest::readText(dir.file("peer.err"));
    remoteServer(7, std::stoi(port), 120);
    localJob();
    localTask(41, 7, 5001);
    startLocal("(Trace (STRING ERManager 1))");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(peer.awaitText("OPEN 1", 120)) << logs();
    // Each cycle traces the tasks it read.
    const std::string cycle = "Read 1 tasks";
    const int before = count(serverLog("local"), cycle);
    ASSERT_TRUE(waitFor([&] { return count(serverLog("local"), cycle) >= before + 8; }, 120)) << logs();
    exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (1018, 'R')");
    exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (18, '2026-12-01 10:00:00', 7, "
         "1018)");
    exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (51, 18, 9, 100)");
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate, attempt_num) VALUES (51, 1, 0)");
    const std::string log18 = dir.file("local/rg/log/cvtm-7-18.log");
    ASSERT_TRUE(waitFor([&] { return contains(tvtest::readText(log18), "Job = 18, State = Failed"); }, 60))
        << tvtest::readText(log18) << logs();
    const std::string text = tvtest::readText(log18);
    EXPECT_TRUE(contains(text, "Cannot find remote server id = 9. Perhaps is was deleted?")) << text;
    EXPECT_TRUE(contains(text, "ERManager::cleanup()")) << text;
    EXPECT_FALSE(contains(text, "Remote Job = ")) << text;
    EXPECT_EQ(column("SELECT status_code FROM task_status WHERE job_id = 18 AND task_id IS NULL"), "5");
    EXPECT_EQ(states(), "41:2,51:5");
    EXPECT_EQ(localServer->stop(), 0) << logs();
}

// As many jobs as the pool has workers (ERM.PoolSize 4), 17 to 20, each wait in a check on
// a remote peer that accepts and never answers (reply time-out 300 s): every worker is in a
// remote call. Job 21 then comes in, its only task on a remote server that no longer
// exists: its clean-up and finish make no remote call and end while all four calls are
// still waiting.
TEST_F(ERCycleTest, StepsWithoutRemoteCallsEndWhileEveryWorkerWaitsOnASilentRemote) {
    tvtest::PythonPeer peer(PEER_DIR "/slowpeer.py", {"900"}, dir.file("peer.err"));
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty()) << tvtest::readText(dir.file("peer.err"));
    remoteServer(7, std::stoi(port), 300);
    for (int job = 17; job <= 20; ++job) {
        localJob(job);
        localTask(job + 24, 7, 5000 + job, "LOCALTIMESTAMP(0)", job);
    }
    startLocal("(ERM (STRING PoolSize 4)) (Trace (STRING ERManager 1))");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(peer.awaitText("OPEN 4", 120)) << logs();
    ASSERT_TRUE(contains(serverLog("local"), "PoolSize=4, ")) << logs();
    localJob(21);
    exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (51, 21, 9, 100)");
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate, attempt_num) VALUES (51, 1, 0)");
    const std::string log21 = dir.file("local/rg/log/cvtm-7-21.log");
    ASSERT_TRUE(waitFor([&] { return contains(tvtest::readText(log21), "Job = 21, State = Failed"); }, 120))
        << tvtest::readText(log21) << logs();
    // None of the four calls has come back: the peer closed none and no check failed.
    EXPECT_FALSE(peer.awaitText("CLOSE", 1));
    EXPECT_FALSE(contains(serverLog("local"), "Exception caught: Job = ")) << logs();
    const std::string text = tvtest::readText(log21);
    EXPECT_TRUE(contains(text, "Cannot find remote server id = 9. Perhaps is was deleted?")) << text;
    EXPECT_EQ(column("SELECT status_code FROM task_status WHERE job_id = 21 AND task_id IS NULL"), "5");
    EXPECT_EQ(states(), "41:2,42:2,43:2,44:2,51:5");
    EXPECT_EQ(localServer->stop(), 0) << logs();
}

// A remote peer that logs in and answers every request with text that is no XML: each
// check fails with an exception in the job log, the task keeps its state, later checks
// still go to the server and the local server runs on.
TEST_F(ERCycleTest, BrokenRemoteAnswerFailsTheCheckAndTheJobIsStillFollowed) {
    tvtest::PythonPeer peer(PEER_DIR "/brokenpeer.py", {}, dir.file("peer.err"));
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty()) << tvtest::readText(dir.file("peer.err"));
    remoteServer(7, std::stoi(port), 5);
    localJob();
    localTask(41, 7, 5001);
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    const std::string failed = "Exception caught: Job = 17, server = u:" + port + "@127.0.0.1\n";
    ASSERT_TRUE(jobLogHas(failed, 120, 2))
        << jobLog() << logs() << tvtest::readText(dir.file("peer.err"));
    EXPECT_TRUE(peer.awaitText("QUERY", 5));
    EXPECT_EQ(states(), "41:2");
    EXPECT_EQ(column("SELECT count(*) FROM ea_reporttasklist WHERE remotetaskid IS NOT NULL"), "0");
    EXPECT_TRUE(contains(serverLog("local"), failed)) << serverLog("local");
    EXPECT_EQ(localServer->stop(), 0) << logs();
}

// The remote data server stops (SIGTERM) while it serves the download of task 41's result
// (its download marks the start, then waits): the task fails with the answer the stopping
// server gives the open request ("Dataserver Shutdown") and no spool file is registered;
// once the server is back, task 42 of the same remote job is harvested, the remote job's
// log comes home for both tasks and the job ends.
TEST_F(ERCycleTest, RemoteStoppedDuringADownloadFailsThatTaskAndTheJobEndsOnceItIsBack) {
    const std::string slow = dir.write("slowdownload", "#!/bin/sh\ntouch " + dir.file("downloading") +
                                                           "\nsleep 4\nexec " SOURCE_DIR "/scripts/rgdownload \"$1\"\n");
    ::chmod(slow.c_str(), 0755);
    const int port = startRemote(0, "0", slow);
    ASSERT_GT(port, 0) << logs();
    remoteServer(7, port);
    localJob();
    localTask(41, 7, 5001);
    localTask(42, 7, 5001);
    remoteJob(501, 5001, {9001, 9002});
    remoteExec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES "
               "(501, 9001, 4, 'done'), (501, 9002, 1002, 'running')");
    remoteFile(9100, "rg/spool/a.csv", "a\n", 501, 9001);
    startLocal();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.file("downloading")); }, 60)) << jobLog() << logs();
    remoteServers[0]->stop();
    ASSERT_TRUE(waitFor([&] { return states() == "41:5,42:2"; }, 60)) << states() << jobLog() << logs();
    const std::string text = jobLog();
    EXPECT_TRUE(contains(text, "Exception caught while downloading results for task = ")) << text;
    EXPECT_EQ(spoolFile(41), "");
    const std::string message = column("SELECT message FROM task_status WHERE job_id = 17 AND task_id = 41 LIMIT 1");
    EXPECT_EQ(message, "Dataserver Shutdown");
    EXPECT_TRUE(contains(text, message)) << text;
    // Back on its port (the download now answers at once), the other task ended there.
    remoteFile(9101, "rg/log/remote501.log", "log 501\n", 501, 0);
    remoteTaskEnds(9002, 501, 9200, "rg/spool/b.csv", "b\n");
    ASSERT_GT(startRemote(0, std::to_string(port)), 0) << logs();
    ASSERT_TRUE(jobLogHas("Job = 17, State = Failed")) << jobLog() << logs();
    EXPECT_EQ(states(), "41:5,42:4");
    EXPECT_EQ(spoolFile(41), "");
    EXPECT_EQ(tvtest::readText(spoolFile(42)), "b\n");
    const std::string localLog = dir.file("local/rg/log/remote-cvtm-17-501.log");
    EXPECT_EQ(tvtest::readText(localLog), "log 501\n");
    EXPECT_EQ(column("SELECT taskid FROM task_filename WHERE filename = '" + localLog + "' ORDER BY taskid"), "41,42");
}

}  // namespace

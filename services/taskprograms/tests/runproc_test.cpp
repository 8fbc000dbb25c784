// runproc under the stand-in task manager: the procedure of the job's schedule looked up and
// called on a direct connection or through the data-server stand-in, its verdict and the
// job's status rows reported, the process manager registration.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "taskprogramfixture.h"
#include "testing/cvpm.h"
#include "testing/socket.h"

namespace {

using tvtest::countOf;
using tvtest::PeerRun;

const std::string kRunproc = RUNPROC_PROGRAM;
const std::string kSuccess = "-1|4|Procedure call was successful";
const std::string kFailure = "-1|5|Procedure call failed";
const std::string kEcho = "-1|1003|ECHO ECHo ECho Echo echo";

class Runproc : public tvtest::TaskProgramTest {
  protected:
    void SetUp() override {
        TaskProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* s :
             {"CREATE SCHEMA IF NOT EXISTS jobs",
              "CREATE OR REPLACE FUNCTION jobs.ok(job integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'",
              "CREATE OR REPLACE FUNCTION jobs.zero(job integer) RETURNS integer LANGUAGE sql AS 'SELECT 0'",
              "CREATE OR REPLACE FUNCTION jobs.nothing(job integer) RETURNS integer LANGUAGE sql AS "
              "'SELECT NULL::integer'",
              "CREATE OR REPLACE FUNCTION jobs.boom(job integer) RETURNS integer LANGUAGE plpgsql AS "
              "$$BEGIN RAISE EXCEPTION 'boom for job %', job; END$$"})
            execute(s);
    }
    // Job `job` of a schedule whose software row runs `procedure`.
    void job(int job, const std::string& procedure) {
        const std::string id = std::to_string(900 + job);
        execute("INSERT INTO rg_software (id, program) VALUES (" + id + ", '" + procedure + "')");
        execute("INSERT INTO active_job (job_id, sched_fk) VALUES (" + std::to_string(job) + ", " + id + ")");
    }
    void status(int job, const std::string& task, const std::string& message) {
        execute("INSERT INTO task_status (job_id, task_id, status_code, message, started, ended) VALUES (" +
                std::to_string(job) + ", " + task + ", 4, '" + message +
                "', '2026-01-02 10:11:12', '2026-01-02 10:12:13')");
    }
    PeerRun run(int job, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"-scheduleId", "3", "-jobId", std::to_string(job), "-taskType", "2",
                                      "-l", dir.file("task.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        return underPeer(kRunproc, args);
    }
};

TEST_F(Runproc, ASucceedingProcedureIsReportedWithItsStatusRowsInTheLogAndTheEcho) {
    job(12, "jobs.ok");
    status(12, "NULL", "Started job");
    status(12, "3", "cell totals written");
    const PeerRun r = run(12);
    EXPECT_EQ(r.frames, (std::vector<std::string>{kSuccess, kEcho})) << r.out << r.err;
    EXPECT_EQ(r.exit, 0) << r.out;
    const std::string text = log();
    EXPECT_NE(text.find("runproc: [   12] "), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("runproc: \\[   12\\] [0-9: -]+: PROCINFO: jobs.ok\n"))) << text;
    EXPECT_NE(text.find("\n-1|10:11:12|10:12:13|Started job\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n3|10:11:12|10:12:13|cell totals written\n"), std::string::npos) << text;
    // The direct connection is the default: the data server's address stays empty.
    EXPECT_NE(text.find(": FX Service: \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Using direct connection.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Received loopback echo from task manager: ECHO ECHo ECho Echo echo\n"), std::string::npos);
    EXPECT_NE(text.find("Processing finished - exiting: 0\n"), std::string::npos) << text;
}

TEST_F(Runproc, TheReturnValueTheRaiseAndAnOracleErrorInTheStatusRowsDecide) {
    struct Case {
        int job;
        const char* procedure;
        const char* row;  // a task_status message, or null
        const std::string& frame;
        int exit;
        const char* logged;
    };
    const std::vector<Case> cases{
        {20, "jobs.zero", nullptr, kFailure, 255, "Procedure call failed\n"},
        {21, "jobs.nothing", nullptr, kSuccess, 0, "Procedure call was successful\n"},
        {22, "jobs.boom", nullptr, kFailure, 255, "Failed in call to stored procedure: [SERVERERROR] boom for job 22"},
        {23, "jobs.ok", "ORA-01403: no data found", kSuccess, 255, "|ORA-01403: no data found\n"},
        {24, "jobs.missing_procedure", nullptr, kFailure, 255, "Failed in call to stored procedure: "},
    };
    for (const Case& c : cases) {
        job(c.job, c.procedure);
        if (c.row) status(c.job, "5", c.row);
        ::unlink(dir.file("task.log").c_str());
        const PeerRun r = run(c.job);
        EXPECT_EQ(r.frames, (std::vector<std::string>{c.frame, kEcho})) << c.procedure << r.out;
        EXPECT_EQ(r.exit, c.exit) << c.procedure;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.procedure << log();
    }
}

TEST_F(Runproc, WithoutAProcedureNameNothingIsCalledAndNothingIsSent) {
    // No job row: the lookup finds no name.
    const PeerRun r = run(30);
    EXPECT_TRUE(r.frames.empty()) << r.out;
    EXPECT_EQ(r.exit, 255);
    EXPECT_NE(log().find("Startup failed - exiting: -1\n"), std::string::npos) << log();
}

TEST_F(Runproc, FromSnapLooksTheJobUpInItsRunsWithTheSameBoundId) {
    execute("INSERT INTO rg_software (id, program) VALUES (940, 'jobs.ok')");
    execute("INSERT INTO tm_jobrun (job_id, software_id) VALUES (40, 940)");
    const PeerRun plain = run(40);
    EXPECT_EQ(plain.exit, 255) << plain.out;  // not an active job
    const PeerRun snap = run(40, {"-fromSnap"});
    EXPECT_EQ(snap.frames, (std::vector<std::string>{kSuccess, kEcho})) << snap.out;
    EXPECT_EQ(snap.exit, 0);
    EXPECT_NE(log().find("PROCINFO: jobs.ok\n"), std::string::npos) << log();
}

TEST_F(Runproc, ThroughTheDataServerEachStatementTravelsWithItsValuesBoundAndAnErrorAnswerFails) {
    job(50, "jobs.ok");
    status(50, "NULL", "through fx");
    useStandIn();
    const PeerRun r = run(50, {"-usefx"});
    EXPECT_EQ(r.frames, (std::vector<std::string>{kSuccess, kEcho})) << r.out;
    EXPECT_EQ(r.exit, 0);
    std::string queries;
    for (const std::string& q : server->queries()) queries += q + "\n";
    EXPECT_TRUE(std::regex_search(queries, std::regex("<PROCEDURE Name=\"jobs.ok\">\\s*<ARG Type=\"INT\" Value=\"50\"/>")))
        << queries;
    EXPECT_NE(queries.find("active_job.job_id = :id"), std::string::npos) << queries;
    EXPECT_NE(queries.find("from task_status where job_id = :id"), std::string::npos) << queries;
    EXPECT_NE(log().find("Connecting to FX.\n"), std::string::npos);
    EXPECT_NE(log().find("FX Service: " + std::to_string(server->port()) + "@127.0.0.1\n"), std::string::npos);

    // The procedure's answer is an ERROR: failed, and task_status is not read.
    job(51, "jobs.ok");
    server->clearRequests();
    server->answerErrorTo("<PROCEDURE", "procedure refused");
    const PeerRun refused = run(51, {"-usefx"});
    EXPECT_EQ(refused.frames, (std::vector<std::string>{kFailure, kEcho})) << refused.out;
    EXPECT_EQ(refused.exit, 255);
    EXPECT_NE(log().find("Failed in call to stored procedure: procedure refused"), std::string::npos) << log();
    for (const std::string& q : server->queries()) EXPECT_EQ(q.find("task_status"), std::string::npos) << q;
}

TEST_F(Runproc, TheDataServerWantedWithoutItsAddressEndsTheRunBeforeAnyQuery) {
    job(60, "jobs.ok");
    for (const char* only : {"CV_SERVER", "FX_DS_PORT"}) {
        tvtest::EnvVar one(only, "7");
        const PeerRun r = run(60, {"-usefx"});
        EXPECT_TRUE(r.frames.empty()) << r.out;
        EXPECT_EQ(r.exit, 255);
        EXPECT_NE(log().find("Environment variable CV_SERVER, FX_DS_PORT must be set.\n"), std::string::npos);
    }
}

// A process manager that could not be reached used to escape the start-up as an uncaught
// exception and abort the program (recorded as a signal by cvtm).
TEST_F(Runproc, AProcessManagerThatCannotBeReachedFailsTheStartUpWithItsLine) {
    job(70, "jobs.ok");
    const tvtest::DeadPort dead;
    const PeerRun r = run(70, {"-cvpm", dead.text()});
    EXPECT_EQ(r.exit, 255) << r.out << r.err;
    EXPECT_TRUE(r.frames.empty());
    EXPECT_NE(log().find("Startup: Exception: Failed to establish connection to cvpm service: " + dead.text()),
              std::string::npos)
        << log();
}

TEST_F(Runproc, RegisteredWithTheProcessManagerItShowsTheProcedureAsItsActivity) {
    job(71, "jobs.ok");
    tvtest::FakeCvpm cvpm;
    const PeerRun r = run(71, {"-cvpm", cvpm.address()});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    std::string frames;
    for (const auto& f : cvpm.frames()) frames += f.text + "\n";
    EXPECT_TRUE(std::regex_search(frames, std::regex("<CONNECT[^\n]*runproc"))) << frames;
    EXPECT_TRUE(std::regex_search(frames, std::regex("transient"))) << frames;
    EXPECT_TRUE(std::regex_search(frames, std::regex("jobs\\.ok"))) << frames;
    EXPECT_EQ(countOf(frames, "<CONNECT"), 1);
}

// The running runproc of job `job` (its arguments "-jobId" and the job), 0 for none.
pid_t runprocOf(int job) {
    const std::string wanted = kRunproc + '\0';
    const std::string ofJob = std::string("\0-jobId\0", 8) + std::to_string(job) + '\0';
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string line = tvtest::readText(e.path().string() + "/cmdline");
        if (line.rfind(wanted, 0) == 0 && line.find(ofJob) != std::string::npos) return std::stoi(name);
    }
    return 0;
}

// The real cvpm's status table shows runproc, during its call, with the procedure as its
// activity and the program's own pid (the PID column was empty).
TEST_F(Runproc, UnderTheRealProcessManagerTheStatusTableShowsTheProcedure) {
    execute("CREATE OR REPLACE FUNCTION jobs.slow(job integer) RETURNS integer LANGUAGE sql AS "
            "'SELECT 1 FROM pg_sleep(4)'");
    job(72, "jobs.slow");
    const tvtest::ScratchDir pmdir;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, pmdir.str());
    PeerRun r;
    std::thread call([&] { r = run(72, {"-cvpm", cvpm.port()}); });
    std::string table;
    pid_t runproc = 0;
    const bool shown = tvtest::eventually([&] {
        const pid_t now = runprocOf(72);
        if (now <= 0) return false;
        runproc = now;
        const std::string seen =
            tvtest::runProgram({PMLINK_PROGRAM, "-service", cvpm.port(), "-once", "-watch"}).out;
        if (seen.find(" runproc |") != std::string::npos) table = seen;
        return std::regex_search(seen, std::regex("\\n +runproc \\| +runproc \\| +" + std::to_string(runproc) +
                                                   " \\| +running \\| jobs\\.slow"));
    });
    call.join();
    EXPECT_TRUE(shown) << runproc << "\n" << table;
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(cvpm.log().find("accepted connection from: runproc"), std::string::npos) << cvpm.log();
}

TEST_F(Runproc, WithoutAJobIdTheLinesHaveNoPrefixAndTheUsageNamesTheOptions) {
    const PeerRun r = underPeer(kRunproc, {"-l", dir.file("task.log")});
    EXPECT_EQ(r.exit, 255);
    EXPECT_EQ(log().find("runproc: ["), std::string::npos) << log();
    const tvtest::ProgramRun usage = tvtest::runProgram({kRunproc, "-h"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.err.find("usage: runproc -socket {tmFD} -scheduleId {schedId} -jobId {jid} -taskType {ttype}\n"),
              std::string::npos)
        << usage.err;
    EXPECT_NE(usage.out.substr(0, usage.out.find('\n')).find(" runproc "), std::string::npos) << usage.out;
}

}  // namespace

namespace {

TEST_F(Runproc, ASignalDuringTheCallLogsTerminatingEarlyAndEndsTheProcessByThatSignal) {
    execute("CREATE OR REPLACE FUNCTION jobs.slow(job integer) RETURNS integer LANGUAGE sql AS "
            "'SELECT 1 FROM pg_sleep(20)'");
    job(80, "jobs.slow");
    tvtest::EnvVar rules("CVTM_PEER_RULES", "=>delay:1.5,signal:15");
    const tvtest::ProgramRun run =
        tvtest::runProgram({tvtest::python3(), CVTM_PEER, "script", kRunproc, "-jobId", "80", "-l", dir.file("task.log")});
    EXPECT_NE(run.out.find("SIGNAL 15"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("FRAME 4 -1|4"), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(log(), std::regex("runproc: \\[   80\\] [0-9: -]+: Terminating early\\.\n"))) << log();
}

}  // namespace

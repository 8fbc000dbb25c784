// runproc -usefx and purgetask through the real dataserver program over the test database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "taskprogramfixture.h"
#include "testing/dspair.h"

namespace {

using tvtest::PeerRun;

class ThroughDataServer : public tvtest::TaskProgramTest {
  protected:
    void SetUp() override {
        TaskProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        set("CV_DS_PASSWORD", "s3cret");
        set("CV_DS_PASSWORD_FILE", std::nullopt);
        ::mkdir(dir.file("users").c_str(), 0700);
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        const std::string config = dir.write(
            "fx.cfg", "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 0))) (DB (DATABASE " +
                          tvtest::TestDatabase::instance().name().str() + ") (USER " +
                          tvtest::envText("DBUSER").str() + ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " +
                          dir.file("users") + ") (IDFILE " + dir.file("users/ids") + ") (PASSWORD)))");
        fx = std::make_unique<tvtest::DataServerChild>(DATASERVER_PROGRAM, config, dir.file("fx.err"));
        ASSERT_GT(fx->port(), 0) << tvtest::readText(dir.file("fx.err"));
        set("CV_SERVER", "127.0.0.1");
        set("FX_DS_PORT", std::to_string(fx->port()));
        execute("CREATE SCHEMA IF NOT EXISTS jobs");
        execute("CREATE OR REPLACE FUNCTION jobs.ok(job integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'");
    }
    void TearDown() override {
        fx.reset();
        TaskProgramTest::TearDown();
    }
    std::unique_ptr<tvtest::DataServerChild> fx;
};

TEST_F(ThroughDataServer, RunprocCallsTheJobsProcedureAndPurgetaskPurgesItsFiles) {
    execute("INSERT INTO rg_software (id, program) VALUES (912, 'jobs.ok')");
    execute("INSERT INTO active_job (job_id, sched_fk, job_time) VALUES (12, 912, '2026-06-01 12:00:00')");
    execute("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (12, 3, 4, 'ORA-01403: no data found')");
    const PeerRun proc = underPeer(RUNPROC_PROGRAM, {"-jobId", "12", "-usefx", "-l", dir.file("task.log")});
    EXPECT_EQ(proc.frames, (std::vector<std::string>{"-1|4|Procedure call was successful",
                                                     "-1|1003|ECHO ECHo ECho Echo echo"}))
        << proc.out << tvtest::readText(dir.file("fx.err"));
    EXPECT_EQ(proc.exit, 255);  // the status row's ORA- error
    EXPECT_NE(log().find("3|||ORA-01403: no data found\n"), std::string::npos) << log();

    execute("INSERT INTO active_task (task_id, job_id, cleanup_time) VALUES (42, 12, '2026-06-01 11:00:00')");
    execute("INSERT INTO active_job (job_id, job_time) VALUES (50, '2026-06-01 12:00:00')");
    for (int id = 1; id <= 3; ++id) {
        std::string name("r");
        name += std::to_string(id);
        dir.write(name, "report\n");
        execute("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (" + std::to_string(id) + ", '" +
                dir.file(name) + "', 42, 12)");
    }
    const PeerRun purge = underPeer(PURGETASK_PROGRAM, {"-jobId", "50", "-l", dir.file("task.log")});
    EXPECT_EQ(purge.frames, (std::vector<std::string>{"-1|4|Purge complete", "-1|1003|ECHO ECHo ECho Echo echo"}))
        << purge.out << log();
    EXPECT_EQ(purge.exit, 0);
    EXPECT_EQ(one("SELECT count(*) FROM task_filename"), "0");
    EXPECT_EQ(::access(dir.file("r2").c_str(), F_OK), -1);
}

}  // namespace

// The test program reportrun run as a child over the daily busy-hour definition of
// rundefinitionfixture.h: with spool "-" the printed DATASET's individual table holds, per
// cell and day, the busiest hour's calls and drops as Python works them out from the same
// rows (reportrun_check.py reads them with psql); with a spool path the file holds one
// RESPONSE around that DATASET, mode 0644 under umask 022, the run answers no result and
// the task's disk usage is recorded once. A database connection killed while the load reads
// the traffic rows ends the run with the database's error.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "rundefinitionfixture.h"
#include "testing/dblogin.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

#ifndef REPORTRUN
#error "REPORTRUN (the reportrun program's path) is set by the build"
#endif

using namespace rundef;

namespace {

std::string sourceDir() {
    const char* d = std::getenv("TELVORA_SOURCE_DIR");
    return d ? d : ".";
}

struct ReportRun : RunDefinition {
    void SetUp() override {
        RunDefinition::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The child's database log-in: the access module, the password script, PM_HOME.
        login = std::make_unique<tvtest::ScriptLogin>();
        home = std::make_unique<tvtest::EnvVar>("PM_HOME", std::filesystem::current_path().string());
        // What the child reads from its environment (the settings above are the process's own).
        sid = std::make_unique<tvtest::EnvVar>("DBSID", tvtest::TestDatabase::instance().name().data());
        version = std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g");
        auto def = definition(true);
        std::ofstream("definition.xml") << configtest::dataset(*def);
        auto hourly = definition(false);
        std::ofstream("hourly.xml") << configtest::dataset(*hourly);
        // Counts the updates of the task's registered file.
        for (const char* sql : {
                 "TRUNCATE task_filename",
                 "CREATE TABLE IF NOT EXISTS reportrun_usage_updates (id int, sizeinbytes bigint)",
                 "TRUNCATE reportrun_usage_updates",
                 "CREATE OR REPLACE FUNCTION reportrun_count_update() RETURNS trigger LANGUAGE plpgsql AS"
                 " $$BEGIN INSERT INTO reportrun_usage_updates VALUES (NEW.id, NEW.sizeinbytes); RETURN NEW; END$$",
                 "DROP TRIGGER IF EXISTS reportrun_count_update ON task_filename",
                 "CREATE TRIGGER reportrun_count_update AFTER UPDATE ON task_filename FOR EACH ROW"
                 " EXECUTE FUNCTION reportrun_count_update()"})
            exec(sql);
    }
    void TearDown() override {
        exec("DROP TRIGGER IF EXISTS reportrun_count_update ON task_filename");
        login.reset();
        home.reset();
        sid.reset();
        version.reset();
        RunDefinition::TearDown();
    }
    // reportrun over the definition with a names peer for the walk and the run.
    tvtest::ProgramRun runWith(const std::string& spool) {
        enginetest::Peer peer("error", 0, 2);
        EXPECT_TRUE(peer.started());
        tvtest::ProgramRun r =
            tvtest::runProgram({REPORTRUN, "12", "definition.xml", spool, peer.address(), "cell"});
        EXPECT_TRUE(peer.finish()) << peer.report;
        return r;
    }
    // reportrun_check.py over a result file.
    std::string check(const std::string& file) {
        tvtest::ProgramOptions merged;
        merged.mergeErr = true;
        const tvtest::ProgramRun r = tvtest::runProgram(
            {tvtest::python3(), sourceDir() + "/reporting/reportcore/tests/reportrun_check.py", file, "cvn_cell"},
            merged);
        return r.out;
    }
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::EnvVar> home;
    std::unique_ptr<tvtest::EnvVar> sid;
    std::unique_ptr<tvtest::EnvVar> version;
};

}  // namespace

TEST_F(ReportRun, TheDatasetToStandardOutputHoldsEachCellsBusiestHourPerDay) {
    const tvtest::ProgramRun r = runWith("-");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("<DATASET", 0), 0u) << r.out;
    std::ofstream("printed.xml") << r.out;
    EXPECT_EQ(check("printed.xml"), "ok\n");
}

TEST_F(ReportRun, TheSpoolFileHoldsOneResponseWithItsDiskUsageRecordedOnce) {
    const std::string spool = std::filesystem::absolute("result.xml").string();
    exec("INSERT INTO task_filename (id, filename, taskid) VALUES (1, '" + spool + "', 12)");
    const mode_t mask = ::umask(022);
    const tvtest::ProgramRun r = runWith(spool);
    ::umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    // determineReport answered no result: the report went to the file.
    EXPECT_EQ(r.out, "no result\n");
    const std::string body = tvtest::readText(spool);
    EXPECT_EQ(body.rfind("<RESPONSE>", 0), 0u) << body;
    const size_t at = body.find("<DATASET");
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_EQ(body.find("<DATASET", at + 1), std::string::npos);
    EXPECT_EQ(body.find("<RESPONSE", 1), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(spool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(check(spool), "ok\n");
    EXPECT_EQ(value("SELECT count(*)::text || ':' || max(sizeinbytes) FROM reportrun_usage_updates"),
              "1:" + std::to_string(body.size()));
}

TEST_F(ReportRun, AConnectionKilledDuringTheLoadEndsTheRunWithTheDatabasesError) {
    // The traffic rows behind a view whose one-time gate sleeps, so that the load's query
    // waits where the test can find it.
    exec("ALTER TABLE cvn_cell RENAME TO cvn_cell_rows");
    exec("CREATE OR REPLACE FUNCTION reportrun_gate() RETURNS boolean LANGUAGE plpgsql AS"
         " $$BEGIN PERFORM pg_sleep(60); RETURN true; END$$");
    exec("CREATE VIEW cvn_cell AS SELECT * FROM cvn_cell_rows WHERE (SELECT reportrun_gate())");
    std::string killed;
    std::thread killer([&] {
        tvtest::eventually([&] {
            killed = value("SELECT count(pg_terminate_backend(pid))::text FROM pg_stat_activity"
                           " WHERE wait_event = 'PgSleep' AND query LIKE '%cvn_cell%' AND pid <> pg_backend_pid()");
            return killed != "0";
        }, 60000);
    });
    tvtest::ProgramOptions bound;
    bound.limitMillis = 120000;
    tvtest::ProgramRun r;
    {
        enginetest::Peer peer("error", 0, 1);
        ASSERT_TRUE(peer.started());
        r = tvtest::runProgram({REPORTRUN, "12", "hourly.xml", "-", peer.address(), "cell"}, bound);
    }
    killer.join();
    exec("DROP VIEW cvn_cell");
    EXPECT_EQ(killed, "1");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("terminating connection due to administrator command"), std::string::npos) << r.err;
}

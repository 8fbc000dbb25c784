// runproc, purgetask and rgz started by the real cvtm for queued jobs of the task types in
// sched_job_types (2 'runproc', 3 'purgetask', 4 'rgz'), found on PATH: each job ends with
// status 4.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kit/time.h"
#include "taskprogramfixture.h"
#include "testing/cvpm.h"

namespace {

class UnderCvtm : public tvtest::TaskProgramTest {
  protected:
    void SetUp() override {
        TaskProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ::mkdir(dir.file("bin").c_str(), 0755);
        ::mkdir(dir.file("logs").c_str(), 0755);
        ASSERT_EQ(::symlink(RUNPROC_PROGRAM, dir.file("bin/runproc").c_str()), 0);
        ASSERT_EQ(::symlink(PURGETASK_PROGRAM, dir.file("bin/purgetask").c_str()), 0);
        set("PATH", dir.file("bin") + ":" + tvtest::envText("PATH").str());
        set("CV_ZONE_INIT_PID", std::nullopt);
        for (const char* s :
             {"DELETE FROM active_queue", "DELETE FROM task_status_history", "UPDATE sched_license SET disabled = 'Y'",
              "DELETE FROM sched_job_types WHERE job_type IN (2, 3)",
              "INSERT INTO sched_job_types (job_type, command) VALUES (2, 'runproc'), (3, 'purgetask')",
              "CREATE SCHEMA IF NOT EXISTS jobs",
              "CREATE OR REPLACE FUNCTION jobs.ok(job integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'"})
            execute(s);
    }
    void TearDown() override {
        if (cvtm) cvtm->stop();
        cvtm.reset();
        TaskProgramTest::TearDown();
    }
    void startCvtm() {
        const std::vector<std::string> args{CVTM_PROGRAM, "-u", tvtest::envText("DBUSER").str(), "-sid",
                                            tvtest::TestDatabase::instance().name().str(), "-ta", "db", "-l",
                                            dir.file("logs") + "/cvtm.log", "-aq", "active.read_active_queue",
                                            "-sq", "status.update_status_queue"};
        cvtm = std::make_unique<tvtest::Child>(args, dir.file("cvtm.err"));
        ASSERT_TRUE(tvtest::eventually([&] { return cvtmLog().find("Resetting scheduler tables") != std::string::npos; }))
            << cvtmLog() << tvtest::readText(dir.file("cvtm.err"));
    }
    std::string cvtmLog() {
        return tvtest::readText(dir.file("logs") + "/cvtm.log" + RWDate::now().asString(".%Y.%m.%d").data());
    }
    std::string finalStatus(int job) {
        return one("SELECT status_code || '|' || message FROM task_status WHERE job_id = " + std::to_string(job) +
                   " AND task_id IS NULL AND status_code IN (4, 5) AND message NOT LIKE 'Started%'");
    }
    // The sample's SQL files, in order, through psql.
    void loadSample(std::initializer_list<const char*> files) {
        const std::string source = tvtest::envText("TELVORA_SOURCE_DIR").str();
        for (const char* file : files) {
            const tvtest::ProgramRun psql =
                tvtest::runProgram({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                    tvtest::TestDatabase::instance().name().str(), "-f", source + "/sample/" + file});
            ASSERT_EQ(psql.status, 0) << file << psql.err;
        }
    }
    // Every row of the database's own tables as "table|md5 of the row", the rows of job
    // `except` (by its job_id or jobid column) left out.
    std::set<std::string> everyRow(const std::string& except) {
        std::set<std::string> rows;
        for (const std::string& table : column(
                 "SELECT format('%I.%I', t.table_schema, t.table_name) || '|' || coalesce((SELECT min(c.column_name) "
                 "FROM information_schema.columns c WHERE c.table_schema = t.table_schema AND c.table_name = "
                 "t.table_name AND c.column_name IN ('job_id', 'jobid')), '') FROM information_schema.tables t "
                 "WHERE t.table_type = 'BASE TABLE' AND t.table_schema NOT IN ('pg_catalog', 'information_schema') "
                 "AND t.table_schema NOT LIKE 'pg_temp%' ORDER BY 1")) {
            const std::string name = table.substr(0, table.find('|'));
            const std::string jobColumn = table.substr(table.find('|') + 1);
            for (const std::string& row :
                 column("SELECT md5(t::text) FROM " + name + " t" +
                           (jobColumn.empty() ? "" : " WHERE t." + jobColumn + " IS DISTINCT FROM " + except)))
                rows.insert(name + "|" + row);
        }
        return rows;
    }
    // A table's name as everyRow gives it, with its schema.
    std::string tableName(const std::string& table) {
        return one("SELECT format('%I.%I', n.nspname, c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                   "c.relnamespace WHERE c.oid = '" + table + "'::regclass");
    }
    static bool holds(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    std::unique_ptr<tvtest::Child> cvtm;
};

TEST_F(UnderCvtm, AQueuedJobOfEachTypeRunsItsProgramAndEndsWithStatusFour) {
    execute("INSERT INTO rg_software (id, program) VALUES (902, 'jobs.ok')");
    execute("INSERT INTO active_job (job_id, sched_fk, job_time) VALUES (81, 902, '2026-06-01 12:00:00')");
    execute("INSERT INTO active_job (job_id, job_time) VALUES (82, '2026-06-01 12:00:00')");
    execute("INSERT INTO active_task (task_id, job_id, cleanup_time) VALUES (83, 81, '2026-06-01 11:00:00')");
    dir.write("old-report.txt", "report\n");
    execute("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (1000, '" + dir.file("old-report.txt") +
            "', 83, 81)");
    useStandIn();
    startCvtm();
    execute("SELECT active.enqueue(2, 11, 81, 0, 0, 902)");
    execute("SELECT active.enqueue(3, 12, 82, 0, 0, 0)");
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(81) != "(none)" && finalStatus(82) != "(none)"; }))
        << cvtmLog();
    EXPECT_EQ(finalStatus(81).substr(0, 2), "4|") << finalStatus(81) << cvtmLog();
    EXPECT_EQ(finalStatus(82).substr(0, 2), "4|") << finalStatus(82) << cvtmLog();
    EXPECT_EQ(one("SELECT count(*) FROM task_status_history WHERE job_id = 81 AND message = "
                  "'Procedure call was successful'"),
              "1");
    EXPECT_EQ(one("SELECT count(*) FROM task_status_history WHERE job_id = 82 AND message = 'Purge complete'"), "1");
    EXPECT_EQ(one("SELECT count(*) FROM task_filename WHERE id = 1000"), "0");
    EXPECT_EQ(::access(dir.file("old-report.txt").c_str(), F_OK), -1);
    const std::string procLog = tvtest::readText(dir.file("logs") + "/cvtm-2-81.log");
    EXPECT_NE(procLog.find("runproc: [   81] "), std::string::npos) << procLog;
}

}  // namespace

namespace {

// The sample's scheduled work (sample/jobs.sql over sample/site.sql): schedule 2 turned
// into a job by the schedule monitor, run by runproc under cvtm, sums cvd_cell_15 by cell
// and day.
TEST_F(UnderCvtm, TheSamplesMinuteScheduleSumsTheCellCountersOfEachDay) {
    ASSERT_NO_FATAL_FAILURE(loadSample({"site.sql", "jobs.sql", "jobs.sql"}));
    EXPECT_EQ(one("SELECT program FROM rg_software WHERE id = 2"), "sample_jobs.cell_day_totals");
    EXPECT_EQ(one("SELECT string_agg(job_type || ' ' || command, ',' ORDER BY job_type) FROM sched_job_types "
                  "WHERE job_type IN (2, 3)"),
              "2 runproc -cvpm ${PM_PORT},3 purgetask -cvpm ${PM_PORT}");
    execute("INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 10:15:00', 250, 12), "
            "('102', '2004-03-05 10:15:00', 310, 0)");
    startCvtm();
    ASSERT_TRUE(tvtest::eventually([&] { return one("SELECT min(disabled) FROM sched_license") == "N"; }));
    execute("UPDATE schedule SET start_time = LOCALTIMESTAMP - interval '1 second' WHERE schedule_id = 2");
    execute("SELECT sched.monitor_schedule_queue()");
    const auto totals = [&] {
        return column("SELECT cell_id || ',' || day || ',' || calls || ',' || drops FROM sample_cell_day_totals "
                      "ORDER BY 1");
    };
    ASSERT_TRUE(tvtest::eventually([&] { return !totals().empty(); })) << cvtmLog();
    EXPECT_EQ(totals(), (std::vector<std::string>{"101,2004-03-05,250,12", "102,2004-03-05,310,0"}));
    ASSERT_TRUE(tvtest::eventually([&] {
        return one("SELECT count(*) FROM task_status_history WHERE message = 'Procedure call was successful'") == "1";
    })) << cvtmLog();
    // The 11:00 file adds to the same day.
    execute("INSERT INTO cvd_cell_15 VALUES ('101', '2004-03-05 11:00:00', 270, 3), "
            "('102', '2004-03-05 11:00:00', 330, 1)");
    execute("UPDATE schedule SET start_time = LOCALTIMESTAMP - interval '1 second' WHERE schedule_id = 2");
    execute("SELECT sched.monitor_schedule_queue()");
    ASSERT_TRUE(tvtest::eventually([&] {
        return totals() == std::vector<std::string>{"101,2004-03-05,520,15", "102,2004-03-05,640,1"};
    })) << cvtmLog();
}

}  // namespace

namespace {

// The real purge chain on the sample (a purge job of the sample's job type 3: purgetask under
// cvtm, then its finish procedure sched.purge_aged_jobs) with a time past every job's age,
// after a run of the report group run once (sample_jobs.schedule_report_group()), the
// sample's study job, whose tasks have no cleanup time of their own (the administrative
// study set the job's), and schedule 2's runproc job: of every row these jobs made, in any
// table, none is left but the run-once schedule itself, and none of their files.
TEST_F(UnderCvtm, APurgePastEveryJobsAgeLeavesNothingTheSamplesJobsMade) {
    ASSERT_NO_FATAL_FAILURE(loadSample(
        {"site.sql", "dictionary.sql", "aggregation.sql", "scenarios.sql", "reports.sql", "jobs.sql", "studies.sql",
         "reportgroup.sql"}));
    // The recurring report group stays off (as the start keeps it until its data is loaded).
    execute("UPDATE rg_schedule SET ScheduleActive = 'N' WHERE Id = 20");
    useStandIn();
    startCvtm();
    const std::string purgeJob = "99";
    const std::set<std::string> before = everyRow(purgeJob);
    ::mkdir(dir.file("spool").c_str(), 0755);
    std::vector<std::string> files;
    const auto spoolFile = [&](const std::string& name, const std::string& registration) {
        files.push_back(dir.file("spool/" + name));
        dir.write("spool/" + name, name + "\n");
        execute(registration + ", '" + files.back() + "')");
    };
    // The study job as qsx leaves it (its queue entry taken before cvtm sees it): every task
    // ended, each study task with its steering, data and configuration file in the spool, the
    // job's cleanup time set by the administrative study.
    execute("BEGIN");
    const std::string study = one("SELECT sample_jobs.queue_study_job()");
    execute("DELETE FROM active_queue");
    execute("COMMIT");
    const std::vector<std::string> studyTasks =
        column("SELECT task_id FROM active_task WHERE job_id = " + study + " ORDER BY task_id");
    ASSERT_EQ(studyTasks.size(), 3u);
    execute("SELECT status.update_status(" + study + ", NULL, 1000, 'Started')");
    for (const std::string& task : studyTasks) {
        execute("SELECT status.update_status(" + study + ", " + task + ", 1000, 'QSX generation started')");
        if (task != studyTasks[0]) {
            spoolFile("QSX" + task + "steering", "SELECT QSX_UpdateSpoolFile(" + task);
            for (const char* kind : {"data", "sfg"}) spoolFile("QSX" + task + kind, "SELECT Task_AddFile(" + task);
        }
        execute("SELECT status.update_status(" + study + ", " + task + ", 4, 'Study done TASK " + task + "')");
    }
    execute("SELECT RG_SetJobPurgeTime(" + study + ", 1)");
    execute("SELECT status.update_status(" + study + ", NULL, 4, 'QSX group done.')");
    // The report group run once, as rgz leaves it: each report task done with its report and
    // log, the job's log registered for the job.
    execute("BEGIN");
    const std::string group = one("SELECT sample_jobs.schedule_report_group()");
    execute("DELETE FROM active_queue");
    execute("COMMIT");
    const std::string runOnce = one("SELECT Sched_FK FROM active_job WHERE job_id = " + group);
    const std::vector<std::string> groupTasks =
        column("SELECT task_id FROM active_task WHERE job_id = " + group + " ORDER BY task_id");
    ASSERT_EQ(groupTasks.size(), 2u);
    execute("SELECT status.update_status(" + group + ", NULL, 1000, 'Started')");
    for (const std::string& task : groupTasks) {
        for (const char* kind : {"report", "log"}) spoolFile(kind + task, "SELECT Task_AddFile(" + task);
        execute("SELECT status.update_status(" + group + ", " + task + ", 4, 'Report generated.')");
    }
    spoolFile("cvtm-4-" + group + ".log", "SELECT job_addfile(" + group);
    execute("SELECT status.update_status(" + group + ", NULL, 4, 'Report group done.')");
    // Schedule 2's job, made by the schedule monitor and run by runproc.
    execute("UPDATE schedule SET start_time = LOCALTIMESTAMP - interval '1 second' WHERE schedule_id = 2");
    execute("SELECT sched.monitor_schedule_queue()");
    std::string totals;
    ASSERT_TRUE(tvtest::eventually([&] {
        totals = one("SELECT job_id FROM active_job WHERE job_type = 2");
        return totals != "(none)" && finalStatus(std::stoi(totals)) != "(none)";
    })) << cvtmLog();
    EXPECT_EQ(finalStatus(std::stoi(totals)), "4|Procedure call was successful");
    // What the jobs made: every row that is new since, the run-once schedule's own (its
    // rg_schedule and PM_Schedule rows, which outlive its run) and the schedules' next times
    // left out.
    const auto madeByTheJobs = [&] {
        std::set<std::string> kept;
        for (const std::string& row :
             column("SELECT '" + tableName("rg_schedule") + "|' || md5(t::text) FROM rg_schedule t WHERE Id = " +
                    runOnce + " UNION ALL SELECT '" + tableName("pm_schedule") +
                    "|' || md5(t::text) FROM PM_Schedule t WHERE Id = " + runOnce))
            kept.insert(row);
        std::vector<std::string> made;
        for (const std::string& row : everyRow(purgeJob))
            if (!before.count(row) && !kept.count(row) && row.rfind(tableName("schedule") + "|", 0) != 0)
                made.push_back(row);
        return made;
    };
    const std::vector<std::string> made = madeByTheJobs();
    const auto tablesOf = [](const std::vector<std::string>& rows) {
        std::set<std::string> tables;
        for (const std::string& row : rows) tables.insert(row.substr(0, row.find('|')));
        std::string text;
        for (const std::string& t : tables) text += t + " ";
        return text;
    };
    // The jobs' rows include the study definitions and the report group's lists.
    for (const char* table : {"qsx_study", "qsx_tasklist", "qsx_homstudy", "qsx_plmstudy", "qsx_plmmode", "rg_joblist",
                              "rg_tasklist", "task_filename", "active_task"})
        EXPECT_NE(tablesOf(made).find(tableName(table) + " "), std::string::npos) << table << ": " << tablesOf(made);
    execute("INSERT INTO active_job (job_id, job_time) VALUES (" + purgeJob +
            ", LOCALTIMESTAMP(0) + interval '30 days')");
    execute("SELECT active.enqueue(3, 12, " + purgeJob + ", 0, 0, 0)");
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(std::stoi(purgeJob)) != "(none)"; }, 60000))
        << cvtmLog();
    EXPECT_EQ(finalStatus(std::stoi(purgeJob)).substr(0, 2), "4|") << finalStatus(std::stoi(purgeJob)) << cvtmLog();
    std::vector<std::string> left;
    EXPECT_TRUE(tvtest::eventually([&] { return (left = madeByTheJobs()).empty(); }))
        << "rows left in " << tablesOf(left) << cvtmLog()
        << tvtest::readText(dir.file("logs") + "/cvtm-3-" + purgeJob + ".log");
    for (const std::string& f : files) EXPECT_NE(::access(f.c_str(), F_OK), 0) << f;
    // The purge job itself stays, for the next purge.
    EXPECT_EQ(one("SELECT count(*) FROM active_job WHERE job_id = " + purgeJob), "1");
}

TEST_F(UnderCvtm, ARunprocKilledDuringTheCallIsRecordedAsStoppedBySignalNine) {
    execute("CREATE OR REPLACE FUNCTION jobs.slow(job integer) RETURNS integer LANGUAGE sql AS "
            "'SELECT 1 FROM pg_sleep(20)'");
    execute("INSERT INTO rg_software (id, program) VALUES (903, 'jobs.slow')");
    execute("INSERT INTO active_job (job_id, sched_fk) VALUES (91, 903)");
    startCvtm();
    execute("SELECT active.enqueue(2, 11, 91, 0, 0, 903)");
    std::string pid;
    ASSERT_TRUE(tvtest::eventually([&] {
        pid = one("SELECT pid FROM task_status WHERE job_id = 91 AND task_id IS NULL AND pid IS NOT NULL");
        return pid != "(none)" && pid != "NULL" &&
               tvtest::readText(dir.file("logs") + "/cvtm-2-91.log").find("PROCINFO: jobs.slow") != std::string::npos;
    })) << cvtmLog();
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0) << pid;
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(91) != "(none)"; })) << cvtmLog();
    EXPECT_NE(finalStatus(91).find("stopped by signal := 9"), std::string::npos) << finalStatus(91);
}

}  // namespace

namespace {

// Alive and not a zombie.
bool running(int pid) {
    const std::string stat = tvtest::readText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A killed cvtm used to leave runproc running on: its procedure committed for a job that the
// next cvtm recorded as failed, so that a re-run did the work twice.
TEST_F(UnderCvtm, WhenCvtmIsKilledItsRunprocEndsAndTheCallsWorkIsNotCommitted) {
    execute("CREATE TABLE IF NOT EXISTS jobs.written (job integer)");
    execute("DELETE FROM jobs.written");
    execute("CREATE OR REPLACE FUNCTION jobs.slow_write(job integer) RETURNS integer LANGUAGE plpgsql AS "
            "$$BEGIN INSERT INTO jobs.written VALUES (job); PERFORM pg_sleep(3); RETURN 1; END$$");
    execute("INSERT INTO rg_software (id, program) VALUES (904, 'jobs.slow_write')");
    execute("INSERT INTO active_job (job_id, sched_fk) VALUES (92, 904)");
    startCvtm();
    execute("SELECT active.enqueue(2, 11, 92, 0, 0, 904)");
    const auto calling = [&] {
        return one(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%slow_write%' AND pid <> "
            "pg_backend_pid()"
            " AND datname = current_database()");
    };
    std::string pid;
    ASSERT_TRUE(tvtest::eventually([&] {
        pid = one("SELECT pid FROM task_status WHERE job_id = 92 AND task_id IS NULL AND pid IS NOT NULL");
        return pid != "(none)" && pid != "NULL" && calling() != "0";
    })) << cvtmLog();
    ASSERT_EQ(::kill(cvtm->pid(), SIGKILL), 0);
    cvtm->stop();
    cvtm.reset();
    EXPECT_TRUE(tvtest::eventually([&] { return !running(std::stoi(pid)); })) << "runproc outlived cvtm";
    ASSERT_TRUE(tvtest::eventually([&] { return calling() == "0"; }, 30000));
    EXPECT_EQ(one("SELECT count(*) FROM jobs.written"), "0") << "the killed call's work was committed";
    startCvtm();
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(92) != "(none)"; })) << cvtmLog();
    EXPECT_EQ(finalStatus(92), "5|Task manager restarted before the job completed");
}

}  // namespace

namespace {

// rgz took no -cvpm, so the process manager's table never showed a running report group.
// A report-group job type whose command carries -cvpm ${PM_PORT}: while the group's report
// runs the real cvpm lists rgz with its job; once the job is done the row is gone.
TEST_F(UnderCvtm, AReportGroupJobsRgzIsListedByTheProcessManagerWhileItRuns) {
    ASSERT_EQ(::symlink(RGZ_PROGRAM, dir.file("bin/rgz").c_str()), 0);
    ::mkdir(dir.file("spool").c_str(), 0700);
    const tvtest::ScratchDir pmdir;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, pmdir.str());
    const std::string release = dir.file("release");
    set("PM_PORT", cvpm.port());
    set("RG_SPOOLDIR", dir.file("spool"));
    set("RG_LOGS", dir.file("logs"));
    set("RS_DS_PORT", std::nullopt);
    set("CV_PM_PORT", std::nullopt);
    set("CvServiceMonitorPort", std::nullopt);
    set("RGZ_STUB_ACTION", "until:" + release);
    useStandIn();
    execute("DELETE FROM sched_job_types WHERE job_type = 4");
    execute("INSERT INTO sched_job_types (job_type, command) VALUES (4, 'rgz -cvpm ${PM_PORT}')");
    execute(std::string("INSERT INTO rg_software (id, program) VALUES (905, '") + RGZ_STUB + "')");
    execute("INSERT INTO active_job (job_id, job_time) VALUES (95, '2026-06-01 12:00:00')");
    execute("INSERT INTO active_task (task_id, job_id, sched_task_fk, software_id) VALUES (96, 95, 20, 905)");
    startCvtm();
    execute("SELECT active.enqueue(4, 11, 95, 0, 0, 0)");
    const auto table = [&] {
        return tvtest::runProgram({PMLINK_PROGRAM, "-service", cvpm.port(), "-once", "-watch"}).out;
    };
    const std::regex listed("\\n +rgz \\| +rgz \\| +[0-9]+ \\| +running \\| report group job 95");
    std::string seen;
    const bool shown = tvtest::eventually([&] { return std::regex_search(seen = table(), listed); });
    dir.write("release", "");
    EXPECT_TRUE(shown) << seen << cvtmLog();
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(95) != "(none)"; })) << cvtmLog();
    EXPECT_EQ(finalStatus(95), "4|Report group done.")
        << tvtest::readText(dir.file("logs") + "/cvtm-4-95.log");
    EXPECT_EQ(one("SELECT count(*) FROM task_status_history WHERE job_id = 95 AND task_id = 96 AND message = "
                  "'Report generated.'"),
              "1");
    EXPECT_TRUE(tvtest::eventually([&] {
        seen = table();
        return holds(seen, " pmtop | ") && !holds(seen, " rgz ");
    })) << seen;
}

}  // namespace

namespace {

// A call that outlasts CV_RUNPROC_STATEMENT_TIMEOUT is cancelled by the server: the job
// fails with the server's message in its log, the call's work is rolled back, and the next
// job of the type runs (the blocked call no longer holds its place).
TEST_F(UnderCvtm, ACallPastTheStatementTimeOutIsCancelledRolledBackAndTheNextJobRuns) {
    set("CV_RUNPROC_STATEMENT_TIMEOUT", "1");
    execute("CREATE TABLE IF NOT EXISTS jobs.written (job integer)");
    execute("DELETE FROM jobs.written");
    execute("CREATE OR REPLACE FUNCTION jobs.stuck(job integer) RETURNS integer LANGUAGE plpgsql AS "
            "$$BEGIN INSERT INTO jobs.written VALUES (job); PERFORM pg_sleep(120); RETURN 1; END$$");
    execute("CREATE OR REPLACE FUNCTION jobs.writes(job integer) RETURNS integer LANGUAGE plpgsql AS "
            "$$BEGIN INSERT INTO jobs.written VALUES (job); RETURN 1; END$$");
    execute("INSERT INTO rg_software (id, program) VALUES (906, 'jobs.stuck'), (907, 'jobs.writes')");
    execute("INSERT INTO active_job (job_id, sched_fk) VALUES (97, 906), (98, 907)");
    startCvtm();
    execute("SELECT active.enqueue(2, 11, 97, 0, 0, 906)");
    // The bound lies below the procedure's own sleep: only the time-out ends the call in time.
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(97) != "(none)"; }, 90000)) << cvtmLog();
    const std::string jobLog = tvtest::readText(dir.file("logs") + "/cvtm-2-97.log");
    EXPECT_EQ(finalStatus(97), "5|Procedure call failed") << jobLog;
    EXPECT_TRUE(holds(jobLog, "canceling statement due to statement timeout")) << jobLog;
    EXPECT_EQ(one("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%jobs.stuck%' AND pid "
                  "<> pg_backend_pid()"
                  " AND datname = current_database()"),
              "0");
    EXPECT_EQ(one("SELECT count(*) FROM jobs.written WHERE job = 97"), "0") << "the cancelled call's work was committed";

    execute("SELECT active.enqueue(2, 11, 98, 0, 0, 907)");
    ASSERT_TRUE(tvtest::eventually([&] { return finalStatus(98) != "(none)"; })) << cvtmLog();
    EXPECT_EQ(finalStatus(98), "4|Procedure call was successful")
        << tvtest::readText(dir.file("logs") + "/cvtm-2-98.log");
    EXPECT_EQ(one("SELECT count(*) FROM jobs.written WHERE job = 98"), "1");
}

}  // namespace

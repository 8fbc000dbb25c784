// The status, dequeue-trigger and finish agents and the job sniper on the test database,
// with recording functions standing in for the scheduler's procedures, and the status
// procedure and scheduler functions of the schema itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "taskmgr/schedagents.h"
#include "taskmgr/statusmessage.h"
#include "testing/database.h"

namespace {

class Log : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override { lines += text; }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string lines;
};

class AgentsTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        exec("CREATE SCHEMA IF NOT EXISTS rec");
        exec("CREATE TABLE IF NOT EXISTS rec.calls (proc text, a int, b int, t text, c int, "
             "d int, x text)");
        exec("TRUNCATE rec.calls");
        exec("CREATE OR REPLACE FUNCTION rec.status(j int, t int, tm text, p int, c int, x text) "
             "RETURNS void LANGUAGE sql AS "
             "$$INSERT INTO rec.calls VALUES ('status', j, t, tm, p, c, x)$$");
        exec("CREATE OR REPLACE FUNCTION rec.trigger(j int) RETURNS void LANGUAGE sql AS "
             "$$INSERT INTO rec.calls (proc, a) VALUES ('trigger', j)$$");
        exec("CREATE OR REPLACE FUNCTION rec.finish(j int, s int) RETURNS void LANGUAGE sql AS "
             "$$INSERT INTO rec.calls (proc, a, b) VALUES ('finish', j, s)$$");
        exec("DELETE FROM active_job");
        exec("DELETE FROM active_task");
        exec("DELETE FROM task_status");
        exec("DELETE FROM task_status_history");
        exec("DELETE FROM tm_jobrun");
        exec("DELETE FROM schedule");
        exec("DELETE FROM active_queue");
        exec("UPDATE sched_license SET disabled = 'N'");
    }
    void exec(const std::string& sql) {
        ASSERT_TRUE(conn.executeSql(sql.c_str()).isValid()) << sql;
    }
    // The rows of a query as "a|b|..." lines, NULL for a null.
    std::string rows(const std::string& sql) {
        RWDBResult result = conn.executeSql(sql.c_str());
        EXPECT_TRUE(result.status().isValid()) << sql;
        RWDBTable table = result.table();
        RWDBReader reader = table.reader();
        std::string text;
        const size_t columns = table.numberOfColumns();
        while (reader()) {
            for (size_t i = 0; i < columns; ++i) {
                RWDBNullIndicator null;
                RWCString value;
                reader >> null >> value;
                if (i) text += "|";
                text += null ? std::string("NULL") : value.str();
            }
            text += "\n";
        }
        return text;
    }

    RWDBDatabase db;
    RWDBConnection conn;
};

TEST_F(AgentsTest, StatusMessagesPassNullForNegativeIdsAndTheirOwnValuesAndCreationTime) {
    StatusQueueAgent agent(db, conn, "rec.status");
    StatusMessage first(12, -1, -1, -1, "x");
    const RWEString made = first.updateTime();
    // The time sent is the one stamped when the message was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    agent.send(QueueMessage(new StatusMessage(first)));
    agent.send(QueueMessage(new StatusMessage(13, 0, 4711, 0, "second")));
    EXPECT_EQ(rows("SELECT a, b, t, c, d, x FROM rec.calls WHERE a = 12"),
              "12|NULL|" + made.str() + "|-1|NULL|x\n");
    EXPECT_EQ(rows("SELECT a, b, length(t), c, d, x FROM rec.calls WHERE a = 13"),
              "13|0|19|4711|0|second\n");
    EXPECT_EQ(made.length(), 19u);
}

TEST_F(AgentsTest, TheStatusProcedureKeepsOneRowPerJobAndTaskAndEveryCall) {
    StatusQueueAgent agent(db, conn, "status.update_status_queue");
    exec("INSERT INTO active_task (task_id, job_id, software_id) VALUES (13, 12, 3)");
    agent.send(QueueMessage(new StatusMessage(12, -1, 900, 1000, "Started runproc")));
    agent.send(QueueMessage(new StatusMessage(12, 13, -1, 1000, "task on")));
    agent.send(QueueMessage(new StatusMessage(12, -1, -1, -1, "still going")));
    EXPECT_EQ(rows("SELECT job_id, task_id, status_code, message, started IS NOT NULL, "
                   "ended IS NOT NULL, pid FROM task_status ORDER BY task_id NULLS FIRST"),
              "12|NULL|1000|still going|t|f|900\n"
              "12|13|1000|task on|t|f|NULL\n");
    agent.send(QueueMessage(new StatusMessage(12, -1, -1, 4, "done")));
    EXPECT_EQ(rows("SELECT status_code, message, ended IS NOT NULL FROM task_status "
                   "WHERE task_id IS NULL"),
              "4|done|t\n");
    EXPECT_EQ(rows("SELECT count(*) FROM task_status_history"), "4\n");
    EXPECT_EQ(rows("SELECT job_id, software_id, final_status FROM tm_jobrun"), "12|3|4\n");
    exec("SELECT status.update_status(12, 13, 5, 'failed')");
    EXPECT_EQ(rows("SELECT status_code, ended IS NOT NULL FROM task_status WHERE task_id = 13"),
              "5|t\n");
    // A time of another form is refused with the numbered error.
    RWDBResult bad = conn.executeSql(
        "SELECT status.update_status_queue(12, NULL, 'yesterday', -1, 4, 'x')");
    EXPECT_FALSE(bad.status().isValid());
    EXPECT_NE(std::string(bad.status().vendorMessage1().data()).find("ORA-20391: "),
              std::string::npos)
        << bad.status().vendorMessage1();
}

TEST_F(AgentsTest, TriggerAndFinishAgentsPassTheirValuesInTheCallersTransaction) {
    DequeueTriggerAgent trigger(db, conn, "rec.trigger");
    TaskEndAgent finish(db, conn, "rec.finish");
    trigger.fire(12);
    trigger.fire(14);
    finish.fire(12, 768);
    finish.fire(14, 0);
    EXPECT_EQ(rows("SELECT proc, a, b FROM rec.calls ORDER BY proc, a"),
              "finish|12|768\nfinish|14|0\ntrigger|12|NULL\ntrigger|14|NULL\n");
    exec("TRUNCATE rec.calls");
    ASSERT_TRUE(conn.beginTransaction().isValid());
    trigger.fire(20);
    finish.fire(20, 9);
    ASSERT_TRUE(conn.rollbackTransaction().isValid());
    EXPECT_EQ(rows("SELECT count(*) FROM rec.calls"), "0\n");
}

TEST_F(AgentsTest, AMissingProcedureFailsAtFirstUseNotAtConstruction) {
    DequeueTriggerAgent trigger(db, conn, "rec.nothing_here");
    try {
        trigger.fire(1);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_NE(e.context().index("executing Oracle stored proc: rec.nothing_here"), RW_NPOS)
            << e.asString();
    }
}

TEST_F(AgentsTest, TheSniperCommitsOnItsOwnAndLogsAFailureWithoutRaising) {
    exec("INSERT INTO active_job (job_id) VALUES (12)");
    Log log;
    ASSERT_TRUE(conn.beginTransaction().isValid());
    JobSniper(conn, &log).fire(12, 9);
    conn.rollbackTransaction();
    EXPECT_EQ(rows("SELECT sniped FROM active_job WHERE job_id = 12"), "9\n");
    EXPECT_EQ(log.lines, "");

    exec("ALTER TABLE active_job RENAME TO active_job_away");
    EXPECT_NO_THROW(JobSniper(conn, &log).fire(12, 9));
    exec("ALTER TABLE active_job_away RENAME TO active_job");
    const std::string want =
        "JobSniper::fire(int jobId, int status). Error trying to execute: "
        "update active_job set sniped = 9 where job_id = 12";
    EXPECT_EQ(log.lines.rfind(want, 0), 0u) << log.lines;
    EXPECT_NE(log.lines.find("active_job"), log.lines.size()) << log.lines;
    EXPECT_GT(log.lines.size(), want.size() + 1);
    EXPECT_EQ(log.lines.back(), '\n');
    // The connection is usable afterwards: the failed transaction was rolled back.
    EXPECT_EQ(rows("SELECT 1"), "1\n");
}

TEST_F(AgentsTest, TheMonitorMakesJobsFromDueSchedulesWhileEnabled) {
    exec("INSERT INTO schedule VALUES (501, 6, LOCALTIMESTAMP(0) - interval '1 second', 'N', 1, "
         "NULL, NULL)");
    exec("UPDATE sched_license SET disabled = 'Y'");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "0\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_queue"), "0\n");
    exec("UPDATE sched_license SET disabled = 'N'");
    const std::string before = rows("SELECT start_time FROM schedule WHERE schedule_id = 501");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_job WHERE schedule_id = 501 AND job_type = 6"),
              "1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_task t JOIN active_job j USING (job_id) "
                   "WHERE j.schedule_id = 501"),
              "1\n");
    EXPECT_EQ(rows("SELECT q.task_type, q.schedule_id, q.message_code, q.job_id = j.job_id, "
                   "q.task_id = t.task_id FROM active_queue q, active_job j, active_task t "
                   "WHERE j.schedule_id = 501 AND t.job_id = j.job_id"),
              "6|501|0|t|t\n");
    EXPECT_EQ(rows("SELECT extract(epoch FROM start_time - '" + before.substr(0, 19) +
                   "'::timestamp)::int FROM schedule WHERE schedule_id = 501"),
              "60\n");
    // Not due again before its next minute.
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "0\n");
}

// A schedule that fell behind used to make a job for every missed period, one per call.
TEST_F(AgentsTest, AScheduleThatFellBehindMakesOneJobAndItsNextTimeIsTheFirstInTheFuture) {
    struct Case {
        int id;
        char period;
        int frequency;
        long behind;  // seconds its start time lies in the past
        long step;    // seconds of its period
    };
    const std::vector<Case> cases{{511, 'N', 1, 3600 + 5, 60},
                                  {512, 'H', 2, 5 * 3600 + 30, 7200},
                                  {513, 'D', 1, 3 * 86400 + 3600, 86400},
                                  {514, 'N', 5, 30, 300}};
    for (const Case& c : cases)
        exec("INSERT INTO schedule VALUES (" + std::to_string(c.id) + ", 6, LOCALTIMESTAMP(0) - interval '" +
             std::to_string(c.behind) + " seconds', '" + c.period + "', " + std::to_string(c.frequency) +
             ", NULL, NULL)");
    const std::string before = rows("SELECT schedule_id, start_time FROM schedule ORDER BY 1");
    conn.clearNotices();
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), std::to_string(cases.size()) + "\n");
    std::string notices;
    for (RWCString line; conn.nextNotice(line);) notices += line.str() + "\n";
    for (const Case& c : cases) {
        const std::string id = std::to_string(c.id);
        EXPECT_EQ(rows("SELECT count(*) FROM active_queue WHERE schedule_id = " + id), "1\n") << id;
        const long skipped = c.behind / c.step;
        const size_t at = before.find(id + "|");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(rows("SELECT extract(epoch FROM start_time - '" + before.substr(at + id.size() + 1, 19) +
                       "'::timestamp)::bigint FROM schedule WHERE schedule_id = " + id),
                  std::to_string((skipped + 1) * c.step) + "\n")
            << id;
        const std::string told = "Schedule " + id + ": " + std::to_string(skipped) + " missed periods skipped";
        EXPECT_EQ(notices.find(told) != std::string::npos, skipped > 0) << told << "\n" << notices;
    }
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "0\n");
    // The same after a suspend: the first call after the resume makes one job.
    exec("UPDATE schedule SET start_time = LOCALTIMESTAMP(0) - interval '10 minutes 5 seconds' "
         "WHERE schedule_id = 511");
    exec("DELETE FROM active_queue");
    exec("UPDATE sched_license SET disabled = 'Y'");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "0\n");
    exec("UPDATE sched_license SET disabled = 'N'");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_queue"), "1\n");
    EXPECT_EQ(rows("SELECT start_time > LOCALTIMESTAMP FROM schedule WHERE schedule_id = 511"), "t\n");
}

// A run that outlasted its period used to get a second and a third beside it.
TEST_F(AgentsTest, AScheduleWhoseLastJobIsQueuedOrRunningMakesNoNewJob) {
    struct Case {
        int schedule;
        int job;
        const char* state;  // what keeps the job going
    };
    const std::vector<Case> cases{{521, 91, "SELECT active.enqueue(6, 521, 91, 1, 0, NULL)"},
                                  {522, 92, "SELECT status.update_status(92, NULL, 1000, 'Started p')"}};
    for (const Case& c : cases) {
        exec("INSERT INTO active_job (job_id, schedule_id, job_type) VALUES (" + std::to_string(c.job) + ", " +
             std::to_string(c.schedule) + ", 6)");
        exec(c.state);
        exec("INSERT INTO schedule VALUES (" + std::to_string(c.schedule) +
             ", 6, LOCALTIMESTAMP(0) - interval '1 second', 'N', 1, NULL, NULL)");
    }
    conn.clearNotices();
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "2\n");
    std::string notices;
    for (RWCString line; conn.nextNotice(line);) notices += line.str() + "\n";
    EXPECT_EQ(rows("SELECT count(*) FROM active_job"), "2\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_queue"), "1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM schedule WHERE start_time > LOCALTIMESTAMP"), "2\n");
    for (const Case& c : cases)
        EXPECT_NE(notices.find("Schedule " + std::to_string(c.schedule) + ": job " + std::to_string(c.job) +
                               " of its last run is still running"),
                  std::string::npos)
            << notices;
    // Once the job has ended, the next due time makes a job again.
    exec("SELECT status.update_status(92, NULL, 4, 'done')");
    exec("UPDATE schedule SET start_time = LOCALTIMESTAMP(0) - interval '1 second' WHERE schedule_id = 522");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "1\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_job WHERE schedule_id = 522"), "2\n");
}

// Scheduled jobs used to get no cleanup time, so that no purge ever removed them.
TEST_F(AgentsTest, ScheduledJobsGetACleanupTimeFromTheScheduleOrTheJobTypeOrSevenDays) {
    exec("DELETE FROM sched_job_types WHERE job_type IN (96, 97)");
    exec("INSERT INTO sched_job_types (job_type, command, cleanup_days) VALUES (96, NULL, 3), (97, NULL, NULL)");
    exec("INSERT INTO schedule (schedule_id, job_type, start_time, period, frequency, cleanup_days) VALUES "
         "(531, 96, LOCALTIMESTAMP(0) - interval '1 second', 'N', 1, 2), "
         "(532, 96, LOCALTIMESTAMP(0) - interval '1 second', 'N', 1, NULL), "
         "(533, 97, LOCALTIMESTAMP(0) - interval '1 second', 'I', NULL, NULL)");
    const std::string now = rows("SELECT LOCALTIMESTAMP(0)").substr(0, 19);
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "3\n");
    // Days from now, rounded (the seconds the call took are below half a day).
    EXPECT_EQ(rows("SELECT j.schedule_id, round(extract(epoch FROM j.cleanup_time - '" + now +
                   "'::timestamp) / 86400), round(extract(epoch FROM t.cleanup_time - '" + now +
                   "'::timestamp) / 86400) FROM active_job j JOIN active_task t USING (job_id) ORDER BY 1"),
              "531|2|2\n532|3|3\n533|7|7\n");
    exec("DELETE FROM sched_job_types WHERE job_type IN (96, 97)");
}

// The purge job's finish procedure: aged jobs whose files are gone lose their rows.
TEST_F(AgentsTest, ThePurgeRemovesAgedJobsWithoutFilesAndKeepsTheOthers) {
    exec("DELETE FROM task_filename");
    // 1: aged; 2: aged, a file row left; 3: aged, running; 4: young; 5: the purge job.
    exec("INSERT INTO active_job (job_id, job_time, cleanup_time) VALUES "
         "(1, '2026-01-01', '2026-01-08'), (2, '2026-01-01', '2026-01-08'), (3, '2026-01-01', '2026-01-08'), "
         "(4, '2026-01-09', '2026-01-16'), (5, '2026-01-10', '2026-01-17')");
    exec("INSERT INTO active_task (task_id, job_id) VALUES (11, 1), (12, 2), (13, 3), (14, 4)");
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (1, '/x/report', 12, 2)");
    for (int job = 1; job <= 4; ++job) {
        exec("SELECT status.update_status(" + std::to_string(job) + ", NULL, 1000, 'Started')");
        if (job != 3) exec("SELECT status.update_status(" + std::to_string(job) + ", NULL, 4, 'done')");
    }
    exec("SELECT sched.purge_aged_jobs(5, 0)");
    const std::string kept = "2\n3\n4\n";
    EXPECT_EQ(rows("SELECT job_id FROM active_job WHERE job_id < 5 ORDER BY 1"), kept);
    EXPECT_EQ(rows("SELECT job_id FROM active_task ORDER BY 1"), kept);
    EXPECT_EQ(rows("SELECT DISTINCT job_id FROM task_status ORDER BY 1"), kept);
    EXPECT_EQ(rows("SELECT DISTINCT job_id FROM task_status_history ORDER BY 1"), kept);
    EXPECT_EQ(rows("SELECT job_id FROM tm_jobrun ORDER BY 1"), "2\n4\n");
}

// The alarm engine's jobs take their ids from the job sequence but have no job row: their
// status rows age from their last status, by the task manager's default of 7 days, and go
// with the task manager's aged jobs; younger ones, running ones and those with a file row or
// a queue entry stay, as the task manager's own do.
TEST_F(AgentsTest, ThePurgeRemovesAgedAlarmJobStatusRowsWithTheTaskManagersJobs) {
    exec("DELETE FROM task_filename");
    const std::string purgeTime = "2026-01-10 00:00:00";
    // The task manager's jobs: 1 aged, 4 young, 5 the purge job.
    exec("INSERT INTO active_job (job_id, job_time, cleanup_time) VALUES (1, '2026-01-01', '2026-01-08'), "
         "(4, '2026-01-09', '2026-01-16'), (5, '" + purgeTime + "', '2026-01-17')");
    for (int job : {1, 4}) exec("SELECT status.update_status(" + std::to_string(job) + ", NULL, 4, 'done')");
    struct Status {
        int task;
        int code;
        const char* time;
    };
    const struct Case {
        int job;
        std::vector<Status> statuses;
        bool file = false;
        bool queued = false;
    } cases[] = {
        {201, {{1, 4, "2026-01-01 10:00:00"}}},
        {202, {{1, 4, "2026-01-01 10:00:00"}, {2, 4, "2026-01-04 10:00:00"}}},
        {203, {{1, 4, "2026-01-02 23:59:59"}}},
        {204, {{1, 4, "2026-01-03 00:00:00"}}},
        {205, {{1, 4, "2026-01-01 10:00:00"}}, true},
        {206, {{1, 1000, "2025-12-20 10:00:00"}}},
        {207, {{1, 4, "2026-01-01 10:00:00"}}, false, true},
        {208, {{1, 1000, "2025-12-20 10:00:00"}, {1, 5, "2025-12-21 10:00:00"}, {2, 1002, "2025-12-22 10:00:00"}}},
    };
    std::string purged, kept;
    for (const Case& c : cases) {
        const std::string job = std::to_string(c.job);
        std::string last;
        bool running = false;
        for (const Status& st : c.statuses) {
            exec("SELECT status.record_status(" + job + ", " + std::to_string(st.task) + ", '" + st.time +
                 "', NULL, " + std::to_string(st.code) + ", 'Task Finished')");
            last = std::max(last, std::string(st.time));
        }
        // A task still running: its last status started it.
        for (const Status& st : c.statuses) {
            bool ended = false;
            for (const Status& later : c.statuses)
                ended = ended || (later.task == st.task && (later.code == 4 || later.code == 5));
            running = running || (st.code == 1000 && !ended);
        }
        if (c.file) exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (" + job + ", '/x/alarm', 1, " +
                         job + ")");
        if (c.queued) exec("SELECT active.enqueue(2, NULL, " + job + ", 1, 3, NULL)");
        const bool aged = rows("SELECT '" + last + "'::timestamp + interval '7 days' < '" + purgeTime + "'") == "t\n";
        (aged && !running && !c.file && !c.queued ? purged : kept) += job + "\n";
    }
    ASSERT_FALSE(purged.empty());
    ASSERT_FALSE(kept.empty());
    exec("SELECT sched.purge_aged_jobs(5, 0)");
    EXPECT_EQ(rows("SELECT DISTINCT job_id FROM task_status WHERE job_id > 200 ORDER BY 1"), kept);
    EXPECT_EQ(rows("SELECT DISTINCT job_id FROM task_status_history WHERE job_id > 200 ORDER BY 1"), kept);
    // The task manager's own purge as before.
    EXPECT_EQ(rows("SELECT job_id FROM active_job ORDER BY 1"), "4\n5\n");
    EXPECT_EQ(rows("SELECT DISTINCT job_id FROM task_status WHERE job_id < 200 ORDER BY 1"), "4\n");
    exec("DELETE FROM task_filename");
}

// The scheduler's task ids never meet those of the report side's task lists (the sample's
// report task is 20), which share active_task.
TEST_F(AgentsTest, TheMonitorsTaskIdsLieAboveTheReportTaskIds) {
    exec("INSERT INTO active_task (task_id, job_id) VALUES (20, 7)");
    for (int id = 541; id < 545; ++id)
        exec("INSERT INTO schedule VALUES (" + std::to_string(id) +
             ", 6, LOCALTIMESTAMP(0) - interval '1 second', 'I', NULL, NULL, NULL)");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "4\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_task WHERE job_id <> 7 AND task_id >= 1000000000"), "4\n");
    EXPECT_EQ(rows("SELECT job_id FROM active_task WHERE task_id = 20"), "7\n");
}

TEST_F(AgentsTest, AnAdministrativeRowQueuesAStopUnderTheTypeOfTheTasksJob) {
    exec("INSERT INTO active_job (job_id, job_type) VALUES (61, 5)");
    exec("INSERT INTO active_task (task_id, job_id) VALUES (77, 61)");
    exec("INSERT INTO schedule VALUES (601, 1, LOCALTIMESTAMP(0) - interval '1 second', 'I', 1, 4, 77)");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "1\n");
    EXPECT_EQ(rows("SELECT task_type, schedule_id, job_id, task_id, message_code, sched_fk "
                   "FROM active_queue"),
              "5|601|61|77|4|77\n");
    EXPECT_EQ(rows("SELECT count(*) FROM schedule"), "0\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_job"), "1\n");
}

TEST_F(AgentsTest, AOneOffRowWhoseJobExistsMakesNone) {
    exec("INSERT INTO active_job (job_id, schedule_id, job_type) VALUES (71, 701, 3)");
    exec("INSERT INTO schedule VALUES (701, 3, LOCALTIMESTAMP(0) - interval '1 second', 'I', 1, NULL, NULL)");
    exec("INSERT INTO schedule VALUES (702, 3, LOCALTIMESTAMP(0) - interval '1 second', 'I', 1, NULL, NULL)");
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), "2\n");
    EXPECT_EQ(rows("SELECT schedule_id FROM active_queue"), "702\n");
    EXPECT_EQ(rows("SELECT count(*) FROM schedule"), "0\n");
}

// A report-group schedule run once makes its job under its own id, which a schedule row
// may have too: that job is not the row's run. The rows: one of a plain job type, one of
// the report-group job type naming another (recurring) group.
TEST_F(AgentsTest, AOneOffRowRunsBesideTheJobOfAReportGroupScheduleOfTheSameId) {
    const std::string groups = "(711, 712, 713)";
    exec("DELETE FROM rg_schedule WHERE Id IN " + groups);
    exec("DELETE FROM sched_job_types WHERE job_type = 98");
    exec("INSERT INTO sched_job_types (job_type, command, report_software_id) VALUES (98, NULL, 1)");
    exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (713, 'R'), (711, 'I'), (712, 'I')");
    // The report-group job type, which the groups' jobs get.
    std::string groupType = rows("SELECT min(job_type) FROM sched_job_types WHERE report_software_id IS NOT NULL");
    groupType.pop_back();
    ASSERT_EQ(rows("SELECT schedule_id, job_type, sched_fk FROM active_job ORDER BY 1"),
              "711|" + groupType + "|711\n712|" + groupType + "|712\n");
    struct Case {
        std::string id, type, fk;
    };
    const std::vector<Case> cases{{"711", "6", "NULL"}, {"712", groupType, "713"}};
    std::string want;
    for (const Case& c : cases) {
        exec("INSERT INTO schedule VALUES (" + c.id + ", " + c.type + ", LOCALTIMESTAMP(0) - interval '1 second', 'I', "
             "NULL, NULL, " + c.fk + ")");
        // The group's job first, then the row's.
        want += c.id + "|" + groupType + "|" + c.id + "\n" + c.id + "|" + c.type + "|" + c.fk + "\n";
    }
    EXPECT_EQ(rows("SELECT sched.monitor_schedule_queue()"), std::to_string(cases.size()) + "\n");
    EXPECT_EQ(rows("SELECT schedule_id, job_type, sched_fk FROM active_job ORDER BY schedule_id, job_id"), want);
    // The plain row's job is queued; report groups without reports are not.
    EXPECT_EQ(rows("SELECT task_type, schedule_id FROM active_queue"), "6|711\n");
    EXPECT_EQ(rows("SELECT count(*) FROM schedule"), "0\n");
    exec("DELETE FROM rg_schedule WHERE Id IN " + groups);
    exec("DELETE FROM sched_job_types WHERE job_type = 98");
}

TEST_F(AgentsTest, UnknownPeriodsAndNonPositiveFrequenciesAreRefused) {
    for (const char* row : {"(801, 1, LOCALTIMESTAMP, 'W', 1, NULL, NULL)",
                            "(802, 1, LOCALTIMESTAMP, 'N', 0, NULL, NULL)"}) {
        EXPECT_FALSE(conn.executeSql(RWCString("INSERT INTO schedule VALUES ") + row)
                         .status()
                         .isValid())
            << row;
    }
}

TEST_F(AgentsTest, CleaningFailsJobsLeftRunningKeepsTheQueueAndEnables) {
    exec("SELECT status.update_status(31, NULL, 1000, 'Started a')");
    exec("SELECT status.update_status(31, 1, 1000, 'task a')");
    exec("SELECT status.update_status(32, NULL, 1000, 'Started b')");
    exec("SELECT status.update_status(32, NULL, 4, 'done')");
    // A job that ends while one of its tasks has not: the task ends with the job's end.
    exec("SELECT status.update_status(34, NULL, 1000, 'Started c')");
    exec("SELECT status.update_status(34, 3, 1000, 'task c')");
    exec("SELECT status.update_status(34, NULL, 4, 'done c')");
    EXPECT_EQ(rows("SELECT status_code, message, ended IS NOT NULL FROM task_status WHERE job_id = 34 AND task_id = 3"),
              "5|Ended with its job, without an end of its own: done c|t\n");
    EXPECT_EQ(rows("SELECT count(*) FROM task_status_history WHERE job_id = 34 AND task_id = 3"), "1\n");
    // Such a task row as an earlier task manager left it, still open: the job stays as it
    // ended, the task keeps its last status.
    exec("UPDATE task_status SET status_code = 1000, message = 'task c', ended = NULL WHERE job_id = 34 AND task_id = 3");
    exec("SELECT active.enqueue(2, 1, 33, 1, 0, 0)");
    exec("UPDATE sched_license SET disabled = 'Y'");
    exec("SELECT clean_tm_tables()");
    EXPECT_EQ(rows("SELECT job_id, task_id, status_code, message FROM task_status "
                   "ORDER BY job_id, task_id NULLS FIRST"),
              "31|NULL|5|Task manager restarted before the job completed\n"
              "31|1|5|Task manager restarted before the job completed\n"
              "32|NULL|4|done\n"
              "34|NULL|4|done c\n"
              "34|3|1000|task c\n");
    EXPECT_EQ(rows("SELECT count(*) FROM task_status WHERE ended IS NULL"), "0\n");
    EXPECT_EQ(rows("SELECT final_status FROM tm_jobrun WHERE job_id = 34"), "4\n");
    EXPECT_EQ(rows("SELECT count(*) FROM active_queue"), "1\n");
    EXPECT_EQ(rows("SELECT disabled FROM sched_license"), "N\n");
    EXPECT_EQ(rows("SELECT sched_general.sc_done(), sched_general.sc_failed()"), "4|5\n");
}

// A job's end ends the task rows it left open as failed: a task that never said its end did
// not succeed because its job did. With the job done the row says that it ended with its
// job; with the job failed it takes the job's text. A task that ended keeps its own end.
TEST_F(AgentsTest, AJobsEndEndsItsOpenTasksAsFailedSayingSoWhenTheJobIsDone) {
    struct Case {
        int code;
        std::string text;
        std::string openTask;
    };
    const std::string done = "prog completed OK.";
    const std::string killed = "prog stopped by signal := 9";
    int job = 40;
    for (const Case& c : {Case{4, done, "Ended with its job, without an end of its own: " + done},
                          Case{5, killed, killed}}) {
        const std::string id = std::to_string(++job);
        exec("SELECT status.update_status(" + id + ", NULL, 1000, 'Started prog')");
        exec("SELECT status.update_status(" + id + ", 1, 1000, 'task running')");
        exec("SELECT status.update_status(" + id + ", 2, 1000, 'task running')");
        exec("SELECT status.update_status(" + id + ", 2, 4, 'task done')");
        exec("SELECT status.update_status(" + id + ", NULL, " + std::to_string(c.code) + ", '" + c.text + "')");
        EXPECT_EQ(rows("SELECT task_id, status_code, message, ended IS NOT NULL FROM task_status WHERE job_id = " +
                       id + " ORDER BY task_id NULLS FIRST"),
                  "NULL|" + std::to_string(c.code) + "|" + c.text + "|t\n1|5|" + c.openTask +
                      "|t\n2|4|task done|t\n")
            << c.text;
    }
}

TEST_F(AgentsTest, JobAddFileRecordsAFileOfTheJob) {
    exec("SELECT job_addfile(12, '/logs/cvtm-2-12.log')");
    EXPECT_EQ(rows("SELECT filename, taskid, jobid FROM task_filename WHERE jobid = 12"),
              "/logs/cvtm-2-12.log|NULL|12\n");
    EXPECT_FALSE(conn.executeSql("SELECT job_addfile(12, NULL)").status().isValid());
}

}  // namespace

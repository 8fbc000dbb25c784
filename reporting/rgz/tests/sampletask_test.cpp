// The sample's report group as scripts/start queues it: the sample's SQL files on the test
// database, sample_jobs.schedule_report_group() adds a copy of the group's schedule run once,
// whose trigger makes one job, and its task rows read through the data-server stand-in give
// the job its server task of report 20 (reportmaker), whose report definition the task then
// reads, and the program task of the configuration report 30 (vrqrun).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "rgz/reporttaskreader.h"
#include "rgz/reporttasks.h"
#include "rgztest.h"
#include "sysutil/childprocess.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testsupport/standintest.h"

namespace {

using rgztest::str;

struct Tasks : RWOrdered {
    ~Tasks() override { clearAndDestroy(); }
    ReportTask* at(size_t i) const { return static_cast<ReportTask*>((*this)(i)); }
};

class SampleReportGroup : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string sample = std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/sample/";
        // Twice: the files are re-runnable.
        for (int round = 0; round < 2; ++round)
            for (const char* file : {"site.sql", "dictionary.sql", "scenarios.sql", "reports.sql", "reportgroup.sql"})
                ASSERT_EQ(psql({"-f", sample + file}), "") << file;
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, group.log, 1);
    }
    void TearDown() override {
        ds.reset();
        StandInTest::TearDown();
    }
    std::string psql(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d",
                                   tvtest::TestDatabase::instance().name().data()});
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        return run.status == 0 ? run.out : "error: " + run.err + run.out;
    }
    int queueJob() const { return std::atoi(psql({"-c", "SELECT sample_jobs.schedule_report_group()"}).c_str()); }
    int taskOf(int job) const {
        return std::atoi(psql({"-c", "SELECT task_id FROM active_task WHERE job_id = " + std::to_string(job)}).c_str());
    }
    // The job's tasks as rgz reads them.
    void readTasks(Tasks& tasks, int job) {
        ReportTaskReader reader(manager, tasks, job, group, 0);
        const RWEString answer = ds->runQueryString(DSConnection::dataServerQuery(reader.sql(), 0, "|"));
        XMLResponse(&reader).parse(answer, FlatXMLResponse::START);
    }

    tvtest::ScriptLogin login;
    rgztest::TestGroup group;
    ChildProcessManager manager;
    std::unique_ptr<DSConnection> ds;
};

// A report-group schedule row used to make a job without type, task or queue entry, which
// never ran.
TEST_F(SampleReportGroup, TheScheduleRowsJobIsQueuedWithItsServerAndConfigurationTasks) {
    const int job = queueJob();
    ASSERT_GT(job, 0);
    const int taskId = taskOf(job);
    ASSERT_GT(taskId, 0);
    // The task manager's entry and program for the job.
    EXPECT_EQ(psql({"-c", "SELECT task_type || '|' || job_id || '|' || task_id || '|' || message_code FROM active_queue"
                          " WHERE job_id = " + std::to_string(job)}),
              "4|" + std::to_string(job) + "|" + std::to_string(taskId) + "|0\n");
    // The task's snapshot is report 20's.
    EXPECT_EQ(psql({"-c", "SELECT t.jobid || '|' || t.scenarioid || '|' || t.dtscopeid || '|' || t.reportspecid FROM "
                          "rg_tasklist t WHERE t.id = " + std::to_string(taskId)}),
              std::to_string(job) + "|12|20|20\n");
    EXPECT_EQ(psql({"-c", "SELECT command FROM sched_job_types_vw WHERE job_type = 4"}), "rgzsample -cvpm ${PM_PORT}\n");

    Tasks tasks;
    readTasks(tasks, job);
    ASSERT_EQ(tasks.entries(), 2u);
    // The second task is the configuration report of PM_Report 30, a program task of
    // vrqrun whose snapshot and job owner the program's task query reads.
    ReportTask* config = tasks.at(1);
    EXPECT_EQ(config->reportId(), 30);
    EXPECT_EQ(str(config->program()), "vrqrun");
    EXPECT_EQ(dynamic_cast<ServerReportTask*>(config), nullptr);
    EXPECT_EQ(psql({"-c", "SELECT t.filename || '|' || t.reportname || '|' || t.templateid || '|' || t.scenarioid || '|' ||"
                          " c.name || '|' || j.scheduleuserid FROM rg_tasklist t JOIN pm_cfgtpl c ON c.id = t.templateid"
                          " JOIN rg_joblist j ON j.id = t.jobid WHERE t.id = " + std::to_string(config->taskId())}),
              "fgdiff_$ID.xls|Sample frame gain|30|13|Frame Gain Differential|10\n");
    ReportTask* task = tasks.at(0);
    EXPECT_EQ(task->taskId(), taskId);
    EXPECT_EQ(task->reportId(), 20);
    EXPECT_EQ(str(task->program()), "reportmaker");
    auto* server = dynamic_cast<ServerReportTask*>(task);
    ASSERT_NE(server, nullptr);
    // The definition of task 20 is complete enough to read: report 20 of the sample.
    ASSERT_NO_THROW(server->configure(*ds)) << group.log.text();
    EXPECT_EQ(str(server->reportName()), "Sample cell traffic");
}

TEST_F(SampleReportGroup, EachRunHasATaskOfItsOwn) {
    const int first = queueJob();
    const int second = queueJob();
    ASSERT_GT(second, first);
    Tasks old, current;
    readTasks(old, first);
    readTasks(current, second);
    ASSERT_EQ(old.entries(), 2u);
    ASSERT_EQ(current.entries(), 2u);
    EXPECT_EQ(old.at(0)->taskId(), taskOf(first));
    EXPECT_EQ(current.at(0)->taskId(), taskOf(second));
    EXPECT_NE(taskOf(first), taskOf(second));
}

// The group's own schedule: schedule 4 of job type 4 names report-group schedule 20, and the
// schedule monitor makes the whole job of the group (it used to make one task without
// report or software, and the configuration report failed).
TEST_F(SampleReportGroup, TheScheduleMonitorMakesTheGroupsWholeJob) {
    ASSERT_EQ(psql({"-c", "UPDATE schedule SET start_time = LOCALTIMESTAMP(0) - interval '10 seconds'"
                          " WHERE schedule_id = 4; DELETE FROM schedule WHERE schedule_id <> 4"}),
              "");
    ASSERT_EQ(psql({"-c", "SELECT sched.monitor_schedule_queue()"}), "1\n");
    const int job = std::atoi(
        psql({"-c", "SELECT job_id FROM active_job WHERE schedule_id = 4 AND job_type = 4 AND sched_fk = 20"}).c_str());
    ASSERT_GT(job, 0);
    const std::string j = std::to_string(job);
    EXPECT_EQ(psql({"-c", "SELECT task_type || '|' || schedule_id || '|' || message_code || '|' || sched_fk FROM"
                          " active_queue WHERE job_id = " + j}),
              "4|4|0|20\n");
    // Each report's task, its software by the report's type, its snapshot; the job list.
    EXPECT_EQ(psql({"-c", "SELECT string_agg(a.sched_task_fk || ':' || a.software_id || ':' || t.reporttype || ':' ||"
                          " t.filename || ':' || t.reportname || ':' || t.owner || ':' || t.jobid, ',' ORDER BY a.task_id)"
                          " FROM active_task a JOIN rg_tasklist t ON t.id = a.task_id WHERE a.job_id = " + j}),
              "20:1:Traffic:sample_report.txt:Sample cell traffic:10:" + j + ",30:3:CFG:fgdiff_$ID.xls:Sample frame gain:10:" +
                  j + "\n");
    EXPECT_EQ(psql({"-c", "SELECT scheduleuserid FROM rg_joblist WHERE id = " + j}), "10\n");
    Tasks tasks;
    readTasks(tasks, job);
    ASSERT_EQ(tasks.entries(), 2u);
    EXPECT_NE(dynamic_cast<ServerReportTask*>(tasks.at(0)), nullptr);
    EXPECT_EQ(str(tasks.at(1)->program()), "vrqrun");
    EXPECT_EQ(psql({"-c", "SELECT start_time > LOCALTIMESTAMP(0) FROM schedule WHERE schedule_id = 4"}), "t\n");

    // Switched off, the group's schedule makes no job at its next time.
    ASSERT_EQ(psql({"-c", "UPDATE rg_schedule SET ScheduleActive = 'N' WHERE Id = 20; DELETE FROM active_queue;"
                          " UPDATE schedule SET start_time = LOCALTIMESTAMP(0) - interval '10 seconds'"}),
              "");
    ASSERT_EQ(psql({"-c", "SELECT sched.monitor_schedule_queue()"}), "1\n");
    EXPECT_EQ(psql({"-c", "SELECT count(*) FROM active_job WHERE schedule_id = 4 AND job_type = 4"}), "1\n");
    EXPECT_EQ(psql({"-c", "SELECT start_time > LOCALTIMESTAMP(0) FROM schedule WHERE schedule_id = 4"}), "t\n");
}

TEST_F(SampleReportGroup, WithoutAReportGroupJobTypeTheJobIsMadeUnqueuedWithAWarning) {
    ASSERT_EQ(psql({"-c", "DELETE FROM rg_schedule WHERE Id = 77; DELETE FROM active_job WHERE schedule_id = 77; "
                          "UPDATE sched_job_types SET report_software_id = NULL"}),
              "");
    const tvtest::ProgramRun warned = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", tvtest::TestDatabase::instance().name().data(),
         "-c", "INSERT INTO rg_schedule (Id, UserId, RptGrpId, RunMode) VALUES (77, 10, 20, 'I')"});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_NE(warned.err.find("no job type runs report groups"), std::string::npos) << warned.err;
    EXPECT_EQ(psql({"-c", "SELECT count(*) FROM active_job WHERE schedule_id = 77 AND job_type IS NULL"}), "1\n");
    EXPECT_EQ(psql({"-c", "SELECT count(*) FROM active_queue WHERE schedule_id = 77"}), "0\n");
}

}  // namespace

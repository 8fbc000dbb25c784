// The sample's report group as scripts/start queues it: the sample's SQL files on the test
// database, sample_jobs.queue_report_group() makes one job, and its task rows read through
// the data-server stand-in give the job its one server task of task 20 (report 20,
// reportmaker), whose report definition the task then reads.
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
    int queueJob() const { return std::atoi(psql({"-c", "SELECT sample_jobs.queue_report_group()"}).c_str()); }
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

TEST_F(SampleReportGroup, TheQueuedJobHasItsOneServerTask) {
    const int job = queueJob();
    ASSERT_GT(job, 0);
    // The task manager's entry and program for the job.
    EXPECT_EQ(psql({"-c", "SELECT task_type || '|' || job_id || '|' || task_id || '|' || message_code FROM active_queue"
                          " WHERE job_id = " + std::to_string(job)}),
              "4|" + std::to_string(job) + "|20|0\n");
    EXPECT_EQ(psql({"-c", "SELECT command FROM sched_job_types_vw WHERE job_type = 4"}), "rgzsample\n");

    Tasks tasks;
    readTasks(tasks, job);
    ASSERT_EQ(tasks.entries(), 1u);
    ReportTask* task = tasks.at(0);
    EXPECT_EQ(task->taskId(), 20);
    EXPECT_EQ(task->reportId(), 20);
    EXPECT_EQ(str(task->program()), "reportmaker");
    auto* server = dynamic_cast<ServerReportTask*>(task);
    ASSERT_NE(server, nullptr);
    // The definition of task 20 is complete enough to read: report 20 of the sample.
    ASSERT_NO_THROW(server->configure(*ds)) << group.log.text();
    EXPECT_EQ(str(server->reportName()), "Sample cell traffic");
}

TEST_F(SampleReportGroup, ANewJobTakesTheTaskFromTheLastOne) {
    const int first = queueJob();
    const int second = queueJob();
    ASSERT_GT(second, first);
    Tasks old, current;
    readTasks(old, first);
    readTasks(current, second);
    EXPECT_EQ(old.entries(), 0u);
    ASSERT_EQ(current.entries(), 1u);
    EXPECT_EQ(current.at(0)->taskId(), 20);
}

}  // namespace

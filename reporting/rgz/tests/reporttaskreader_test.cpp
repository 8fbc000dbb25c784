// The task reader over the task rows of the private cluster, read through a data-server
// stand-in: the kind of each row's task, their order, spool and log files, and the atoi
// rules of the numbers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/tokenizer.h"
#include "rgz/reporttaskreader.h"
#include "rgz/reporttasks.h"
#include "rgztest.h"
#include "sysutil/childprocess.h"
#include "testing/thrown.h"
#include "testsupport/standintest.h"

namespace {

using rgztest::str;

// Owns the tasks the reader makes.
struct Tasks : RWOrdered {
    ~Tasks() override { clearAndDestroy(); }
    ReportTask* at(size_t i) const { return static_cast<ReportTask*>((*this)(i)); }
};

class TaskReading : public tvtest::StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql :
             {"DELETE FROM active_task", "DELETE FROM rg_software",
              "INSERT INTO rg_software (id, program, maxprocesssize, maxrunduration) VALUES"
              " (1, 'reportmaker', 40, 600), (2, 'reportmaker', 0, 0), (21, 'reportmaker', 5, 9)",
              "INSERT INTO active_task (task_id, job_id, sched_task_fk, software_id) VALUES"
              " (13, 42, 503, 2), (11, 42, 501, 1), (12, 42, 502, 21), (14, 43, 504, 2)"})
            execute(sql);
        ds = std::make_unique<DSConnection>(server->address().c_str(), 20000, group.log, 1);
    }
    void TearDown() override {
        ds.reset();
        StandInTest::TearDown();
    }

    rgztest::TestGroup group;
    ChildProcessManager manager;
    std::unique_ptr<DSConnection> ds;
};

TEST_F(TaskReading, RowsBecomeTasksOfTheKindTheirSoftwareIdNames) {
    Tasks tasks;
    ReportTaskReader reader(manager, tasks, 42, group, 0);
    EXPECT_EQ(str(reader.sql()),
              "select Active_Task.Task_Id, RG_Software.program, Active_Task.sched_task_fk,"
              "RG_Software.MaxProcessSize, RG_Software.MaxRunDuration, Active_Task.Software_Id "
              "from Active_Task, RG_Software where RG_Software.Id = Active_Task.Software_Id and "
              "Active_Task.job_Id = 42 order by Active_Task.Task_Id");
    const RWEString answer = ds->runQueryString(DSConnection::dataServerQuery(reader.sql(), 0, "|"));
    XMLResponse(&reader).parse(answer, FlatXMLResponse::START);

    ASSERT_EQ(tasks.entries(), 3u) << str(answer);
    EXPECT_EQ(tasks.at(0)->taskId(), 11);
    EXPECT_NE(dynamic_cast<ServerReportTask*>(tasks.at(0)), nullptr);
    EXPECT_EQ(dynamic_cast<EnterpriseReportTask*>(tasks.at(0)), nullptr);
    EXPECT_EQ(tasks.at(1)->taskId(), 12);
    EXPECT_NE(dynamic_cast<EnterpriseReportTask*>(tasks.at(1)), nullptr);
    EXPECT_EQ(tasks.at(2)->taskId(), 13);
    EXPECT_NE(dynamic_cast<ChildReportTask*>(tasks.at(2)), nullptr);

    EXPECT_EQ(tasks.at(0)->reportId(), 501);
    EXPECT_EQ(tasks.at(0)->maxRunDuration(), 600);
    EXPECT_EQ(tasks.at(0)->maxProcessSize(), 0);  // a server task has no process to measure
    EXPECT_EQ(tasks.at(0)->usesServer(), 1);
    EXPECT_EQ(tasks.at(2)->usesServer(), 0);
    std::set<std::string> spools;
    for (size_t i = 0; i < tasks.entries(); ++i) {
        const std::string spool = str(tasks.at(i)->spoolFile());
        const std::filesystem::path p(spool);
        EXPECT_EQ(p.parent_path(), group.spool);
        EXPECT_EQ(p.filename().string().rfind("RGZ", 0), 0u) << spool;
        struct stat st {};
        ASSERT_EQ(::stat(spool.c_str(), &st), 0) << spool;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        spools.insert(spool);
        EXPECT_EQ(str(tasks.at(i)->logFile()), group.logName);
        EXPECT_EQ(str(tasks.at(i)->program()), "reportmaker");
        EXPECT_EQ(tasks.at(i)->runCount(), 0);
    }
    EXPECT_EQ(spools.size(), 3u);
}

TEST(TaskRows, NumbersReadAsAtoiDoes) {
    rgztest::TestGroup group;
    ChildProcessManager manager;
    Tasks tasks;
    ReportTaskReader reader(manager, tasks, 42, group, 0);
    struct Row {
        const char* text;
        int taskId, reportId, maxProcessSize, maxRunDuration;
        bool child;
    };
    const Row rows[] = {
        {"5|vrq|77|abc|30|2", 5, 77, 0, 30, true},
        {"6|bhd|x|12|y|abc", 6, 0, 12, 0, true},      // software id "abc" is 0: a child
        {"7|udrx|8|9|10|0", 7, 8, 9, 10, true},
        {"8|x|1|99999999999|-3|7", 8, 1, 0, -3, false},  // a server task: size 0 whatever
        {"9|prog|2|3|4|10", 9, 2, 0, 4, false},
    };
    for (const Row& r : rows) {
        CvStringTokenizer fields(r.text, '|', 0, 127);
        reader.addObject("", "", fields);
    }
    ASSERT_EQ(tasks.entries(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].text);
        ReportTask* t = tasks.at(i);
        EXPECT_EQ(t->taskId(), rows[i].taskId);
        EXPECT_EQ(t->reportId(), rows[i].reportId);
        EXPECT_EQ(t->maxProcessSize(), rows[i].maxProcessSize);
        EXPECT_EQ(t->maxRunDuration(), rows[i].maxRunDuration);
        EXPECT_EQ(dynamic_cast<ChildReportTask*>(t) != nullptr, rows[i].child);
    }
}

TEST(TaskBase, TheBaseAnswersOfAKindThatKeepsThem) {
    rgztest::TestGroup group;
    ReportTaskData data;
    data.taskId = 4;
    data.maxProcessSize = 30;
    ReportTask t(group, data);
    EXPECT_EQ(t.status(), -1);
    EXPECT_EQ(t.pid(), -1);
    EXPECT_EQ(t.monitor(), 0);
    EXPECT_EQ(t.maxProcessSize(), 30);
    EXPECT_TRUE(t.dsString().isNull());
    EXPECT_EQ(t.waitForDataLoadTime(), 720);
    EXPECT_EQ(str(t.entityNameForDepend()), "ECP");

    // No spool folder: no spool file, and no other folder taken instead.
    tvtest::ScratchDir elsewhere;
    tvtest::EnvVar tmp("TMPDIR", elsewhere.str());
    group.spool = group.dir.file("missing");
    ReportTask lost(group, data);
    EXPECT_TRUE(lost.spoolFile().isNull());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(TaskBase, AServerTaskWithoutItsDefinitionFailsToStart) {
    rgztest::TestGroup group;
    ReportTaskData data;
    data.taskId = 4;
    ServerReportTask t(group, data, 0);
    EXPECT_EQ(tvtest::messageOf([&] { t.run(); }), "The report definition of task 4 has not been read.");
    EXPECT_EQ(t.runCount(), 0);
    EXPECT_EQ(t.monitor(), 0);
}

}  // namespace

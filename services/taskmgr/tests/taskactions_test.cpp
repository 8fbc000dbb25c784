// The task actions from task set files written here and from the job types view.
#include <gtest/gtest.h>

#include "kitext/exception.h"
#include "taskmgr/schedagents.h"
#include "taskmgr/taskaction.h"
#include "taskmgr/taskmanagerenv.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/scratch.h"

namespace {

class TaskActionsTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        env.useConnection(db, conn);
        ASSERT_TRUE(conn.executeSql("DELETE FROM sched_job_types").isValid());
    }
    // Builds from the text as a task set file; the log lines go to `log`.
    int build(const std::string& text) {
        path = dir.write("taskSet.hdd", text);
        env.taskSet(path.c_str());
        tvtest::CaptureStderr capture;
        const int built = env.buildTaskActions();
        log = capture.text();
        return built;
    }
    std::vector<int> types() const {
        std::vector<int> out;
        for (size_t i = 0; i < env.taskActions().entries(); ++i)
            out.push_back(static_cast<TaskAction*>(env.taskActions()[i])->taskType());
        return out;
    }
    size_t count(const std::string& what) const {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }

    RWDBDatabase db;
    RWDBConnection conn;
    TaskManagerEnv env;
    tvtest::ScratchDir dir;
    std::string path;
    std::string log;
};

TEST_F(TaskActionsTest, TheFirstOfEqualTypesWinsAndBadEntriesAreReportedAndSkipped) {
    EXPECT_EQ(build("(TaskManager (Task 5 NULL NULL a) (Task 2 NULL NULL runproc) "
                    "(Task 5 p.q NULL b) (Task 7 x y) (Other 1))"),
              1);
    EXPECT_EQ(types(), (std::vector<int>{2, 5}));
    EXPECT_EQ(env.taskAction(5)->program(), "a");
    EXPECT_EQ(env.taskAction(5)->triggerAgent(), nullptr);
    EXPECT_EQ(env.taskAction(5)->endAgent(), nullptr);
    EXPECT_EQ(env.taskAction(2)->program(), "runproc");
    EXPECT_EQ(count("Error. Duplicate task type defined in task config: 5/p.q/b\n"), 1u) << log;
    EXPECT_EQ(count("Unrecognised or wrongly formatted task action:\n"), 2u) << log;
    EXPECT_NE(log.find("Task 7 x y"), std::string::npos) << log;
    EXPECT_NE(log.find("Other 1"), std::string::npos) << log;
}

TEST_F(TaskActionsTest, RecipientsAreTheFifthValueAndLaterValuesAreIgnored) {
    EXPECT_EQ(build("(TaskManager (Task 4 NULL NULL p) "
                    "(Task 3 NULL NULL q ops@site extra more))"),
              1);
    EXPECT_EQ(env.taskAction(4)->emailNotification(), "");
    EXPECT_EQ(env.taskAction(3)->emailNotification(), "ops@site");
    EXPECT_EQ(env.taskAction(3)->program(), "q");
}

TEST_F(TaskActionsTest, OnlyNullInCapitalsMeansNoProcedure) {
    ASSERT_EQ(build("(TaskManager (Task 3 null NULL p) (Task 4 NULL rec.fin p))"), 1);
    DequeueTriggerAgent* trigger = env.taskAction(3)->triggerAgent();
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(env.taskAction(3)->endAgent(), nullptr);
    EXPECT_NE(env.taskAction(4)->endAgent(), nullptr);
    EXPECT_EQ(env.taskAction(4)->triggerAgent(), nullptr);
    try {
        trigger->fire(1);
        ADD_FAILURE() << "no exception";
    } catch (const CvException& e) {
        EXPECT_NE(e.context().index("executing Oracle stored proc: null"), RW_NPOS)
            << e.asString();
    }
}

TEST_F(TaskActionsTest, FilesThatAreNoTaskSetEndStartUp) {
    EXPECT_EQ(build("(Task 2 NULL NULL runproc)"), 0);
    EXPECT_EQ(count("File is not a TaskManager configuration file: " + path + "\n"), 1u) << log;
    EXPECT_EQ(build("not a form file at all"), 0);
    EXPECT_EQ(count("File is not a TaskManager configuration file: "), 1u) << log;
    env.taskSet(dir.file("absent.hdd").c_str());
    tvtest::CaptureStderr capture;
    EXPECT_EQ(env.buildTaskActions(), 0);
    EXPECT_NE(capture.text().find("Unable to read TaskManager configuration file: " +
                                  dir.file("absent.hdd") + "\n"),
              std::string::npos);
    EXPECT_TRUE(types().empty());
}

TEST_F(TaskActionsTest, TheViewGivesActionsInTypeOrderWithNullColumnsAsNull) {
    ASSERT_TRUE(conn.executeSql("INSERT INTO sched_job_types VALUES (3, NULL, 'rec.deq', NULL), "
                                "(1, 'runproc', NULL, 'rec.fin')")
                    .isValid());
    env.taskSet("db");
    EXPECT_EQ(env.buildTaskActions(), 2);
    EXPECT_EQ(types(), (std::vector<int>{1, 3}));
    EXPECT_EQ(env.taskAction(3)->program(), "NULL");
    EXPECT_NE(env.taskAction(3)->triggerAgent(), nullptr);
    EXPECT_EQ(env.taskAction(3)->endAgent(), nullptr);
    EXPECT_EQ(env.taskAction(1)->program(), "runproc");
    EXPECT_EQ(env.taskAction(1)->triggerAgent(), nullptr);
    EXPECT_NE(env.taskAction(1)->endAgent(), nullptr);
    EXPECT_EQ(env.taskAction(1)->emailNotification(), "");
}

TEST_F(TaskActionsTest, AnEmptyViewOrAFailingReadEndsStartUp) {
    env.taskSet("db");
    EXPECT_EQ(env.buildTaskActions(), 0);
    ASSERT_TRUE(conn.executeSql("ALTER VIEW sched_job_types_vw RENAME TO sched_job_types_away")
                    .isValid());
    tvtest::CaptureStderr capture;
    EXPECT_EQ(env.buildTaskActions(), 0);
    ASSERT_TRUE(conn.executeSql("ALTER VIEW sched_job_types_away RENAME TO sched_job_types_vw")
                    .isValid());
    EXPECT_NE(capture.text().find(
                  " buildTaskActionsFromDatabase: while trying to read from SCHED_JOB_TYPES_VW: "),
              std::string::npos)
        << capture.text();
}

TEST(TaskActionStatement, IsTheViewStatementWithItsBlanksAndNewline) {
    EXPECT_STREQ(TaskManagerEnv::taskActionsStatement,
                 "SELECT job_type,       command as program,       snapshot as dequeueProc,"
                 "       postproc as finishProc  FROM sched_job_types_vw\n");
}

}  // namespace

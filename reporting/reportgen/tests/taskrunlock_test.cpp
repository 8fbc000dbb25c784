// The run lock of report tasks on the test database: a second run of a task waits for the
// first and goes on once it ended, another task is not held up, and a run that waits too
// long is refused.
#include "reportgen/taskrunlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "sysutil/loguser.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/thrown.h"

namespace {

// The lines logged, readable while another thread logs.
class Lines : public LogUser {
  public:
    void log(const char* text, VerbosityLevel) override {
        std::lock_guard<std::mutex> hold(mutex_);
        text_ += text ? text : "";
    }
    ErrorResponse logError(const char* text, const char*) override {
        log(text, 1);
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string text() {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

class TaskRunLockTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        tvtest::useTestServer();
    }
    void TearDown() override {
        RWEDBManager::tidy();
        login.reset();
    }
    static DbConnectionDef database() {
        return DbConnectionDef(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
};

TEST_F(TaskRunLockTest, ASecondRunWaitsForTheFirstAndAnotherTaskDoesNot) {
    Lines log;
    auto first = std::make_unique<TaskRunLock>(database(), 42, 60, log);
    ASSERT_TRUE(first->held());
    {
        Lines other;
        const TaskRunLock unrelated(database(), 43, 60, other);
        EXPECT_TRUE(unrelated.held());
        EXPECT_EQ(other.text(), "");
    }
    Lines waiting;
    std::atomic<bool> taken{false};
    std::thread second([&] {
        const TaskRunLock again(database(), 42, 60, waiting);
        taken = again.held();
    });
    EXPECT_TRUE(tvtest::eventually([&] {
        return waiting.text().find("Task 42 is being run by another run: waiting up to 60 seconds for it to end\n") !=
               std::string::npos;
    }));
    EXPECT_FALSE(taken);
    first.reset();
    second.join();
    EXPECT_TRUE(taken);
}

TEST_F(TaskRunLockTest, ARunThatWaitsTooLongIsRefused) {
    Lines log;
    auto first = std::make_unique<TaskRunLock>(database(), 42, 60, log);
    ASSERT_TRUE(first->held());
    Lines waiting;
    EXPECT_EQ(tvtest::messageOf([&] { TaskRunLock(database(), 42, 1, waiting); }),
              "Another run of task 42 did not end within 1 seconds: this run is refused");
    // The refused run holds nothing: once the first ends, the task is free at once.
    first.reset();
    Lines next;
    const TaskRunLock later(database(), 42, 1, next);
    EXPECT_TRUE(later.held());
    EXPECT_EQ(next.text(), "");
}

}  // namespace

// Registering a task's files on the private cluster through the in-process query server:
// one Task_AddFile row per stream in handle order (values as request arguments, so a
// quote in a folder name arrives unchanged), the first failure stopping the rest, and the
// files of a failed instance left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cfgauditbase/reportdatamanager.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "kitext/exception.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/scratch.h"
#include "testing/thrown.h"
#include "vendortestsupport/recordingquery.h"
#include "vendortestsupport/scenariostandin.h"

namespace {

namespace fs = std::filesystem;

class TaskFiles : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        tvtest::useTestServer();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        execute("DELETE FROM task_filename");
        execute("DELETE FROM active_task WHERE task_id = 77");
        execute("INSERT INTO active_task (task_id, job_id) VALUES (77, 5)");
        DbConnectionDef def;
        def.sid(tvtest::TestDatabase::instance().name());
        def.username(tvtest::envText("DBUSER"));
        server = std::make_unique<LocalXMLQueryConnection>(def, "");
        recording = std::make_unique<tvtest::RecordingQueryInterface>(server.get());
        fs::create_directory(folder);
        dm = std::make_unique<ReportDataManager>(77, folder.c_str(), scenario, recording.get());
    }
    void TearDown() override {
        dm.reset();
        recording.reset();
        server.reset();
        RWEDBManager::tidy();
    }
    void execute(const std::string& sql) {
        RWDBResult r = admin.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The task's rows as "file|job", in the order they were written.
    std::vector<std::string> rows() {
        return tvtest::firstColumn(admin,
                                   "SELECT filename || '|' || coalesce(jobid::text, '-') FROM "
                                   "task_filename WHERE taskid = 77 ORDER BY id");
    }
    std::vector<std::string> expected(const std::vector<int>& handles) {
        std::vector<std::string> out;
        for (int h : handles) out.push_back(dm->streamFilename(h).str() + "|5");
        return out;
    }

    RWDBConnection admin;
    tvtest::ScratchDir spool;
    const std::string folder = spool.file("it's spool");  // a quote no statement may splice
    tvtest::ScenarioStandIn scenario;
    std::unique_ptr<LocalXMLQueryConnection> server;
    std::unique_ptr<tvtest::RecordingQueryInterface> recording;
    std::unique_ptr<ReportDataManager> dm;
};

TEST_F(TaskFiles, EveryStreamIsRegisteredInHandleOrder) {
    dm->transactionStart();
    dm->openDataStream("Sheet A");
    dm->transactionStop();  // closed streams count as well
    dm->openDataStream("Sheet B");
    dm->openDataStream("SteeringFile");
    dm->recordFilenames();
    EXPECT_EQ(rows(), expected({0, 1, 2}));
    ASSERT_EQ(recording->requests().size(), 3u);
    EXPECT_NE(recording->requests()[0].find("Task_AddFile"), std::string::npos);
}

TEST_F(TaskFiles, TheFirstFailureStopsAndNamesItsFile) {
    // The landed function comes back afterwards for the tests run after this one.
    const std::vector<std::string> original = tvtest::firstColumn(
        admin, "SELECT pg_get_functiondef('task_addfile'::regproc)");
    ASSERT_EQ(original.size(), 1u);
    execute(
        "CREATE OR REPLACE FUNCTION Task_AddFile(task integer, file text) RETURNS void "
        "LANGUAGE plpgsql AS $$ BEGIN "
        "IF EXISTS (SELECT 1 FROM task_filename WHERE taskid = task) THEN "
        "RAISE EXCEPTION 'task_filename refuses a second file'; END IF; "
        "INSERT INTO task_filename (id, filename, taskid, jobid) "
        "VALUES (nextval('task_filename_seq'), file, task, 5); END $$");
    for (const char* tag : {"one", "two", "three"}) dm->openDataStream(tag);
    std::string context;
    const std::string message = tvtest::messageOf([&] {
        try {
            dm->recordFilenames();
        } catch (const CvException& e) {
            context = e.context().str();
            throw;
        }
    });
    EXPECT_NE(message.find("task_filename refuses a second file"), std::string::npos) << message;
    EXPECT_NE(context.find("Trying to save name in Task_FileName table: " + dm->streamFilename(1).str()),
              std::string::npos)
        << context;
    EXPECT_EQ(rows(), expected({0}));
    EXPECT_EQ(recording->requests().size(), 2u);  // the third is not tried
    execute(original[0]);
}

TEST_F(TaskFiles, AFailedInstancesFilesAreNotRegistered) {
    dm->openDataStream("whole");
    dm->transactionStart();
    dm->openDataStream("instance");
    const std::string half = dm->streamFilename(1).str();
    dm->unlinkTransactionFiles();
    dm->transactionStop();
    dm->openDataStream("SteeringFile");
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(tvtest::messageOf([&] { dm->stream(1); }), "Temporary report file turned bad: " + half);
    dm->recordFilenames();
    EXPECT_EQ(rows(), expected({0, 2}));
}

}  // namespace

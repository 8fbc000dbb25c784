// The manager's remote tracking, harvest, clean-up and end of a job, and the file
// harvester, with a data server in this process on loopback serving DB, the SYSTEM
// download and the log-in: it is the manager's own data server and, reached through its
// port, the remote server of the job (both on the test database).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ersql.h"
#include "dbext/dbmanager.h"
#include "dbquery/dbquerycontroller.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erfileharvester.h"
#include "erplug/erquery.h"
#include "erplug/ermanager.h"
#include "erplug/erremotejob.h"
#include "erplug/ertask.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/systemquery.h"
#include "qiface/xmlquery.h"
#include "gwmodel/events.h"
#include "hubcore/dscontext.h"
#include "kitext/exception.h"
#include "sysutil/formfile.h"
#include "loginstandin.h"
#include "taskrows.h"
#include "templstore/querystore.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/scratch.h"

#ifndef SOURCE_DIR
#define SOURCE_DIR "."
#endif

namespace {

using ertest::LoginController;

class HomeScope {
  public:
    explicit HomeScope(const std::string& home) {
        if (const char* old = ::getenv("ZANDOR_HOME")) old_ = old, had_ = true;
        ::setenv("ZANDOR_HOME", home.c_str(), 1);
    }
    ~HomeScope() {
        if (had_)
            ::setenv("ZANDOR_HOME", old_.c_str(), 1);
        else
            ::unsetenv("ZANDOR_HOME");
    }

  private:
    std::string old_;
    bool had_ = false;
};

class ERTrackingTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        db = open();
        conn = db.connection();
        for (const char* table : {"cv_system_value", "cv_system_variable", "ea_reporttasklist", "rg_tasklist",
                                  "rg_schedule", "active_job", "active_task", "ea_remote_server", "task_filename",
                                  "task_status", "pm_user", "PM_Report", "PM_Folder"})
            exec(std::string("DELETE FROM ") + table);
        home = std::make_unique<tvtest::ScratchDir>();
        std::filesystem::create_directories(home->path().string() + "/rg/spool");
        std::filesystem::create_directories(home->path().string() + "/rg/log");
        homeScope = std::make_unique<HomeScope>(home->path().string());
        parameters = std::make_unique<tvtest::CurrentParameters>("(Trace (STRING All 0))");
        QueryStore& store = QueryStore::getInstance();
        if (!store.storedTemplateExists("download")) {
            const std::string text = "<QUERY Type=\"SYSTEM\" Id=\"download\"><STRING><![CDATA[" SOURCE_DIR
                                     "/scripts/rgdownload ]]></STRING><PARAMETER>File</PARAMETER></QUERY>";
            std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(text.c_str()));
            ASSERT_TRUE(e);
            ASSERT_EQ(store.setPredefinedQuery(*e), 1);
        }
        QueryControllerManager& controllers = QueryControllerManager::getInstance();
        FormFileEntry configuration;
        const std::string entry = "(CONFIG (DB (DATABASE " +
                                  std::string(tvtest::TestDatabase::instance().name().data()) + ") (USER " +
                                  tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")))";
        ASSERT_TRUE(configuration.readFromString(entry.c_str()));
        addSystemController(controllers);
        controllers.newController(new LoginController);
        ASSERT_EQ(addDatabaseControllers(configuration, controllers), 1);
        ASSERT_TRUE(controllers.initialise());
        server = std::make_unique<DataServer>("0", 0, 0);
        controllers.setDataServer(*server);
        ASSERT_GT(server->port(), 0);
        serving = std::thread([this] { server->serveConnections(); });
    }
    void TearDown() override {
        if (server) server->terminate();
        if (serving.joinable()) serving.join();
        server.reset();
        QueryControllerManager::destroyInstance();
        parameters.reset();
        homeScope.reset();
        home.reset();
        RWEDBManager::tidy();
        login.reset();
    }
    void exec(const std::string& sql) { ertest::sqlExec(conn, sql); }
    std::string column(const std::string& sql) { return ertest::sqlColumn(conn, sql); }
    // The report that the local tasks run.
    void seedReport() {
        exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (100, 'Reports', NULL)");
        exec("INSERT INTO PM_Report (Id, Name, folderId) VALUES (100, 'R100', 100)");
    }
    // Local job 17 (schedule 1017) and the remote job 501 that schedule 5001 made.
    void seedJobs() {
        exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (1017, 'R'), (5001, 'R')");
        exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES "
             "(17, '2026-12-01 10:00:00', 7, 1017), (501, '2026-12-01 10:00:00', 1, 5001)");
    }
    std::string port() const { return std::to_string(server->port()); }
    static void settle(ERManager& manager) { ertest::settle(manager); }
    // A remote file under the scratch home.
    std::string remoteFile(const std::string& relative, const std::string& text) {
        const std::string path = home->path().string() + "/" + relative;
        tvtest::writeText(path, text);
        return path;
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    RWDBDatabase db;
    RWDBConnection conn;
    std::unique_ptr<tvtest::ScratchDir> home;
    std::unique_ptr<HomeScope> homeScope;
    std::unique_ptr<tvtest::CurrentParameters> parameters;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

// Job 17 with tasks 41, 42 and 43 running on one remote server (user "u", report time-out
// 30 minutes) whose schedule 5001 made remote job 501 with tasks 9001 to 9003.
TEST_F(ERTrackingTest, JobIsFollowedHarvestedCleanedUpAndFinished) {
    seedReport();
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + port() + "', 'u', 1, 30, 30, 3)");
    seedJobs();
    for (int t : {41, 42, 43}) {
        const std::string first = t == 43 ? "LOCALTIMESTAMP(0) - interval '31 minutes'" : "LOCALTIMESTAMP(0)";
        exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + std::to_string(t) +
             ", 17, 7, 100)");
        exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, "
             "first_attempt_time, last_attempt_time, attempt_num) VALUES (" +
             std::to_string(t) + ", 2, 5001, 1, " + first + ", " + first + ", 1)");
        exec("INSERT INTO active_task (task_id, job_id) VALUES (" + std::to_string(t + 8960) + ", 501)");
    }
    // The remote side's report machinery: status rows, the result file of 9001, the job log.
    exec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES "
         "(501, 9001, 4, 'done'), (501, 9003, 1002, 'running'), (501, NULL, 5, 'disk full')");
    exec("INSERT INTO rg_tasklist (id, jobid) VALUES (9001, 501)");
    const std::string result = remoteFile("rg/spool/a.csv", "x|y\n");
    const std::string log = remoteFile("rg/log/remote.log", "remote log\n");
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (9100, '" + result +
         "', 9001, 501), (9101, '" + log + "', NULL, 501)");

    auto* manager = new ERManager(*server, 2, 0, 0);
    manager->startup();
    manager->update(1);
    settle(*manager);
    ERJob* job = manager->findJob("17");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(std::string(job->findTask("41")->remoteTaskId().data()), "9001");
    EXPECT_EQ(std::string(job->findTask("43")->remoteTaskId().data()), "9003");
    EXPECT_EQ(std::string(job->findRemoteJob("7")->jobId().data()), "501");
    EXPECT_EQ(column("SELECT remotejobid || '/' || remotetaskid FROM ea_reporttasklist ORDER BY taskid"),
              "501/9001,501/9002,501/9003");
    EXPECT_EQ(job->findTask("41")->state(), ERTask::Finished);
    EXPECT_EQ(job->findTask("42")->state(), ERTask::Failed);
    EXPECT_EQ(std::string(job->findTask("42")->errorMessage().data()), "Remote Job Failed: disk full");
    // A code of its own that is not an end (1002) leaves the job-wide code in force.
    EXPECT_EQ(job->findTask("43")->state(), ERTask::Failed);
    EXPECT_EQ(std::string(job->findTask("43")->errorMessage().data()), "Remote Job Failed: disk full");
    EXPECT_EQ(job->findTask("43")->remoteStatus(), 5);
    // The result in a new spool file, registered with its size.
    const std::string spool = column("SELECT filename FROM task_filename WHERE taskid = 41 AND filename LIKE '%/rg/spool/%'");
    ASSERT_EQ(spool.rfind(home->path().string() + "/rg/spool/EAR", 0), 0u) << spool;
    EXPECT_EQ(tvtest::readText(spool), "x|y\n");
    EXPECT_EQ(column("SELECT sizeinbytes FROM task_filename WHERE taskid = 41 AND filename LIKE '%/rg/spool/%'"), "4");

    const std::string jobLog = home->path().string() + "/rg/log/cvtm-7-17.log";
    for (int i = 0; i < 8 && manager->findJob("17"); ++i) {
        manager->update(0);
        settle(*manager);
    }
    EXPECT_EQ(manager->findJob("17"), nullptr);
    const std::string text = tvtest::readText(jobLog);
    const std::string address = "u:" + port() + "@127.0.0.1";
    EXPECT_NE(text.find("Address = " + address), std::string::npos) << text;
    EXPECT_NE(text.find("\tLocal=17/41, Remote=501/9001"), std::string::npos) << text;
    EXPECT_NE(text.find("Remote Job = 501, " + address), std::string::npos) << text;
    EXPECT_NE(text.find("Job = 17, State = Failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Exception caught"), std::string::npos) << text;
    // The remote job's log came home once, for all three tasks; the remote job got its
    // purge time.
    const std::string localLog = home->path().string() + "/rg/log/remote-cvtm-17-501.log";
    EXPECT_EQ(tvtest::readText(localLog), "remote log\n");
    EXPECT_EQ(column("SELECT taskid FROM task_filename WHERE filename = '" + localLog + "' ORDER BY taskid"),
              "41,42,43");
    EXPECT_EQ(column("SELECT cleanup_time IS NOT NULL FROM active_job WHERE job_id = 501"), "t");
    ASSERT_TRUE(ERManager::dispose(manager));
}

// A running task past its report time-out fails at the check; one within it runs on; a
// status code of 1000 or 1002 changes no state.
TEST_F(ERTrackingTest, RunningTaskPastItsReportTimeoutFails) {
    seedReport();
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + port() + "', 'u', 1, 30, 30, 3)");
    seedJobs();
    const char* firsts[] = {"LOCALTIMESTAMP(0) - interval '29 minutes'", "LOCALTIMESTAMP(0) - interval '31 minutes'"};
    for (int i = 0; i < 2; ++i) {
        const std::string t = std::to_string(42 + i);
        exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + t + ", 17, 7, 100)");
        exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, "
             "first_attempt_time, attempt_num, remotejobid, remotetaskid) VALUES (" + t + ", 2, 5001, 1, " +
             firsts[i] + ", 1, 501, " + std::to_string(9000 + 2 + i) + ")");
        exec("INSERT INTO active_task (task_id, job_id) VALUES (" + std::to_string(9002 + i) + ", 501)");
    }
    exec("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES "
         "(501, 9002, 1000, 'queued'), (501, 9003, 1002, 'running')");
    auto* manager = new ERManager(*server, 1, 0, 0);
    manager->startup();
    manager->update(1);
    settle(*manager);
    ERJob* job = manager->findJob("17");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->findTask("42")->state(), ERTask::Running);
    EXPECT_EQ(job->findTask("42")->remoteStatus(), 1000);
    EXPECT_EQ(job->findTask("43")->state(), ERTask::Failed);
    EXPECT_EQ(std::string(job->findTask("43")->errorMessage().data()),
              "Report failed: did not finish within the specified timeout");
    ASSERT_TRUE(ERManager::dispose(manager));
}

// Two rows for three tasks: the line in the job log and nothing mapped.
TEST_F(ERTrackingTest, DetailsWithAnotherRowCountMapNothing) {
    seedReport();
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + port() + "', 'u', 1, 30, 30, 3)");
    seedJobs();
    for (int t : {41, 42, 43}) {
        exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + std::to_string(t) +
             ", 17, 7, 100)");
        exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, "
             "first_attempt_time, attempt_num) VALUES (" +
             std::to_string(t) + ", 2, 5001, 1, LOCALTIMESTAMP(0), 1)");
    }
    exec("INSERT INTO active_task (task_id, job_id) VALUES (9001, 501), (9002, 501)");
    auto* manager = new ERManager(*server, 1, 0, 0);
    manager->startup();
    manager->update(1);
    settle(*manager);
    ERJob* job = manager->findJob("17");
    ASSERT_NE(job, nullptr);
    for (const char* t : {"41", "42", "43"}) {
        EXPECT_TRUE(job->findTask(t)->remoteTaskId().isNull()) << t;
        EXPECT_EQ(job->findTask(t)->state(), ERTask::Running) << t;
    }
    EXPECT_EQ(column("SELECT count(*) FROM ea_reporttasklist WHERE remotetaskid IS NOT NULL"), "0");
    const std::string text = tvtest::readText(home->path().string() + "/rg/log/cvtm-7-17.log");
    EXPECT_NE(text.find("Remote server does not have the same # rows as it should u:" + port() + "@127.0.0.1"),
              std::string::npos)
        << text;
    ASSERT_TRUE(ERManager::dispose(manager));
}

// A remote server that is gone: the check logs the failure per remote job, the tasks keep
// their states.
TEST_F(ERTrackingTest, UnreachableRemoteKeepsTheTaskStates) {
    seedReport();
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '1', 'u', 1, 5, 30, 3)");
    exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (1017, 'R')");
    exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (17, '2026-12-01 10:00:00', 7, 1017)");
    exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (41, 17, 7, 100)");
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, first_attempt_time, "
         "attempt_num) VALUES (41, 2, 5001, 1, LOCALTIMESTAMP(0), 1)");
    auto* manager = new ERManager(*server, 1, 0, 0);
    manager->startup();
    manager->update(1);
    settle(*manager);
    ERJob* job = manager->findJob("17");
    ASSERT_NE(job, nullptr) << tvtest::readText(home->path().string() + "/rg/log/cvtm-7-17.log");
    EXPECT_EQ(job->findTask("41")->state(), ERTask::Running);
    const std::string text = tvtest::readText(home->path().string() + "/rg/log/cvtm-7-17.log");
    EXPECT_NE(text.find("Exception caught: Job = 17, server = u:1@127.0.0.1\n"), std::string::npos) << text;
    ASSERT_TRUE(ERManager::dispose(manager));
}

// A collected task whose remote job has no log: the harvest fails it, the check queues its
// finishTask at every pass, and the job is cleaned up and removed while a test thread
// holds the job's lock for a while: the steps wait in lock order (no deadlock), and the
// finishTask steps queued before finishJob find the job gone (under AddressSanitizer
// nothing reads freed memory).
TEST_F(ERTrackingTest, StepsQueuedBeforeTheJobEndsFindItGone) {
    seedReport();
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '1', 'u', 1, 5, 30, 3)");
    exec("INSERT INTO rg_schedule (Id, RunMode) VALUES (1017, 'R')");
    exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (17, '2026-12-01 10:00:00', 7, 1017)");
    exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (41, 17, 7, 100)");
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate, remotescheduleid, remoterptgrpid, remotejobid, "
         "remotetaskid, remotestatus, remotemessage, first_attempt_time, attempt_num) VALUES "
         "(41, 3, 5001, 1, 501, 9001, 5, 'bad', LOCALTIMESTAMP(0), 1)");
    auto* manager = new ERManager(*server, 2, 0, 0);
    manager->startup();
    manager->update(1);
    ERJobHandle held = manager->findJobHandle("17");
    ASSERT_NE(held.get(), nullptr);
    std::thread holder([&] {
        RWTLockGuard<RWMutexLock> lock(held->mutex());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    for (int i = 0; i < 8 && manager->findJob("17"); ++i) {
        manager->update(0);
        settle(*manager);
    }
    holder.join();
    EXPECT_EQ(manager->findJob("17"), nullptr);
    EXPECT_EQ(held->state(), ERJob::Failed);
    EXPECT_EQ(held->findTask("41")->state(), ERTask::Failed);
    held = ERJobHandle();
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 41"), "5");
    ASSERT_TRUE(ERManager::dispose(manager));
}

// Update queries of the ERM controller on this data server: the first makes and starts the
// manager (one address record), later ones run cycles on it; two at once make one
// manager; a cycle that fails is traced once and the next one succeeds.
TEST_F(ERTrackingTest, UpdateQueriesMakeTheManagerOnceAndDriveItsCycles) {
    RWTPtrOrderedVector<CvEvent> events;
    auto* event = new CvEvent();
    event->setId("__ERM_UPDATE__");
    events.insert(event);
    RWBitVec selection(1, false);
    selection.setBit(0);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    auto runUpdate = [&](ERQueryController& c) {
        auto queries = c.makeQueries(events, selection);
        EXPECT_EQ(queries.entries(), 1u);
        for (size_t i = 0; i < queries.entries(); ++i) EXPECT_EQ(queries[i]->run(context), 0);
        queries.clearAndDestroy();
    };
    {
        ERQueryController c;
        c.dataServer(server.get());
        std::thread a([&] { runUpdate(c); });
        std::thread b([&] { runUpdate(c); });
        a.join();
        b.join();
        ERManager* made = c.manager();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(column("SELECT count(*) FROM cv_system_values_v WHERE name = 'CvFxAddress'"), "1");
        runUpdate(c);
        EXPECT_EQ(c.manager(), made);
    }
    exec("ALTER TABLE ea_reporttasklist RENAME TO ea_reporttasklist_away");
    ERQueryController c;
    c.dataServer(server.get());
    {
        tvtest::StreamCapture err(tvtest::StreamCapture::Err);
        runUpdate(c);
        const std::string text = err.text();
        size_t n = 0;
        for (size_t at = text.find("Exception caught:"); at != std::string::npos;
             at = text.find("Exception caught:", at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << text;
    }
    exec("ALTER TABLE ea_reporttasklist_away RENAME TO ea_reporttasklist");
    ASSERT_NE(c.manager(), nullptr);
    tvtest::StreamCapture err(tvtest::StreamCapture::Err);
    runUpdate(c);
    EXPECT_EQ(err.text().find("Exception caught"), std::string::npos) << err.text();
    events.clearAndDestroy();
}

// Query text that is not XML opens no connection.
TEST_F(ERTrackingTest, InvalidRemoteQueryTextIsRefusedBeforeConnecting) {
    ERManager manager(*server, 1, 0, 0);
    ERJob job("17");
    ERRemoteJob remote(&job, "7");
    remote.setConnectionDetails("127.0.0.1", "1", "u", "1", 5, 30, 3);
    try {
        manager.doRemoteQuery(&remote, RWEString("(DB x"));
        FAIL() << "ran";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()).rfind("ERManager::doRemoteQuery() tried to run an invalid Query\n", 0), 0u)
            << e.why();
    }
}

// The harvester on its own over one remote job of job 12 (remote job 345).
struct HarvestFixture {
    ERJob job{"12"};
    ERRemoteJob* remote = nullptr;
    HarvestFixture(const std::string& port, const char* remoteJobId) {
        for (const char* id : {"61", "62", "63"}) {
            ertest::Row r;
            std::string(id).swap(r.task);
            std::string("12").swap(r.job);
            std::string("7").swap(r.server);
            std::string(remoteJobId).swap(r.remoteJob);
            ERTask* t = ertest::newTask(r);
            t->remoteTaskId(RWEString(std::to_string(std::stoi(id) + 9000).c_str()));
            job.addTask(t);
            t->job(&job);
        }
        job.createRemoteJobs();
        remote = job.findRemoteJob("7");
        remote->setConnectionDetails("127.0.0.1", RWEString(port.c_str()), "u", "1", 10, 30, 3);
        remote->jobId(remoteJobId);
    }
    ERTask* task(const char* id) { return job.findTask(id); }
};

TEST_F(ERTrackingTest, LogHarvestWritesTheLogAndRegistersItForEveryTask) {
    const std::string log = remoteFile("rg/log/r345.log", "line 1\nline 2\n");
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (9200, '" + log + "', NULL, 345)");
    ERManager manager(*server, 1, 0, 0);
    HarvestFixture f(port(), "345");
    ERFileHarvester harvester(manager);
    harvester.harvestReportLogFile(f.remote);
    const std::string local = home->path().string() + "/rg/log/remote-cvtm-12-345.log";
    EXPECT_EQ(tvtest::readText(local), "line 1\nline 2\n");
    EXPECT_EQ(column("SELECT taskid FROM task_filename WHERE filename = '" + local + "' ORDER BY taskid"), "61,62,63");
    EXPECT_EQ(f.remote->gotLogFile(), 1);

    // Without the local log folder every task fails and the flag stays 0.
    std::filesystem::remove_all(home->path().string() + "/rg/log");
    std::filesystem::create_directories(home->path().string() + "/rg/spool");
    HarvestFixture g(port(), "345");
    std::filesystem::create_directories(home->path().string() + "/rg/log");
    tvtest::writeText(log, "line 1\n");
    std::filesystem::rename(home->path().string() + "/rg/log", home->path().string() + "/rg/gone");
    harvester.harvestReportLogFile(g.remote);
    for (const char* t : {"61", "62", "63"}) {
        EXPECT_EQ(g.task(t)->state(), ERTask::Failed) << t;
        EXPECT_EQ(std::string(g.task(t)->errorMessage().data()).rfind("", 0), 0u);
    }
    EXPECT_EQ(g.remote->gotLogFile(), 0);
}

TEST_F(ERTrackingTest, HarvestRefusesBadNamesIdsAndEmptyFiles) {
    ERManager manager(*server, 1, 0, 0);
    ERFileHarvester harvester(manager);
    const std::string empty = remoteFile("rg/spool/e.csv", "");
    const std::string outside = remoteFile("elsewhere.csv", "secret\n");
    exec("INSERT INTO rg_tasklist (id, jobid) VALUES (9061, 345), (9062, 345), (9063, 345)");
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (9301, '" + empty + "', 9061, 345), (9302, '" +
         outside + "', 9062, 345), (9303, 'a.csv) (x', 9063, 345)");
    HarvestFixture f(port(), "345");
    for (const char* t : {"61", "62", "63"}) {
        f.task(t)->state(ERTask::Collecting);
        harvester.harvestReportResult(f.task(t));
        EXPECT_EQ(f.task(t)->state(), ERTask::Failed) << t;
    }
    EXPECT_EQ(std::string(f.task("61")->errorMessage().data()), "File was empty: " + empty);
    // Outside the remote's folders and a name with a parenthesis: the remote refuses them
    // (no data comes back).
    EXPECT_EQ(std::string(f.task("62")->errorMessage().data()), "File was empty: " + outside);
    EXPECT_EQ(std::string(f.task("63")->errorMessage().data()), "File was empty: a.csv) (x");
    EXPECT_EQ(column("SELECT count(*) FROM task_filename WHERE taskid IN (61, 62, 63)"), "0");

    // A remote job id that is not a number never becomes part of a local path.
    HarvestFixture bad(port(), "../../x");
    harvester.harvestReportLogFile(bad.remote);
    EXPECT_EQ(bad.task("61")->state(), ERTask::Failed);
    EXPECT_EQ(std::string(bad.task("61")->errorMessage().data()), "Remote server returned an invalid id: ../../x");
    EXPECT_FALSE(std::filesystem::exists(home->path().string() + "/x.log"));
    EXPECT_EQ(bad.remote->gotLogFile(), 0);
}

TEST(ERFileHarvester, AnswerDataIsTheJoinedDataSections) {
    EXPECT_EQ(std::string(ERFileHarvester::answerData(
                              "<RESPONSE Completed=\"1\"><![CDATA[x|y\n]]>\n<![CDATA[]]]]>\n<![CDATA[>z]]>\n</RESPONSE>")
                              .data()),
              "x|y\n]]>z");
    EXPECT_EQ(std::string(ERFileHarvester::answerData("<RESPONSE Completed=\"1\"></RESPONSE>").data()), "");
    try {
        ERFileHarvester::answerData("<RESPONSE><ERROR Message=\"no such file\"/></RESPONSE>");
        FAIL() << "no error";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "no such file");
    }
}

}  // namespace

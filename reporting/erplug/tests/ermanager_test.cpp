// The enterprise report manager inside a data server in this process, with the DB
// controller on the test database: the address record at start-up, the update cycle over
// seeded enterprise rows (job logs, failed tasks, remote servers, later tasks), the status
// writes, the query path and its failures, the step queue and the shut-down while a step
// is blocked in the database.
#include "ersql.h"
#include "erplug/ermanager.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbext/dbmanager.h"
#include "dbquery/dbquerycontroller.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erremotejob.h"
#include "erplug/erreportengine.h"
#include "erplug/ertask.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "sysutil/formfile.h"
#include "loginstandin.h"
#include "taskrows.h"
#include "hubclient/dsconnection.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/socket.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/peer.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

// Sets or unsets an environment variable for the scope.
class EnvScope {
  public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

using ertest::LoginController;

// The manager with every query it sends kept as XML text.
class RecordingManager : public ERManager {
  public:
    using ERManager::ERManager;
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(CvXMLio::writeToString(&query).data());
        }
        return ERManager::executeQuery(query);
    }
    std::vector<std::string> queries() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    std::mutex mutex;
    std::vector<std::string> sent;
};

std::string readFile(const std::string& path) {
    return tvtest::readText(path);
}

class ERManagerTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        db = open();
        conn = db.connection();
        for (const char* table : {"cv_system_value", "cv_system_variable", "ea_reporttasklist", "rg_tasklist", "rg_schedule",
                                  "pm_clientmachine", "Job_Group", "JOB_GROUP_ITEM",
                                  "active_job", "ea_remote_server", "task_filename", "task_status",
                                  "PM_Report", "PM_Folder"})
            exec(std::string("DELETE FROM ") + table);
        parameters = std::make_unique<tvtest::CurrentParameters>("(Trace (STRING All 0))");
        QueryControllerManager& controllers = QueryControllerManager::getInstance();
        FormFileEntry configuration;
        const std::string entry = "(CONFIG (DB (DATABASE " + std::string(tvtest::TestDatabase::instance().name().data()) +
                                  ") (USER " + tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")))";
        ASSERT_TRUE(configuration.readFromString(entry.c_str()));
        controllers.newController(new LoginController);
        ASSERT_EQ(addDatabaseControllers(configuration, controllers), 1);
        ASSERT_TRUE(controllers.initialise());
        // It also serves on loopback: the remote server of the engine's connections.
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
        RWEDBManager::tidy();
        login.reset();
    }
    void exec(const std::string& sql) { ertest::sqlExec(conn, sql); }
    // The first column of every row, joined by ",".
    std::string column(const std::string& sql) { return ertest::sqlColumn(conn, sql); }
    // A job with its schedule (run once, client machine 1).
    void job(int id, const std::string& type) {
        exec("INSERT INTO pm_clientmachine VALUES (1, 'dom', 'mach') ON CONFLICT DO NOTHING");
        exec("INSERT INTO rg_schedule (Id, ClientMachineId, RunMode) VALUES (" + std::to_string(id + 1000) + ", 1, 'R')");
        exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (" + std::to_string(id) +
             ", '2026-12-01 10:00:00', " + type + ", " + std::to_string(id + 1000) + ")");
    }
    void task(int id, int jobId, int server, int report, int state = 1) {
        exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + std::to_string(id) + ", " +
             std::to_string(jobId) + ", " + std::to_string(server) + ", " + std::to_string(report) + ")");
        exec("INSERT INTO ea_reporttasklist (taskid, taskstate, attempt_num) VALUES (" + std::to_string(id) + ", " +
             std::to_string(state) + ", 0)");
    }
    // A remote server on a port that refuses connections, three attempts allowed.
    void remoteServer(int id) {
        exec("INSERT INTO ea_remote_server VALUES (" + std::to_string(id) + ", '127.0.0." + std::to_string(id) +
             "', '" + refusing.text() + "', 'system', 1, 30, 60, 3)");
    }
    void report(int id) {
        exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (" + std::to_string(id) + ", 'Reports', NULL)");
        exec("INSERT INTO PM_Report (Id, Name, folderId) VALUES (" + std::to_string(id) + ", 'R" +
             std::to_string(id) + "', " + std::to_string(id) + ")");
    }
    static void settle(ERManager& manager) { ertest::settle(manager); }

    tvtest::DeadPort refusing;
    std::unique_ptr<tvtest::ScriptLogin> login;
    RWDBDatabase db;
    RWDBConnection conn;
    std::unique_ptr<tvtest::CurrentParameters> parameters;
    std::unique_ptr<DataServer> server;
    std::thread serving;
};

// ---- start-up

TEST_F(ERManagerTest, StartupRecordsTheAddressOnceAndUpdatesItLater) {
    struct Case {
        const char* port;
        const char* server;
        const char* expected;
    };
    const Case cases[] = {
        {"9001", "a.b-c", "9001_a_b_c"},
        {"9001", nullptr, "9001_"},
        {"1'; drop table x;--", "h", "1'; drop table x;--_h"},
        {nullptr, nullptr, "_"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EnvScope port("FX_DS_PORT", c.port);
        EnvScope host("CV_SERVER", c.server);
        EXPECT_EQ(std::string(ERManager::getFxAddress().data()), c.expected);
        RecordingManager manager(*server, 1, 7, 5);
        manager.startup();
        EXPECT_EQ(column("SELECT value FROM cv_system_values_v WHERE name = 'CvFxAddress'"), c.expected);
        EXPECT_EQ(column("SELECT count(*) FROM cv_system_variable"), "1");
        EXPECT_EQ(column("SELECT count(*) FROM cv_system_value"), "1");
        const std::vector<std::string> sent = manager.queries();
        ASSERT_EQ(sent.size(), 2u);
        const std::string& write = sent[1];
        const size_t begin = write.find("Action=\"begin\"");
        const size_t commit = write.find("Action=\"commit\"");
        ASSERT_NE(begin, std::string::npos) << write;
        ASSERT_NE(commit, std::string::npos) << write;
        if (first) {
            const size_t variable = write.find("insert into cv_system_variable");
            const size_t value = write.find("insert into cv_system_value");
            EXPECT_TRUE(begin < variable && variable < value && value < commit) << write;
            EXPECT_EQ(write.find("update cv_system_value"), std::string::npos) << write;
        } else {
            EXPECT_EQ(write.find("insert into"), std::string::npos) << write;
            EXPECT_NE(write.find("update cv_system_value"), std::string::npos) << write;
        }
        first = false;
    }
    EXPECT_EQ(column("SELECT count(*) FROM pg_tables WHERE tablename = 'cv_system_value'"), "1");
}

// ---- the update cycle

TEST_F(ERManagerTest, CycleTakesInJobsWithLogsFailedTasksAndRemoteServers) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    job(42, "7");
    report(100);
    remoteServer(5);
    task(1, 42, 5, 100);
    task(2, 42, 5, 100);
    task(3, 42, 5, 9);  // report 9 is gone
    task(4, 42, 6, 100);  // server 6 has no row
    task(5, 42, 5, 100, 4);  // finished: not read
    // Job 43 has its log registered already.
    job(43, "7");
    task(6, 43, 5, 100);
    const std::string registered = scratch.file("rg/log/registered-43.log");
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (900, '" + registered + "', NULL, 43)");

    RecordingManager manager(*server, 2, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);

    ASSERT_EQ(manager.jobs().size(), 2u);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(j42->taskCount(), 4u);
    const std::string log = readFile("rg/log/cvtm-7-42.log");
    EXPECT_NE(log.find(std::string(60, '*') + "\nJob  : 42\n"), std::string::npos) << log;
    EXPECT_EQ(column("SELECT filename FROM task_filename WHERE jobid = 42 AND taskid IS NULL"),
              "./rg/log/cvtm-7-42.log");
    EXPECT_EQ(column("SELECT count(*) FROM task_filename WHERE jobid = 43"), "1");
    EXPECT_NE(readFile(registered).find("Job  : 43"), std::string::npos);

    ERTask* gone = j42->findTask("3");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->state(), ERTask::Failed);
    EXPECT_EQ(std::string(gone->errorMessage().data()), "Cannot find report id = 9. Perhaps is was deleted?");
    ERTask* lost = j42->findTask("4");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->state(), ERTask::Failed);
    EXPECT_EQ(std::string(lost->errorMessage().data()),
              "Cannot find remote server id = 6. Perhaps is was deleted?");
    EXPECT_NE(log.find("Cannot find remote server id = 6. Perhaps is was deleted?"), std::string::npos) << log;
    EXPECT_NE(log.find("Added Remote Job system:" + refusing.text() + "@127.0.0.5"), std::string::npos) << log;
    EXPECT_EQ(j42->findTask("1")->state(), ERTask::Starting);
    EXPECT_EQ(j42->findTask("1")->remoteJob()->hostName(), "127.0.0.5");
    // The status written at preparation: the failed report's task is recorded failed.
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 3"), "5");
    EXPECT_EQ(column("SELECT status_code FROM task_status WHERE job_id = 42 AND task_id = 3"), "5");
    EXPECT_EQ(column("SELECT message FROM task_status WHERE job_id = 42 AND task_id IS NULL"), "Starting reports");

    // A second cycle takes in no new job and applies no row to a held task: the task
    // keeps its own attempt count (the first, refused attempt), not the row's.
    ASSERT_EQ(j42->findTask("1")->attemptNumber(), 1);
    exec("UPDATE ea_reporttasklist SET attempt_num = 7 WHERE taskid = 1");
    manager.update(0);
    settle(manager);
    EXPECT_EQ(manager.jobs().size(), 2u);
    EXPECT_EQ(manager.findJob("42"), j42);
    EXPECT_EQ(j42->findTask("1")->attemptNumber(), 1);
    EXPECT_EQ(column("SELECT count(*) FROM task_filename WHERE jobid = 42"), "1");
    manager.shutdown();
}

TEST_F(ERManagerTest, TaskReadLaterForAHeldJobGetsItsRemoteJob) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    job(42, "7");
    report(100);
    remoteServer(5);
    remoteServer(8);
    task(1, 42, 5, 100);
    RecordingManager manager(*server, 1, 7, 5);
    manager.startup();
    manager.update(1);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    task(2, 42, 5, 100);  // a server the job has
    task(3, 42, 8, 100);  // a new server
    task(4, 42, 6, 100);  // a server without a row
    manager.update(0);
    settle(manager);
    EXPECT_EQ(j42->taskCount(), 4u);
    EXPECT_EQ(j42->remoteJobCount(), 3u);
    ERTask* same = j42->findTask("2");
    ASSERT_NE(same, nullptr);
    ASSERT_NE(same->remoteJob(), nullptr);
    EXPECT_EQ(same->remoteJob(), j42->findTask("1")->remoteJob());
    EXPECT_EQ(same->job(), j42);
    ERTask* other = j42->findTask("3");
    ASSERT_NE(other->remoteJob(), nullptr);
    EXPECT_EQ(other->remoteJob()->hostName(), "127.0.0.8");
    EXPECT_EQ(other->state(), ERTask::Starting);
    EXPECT_EQ(std::string(j42->findTask("4")->errorMessage().data()),
              "Cannot find remote server id = 6. Perhaps is was deleted?");
    manager.shutdown();
}

TEST_F(ERManagerTest, JobWhoseLogCannotBeMadeIsFailedAndNotTakenInAgain) {
    tvtest::ScratchDir scratch;  // no rg/log below it
    EnvScope home("ZANDOR_HOME", scratch.str().c_str());
    job(42, "7");
    report(100);
    remoteServer(5);
    task(1, 42, 5, 100);
    task(2, 42, 5, 100);
    job(44, "NULL");  // no job type
    task(7, 44, 5, 100);
    RecordingManager manager(*server, 1, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);
    const std::string path = scratch.str() + "/rg/log/cvtm-7-42.log";
    // The scheduler finishes the failed jobs: they leave the manager, their rows say why.
    EXPECT_EQ(manager.findJob("42"), nullptr);
    EXPECT_EQ(manager.findJob("44"), nullptr);
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid IN (1, 2) ORDER BY taskid"), "5,5");
    EXPECT_EQ(
        column("SELECT message FROM task_status WHERE job_id = 42 ORDER BY task_id NULLS FIRST"),
        "Unable to create job log file: " + path + ",Unable to create job log file: " + path +
            ",Unable to create job log file: " + path);
    // A job whose type is NULL is failed too.
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 7"), "5");
    const std::vector<std::string> before = manager.queries();
    manager.update(0);
    settle(manager);
    EXPECT_EQ(manager.findJob("42"), nullptr);
    const std::vector<std::string> after = manager.queries();
    // The second cycle sends its task query and nothing for the failed jobs' intake.
    for (size_t i = before.size(); i < after.size(); ++i)
        EXPECT_EQ(after[i].find("task_filename"), std::string::npos) << after[i];
    manager.shutdown();
}

TEST_F(ERManagerTest, RegisteredLogOutsideTheLogFolderFailsTheJob) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    tvtest::ScratchDir elsewhere;
    const std::string outside = elsewhere.file("evil.log");
    job(42, "7");
    report(100);
    task(1, 42, 5, 100);
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (900, '" + outside + "', NULL, 42)");
    RecordingManager manager(*server, 1, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);
    // Failed, finished by the scheduler and gone from the manager.
    EXPECT_EQ(manager.findJob("42"), nullptr);
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 1"), "5");
    EXPECT_EQ(column("SELECT message FROM task_status WHERE job_id = 42 AND task_id IS NULL"),
              "Job log file outside the log folder: " + outside);
    EXPECT_FALSE(std::filesystem::exists(outside));
    manager.shutdown();
}

// A registered log that is a link is not followed, even to a file in the log folder.
TEST_F(ERManagerTest, RegisteredLogThatIsALinkIsNotOpened) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    tvtest::ScratchDir elsewhere;
    const std::string target = elsewhere.write("target.log", "kept\n");
    const std::string link = scratch.file("rg/log/link.log");
    std::filesystem::create_symlink(target, link);
    job(42, "7");
    report(100);
    task(1, 42, 5, 100);
    exec("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (900, '" + link + "', NULL, 42)");
    RecordingManager manager(*server, 1, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);
    // Failed, finished by the scheduler and gone from the manager.
    EXPECT_EQ(manager.findJob("42"), nullptr);
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 1"), "5");
    EXPECT_EQ(column("SELECT message FROM task_status WHERE job_id = 42 AND task_id IS NULL"),
              "Unable to create job log file: " + link);
    EXPECT_EQ(readFile(target), "kept\n");
    manager.shutdown();
}

TEST_F(ERManagerTest, RefusedTaskQueryEndsTheCycleAndTheNextGoesOn) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    job(42, "7");
    report(100);
    remoteServer(5);
    task(1, 42, 5, 100);
    RecordingManager manager(*server, 1, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    job(43, "7");
    task(2, 43, 5, 100);
    exec("ALTER TABLE ea_reporttasklist RENAME TO ea_reporttasklist_away");
    std::string text;
    {
        tvtest::CaptureStderr err;
        manager.update(0);
        text = err.text();
    }
    exec("ALTER TABLE ea_reporttasklist_away RENAME TO ea_reporttasklist");
    size_t count = 0;
    for (size_t at = text.find("Exception caught:"); at != std::string::npos; at = text.find("Exception caught:", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("ea_reporttasklist"), std::string::npos) << text;
    EXPECT_EQ(manager.jobs().size(), 1u);
    EXPECT_EQ(manager.findJob("42"), j42);
    EXPECT_EQ(j42->taskCount(), 1u);
    manager.update(0);
    EXPECT_EQ(manager.jobs().size(), 2u);
    ASSERT_NE(manager.findJob("43"), nullptr);
    manager.shutdown();
}

// ---- status

TEST_F(ERManagerTest, JobStatusIsOneTransactionInTaskOrder) {
    tvtest::ScratchDir scratch;
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate) VALUES (11, 1), (12, 1)");
    ERJob job42("42");
    job42.openLogFile(scratch.file("job.log"));
    ertest::Row a;
    a.task = "11";
    a.state = "4";
    a.remoteStatus = "4";
    a.remoteMessage = "done there";
    ertest::Row b;
    b.task = "12";
    b.state = "2";
    b.remoteStatus = "0";
    b.remoteMessage = "ignored";
    ERTask* t11 = ertest::newTask(a);
    ERTask* t12 = ertest::newTask(b);
    job42.addTask(t11);
    job42.addTask(t12);
    t11->job(&job42);
    t12->job(&job42);
    job42.workoutState();
    RecordingManager manager(*server, 1, 7, 5);
    manager.updateStatus(&job42);
    ASSERT_EQ(manager.queries().size(), 1u);
    std::unique_ptr<CvXMLElement> sent(CvXMLio::elementFromString(manager.queries()[0].c_str()));
    ASSERT_TRUE(sent);
    std::vector<std::string> children;
    for (int i = 0; i < sent->getChildCount(); ++i) {
        const CvXMLElement* child = dynamic_cast<const CvXMLElement*>(sent->getChildNode(i));
        if (!child) continue;
        std::string text = child->getNodeName().data();
        text.append(1, ':');
        text.append(child->getAttribute(child->getNodeName() == "TRANSACTION" ? "Action" : "Name").data());
        int at = 0;
        while (const CvXMLElement* arg = child->getElement(at, "ARG")) {
            text.append(1, ' ');
            text.append(arg->getAttribute("Null") == "yes" ? "null" : arg->getAttribute("Value").data());
        }
        children.push_back(text);
    }
    const std::vector<std::string> expected = {
        "TRANSACTION:begin",
        "PROCEDURE:EA_CLIENT.EA_update_task_status 11 4 4 done there",
        "PROCEDURE:status.update_status 42 11 4 Report finished",
        "PROCEDURE:EA_CLIENT.EA_update_task_status 12 2 null null",
        "PROCEDURE:status.update_status 42 12 1002 Remote report running",
        "PROCEDURE:status.update_status 42 null 1002 Remote reports running",
        "TRANSACTION:commit",
    };
    EXPECT_EQ(children, expected);
    EXPECT_EQ(column("SELECT task_id || ':' || status_code || ':' || message FROM task_status WHERE job_id = 42 "
                     "AND task_id IS NOT NULL ORDER BY task_id"),
              "11:4:Report finished,12:1002:Remote report running");
    EXPECT_EQ(column("SELECT taskstate || ':' || coalesce(remotestatus, -1) || ':' || coalesce(remotemessage, '-') "
                     "FROM ea_reporttasklist ORDER BY taskid"),
              "4:4:done there,2:-1:-");

    // finishTask writes its line to the job log; at trace level 1 it also traces, and
    // updateStatus does not trace.
    tvtest::CurrentParameters traced("(Trace (STRING All 0) (STRING ERManager 1))");
    std::string text;
    {
        tvtest::CaptureStderr err;
        manager.finishTask(t11);
        manager.updateStatus(t12);
        text = err.text();
    }
    EXPECT_NE(text.find("Job = 42, Task = 11, State = Finished"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERManager::updateStatus()"), std::string::npos) << text;
    EXPECT_NE(readFile(scratch.file("job.log")).find("ERManager::finish()"), std::string::npos);
    EXPECT_NE(readFile(scratch.file("job.log")).find("Job = 42, Task = 11, State = Finished"), std::string::npos);
    t12->state(ERTask::Failed);
    manager.finishTask(t12);
    t12->state(ERTask::Running);
    manager.finishTask(t12);
    const std::string log = readFile(scratch.file("job.log"));
    EXPECT_NE(log.find("Task = 12, State = Failed"), std::string::npos) << log;
    EXPECT_NE(log.find("Task = 12, State = Unknown"), std::string::npos) << log;
}

// ---- the query path

TEST_F(ERManagerTest, QueryFailuresRaiseTheirMessages) {
    RecordingManager manager(*server, 1, 7, 5);
    const std::string invalid = tvtest::messageOf([&] { manager.doQuery(RWEString("<QUERY")); });
    EXPECT_EQ(invalid.rfind("ERManager::doQuery() tried to run an invalid Query\n", 0), 0u) << invalid;
    EXPECT_GT(invalid.size(), std::string("ERManager::doQuery() tried to run an invalid Query\n").size());
    const std::string missing =
        tvtest::messageOf([&] { manager.doQuery(ERManager::sqlQuery("select x from no_such_table_here")); });
    EXPECT_NE(missing.find("no_such_table_here"), std::string::npos) << missing;
    EXPECT_NE(missing.find("does not exist"), std::string::npos) << missing;
    // Quotes and "<" travel as entities and reach the database unchanged.
    const RWEString text = ERManager::sqlQuery("select 'a<b' || '''' as v");
    EXPECT_NE(std::string(text.data()).find("&lt;"), std::string::npos) << text;
    SmartPtr<DSQueryResult> result = manager.doQuery(text);
    ASSERT_EQ(result->entries(), 1);
    EXPECT_EQ(std::string(result->row(0).getString(0).data()), "a<b'");
    // PostgreSQL names the column in lower case; it is found in any case.
    ASSERT_EQ(result->columns(), 1);
    EXPECT_EQ(std::string(result->columnName(0).data()), "v");
    EXPECT_EQ(result->findColumnIndex("V"), 0);
}

// ---- the step queue and shut-down

TEST_F(ERManagerTest, BlockedStepKeepsAtMostOneWaitingAndShutdownReturns) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    job(42, "7");
    report(100);
    remoteServer(5);
    task(1, 42, 5, 100);
    auto* manager = new RecordingManager(*server, 1, 7, 5);
    manager->startup();
    manager->update(1);
    settle(*manager);
    ASSERT_EQ(manager->findJob("42")->state(), ERJob::Starting);
    // The job's status write waits for this lock.
    RWDBConnection holder = db.connection();
    ASSERT_TRUE(holder.executeSql("BEGIN").isValid());
    ASSERT_TRUE(holder.executeSql("LOCK TABLE task_status IN ACCESS EXCLUSIVE MODE").isValid());
    for (int i = 0; i < 10; ++i) {
        manager->update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LE(manager->queuedSteps(), 1u);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager->shutdown());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(manager->queuedSteps(), 0u);
    ASSERT_FALSE(ERManager::dispose(manager));  // still running: kept
    ASSERT_TRUE(holder.executeSql("ROLLBACK").isValid());
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = manager->shutdown();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ERManager::dispose(manager));
}

// ---- the scheduler

TEST(ERSchedulerTest, StepsByState) {
    const std::map<int, const char*> jobs = {{0, ""}, {1, "runReports"}, {2, "checkTaskStatus"}, {3, "cleanupJob"},
                                             {4, "finishJob"}, {5, "finishJob"}, {6, ""}};
    for (const auto& [state, step] : jobs)
        EXPECT_STREQ(ERScheduler::stepName(ERScheduler::jobStep(state)), step) << "job state " << state;
    const std::map<int, const char*> tasks = {{1, ""}, {2, ""}, {3, "harvestTask"},
                                              {4, "finishTask"}, {5, "finishTask"}, {6, ""}};
    for (const auto& [state, step] : tasks)
        EXPECT_STREQ(ERScheduler::stepName(ERScheduler::taskStep(state)), step) << "task state " << state;
}

TEST_F(ERManagerTest, SchedulerTracesUnderItsSwitches) {
    ERJobHandle job42(new ERJob("42"));
    RecordingManager manager(*server, 1, 7, 5);
    for (const char* values : {"(Trace (STRING All 1) (STRING ERScheduler 0))", "(Trace (STRING All 0) (STRING ERScheduler 0))"}) {
        tvtest::CurrentParameters set(values);
        ERScheduler scheduler(manager);
        tvtest::CaptureStderr err;
        scheduler.schedule(job42);
        const bool on = std::string(values).find("All 1") != std::string::npos;
        EXPECT_EQ(err.text().find("Job:42/S=1") != std::string::npos, on) << values << err.text();
    }
}

// ---- the report engine's connections under the attempt rules

// One remote job of job 42 on server 5 with tasks 21 and 22, their records in the database.
struct RemoteFixture {
    ERJob job{"42"};
    ERRemoteJob* remote = nullptr;
    RemoteFixture(int port, int timeout, int reportTimeout, int attempts) {
        for (const char* id : {"21", "22"}) {
            ertest::Row r;
            std::string(id).swap(r.task);
            std::string(1, '5').swap(r.server);
            ERTask* t = ertest::newTask(r);
            job.addTask(t);
            t->job(&job);
        }
        job.createRemoteJobs();
        remote = job.findRemoteJob("5");
        remote->setConnectionDetails("127.0.0.1", RWEString(std::to_string(port).c_str()), "system", "1", timeout,
                                     reportTimeout, attempts);
    }
    int failed() const {
        int n = 0;
        for (const char* id : {"21", "22"}) n += job.findTask(id)->state() == ERTask::Failed ? 1 : 0;
        return n;
    }
};

RWTime at(unsigned h, unsigned mi, unsigned s) {
    return RWTime(RWDate(1, 12, 2026), h, mi, s);
}

TEST_F(ERManagerTest, EngineConnectsUnderTheAttemptRules) {
    exec("INSERT INTO ea_reporttasklist (taskid, taskstate) VALUES (21, 1), (22, 1)");
    struct Case {
        const char* name;
        int attempt;        // the remote job's attempt number before the call
        RWTime first, last;  // its attempt times before the call (0: unset)
        int reportTimeout;   // minutes
        int allowed;
        unsigned nowH, nowM, nowS;  // the time of the call
        bool dead;             // the server refuses connections
        bool connects;
        int attemptAfter;
        const char* failure;  // the tasks' message, or null when they do not fail
    };
    const Case cases[] = {
        {"first attempt", 0, at(9, 0, 0), at(9, 0, 0), 1, 3, 12, 0, 0, false, true, 1, nullptr},
        {"at the report time-out", 1, at(10, 0, 0), at(10, 0, 0), 30, 3, 10, 30, 0, false, true, 2, nullptr},
        {"past the report time-out", 1, at(10, 0, 0), at(10, 0, 0), 30, 3, 10, 30, 1, false, false, 1,
         "Report failed: could not be scheduled within the specified timeout"},
        {"at the retry delay", 1, at(10, 0, 0), at(10, 0, 0), 60, 3, 10, 5, 0, false, false, 1, nullptr},
        {"past the retry delay", 1, at(10, 0, 0), at(10, 0, 0), 60, 3, 10, 5, 1, false, true, 2, nullptr},
        {"no last attempt", 1, at(10, 0, 0), RWTime(0UL), 60, 3, 10, 0, 1, false, true, 2, nullptr},
        {"no first attempt", 1, RWTime(0UL), at(10, 0, 0), 60, 3, 10, 10, 0, false, false, 1,
         "Report failed: could not be scheduled within the specified timeout"},
        {"report time-out 0", 1, at(10, 0, 0), at(10, 0, 0), 0, 3, 10, 6, 0, false, false, 1,
         "Report failed: could not be scheduled within the specified timeout"},
        {"refused, attempts left", 1, at(10, 0, 0), at(10, 0, 0), 60, 3, 10, 6, 0, true, false, 2, nullptr},
        {"refused, attempts used up", 2, at(10, 0, 0), at(10, 0, 0), 60, 3, 10, 6, 0, true, false, 3,
         "Report failed: attempted to schedule report 3 time(s)"},
    };
    tvtest::DeadPort dead;
    RecordingManager manager(*server, 1, 7, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvtest::FakeClock clock(2026, 12, 1, 10, 0, 0);
        RemoteFixture fixture(c.dead ? dead.port : server->port(), 30, c.reportTimeout, c.allowed);
        fixture.remote->attemptNumber(c.attempt);
        fixture.remote->firstAttemptTime(c.first);
        fixture.remote->lastAttemptTime(c.last);
        clock.set(2026, 12, 1, c.nowH, c.nowM, c.nowS);
        const RWTime now = RWTime::now();
        ERReportEngine engine(manager, &fixture.job);
        std::unique_ptr<DSConnection> connection(engine.createRemoteConnection(fixture.remote));
        EXPECT_EQ(connection != nullptr, c.connects);
        EXPECT_EQ(fixture.remote->attemptNumber(), c.attemptAfter);
        EXPECT_EQ(fixture.failed(), c.failure ? 2 : 0);
        if (c.failure) {
            EXPECT_EQ(std::string(fixture.job.findTask("21")->errorMessage().data()), c.failure);
        }
        if (c.attempt == 0) {
            EXPECT_EQ(fixture.remote->firstAttemptTime().seconds(), now.seconds());
            EXPECT_EQ(fixture.remote->lastAttemptTime().seconds(), now.seconds());
        }
        // Every call writes the attempt data back.
        std::string expected = std::to_string(c.attemptAfter);
        const RWTime last = fixture.remote->lastAttemptTime();
        if (last.isValid()) expected += std::string(":") + last.asString("%Y-%m-%d %H:%M:%S").data();
        EXPECT_EQ(column("SELECT attempt_num || coalesce(':' || last_attempt_time, '') FROM ea_reporttasklist "
                         "WHERE taskid = 22"),
                  expected);
        exec("UPDATE ea_reporttasklist SET attempt_num = NULL, first_attempt_time = NULL, last_attempt_time = NULL");
    }
}

TEST_F(ERManagerTest, EngineStatementsCheckTheirIds) {
    RecordingManager manager(*server, 1, 7, 5);
    ERJob job42("42");
    ERReportEngine engine(manager, &job42);
    const std::string schedule = engine.getScheduleQuery("3", "17", "99", "4", "", "8", "").data();
    EXPECT_NE(schedule.find("VALUES (99, FS_LookupFolder(FS_LookupRootFolder(),'Temp'), 3, "
                            "'Ent Report Group Schedule [RJob=42, 17]', 'Y', 4, 17, NULL, 8, NULL, 'I', 'D', 'Y', 5, "),
              std::string::npos)
        << schedule;
    for (const char* bad : {"1; drop table x", "", "12a", "'7'"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(tvtest::messageOf([&] { engine.getScheduleQuery(bad, "17", "99", "4", "", "", ""); }),
                  std::string("Remote server returned an invalid id: ") + bad);
    }
    EXPECT_EQ(engine.getRerunQuery("99"), "");
    // The remote queries need a connection; a text that does not parse is refused first.
    const std::string invalid = tvtest::messageOf([&] { engine.doRemoteQuery(nullptr, RWEString("<QUERY")); });
    EXPECT_EQ(invalid.rfind("ERReportEngine::doRemoteQuery() tried to run an invalid Query\n", 0), 0u) << invalid;
    engine.connection(new DSConnection(RWEString((std::to_string(server->port()) + "@127.0.0.1").c_str()), 30000,
                                       manager, 1));
    SmartPtr<DSQueryResult> rows = engine.doRemoteQuery(nullptr, ERManager::sqlQuery("select 5 as id, '' as name"));
    ASSERT_EQ(rows->entries(), 1);
    EXPECT_EQ(std::string(ERReportEngine::insertFromResult("PM_X", rows.get(), rows->row(0)).data()),
              "insert into PM_X (id, name) VALUES (5, NULL)");
    ERReportEngine::replaceValues("ID", "SQ_Calendar.NEXTVAL", rows.get(), nullptr);
    EXPECT_EQ(std::string(rows->row(0).getString(0).data()), "SQ_Calendar.NEXTVAL");
    EXPECT_EQ(tvtest::messageOf([&] { ERReportEngine::replaceValues("NOPE", "1", rows.get(), nullptr); }),
              "Unable to replace value for column NOPE");
}

TEST_F(ERManagerTest, EngineLooksUpTheRemoteIdentities) {
    tvtest::ScratchDir scratch;
    exec("DELETE FROM pm_user");
    exec("DELETE FROM pm_clientmachine");
    exec("DELETE FROM ea_scenario_map");
    exec("INSERT INTO pm_user (id, name) VALUES (3, 'system'), (4, 'o''brien')");
    remoteServer(5);
    exec("INSERT INTO ea_remote_server (id, hostname, portnumber, username) VALUES (6, 'h6', '1', 'nobody')");
    exec("INSERT INTO ea_scenario_map VALUES (12, 5, 77)");
    RecordingManager manager(*server, 1, 7, 5);
    RemoteFixture fixture(server->port(), 30, 60, 3);
    fixture.job.openLogFile(scratch.file("job.log"));
    ERReportEngine engine(manager, &fixture.job);
    engine.connection(new DSConnection(RWEString((std::to_string(server->port()) + "@127.0.0.1").c_str()), 30000,
                                       manager, 1));
    ERRemoteJob* remote = fixture.remote;
    EXPECT_EQ(std::string(engine.getRemoteUserId(remote).data()), "3");
    remote->setConnectionDetails("127.0.0.1", "1", "o'brien", "1", 30, 60, 3);
    EXPECT_EQ(std::string(engine.getRemoteUserId(remote).data()), "4");
    remote->setConnectionDetails("127.0.0.1", "1", "x' or '1'='1", "1", 30, 60, 3);
    EXPECT_EQ(tvtest::messageOf([&] { engine.getRemoteUserId(remote); }),
              "Remote server has no user x' or '1'='1:1@127.0.0.1");
    const RWEString group = engine.getNewGroupId(remote);
    EXPECT_NO_THROW(ERReportEngine::checkedId(group));
    EXPECT_NO_THROW(ERReportEngine::checkedId(engine.getNewScheduleId(remote)));

    // A machine with an empty domain is made once and found again.
    fixture.job.setMachineDetails("", "m1");
    const RWEString machine = engine.getMachineId(remote);
    EXPECT_EQ(engine.getMachineId(remote), machine);
    EXPECT_EQ(column("SELECT count(*) || ':' || coalesce(max(domain), 'NULL') FROM pm_clientmachine"), "1:NULL");
    fixture.job.setMachineDetails("d'1", "m1");
    EXPECT_NE(engine.getMachineId(remote), machine);
    EXPECT_EQ(column("SELECT count(*) FROM pm_clientmachine"), "2");

    // Scenario: none without an override; the mapped one; the server's default; none at all.
    EXPECT_EQ(std::string(engine.getScenarioId(remote).data()), "");
    fixture.job.setOverrides("12", "", "");
    EXPECT_EQ(std::string(engine.getScenarioId(remote).data()), "77");
    fixture.job.setOverrides("13", "", "");
    EXPECT_EQ(std::string(engine.getScenarioId(remote).data()), "1");
    ERRemoteJob other(&fixture.job, "6");
    other.setConnectionDetails("h6", "1", "nobody", "", 30, 60, 3);
    EXPECT_EQ(tvtest::messageOf([&] { engine.getScenarioId(&other); }),
              "Unable to resolve scenario override for remote server nobody:1@h6. Perhaps it has no default scenario?");
    const std::string log = readFile(scratch.file("job.log"));
    EXPECT_NE(log.find("Remote User Id = 3"), std::string::npos) << log;
    EXPECT_NE(log.find("Ovr Scenario Id = \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Ovr Scenario Id = 77"), std::string::npos) << log;
    EXPECT_NE(log.find("Report Group Id = " + std::string(group.data())), std::string::npos) << log;
}

TEST_F(ERManagerTest, EngineCopiesTheScopeAndDestinationOverrides) {
    exec("DELETE FROM PM_Calendar");
    exec("DELETE FROM PM_DTScope");
    exec("DELETE FROM PM_Destination");
    exec("INSERT INTO PM_DTScope (Id, ScopeType, Mondays, Tuesdays, Saturdays, DTPERIOD, TimeUnit, HowManyUnits) "
         "VALUES (500, 'R', 'Y', 'Y', 'N', 3, 'D', 7)");
    exec("INSERT INTO PM_Calendar VALUES (900, 500, '2026-11-30 00:00:00', 0, 86399), "
         "(901, 500, '2026-12-01 00:00:00', 3600, NULL)");
    exec("INSERT INTO PM_DTScope (Id, ScopeType) VALUES (501, 'X')");
    exec("INSERT INTO PM_Destination VALUES (600, 'Y', 'N', 'Y', '''', '/out/o''k', 2), "
         "(601, 'N', 'N', 'Y', NULL, NULL, NULL)");
    RecordingManager manager(*server, 1, 7, 5);
    RemoteFixture fixture(server->port(), 30, 60, 3);
    ERReportEngine engine(manager, &fixture.job);
    engine.connection(new DSConnection(RWEString((std::to_string(server->port()) + "@127.0.0.1").c_str()), 30000,
                                       manager, 1));
    ERRemoteJob* remote = fixture.remote;
    EXPECT_EQ(std::string(engine.getDTScopeId(remote).data()), "");
    EXPECT_EQ(std::string(engine.getDestinationId(remote).data()), "");

    fixture.job.setOverrides("", "500", "600");
    const std::string scope = engine.getDTScopeId(remote).data();
    // Every column but the id is copied, the weekday columns included.
    EXPECT_EQ(column("SELECT ScopeType || Mondays || Tuesdays || Saturdays || DTPERIOD || TimeUnit || HowManyUnits || "
                     "coalesce(Sundays, '-') FROM PM_DTScope WHERE Id = " + scope),
              "RYYN3D7-");
    EXPECT_EQ(column("SELECT to_char(CalendarDate, 'YYYY-MM-DD') || ':' || coalesce(lastSeconds, -1) FROM PM_Calendar "
                     "WHERE DTScopeId = " + scope + " ORDER BY CalendarDate"),
              "2026-11-30:86399,2026-12-01:-1");
    fixture.job.setOverrides("", "501", "601");
    const std::string bare = engine.getDTScopeId(remote).data();
    EXPECT_EQ(column("SELECT count(*) FROM PM_Calendar WHERE DTScopeId = " + bare), "0");
    fixture.job.setOverrides("", "599", "");
    EXPECT_EQ(tvtest::messageOf([&] { engine.getDTScopeId(remote); }), "No rows returned for override DTScope id = 599");

    fixture.job.setOverrides("", "", "600");
    const std::string destination = engine.getDestinationId(remote).data();
    EXPECT_EQ(column("SELECT FormatId || ToDisplay || ToPrinter || ToFile || Delimiter || Directory FROM PM_Destination "
                     "WHERE Id = " + destination),
              "2YNY'/out/o'k");
    fixture.job.setOverrides("", "", "601");
    const std::string plain = engine.getDestinationId(remote).data();
    EXPECT_EQ(column("SELECT coalesce(Delimiter, 'NULL') || coalesce(FormatId, -1) FROM PM_Destination WHERE Id = " + plain),
              "NULL-1");
}

// A pass over the loopback server as the remote installation: job 42 is placed (group,
// items, schedule with its job, ids recorded, tasks running); job 43, whose destination
// override is gone, fails after its look-ups, and its server keeps nothing of the pass.
TEST_F(ERManagerTest, PassPlacesTheGroupAndItsScheduleInOneRemoteTransaction) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    exec("DELETE FROM pm_user");
    exec("DELETE FROM PM_Destination");
    exec("INSERT INTO pm_user (id, name) VALUES (3, 'system')");
    exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (1, 'Root', NULL), (2, 'Temp', 1)");
    report(100);
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + std::to_string(server->port()) +
         "', 'system', 1, 30, 60, 3)");
    job(42, "7");
    task(1, 42, 7, 100);
    task(2, 42, 7, 100);
    job(43, "7");
    exec("INSERT INTO pm_clientmachine VALUES (2, 'other', 'newmach')");
    exec("UPDATE rg_schedule SET ClientMachineId = 2, OvrDestinationId = 699 WHERE Id = 1043");
    task(3, 43, 7, 100);
    RecordingManager manager(*server, 2, 7, 5);
    manager.startup();
    manager.update(1);
    settle(manager);

    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(j42->findTask("1")->state(), ERTask::Running);
    EXPECT_EQ(j42->findTask("2")->state(), ERTask::Running);
    const std::string group = j42->findTask("1")->remoteRptGrpId().data();
    const std::string schedule = j42->findTask("1")->remoteScheduleId().data();
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(column("SELECT Name || ':' || Group_Type || ':' || FolderId || ':' || UserId FROM Job_Group WHERE Id = " + group),
              "Ent Report Group [RJob=42, " + group + "]:1004:2:3");
    EXPECT_EQ(column("SELECT DOCUMENT_ID || ':' || ORDINAL FROM JOB_GROUP_ITEM WHERE GROUP_ID = " + group + " ORDER BY ID"),
              "100:0,100:0");
    EXPECT_EQ(column("SELECT RptGrpId || ':' || RunMode || ':' || IncludeDayAfterHol || ':' || ClientMachineId FROM rg_schedule "
                     "WHERE Id = " + schedule),
              group + ":I:Y:1");
    EXPECT_EQ(column("SELECT count(*) FROM active_job WHERE schedule_id = " + schedule), "1");
    EXPECT_EQ(column("SELECT remoterptgrpid || ':' || remotescheduleid FROM ea_reporttasklist WHERE taskid IN (1, 2) "
                     "ORDER BY taskid"),
              group + ":" + schedule + "," + group + ":" + schedule);
    EXPECT_EQ(column("SELECT attempt_num FROM ea_reporttasklist WHERE taskid = 1"), "1");

    // Job 43 failed in its pass; it may have ended and left the table since: its records.
    EXPECT_EQ(column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = 3"), "5");
    EXPECT_EQ(column("SELECT message FROM task_status WHERE job_id = 43 AND task_id = 3 LIMIT 1"),
              "Unable to read report destination details for report id. 43.Perhaps the report was deleted?");
    EXPECT_EQ(column("SELECT count(*) FROM Job_Group"), "1");
    EXPECT_EQ(column("SELECT count(*) FROM rg_schedule WHERE RunMode = 'I'"), "1");
    EXPECT_EQ(column("SELECT coalesce(remotescheduleid, -1) FROM ea_reporttasklist WHERE taskid = 3"), "-1");
    manager.shutdown();
}

// A remote peer that accepts connections and never answers (reply time-out 90 s): while
// the step waits on it, cycles keep at most one waiting step; shut-down ends the call at
// once (its connection shut down), the attempt counted and the task still to be placed.
TEST_F(ERManagerTest, SilentRemotePeerCallEndsAtShutdown) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    tvtest::PythonPeer peer(PEER_DIR "/slowpeer.py", {"300"});
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    report(100);
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + port + "', 'system', 1, 90, 60, 3)");
    job(42, "7");
    task(1, 42, 7, 100);
    auto* manager = new RecordingManager(*server, 1, 7, 5);
    manager->startup();
    manager->update(1);
    ASSERT_TRUE(peer.awaitText("OPEN 1", 60));
    for (int i = 0; i < 10; ++i) {
        manager->update(0);
        EXPECT_LE(manager->queuedSteps(), 1u);
    }
    EXPECT_TRUE(manager->shutdown());
    ERJob* j42 = manager->findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(j42->findTask("1")->state(), ERTask::Starting);
    EXPECT_EQ(column("SELECT attempt_num FROM ea_reporttasklist WHERE taskid = 1"), "1");
    EXPECT_TRUE(ERManager::dispose(manager));
}

// Job 42's step waits on a silent remote peer (reply time-out 90 s) with the job's lock
// held. A cycle that meanwhile reads a new task of job 42 and a new job 43, whose only task
// has no report, goes on: job 43 is failed and finished while the call still waits, and
// the new task joins job 42 once the call has ended.
TEST_F(ERManagerTest, LateTaskOfAJobInARemoteCallNeverHoldsTheCycleUp) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    EnvScope home("ZANDOR_HOME", nullptr);
    auto peer = std::make_unique<tvtest::PythonPeer>(PEER_DIR "/slowpeer.py", std::vector<std::string>{"300"});
    const std::string port = peer->awaitPort();
    ASSERT_FALSE(port.empty());
    report(100);
    exec("INSERT INTO ea_remote_server VALUES (7, '127.0.0.1', '" + port + "', 'system', 1, 90, 60, 3)");
    job(42, "7");
    task(1, 42, 7, 100);
    RecordingManager manager(*server, 4, 7, 5);
    manager.startup();
    manager.update(1);
    ASSERT_TRUE(peer->awaitText("OPEN 1", 60));
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    task(2, 42, 7, 100);
    job(43, "7");
    task(3, 43, 7, 999);
    std::thread cycle([&] { manager.update(0); });
    const bool finished = tvtest::eventually(
        [&] { return readFile("rg/log/cvtm-7-43.log").find("Job = 43, State = Failed") != std::string::npos; },
        60000);
    EXPECT_TRUE(finished) << readFile("rg/log/cvtm-7-43.log");
    EXPECT_EQ(column("SELECT status_code FROM task_status WHERE job_id = 43 AND task_id IS NULL"), "5");
    EXPECT_EQ(j42->taskCount(), 1u);  // still in the call
    peer.reset();                     // the call ends as a lost connection
    EXPECT_TRUE(tvtest::eventually([&] { return j42->taskCount() == 2; }, 60000));
    cycle.join();
    ERTask* late = j42->findTask("2");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->job(), j42);
    ASSERT_NE(late->remoteJob(), nullptr);
    EXPECT_EQ(late->remoteJob(), j42->findTask("1")->remoteJob());
    EXPECT_TRUE(manager.shutdown());
}

}  // namespace

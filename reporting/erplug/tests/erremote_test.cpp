// The enterprise report manager's passes against real remote installations: each remote is
// a database of its own, cloned from the template, behind the data-server stand-in or a
// dataserver program child with its DB entry, while the manager runs in a data server of
// this process over the test database. Covered: the request that places a job's group, items
// and schedule; a remote job failing in a look-up next to one that is placed; no schedule
// row; an id answered with SQL in it; delimiters and client machines on the remote; a remote
// stopped after the look-ups; the reply time-out of a row with time-out 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ersql.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "dbquery/dbquerycontroller.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erjob.h"
#include "erplug/ermanager.h"
#include "erplug/erremotejob.h"
#include "erplug/erreportengine.h"
#include "erplug/ertask.h"
#include "hubclient/dsconnection.h"
#include "hubcore/dataserver.h"
#include "hubcore/querycontrollermanager.h"
#include "sysutil/formfile.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/parameters.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "taskrows.h"
#include "testsupport/dataserverstandin.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The text of a request with XML's character references read back.
std::string unescaped(std::string text) {
    const std::pair<const char*, const char*> references[] = {
        {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [reference, character] : references)
        for (size_t at = text.find(reference); at != std::string::npos; at = text.find(reference, at + 1))
            text.replace(at, std::string(reference).size(), character);
    return text;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A database of the cluster cloned from the template for this program, dropped at its end.
class RemoteDatabase {
  public:
    explicit RemoteDatabase(const std::string& suffix) {
        admin_ = RWDBManager::database("PG", "postgres", tvtest::envText("DBUSER"), tvtest::envText("DBPASSWD"),
                                       RWCString())
                     .connection();
        name_ = std::string(tvtest::TestDatabase::instance().name().data()) + "_" + suffix;
        quoted_ = admin_.quoteIdentifier(name_.c_str()).data();
        RWDBResult r = admin_.executeSql(("CREATE DATABASE " + quoted_ + " TEMPLATE telvora_template").c_str());
        if (!r.isValid()) error_ = r.status().message().data();
    }
    ~RemoteDatabase() {
        if (error_.empty()) admin_.executeSql(("DROP DATABASE IF EXISTS " + quoted_ + " WITH (FORCE)").c_str());
    }
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }
    RWDBDatabase open() const {
        return RWDBManager::database("PG", name_.c_str(), tvtest::envText("DBUSER"), tvtest::envText("DBPASSWD"),
                                     RWCString());
    }
    DbConnectionDef definition() const {
        DbConnectionDef def;
        def.sid(name_.c_str());
        def.username(tvtest::envText("DBUSER"));
        return def;
    }

  private:
    RWDBConnection admin_;
    std::string name_;
    std::string quoted_;
    std::string error_;
};

RemoteDatabase& remoteA() {
    static RemoteDatabase db("ra");
    return db;
}

RemoteDatabase& remoteB() {
    static RemoteDatabase db("rb");
    return db;
}

// Runs SQL on one database and reads first columns back.
class Sql {
  public:
    Sql() = default;
    explicit Sql(RWDBDatabase db) : db_(db), conn_(db_.connection()) {}
    void exec(const std::string& sql) { ertest::sqlExec(conn_, sql); }
    // The first column of every row, joined by ",".
    std::string column(const std::string& sql) { return ertest::sqlColumn(conn_, sql); }

  private:
    RWDBDatabase db_;
    RWDBConnection conn_;
};

// The manager with every local query it sends kept as text; a hook may run before one.
class RecordingManager : public ERManager {
  public:
    using ERManager::ERManager;
    CvXMLElement* executeQuery(CvXMLElement& query) override {
        const std::string text = CvXMLio::writeToString(&query).data();
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(text);
            if (hook && contains(text, hookOn)) run.swap(hook);
        }
        if (run) run();
        return ERManager::executeQuery(query);
    }
    std::vector<std::string> queries() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    // Runs `what` once, before the first local query holding `marker`.
    void before(const std::string& marker, std::function<void()> what) {
        std::lock_guard<std::mutex> lock(mutex);
        hookOn = marker;
        hook = std::move(what);
    }
    std::mutex mutex;
    std::vector<std::string> sent;
    std::string hookOn;
    std::function<void()> hook;
};

// The dataserver program on a free port with a DB entry over a remote database, logging in
// "system" with a password.
class DataServerChild {
  public:
    DataServerChild(const tvtest::ScratchDir& dir, const RemoteDatabase& db) {
        std::filesystem::create_directories(dir.file("users"));
        dir.write("users/ids", "(CLIENTS (CLIENT system (Password \"s3cret\") (UserType admin)))\n");
        ::chmod(dir.file("users/ids").c_str(), 0600);
        const std::string config = dir.write(
            "remote.cfg", "(DATASERVER (DB (DATABASE " + db.name() + ") (USER " +
                              std::string(tvtest::envText("DBUSER").data()) + ") (PASSWORD \"******\")) (CLIENTS (DIRECTORY " +
                              dir.file("users") + ") (IDFILE " + dir.file("users/ids") + ") (PASSWORD)))");
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        child_ = std::make_unique<tvtest::Child>(
            std::vector<std::string>{DATASERVER_PROGRAM, config, "-mainService", "0", "-socket", std::to_string(fds[1])},
            dir.file("remote.err"));
        ::close(fds[1]);
        timeval tv{20, 0};
        ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char frame[64] = {};
        const ssize_t n = ::recv(fds[0], frame, sizeof frame - 1, 0);
        ::close(fds[0]);
        const std::string text = n > 8 ? std::string(frame + 8, static_cast<size_t>(n) - 8) : "";
        if (text.rfind("portNumber\t", 0) == 0) port_ = std::stoi(text.substr(11));
    }
    int port() const { return port_; }
    // Kills the program at once (no orderly end of its sessions) and reaps it.
    void kill() {
        if (!child_) return;
        ::kill(child_->pid(), SIGKILL);
        child_->stop(0);
    }

  private:
    std::unique_ptr<tvtest::Child> child_;
    int port_ = 0;
};

class ERRemoteTest : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(remoteA().error(), "");
        ASSERT_EQ(remoteB().error(), "");
        login = std::make_unique<tvtest::ScriptLogin>();
        local = Sql(open());
        ra = Sql(remoteA().open());
        rb = Sql(remoteB().open());
        for (const char* table : {"ea_reporttasklist", "rg_tasklist", "rg_schedule", "pm_clientmachine", "Job_Group",
                                  "JOB_GROUP_ITEM", "active_job", "ea_remote_server", "task_filename", "task_status",
                                  "PM_Report", "PM_Folder", "pm_user", "PM_Destination", "ea_scenario_map"})
            local.exec(std::string("DELETE FROM ") + table);
        for (Sql* remote : {&ra, &rb}) {
            for (const char* table : {"Job_Group", "JOB_GROUP_ITEM", "rg_schedule", "active_job", "pm_clientmachine",
                                      "PM_Destination", "PM_Report", "PM_Folder", "pm_user"})
                remote->exec(std::string("DELETE FROM ") + table);
            remote->exec("CREATE SEQUENCE IF NOT EXISTS sq_clientmachine");
            // The same folders and report as here, under other ids.
            remote->exec("INSERT INTO pm_user (id, name) VALUES (3, 'ops'), (4, 'system')");
            remote->exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (51, '', NULL), (52, 'Temp', 51), "
                         "(53, 'Reports', 51), (54, 'O''Brien', 53)");
            remote->exec("INSERT INTO PM_Report (Id, Name, folderId) VALUES (700, 'cells', 54)");
        }
        // Here: "/Reports/O'Brien/cells" is report 100.
        local.exec("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (1, '', NULL), (2, 'Temp', 1), "
                   "(3, 'Reports', 1), (4, 'O''Brien', 3)");
        local.exec("INSERT INTO PM_Report (Id, Name, folderId) VALUES (100, 'cells', 4)");
        parameters = std::make_unique<tvtest::CurrentParameters>("(Trace (STRING All 0))");
        QueryControllerManager& controllers = QueryControllerManager::getInstance();
        FormFileEntry configuration;
        const std::string entry = "(CONFIG (DB (DATABASE " + std::string(tvtest::TestDatabase::instance().name().data()) +
                                  ") (USER " + tvtest::envText("DBUSER").data() + ") (PASSWORD \"******\")))";
        ASSERT_TRUE(configuration.readFromString(entry.c_str()));
        ASSERT_EQ(addDatabaseControllers(configuration, controllers), 1);
        ASSERT_TRUE(controllers.initialise());
        server = std::make_unique<DataServer>("0", 0, 0);
        controllers.setDataServer(*server);
        standA = std::make_unique<tvtest::DataServerStandIn>(remoteA().definition());
        standB = std::make_unique<tvtest::DataServerStandIn>(remoteB().definition());
    }
    void TearDown() override {
        standA.reset();
        standB.reset();
        server.reset();
        QueryControllerManager::destroyInstance();
        parameters.reset();
        RWEDBManager::tidy();
        login.reset();
    }
    // A job of type 7 with its schedule (run once, client machine 1 'dom'/'mach').
    void job(int id) {
        local.exec("INSERT INTO pm_clientmachine VALUES (1, 'dom', 'mach') ON CONFLICT DO NOTHING");
        local.exec("INSERT INTO rg_schedule (Id, ClientMachineId, RunMode) VALUES (" + std::to_string(id + 1000) +
                   ", 1, 'R')");
        local.exec("INSERT INTO active_job (job_id, job_time, job_type, schedule_id) VALUES (" + std::to_string(id) +
                   ", '2026-12-01 10:00:00', 7, " + std::to_string(id + 1000) + ")");
    }
    void task(int id, int jobId, int serverId, int state = 1) {
        local.exec("INSERT INTO rg_tasklist (id, jobid, remoteserverid, reportid) VALUES (" + std::to_string(id) + ", " +
                   std::to_string(jobId) + ", " + std::to_string(serverId) + ", 100)");
        local.exec("INSERT INTO ea_reporttasklist (taskid, taskstate, attempt_num) VALUES (" + std::to_string(id) + ", " +
                   std::to_string(state) + ", 0)");
    }
    // A remote server row: id, the user "ops", the port, reply time-out 30 s, report
    // time-out 60 min, three attempts.
    void remoteServer(int id, int port, int timeout = 30) {
        local.exec("INSERT INTO ea_remote_server VALUES (" + std::to_string(id) + ", '127.0.0.1', '" +
                   std::to_string(port) + "', 'ops', 1, " + std::to_string(timeout) + ", 60, 3)");
    }
    // One cycle and the steps it started.
    void pass(ERManager& manager) {
        manager.startup();
        manager.update(1);
        ertest::settle(manager);
    }
    static std::string jobLog(const std::string& jobId) {
        return tvtest::readText("rg/log/cvtm-7-" + jobId + ".log");
    }
    // The text of every remote request other than log-ins.
    static std::string joined(const std::vector<std::string>& requests) {
        std::string all;
        for (const std::string& r : requests) all += r + "\n";
        return all;
    }
    static std::string state(ERJob* job, const char* task) {
        ERTask* t = job ? job->findTask(task) : nullptr;
        return t ? std::to_string(t->state()) + ":" + t->errorMessage().data() : "none";
    }
    // The same from the task's records, for a job that may have ended and left the table.
    std::string recordedState(const std::string& jobId, const char* task) {
        const std::string id(task);
        return local.column("SELECT taskstate FROM ea_reporttasklist WHERE taskid = " + id) + ":" +
               local.column("SELECT message FROM task_status WHERE job_id = " + jobId + " AND task_id = " + id +
                            " LIMIT 1");
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    Sql local, ra, rb;
    std::unique_ptr<tvtest::CurrentParameters> parameters;
    std::unique_ptr<DataServer> server;
    std::unique_ptr<tvtest::DataServerStandIn> standA, standB;
};

// Job 42's engine with a remote job on server 5, connected to a stand-in.
struct EngineOn {
    EngineOn(DataServer& server, const tvtest::DataServerStandIn& standIn) : manager(server, 1, 7, 5) {
        remote.setConnectionDetails("127.0.0.1", std::to_string(standIn.port()).c_str(), "ops", "1", 30, 60, 3);
        engine.connection(new DSConnection(standIn.address().c_str(), 30000, manager, 1));
    }
    RecordingManager manager;
    ERJob job42{"42"};
    ERRemoteJob remote{&job42, "5"};
    ERReportEngine engine{manager, &job42};
};

const std::string kRunning = std::to_string(ERTask::Running) + ":";
const std::string kFailed = std::to_string(ERTask::Failed) + ":";

// Job 42 with tasks 41-43 on server 5, no overrides: one request with the group, three
// items and the schedule; the ids recorded here; the tasks running; the look-ups' lines.
TEST_F(ERRemoteTest, OneRequestPlacesTheGroupItemsAndScheduleOnTheRemote) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    remoteServer(5, standA->port());
    job(42);
    for (int t : {41, 42, 43}) task(t, 42, 5);
    RecordingManager manager(*server, 2, 7, 5);
    pass(manager);

    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    for (const char* t : {"41", "42", "43"}) EXPECT_EQ(state(j42, t), kRunning) << t;
    const std::string group = j42->findTask("41")->remoteRptGrpId().data();
    const std::string schedule = j42->findTask("41")->remoteScheduleId().data();
    ASSERT_FALSE(group.empty());
    ASSERT_FALSE(schedule.empty());

    // Exactly one request carries the group, its items and the schedule, in that order.
    std::vector<std::string> placing;
    for (const std::string& q : standA->queries())
        if (contains(q, "INSERT INTO Job_Group")) placing.push_back(q);
    ASSERT_EQ(placing.size(), 1u) << joined(standA->queries());
    const std::string request = unescaped(placing[0]);
    EXPECT_EQ(count(request, "INSERT INTO JOB_GROUP_ITEM"), 3) << request;
    EXPECT_EQ(count(request, "INSERT INTO rg_schedule_view"), 1) << request;
    EXPECT_EQ(count(request, "update active_job"), 0) << request;
    EXPECT_LT(request.find("INSERT INTO Job_Group"), request.find("INSERT INTO JOB_GROUP_ITEM")) << request;
    EXPECT_LT(request.rfind("INSERT INTO JOB_GROUP_ITEM"), request.find("INSERT INTO rg_schedule_view")) << request;
    // The path reaches the remote look-up as a quoted text, the quote doubled.
    EXPECT_EQ(count(request, "get_report_id_by_path('ops', '/Reports/O''Brien/cells')"), 3) << request;

    // On the remote: the report found by its path there, the schedule and its job.
    EXPECT_EQ(ra.column("SELECT Name || ':' || Group_Type || ':' || FolderId || ':' || UserId FROM Job_Group"),
              "Ent Report Group [RJob=42, " + group + "]:1004:52:3");
    EXPECT_EQ(ra.column("SELECT DOCUMENT_ID || ':' || ORDINAL FROM JOB_GROUP_ITEM WHERE GROUP_ID = " + group),
              "700:0,700:0,700:0");
    EXPECT_EQ(ra.column("SELECT Name || ':' || RptGrpId || ':' || RunMode || ':' || coalesce(OvrScenarioId::text, 'NULL') "
                        "|| ':' || coalesce(OvrDTScopeId::text, 'NULL') || ':' || coalesce(OvrDestinationId::text, 'NULL') "
                        "FROM rg_schedule WHERE Id = " + schedule),
              "Ent Report Group Schedule [RJob=42, " + group + "]:" + group + ":I:NULL:NULL:NULL");
    EXPECT_EQ(ra.column("SELECT to_char(FinalDateTime, 'YYYY-MM-DD HH24:MI:SS') || ':' || "
                        "(FirstDateTime = date_trunc('minute', FirstDateTime) AND "
                        "FirstDateTime > LOCALTIMESTAMP - interval '5 minutes' AND FirstDateTime <= LOCALTIMESTAMP) "
                        "FROM rg_schedule WHERE Id = " + schedule),
              "2036-12-31 00:00:00:true");
    EXPECT_EQ(ra.column("SELECT count(*) FROM active_job WHERE schedule_id = " + schedule), "1");
    EXPECT_EQ(ra.column("SELECT domain || '/' || machinename FROM pm_clientmachine"), "dom/mach");
    EXPECT_EQ(rb.column("SELECT count(*) FROM Job_Group"), "0");

    // Here: the remote ids on every task record.
    EXPECT_EQ(local.column("SELECT remoterptgrpid || ':' || remotescheduleid FROM ea_reporttasklist ORDER BY taskid"),
              group + ":" + schedule + "," + group + ":" + schedule + "," + group + ":" + schedule);

    // The job log holds every look-up's line, in order.
    const std::string log = jobLog("42");
    size_t at = 0;
    for (const char* line : {"Remote User Id = 3", "Report Group Id = ", "Schedule Id = ", "Machine Id = ",
                             "Ovr Scenario Id = \n", "Ovr DTScope Id = \n", "Ovr Destination Id = \n"}) {
        const size_t next = log.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << log;
        if (next != std::string::npos) at = next;
    }
    manager.shutdown();
}

// Two remote jobs of job 42, the second failing in its client-machine look-up: the first is
// committed, the second's tasks fail with the database's message and its remote keeps
// nothing of the pass.
TEST_F(ERRemoteTest, RemoteJobFailingInItsMachineLookUpLeavesTheOtherPlaced) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    rb.exec("DROP SEQUENCE sq_clientmachine");  // the machine is unknown there and cannot be made
    remoteServer(5, standA->port());
    remoteServer(6, standB->port());
    job(42);
    task(41, 42, 5);
    task(42, 42, 5);
    task(43, 42, 6);
    RecordingManager manager(*server, 2, 7, 5);
    pass(manager);

    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(state(j42, "41"), kRunning);
    EXPECT_EQ(state(j42, "42"), kRunning);
    const std::string failed = state(j42, "43");
    EXPECT_EQ(failed.rfind(kFailed, 0), 0u) << failed;
    EXPECT_TRUE(contains(failed, "sq_clientmachine")) << failed;
    EXPECT_EQ(ra.column("SELECT count(*) FROM Job_Group") + "/" + ra.column("SELECT count(*) FROM rg_schedule"), "1/1");
    for (const char* table : {"Job_Group", "JOB_GROUP_ITEM", "rg_schedule", "active_job", "pm_clientmachine"})
        EXPECT_EQ(rb.column(std::string("SELECT count(*) FROM ") + table), "0") << table;
    // The failed statement ended the session (the client drops a connection whose query
    // failed): the transaction there was never committed.
    EXPECT_FALSE(contains(joined(standB->queries()), "Action=\"commit\"")) << joined(standB->queries());
    EXPECT_EQ(local.column("SELECT coalesce(remotescheduleid::text, 'NULL') FROM ea_reporttasklist WHERE taskid = 43"),
              "NULL");
    const std::string log = jobLog("42");
    EXPECT_TRUE(contains(log, "on server ops:" + std::to_string(standB->port()) + "@127.0.0.1")) << log;
    manager.shutdown();
}

// The same failure on a dataserver program: the client drops the connection whose statement
// failed (no rollback request is sent), the program ends that session's transaction when its
// context check sweeps the dropped session (every 30 s), so no session of the remote
// database stays inside one.
TEST_F(ERRemoteTest, FailedLookUpOnTheProgramLeavesNoOpenTransaction) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    tvtest::EnvVar user("DSUSER", "system");
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    tvtest::EnvVar oracle("CV_ORACLEVERSION", "Oracle10g");
    tvtest::ScratchDir childDir;
    DataServerChild child(childDir, remoteB());
    ASSERT_GT(child.port(), 0) << tvtest::readText(childDir.file("remote.err"));
    rb.exec("DROP SEQUENCE sq_clientmachine");
    remoteServer(6, child.port());
    job(42);
    task(41, 42, 6);
    RecordingManager manager(*server, 1, 7, 5);
    pass(manager);
    const std::string failed = recordedState("42", "41");
    EXPECT_TRUE(contains(failed, "sq_clientmachine")) << failed;
    const std::string open = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                             "pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'";
    EXPECT_TRUE(tvtest::eventually([&] { return rb.column(open) == "0"; }, 90000))
        << rb.column("SELECT pid || ' ' || state || ' ' || application_name || ' ' || coalesce(query, '') FROM "
                     "pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
    EXPECT_EQ(rb.column("SELECT count(*) FROM Job_Group"), "0");
    manager.shutdown();
}

// Without a schedule row every task fails and the job with them.
TEST_F(ERRemoteTest, NoScheduleRowFailsEveryTaskAndTheJob) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    remoteServer(5, standA->port());
    remoteServer(6, standB->port());
    job(42);
    local.exec("DELETE FROM rg_schedule");
    task(41, 42, 5);
    task(42, 42, 6);
    RecordingManager manager(*server, 2, 7, 5);
    pass(manager);
    // The failed job may have ended and left the table since: its records.
    for (const char* t : {"41", "42"})
        EXPECT_EQ(recordedState("42", t), kFailed + "Cannot find schedule entry for job") << t;
    EXPECT_TRUE(tvtest::eventually([&] { return contains(jobLog("42"), "Job = 42, State = Failed"); }, 20000))
        << jobLog("42");
    EXPECT_TRUE(standA->queries().empty()) << joined(standA->queries());
    EXPECT_TRUE(standB->queries().empty()) << joined(standB->queries());
    manager.shutdown();
}

// A peer between the engine and the stand-in that answers the group-id look-up with SQL in
// place of the number: that remote job fails before any local statement and the remote
// transaction is rolled back.
TEST_F(ERRemoteTest, GroupIdWithSqlInItFailsThatRemoteJob) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    const std::string script = scratch.write(
        "twist.py",
        "import re, signal, socket, struct, sys, threading\n"
        "signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTERM])\n"
        "up = int(sys.argv[1])\n"
        "def read(s):\n"
        "    head = b''\n"
        "    while len(head) < 8:\n"
        "        c = s.recv(8 - len(head))\n"
        "        if not c: return None\n"
        "        head += c\n"
        "    n = struct.unpack('>i', head[4:])[0]\n"
        "    body = b''\n"
        "    while len(body) < n:\n"
        "        c = s.recv(n - len(body))\n"
        "        if not c: return None\n"
        "        body += c\n"
        "    return head[:4], body\n"
        "def serve(c):\n"
        "    u = socket.create_connection(('127.0.0.1', up))\n"
        "    while True:\n"
        "        q = read(c)\n"
        "        if q is None: break\n"
        "        u.sendall(q[0] + struct.pack('>i', len(q[1])) + q[1])\n"
        "        a = read(u)\n"
        "        if a is None: break\n"
        "        body = a[1]\n"
        "        if b'job_group_seq' in q[1]:\n"
        "            body = re.sub(rb'<!\\[CDATA\\[[0-9]+\\]\\]>', b'<![CDATA[1); drop table t;--]]>', body)\n"
        "        c.sendall(a[0] + struct.pack('>i', len(body)) + body)\n"
        "    c.close(); u.close()\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(8)\n"
        "print('PORT %d' % s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    threading.Thread(target=serve, args=(c,), daemon=True).start()\n");
    tvtest::PythonPeer peer(script, {std::to_string(standB->port())});
    const std::string port = peer.awaitPort();
    ASSERT_FALSE(port.empty());
    remoteServer(5, standA->port());
    remoteServer(6, std::stoi(port));
    job(42);
    task(41, 42, 5);
    task(43, 42, 6);
    RecordingManager manager(*server, 2, 7, 5);
    pass(manager);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(state(j42, "41"), kRunning);
    EXPECT_EQ(state(j42, "43"), kFailed + "Remote server returned an invalid id: 1); drop table t;--");
    const std::string remote = joined(standB->queries());
    EXPECT_TRUE(contains(remote, "job_group_seq")) << remote;
    EXPECT_FALSE(contains(remote, "schedule_seq")) << remote;
    EXPECT_FALSE(contains(remote, "drop table")) << remote;
    EXPECT_TRUE(contains(remote, "Action=\"rollback\"")) << remote;
    // Here only server 5's ids were recorded; nothing carried the answered text.
    // The answered text reaches local statements only as the tasks' bound status message.
    for (const std::string& q : manager.queries())
        if (contains(q, "drop table")) {
            EXPECT_TRUE(contains(q, "EA_update_task_status")) << q;
        }
    EXPECT_EQ(local.column("SELECT taskid || ':' || coalesce(remoterptgrpid::text, 'NULL') FROM ea_reporttasklist "
                           "ORDER BY taskid"),
              "41:" + std::string(j42->findTask("41")->remoteRptGrpId().data()) + ",43:NULL");
    EXPECT_EQ(rb.column("SELECT count(*) FROM Job_Group"), "0");
    manager.shutdown();
}

// Destination overrides copied onto the remote: "|" and "'" arrive as they are, no
// delimiter gives NULL; a known client machine takes no new id there, and one with an
// empty domain is found again.
TEST_F(ERRemoteTest, DelimitersAndClientMachinesOnTheRemote) {
    local.exec("INSERT INTO PM_Destination VALUES (600, 'Y', 'N', 'Y', '|', '/out', 2), "
               "(601, 'Y', 'N', 'Y', '''', '/out', 2), (602, 'N', 'N', 'Y', NULL, NULL, NULL)");
    ra.exec("INSERT INTO pm_clientmachine VALUES (9, 'dom', 'mach')");
    EngineOn on(*server, *standA);
    ERJob& job42 = on.job42;
    ERRemoteJob& remote = on.remote;
    ERReportEngine& engine = on.engine;
    struct Case {
        const char* local;
        const char* expected;  // the remote's delimiter
    };
    for (const Case& c : {Case{"600", "|"}, Case{"601", "'"}, Case{"602", "NULL"}}) {
        SCOPED_TRACE(c.local);
        job42.setOverrides("", "", c.local);
        const std::string id = engine.getDestinationId(&remote).data();
        EXPECT_EQ(ra.column("SELECT coalesce(Delimiter, 'NULL') FROM PM_Destination WHERE Id = " + id), c.expected);
    }
    const std::string before = ra.column("SELECT last_value || ':' || is_called FROM sq_clientmachine");
    job42.setMachineDetails("dom", "mach");
    EXPECT_EQ(std::string(engine.getMachineId(&remote).data()), "9");
    EXPECT_EQ(ra.column("SELECT last_value || ':' || is_called FROM sq_clientmachine"), before);
    job42.setMachineDetails("", "bare");
    const std::string made = engine.getMachineId(&remote).data();
    EXPECT_EQ(std::string(engine.getMachineId(&remote).data()), made);
    EXPECT_EQ(ra.column("SELECT count(*) FROM pm_clientmachine WHERE machinename = 'bare' AND domain IS NULL"), "1");
}

// A task in Rerun (the job taken back to its start for a rerun): the same request moves the
// remote schedule's job to the task's job time.
TEST_F(ERRemoteTest, RerunTaskMovesTheRemoteJobTime) {
    job(42);
    RecordingManager manager(*server, 1, 7, 5);
    ERJob job42("42");
    for (const char* id : {"41", "42"}) {
        ertest::Row r;
        std::string(id).swap(r.task);
        std::string(1, '5').swap(r.server);
        std::string("2026/11/30 08:15:00").swap(r.jobTime);
        std::string("/Reports/O'Brien/cells").swap(r.reportPath);
        std::string(id == std::string("42") ? "6" : "1").swap(r.state);
        ERTask* t = ertest::newTask(r);
        job42.addTask(t);
        t->job(&job42);
        task(std::stoi(id), 42, 5);
    }
    job42.createRemoteJobs();
    ERRemoteJob* remote = job42.findRemoteJob("5");
    ASSERT_NE(remote, nullptr);
    remote->setConnectionDetails("127.0.0.1", std::to_string(standA->port()).c_str(), "ops", "1", 30, 60, 3);
    ERReportEngine engine(manager, &job42);
    engine.scheduleReports();
    const std::string schedule = remote->scheduleId().data();
    ASSERT_FALSE(schedule.empty()) << state(&job42, "41");
    std::string request;
    for (const std::string& q : standA->queries())
        if (contains(q, "INSERT INTO Job_Group")) request = unescaped(q);
    EXPECT_EQ(count(request, "update active_job set job_time"), 1) << request;
    EXPECT_LT(request.find("INSERT INTO rg_schedule_view"), request.find("update active_job")) << request;
    EXPECT_EQ(ra.column("SELECT to_char(job_time, 'YYYY-MM-DD HH24:MI:SS') FROM active_job WHERE schedule_id = " +
                        schedule),
              "2026-11-30 08:15:00");
}

// A scope override copied onto the remote arrives equal to the local row but for its id,
// the weekday columns included; its calendar rows under new ids of the remote's sequence.
TEST_F(ERRemoteTest, ScopeOverrideArrivesWholeOnTheRemote) {
    local.exec("DELETE FROM PM_Calendar");
    local.exec("DELETE FROM PM_DTScope");
    ra.exec("DELETE FROM PM_Calendar");
    ra.exec("DELETE FROM PM_DTScope");
    local.exec("INSERT INTO PM_DTScope VALUES (500, 'C', 'Y', 'N', 'N', 'Y', 'N', 'Y', 'N', 'Y', 'Y', 'N', 'Y', 'Y', "
               "'N', 3, 'D', 7, 'Y')");
    local.exec("INSERT INTO PM_Calendar VALUES (900, 500, '2026-11-30 00:00:00', 0, 86399), "
               "(901, 500, '2026-12-01 00:00:00', 3600, NULL)");
    ra.exec("SELECT setval('sq_calendar', 4000)");
    EngineOn on(*server, *standA);
    ERJob& job42 = on.job42;
    ERRemoteJob& remote = on.remote;
    ERReportEngine& engine = on.engine;
    job42.setOverrides("", "500", "");
    const std::string id = engine.getDTScopeId(&remote).data();
    ASSERT_FALSE(id.empty());
    EXPECT_NE(id, "500");
    const std::string scope = "SELECT (to_jsonb(s) - 'id')::text FROM PM_DTScope s WHERE Id = ";
    EXPECT_EQ(ra.column(scope + id), local.column(scope + "500"));
    const std::string calendar =
        "SELECT (to_jsonb(c) - 'id' - 'dtscopeid')::text FROM PM_Calendar c WHERE DTScopeId = ";
    EXPECT_EQ(ra.column(calendar + id + " ORDER BY CalendarDate"), local.column(calendar + "500 ORDER BY CalendarDate"));
    EXPECT_EQ(ra.column("SELECT string_agg(Id::text, ',' ORDER BY Id) FROM PM_Calendar WHERE DTScopeId = " + id),
              "4001,4002");
}

// A row with reply time-out 0 gives the default of 600 s: the connection is made and a query
// answered (a reply time-out of 0 ms would end every call at once).
TEST_F(ERRemoteTest, ZeroTimeoutConnectsWithTheDefaultReplyTime) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    remoteServer(5, standA->port(), 0);
    job(42);
    task(41, 42, 5);
    RecordingManager manager(*server, 1, 7, 5);
    pass(manager);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    ERRemoteJob* remote = j42->findRemoteJob("5");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->timeout(), 600);
    EXPECT_EQ(state(j42, "41"), kRunning);
    manager.shutdown();
}

// The same row against a peer that accepts and never answers: the log-in still waits after
// three seconds (no attempt written back yet); once the peer is gone the attempt ends as a
// failed one with attempts left.
TEST_F(ERRemoteTest, ZeroTimeoutWaitsForASilentPeer) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    const std::string script = scratch.write("silent.py",
                                             "import signal, socket\n"
                                             "signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTERM])\n"
                                             "s = socket.socket()\n"
                                             "s.bind(('127.0.0.1', 0))\n"
                                             "s.listen(8)\n"
                                             "print('PORT %d' % s.getsockname()[1], flush=True)\n"
                                             "held = []\n"
                                             "while True:\n"
                                             "    c, _ = s.accept()\n"
                                             "    held.append(c)\n");
    auto peer = std::make_unique<tvtest::PythonPeer>(script);
    const std::string port = peer->awaitPort();
    ASSERT_FALSE(port.empty());
    remoteServer(5, std::stoi(port), 0);
    job(42);
    task(41, 42, 5);
    auto* manager = new RecordingManager(*server, 1, 7, 5);
    manager->startup();
    manager->update(1);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(local.column("SELECT attempt_num FROM ea_reporttasklist WHERE taskid = 41"), "0");
    peer.reset();
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = manager->shutdown();
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(local.column("SELECT attempt_num FROM ea_reporttasklist WHERE taskid = 41"), "1");
    ERJob* j42 = manager->findJob("42");
    ASSERT_NE(j42, nullptr);
    EXPECT_EQ(state(j42, "41"), std::to_string(ERTask::Starting) + ":");
    EXPECT_TRUE(ERManager::dispose(manager));
}

// A dataserver program as the remote: a job placed there, then, in a second pass, the
// program stopped after the look-ups of its remote job: those tasks fail with the
// connection's message, its database keeps nothing of that pass, and the other remote job
// (on the stand-in) is placed.
TEST_F(ERRemoteTest, RemoteProgramStoppedAfterTheLookUpsFailsOnlyItsTasks) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    std::filesystem::create_directories("rg/log");
    tvtest::EnvVar home("ZANDOR_HOME", std::nullopt);
    tvtest::EnvVar user("DSUSER", "system");
    tvtest::EnvVar password("CV_DS_PASSWORD", "s3cret");
    tvtest::EnvVar oracle("CV_ORACLEVERSION", "Oracle10g");
    tvtest::ScratchDir childDir;
    DataServerChild child(childDir, remoteB());
    ASSERT_GT(child.port(), 0) << tvtest::readText(childDir.file("remote.err"));
    remoteServer(6, child.port());
    remoteServer(5, standA->port());
    // The scenario override makes a local look-up between the remote look-ups and the request.
    local.exec("INSERT INTO ea_scenario_map VALUES (12, 5, 77), (12, 6, 78)");
    job(42);
    task(41, 42, 6);
    task(42, 42, 6);
    task(43, 42, 5);
    job(43);
    task(44, 43, 6);
    local.exec("UPDATE rg_schedule SET OvrScenarioId = 12");
    {
        // First the program serves a whole pass of job 43 (job 42 waits for its turn below).
        RecordingManager manager(*server, 1, 7, 5);
        local.exec("UPDATE ea_reporttasklist SET taskstate = 4 WHERE taskid IN (41, 42, 43)");
        pass(manager);
        ERJob* j43 = manager.findJob("43");
        ASSERT_NE(j43, nullptr);
        EXPECT_EQ(state(j43, "44"), kRunning);
        EXPECT_EQ(rb.column("SELECT Name FROM Job_Group"),
                  "Ent Report Group [RJob=43, " + std::string(j43->findTask("44")->remoteRptGrpId().data()) + "]");
        EXPECT_EQ(rb.column("SELECT OvrScenarioId FROM rg_schedule"), "78");
        manager.shutdown();
    }
    local.exec("DELETE FROM rg_tasklist WHERE jobid = 43");
    local.exec("DELETE FROM ea_reporttasklist WHERE taskid = 44");
    local.exec("UPDATE ea_reporttasklist SET taskstate = 1 WHERE taskid IN (41, 42, 43)");
    const std::string groupsBefore = rb.column("SELECT count(*) FROM Job_Group");
    RecordingManager manager(*server, 1, 7, 5);
    manager.before("resolve_enterprise_scenario", [&] { child.kill(); });
    pass(manager);
    ERJob* j42 = manager.findJob("42");
    ASSERT_NE(j42, nullptr);
    const std::string first = state(j42, "41");
    EXPECT_EQ(first.rfind(kFailed, 0), 0u) << first;
    EXPECT_GT(first.size(), kFailed.size()) << first;
    EXPECT_EQ(state(j42, "42"), first);
    EXPECT_EQ(state(j42, "43"), kRunning);
    EXPECT_EQ(rb.column("SELECT count(*) FROM Job_Group"), groupsBefore);
    EXPECT_EQ(rb.column("SELECT count(*) FROM rg_schedule"), "1");
    EXPECT_EQ(ra.column("SELECT OvrScenarioId FROM rg_schedule"), "77");
    EXPECT_EQ(local.column("SELECT taskid || ':' || coalesce(remotescheduleid::text, 'NULL') FROM ea_reporttasklist "
                           "WHERE taskid IN (41, 42) ORDER BY taskid"),
              "41:NULL,42:NULL");
    // The program was stopped after the look-ups of its remote job, before its request.
    const std::string log = jobLog("42");
    const size_t looked = log.find("Ovr Scenario Id = 78");
    const size_t caught = log.find("Exception caught while scheduling reports  on server ops:" +
                                   std::to_string(child.port()) + "@127.0.0.1");
    EXPECT_NE(looked, std::string::npos) << log;
    EXPECT_NE(caught, std::string::npos) << log;
    EXPECT_LT(looked, caught) << log;
    EXPECT_TRUE(contains(log.substr(looked), first.substr(kFailed.size()))) << first << "\n" << log;
    manager.shutdown();
}

}  // namespace

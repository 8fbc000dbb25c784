// The publisher program under the Python task manager (testing/cvtm_peer.py): a real local
// data server over the test database, forwarding to two real remote data servers over
// databases of their own. The job's export definition, servers and tasks are seeded locally;
// each remote receives the exported folder and reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "docpublisher/executor.h"
#include "docpublisher/importengine.h"
#include "docpublisher/publisher.h"
#include "docpublisher/tasklogmanager.h"
#include "domtree/xmlelement.h"
#include "entbridge/remoteserver.h"
#include "hubclient/dsconnection.h"
#include "kit/db.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "testing/capture.h"
#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/cvpm.h"
#include "testing/dspair.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "dbrows.h"

namespace {

const std::string kProgram = DOCPUBLISHER_PROGRAM;
const std::string kPeer = CVTM_PEER;
const std::string kRecordingRemote = RECORDING_REMOTE;
const std::string kTestingDir = TESTING_DIR;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The local job: export definition 1 (group 1, folder Pub of Top) with two reports of user
// alice (3); job 7 with tasks 71 (server 3) and 72 (server 4), both open.
const char* const kLocalSeed = R"SQL(
DELETE FROM ea_server_group_member; DELETE FROM ea_server_group; DELETE FROM ea_remote_server;
DELETE FROM ea_remote_scenario; DELETE FROM ea_export; DELETE FROM ea_export_item;
DELETE FROM ea_export_snap; DELETE FROM ea_export_server_snap; DELETE FROM ea_export_status;
DELETE FROM task_status; DELETE FROM task_status_history; DELETE FROM active_task;
DELETE FROM active_job; DELETE FROM task_filename; DELETE FROM tm_jobrun;
DELETE FROM PM_Report; DELETE FROM PM_Folder; DELETE FROM pm_user;
INSERT INTO pm_user (id, name) VALUES (3, 'alice');
INSERT INTO PM_Folder (Id, Name, ParentId, owner_id) VALUES (1, 'Top', NULL, 3), (2, 'Pub', 1, 3),
  (5, 'Empty', 1, 3);
INSERT INTO PM_Report (Id, Name, FileName, folderId, ScenarioId, ReportType, owner_id) VALUES
  (10, 'Daily O''Hare', 'daily.rpt', 2, 5, 'S', 3), (11, 'Weekly', 'weekly.rpt', 2, NULL, 'T', 3);
INSERT INTO ea_server_group (id, name) VALUES (1, 'both');
INSERT INTO ea_remote_scenario (remote_server_id, ea_scenario_id, scenario_id) VALUES (3, 5, 901), (4, 5, 902);
INSERT INTO ea_export (id, name, ea_server_group_id) VALUES (1, 'pub', 1), (2, 'empty', 1);
INSERT INTO ea_export_item (ea_export_id, item_id) VALUES (1, 2), (2, 5);
INSERT INTO active_job (job_id) VALUES (7);
INSERT INTO active_task (task_id, job_id) VALUES (71, 7), (72, 7);
INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (7, 71, 1, 'queued'), (7, 72, 1, 'queued');
INSERT INTO ea_export_snap (id, job_id, ea_server_group_id) VALUES (1, 7, 1);
INSERT INTO ea_export_server_snap (job_id, task_id, remote_server_id) VALUES (7, 71, 3), (7, 72, 4);
)SQL";

struct Outcome {
    std::vector<std::string> frames;  // the payloads of the status frames, in order
    std::string output;
    int exitStatus = -1000;
    int signal = 0;
};

class Publisher : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        pair = std::make_unique<tvtest::DataServerPair>(DATASERVER_PROGRAM, "", remotes());
        ASSERT_TRUE(pair->ok()) << pair->error();
        db = open().connection();
        ASSERT_TRUE(db.isValid()) << db.status().message();
        sql(kLocalSeed);
        for (int i = 0; i < remotes(); ++i) {
            const std::string id = std::to_string(3 + i);
            sql("INSERT INTO ea_remote_server (id, hostname, portnumber, username, scenarioid, timeout, name, userdesc)"
                " VALUES (" + id + ", '127.0.0.1', '" + std::to_string(pair->remote(i).port()) + "', '" +
                (i == 0 ? "ops" : "o''ps") + "', 77, 60, 'remote" + id + "', 'the importer')");
            sql("INSERT INTO ea_server_group_member (group_id, remote_server_id, seq) VALUES (1, " + id + ", " +
                id + ")");
        }
    }
    void TearDown() override { pair.reset(); }
    // Servers 3, 4, ... with tasks 71, 72, ... of job 7 (the seed holds the first two).
    virtual int remotes() const { return 2; }

    void sql(const std::string& text) {
        RWDBResult r = db.executeSql(text.c_str());
        ASSERT_TRUE(r.isValid()) << text << ": " << r.status().message();
    }
    // The rows of a select of one text column.
    std::vector<std::string> rows(const std::string& text) { return firstColumn(db, text); }
    // A remote's rows through psql: one line per row, fields joined by "|".
    std::string remoteRows(size_t i, const std::string& select) {
        const tvtest::ProgramRun run = tvtest::runProgram(
            {"/usr/bin/psql", "-X", "-q", "-A", "-t", "-d", pair->remoteDatabase(i), "-c", select});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    // Runs the program for the job (7 unless given) under the stand-in task manager.
    Outcome publish(const std::string& rules = "", std::vector<std::string> extra = {},
                    std::optional<std::string> pmPort = std::nullopt, const std::string& job = "7") {
        tvtest::EnvVar fx("FX_DS_PORT", std::to_string(pair->local().port()));
        tvtest::EnvVar host("CV_SERVER", "127.0.0.1");
        tvtest::EnvVar dir("CV_EAPUB_LOG_DIR", logs.str());
        tvtest::EnvVar pm("PM_PORT", pmPort);
        tvtest::EnvVar peerRules("CVTM_PEER_RULES", rules);
        std::vector<std::string> args{rules.empty() ? "greet" : "script", kProgram, "-jobId", job,
                                      "-scheduleId", "1", "-timeout", "60"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The program's standard error (its trace lines) apart: written at once with the
        // peer's lines, it would split them.
        const std::string errFile = scratch.file("peer.err");
        std::string frames;
        Outcome run;
        {
            tvtest::PythonPeer peer(kPeer, args, errFile);
            peer.finish(240, &frames);
        }
        run.output = frames + tvtest::readText(errFile);
        std::istringstream lines(frames);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("FRAME 4 ", 0) == 0) run.frames.push_back(line.substr(8));
            if (line.rfind("EXIT ", 0) == 0) run.exitStatus = std::atoi(line.c_str() + 5);
            if (line.rfind("SIGNAL ", 0) == 0) run.signal = std::atoi(line.c_str() + 7);
        }
        return run;
    }

    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::DataServerPair> pair;
    RWDBConnection db;
    tvtest::ScratchDir logs;
    tvtest::ScratchDir scratch;
};

size_t indexOf(const std::vector<std::string>& frames, const std::string& frame) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == frame) return i;
    return frames.size();
}

std::string joined(const std::vector<std::string>& frames) {
    std::string text;
    for (const std::string& f : frames) text += f + "\n";
    return text;
}

}  // namespace

TEST_F(Publisher, AJobOfTwoTasksPublishesTheFolderToBothRemotesWithTheirScenarioIds) {
    const Outcome run = publish();
    ASSERT_FALSE(run.frames.empty()) << run.output;
    EXPECT_EQ(run.frames.front(), "-1|1000|Document export starting") << run.output;
    for (const char* f : {"-1|1000|Exporting documents from enterprise server",
                          "71|1000|Importing documents into remote server",
                          "72|1000|Importing documents into remote server",
                          "71|4|Document export completed", "72|4|Document export completed"})
        EXPECT_LT(indexOf(run.frames, f), run.frames.size()) << f << "\n" << run.output;
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[run.frames.size() - 2], "-1|4|Document export finished") << run.output;
    EXPECT_EQ(run.frames.back(), "-1|1003|ECHO ECHo ECho Echo echo");
    EXPECT_EQ(run.exitStatus, 0) << run.output;

    // The started rows, then the completed ones the task manager would write (not here).
    EXPECT_EQ(rows("SELECT concat_ws('|', task_id, status_code, message) FROM task_status_history WHERE status_code = 1000"
                   " ORDER BY task_id"),
              (std::vector<std::string>{"71|1000|Document export started", "72|1000|Document export started"}));
    for (const char* task : {"71", "72"}) {
        const std::string file = logs.file(std::string("EAP_7_") + task);
        const std::string text = tvtest::readText(file);
        EXPECT_TRUE(contains(text, std::string("Task Id = ") + task)) << text;
        EXPECT_TRUE(contains(text, "Starting import for server = ")) << text;
        EXPECT_TRUE(contains(text, "finished import Finished import on server ")) << text;
        EXPECT_FALSE(contains(text, "EA_IMP.IMP")) << "no query text without the import trace";
    }
    EXPECT_EQ(rows("SELECT concat_ws('|', taskid, filename) FROM task_filename ORDER BY taskid"),
              (std::vector<std::string>{"71|" + logs.file("EAP_7_71"), "72|" + logs.file("EAP_7_72")}));
    EXPECT_EQ(rows("SELECT concat_ws('|', remote_server_id, ea_export_id) FROM ea_export_status ORDER BY 1"),
              (std::vector<std::string>{"3|1", "4|1"}));
    EXPECT_EQ(rows("SELECT count(*)::text FROM exp_dest_tmp"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*)::text FROM exp_def_tmp"), std::vector<std::string>{"0"});
    // Each engine's standard-output seconds and its "finished import" seconds: one reading.
    std::vector<double> printed, traced;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t a = line.find("Import finished in ");
        if (a != std::string::npos) printed.push_back(std::atof(line.c_str() + a + 19));
        const size_t b = line.find("finished import Finished import on server ");
        if (b != std::string::npos) traced.push_back(std::atof(line.c_str() + line.find(" in ", b) + 4));
    }
    ASSERT_EQ(printed.size(), 2u) << run.output;
    ASSERT_EQ(traced.size(), 2u) << run.output;
    std::sort(printed.begin(), printed.end());
    std::sort(traced.begin(), traced.end());
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(printed[i], traced[i], traced[i] * 1e-5) << run.output;

    // Each remote: the folder under the path it had, the reports with that server's
    // scenario id, everything owned by that server's importing user.
    const char* const users[] = {"ops", "o'ps"};
    const char* const scenarios[] = {"901", "902"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(remoteRows(i, "SELECT cv_client.get_folder_path(f.id), u.name FROM pm_folder f"
                                " JOIN pm_user u ON u.id = f.owner_id WHERE f.name = 'Pub'"),
                  "Top/Pub|" + std::string(users[i]) + "\n");
        EXPECT_EQ(remoteRows(i, "SELECT r.name, r.filename, cv_client.get_folder_path(r.folderid),"
                                " coalesce(r.scenarioid::text, '-'), r.reporttype, u.name FROM pm_report r"
                                " JOIN pm_user u ON u.id = r.owner_id ORDER BY r.name"),
                  "Daily O'Hare|daily.rpt|Top/Pub|" + std::string(scenarios[i]) + "|S|" + users[i] + "\n" +
                      "Weekly|weekly.rpt|Top/Pub|-|T|" + users[i] + "\n");
    }
}

TEST_F(Publisher, ASecondPublishReplacesTheFolderAndRemovesADroppedReport) {
    ASSERT_EQ(publish().exitStatus, 0);
    sql("DELETE FROM PM_Report WHERE Id = 10");
    sql("UPDATE PM_Report SET FileName = 'weekly2.rpt' WHERE Id = 11");
    sql("UPDATE task_status SET status_code = 1, message = 'queued'");
    const Outcome again = publish();
    EXPECT_EQ(again.exitStatus, 0) << again.output;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(remoteRows(i, "SELECT r.name, r.filename, cv_client.get_folder_path(r.folderid) FROM pm_report r"
                                " ORDER BY r.name"),
                  "Weekly|weekly2.rpt|Top/Pub\n");
        EXPECT_EQ(remoteRows(i, "SELECT count(*) FROM pm_folder WHERE name = 'Pub'"), "1\n");
        EXPECT_EQ(remoteRows(i, "SELECT count(*) FROM ea_imp_mark"), "0\n");
    }
}

TEST_F(Publisher, ATaskWhoseServerLeftTheGroupFailsAloneAndTheJobFails) {
    sql("DELETE FROM ea_server_group_member WHERE remote_server_id = 4");
    const Outcome run = publish();
    EXPECT_LT(indexOf(run.frames, "72|5|Document export failed: Remote server document does not exist"),
              run.frames.size())
        << run.output;
    EXPECT_LT(indexOf(run.frames, "71|4|Document export completed"), run.frames.size()) << run.output;
    EXPECT_TRUE(contains(run.output, "Unable to find remote server document with id of 4. Was it deleted?"))
        << run.output;
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[run.frames.size() - 2], "-1|5|Document export failed");
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_TRUE(tvtest::readText(logs.file("EAP_7_71")).size() > 0);
    EXPECT_FALSE(std::ifstream(logs.file("EAP_7_72")).good());
    EXPECT_EQ(rows("SELECT taskid::text FROM task_filename"), std::vector<std::string>{"71"});
}

TEST_F(Publisher, AJobWithoutOpenTasksFailsWithoutAStatusRow) {
    sql("UPDATE task_status SET status_code = CASE task_id WHEN 71 THEN 4 ELSE 5 END");
    sql("DELETE FROM task_status_history");
    const Outcome run = publish();
    EXPECT_TRUE(contains(run.output, "docpublisher failed - exiting: Error Code: -1")) << run.output;
    EXPECT_TRUE(contains(run.output, "No tasks were found for job. Perhaps all the servers were invalid or the "
                                     "export def was deleted?"))
        << run.output;
    EXPECT_EQ(joined(run.frames), "-1|1000|Document export starting\n-1|5|Document export failed\n"
                                  "-1|1003|ECHO ECHo ECho Echo echo\n");
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(rows("SELECT count(*)::text FROM task_status_history"), std::vector<std::string>{"0"});
}

TEST_F(Publisher, AnExportOfAnEmptyFolderFailsInTheExportPhaseAndLeavesNothing) {
    sql("UPDATE ea_export_snap SET id = 2");
    const Outcome run = publish();
    EXPECT_EQ(run.exitStatus, 255) << run.output;
    EXPECT_TRUE(contains(run.output, "Found no documents to export in selected folders (Table is exp_def_tmp)"))
        << run.output;
    const std::vector<std::string> failed =
        rows("SELECT concat_ws('|', task_id, status_code, substr(message, 1, 27)) FROM task_status ORDER BY task_id");
    EXPECT_EQ(failed, (std::vector<std::string>{"71|5|Error during export phase: ",
                                                "72|5|Error during export phase: "}));
    EXPECT_EQ(indexOf(run.frames, "71|1000|Importing documents into remote server"), run.frames.size());
    EXPECT_EQ(rows("SELECT count(*)::text FROM exp_dest_tmp"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*)::text FROM ea_export_status"), std::vector<std::string>{"0"});
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(remoteRows(i, "SELECT count(*) FROM pm_folder"), "0\n");
}

TEST_F(Publisher, ARemoteWhoseImportRaisesFailsAloneAndIsRolledBack) {
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.IMP(p_user text) RETURNS void LANGUAGE plpgsql"
                              " AS $$ BEGIN RAISE EXCEPTION 'remote import refused'; END $$"),
              "");
    const Outcome run = publish();
    bool found = false;
    for (const std::string& f : run.frames)
        found |= f.rfind("71|5|Document export failed in import phase: ", 0) == 0 &&
                 contains(f, "remote import refused");
    EXPECT_TRUE(found) << run.output;
    EXPECT_LT(indexOf(run.frames, "72|4|Document export completed"), run.frames.size()) << run.output;
    EXPECT_TRUE(contains(run.output, "One or more imports failed on remote servers")) << run.output;
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(remoteRows(0, "SELECT count(*) FROM pm_folder"), "0\n");
    EXPECT_EQ(remoteRows(0, "SELECT count(*) FROM pm_user"), "0\n");
    EXPECT_EQ(remoteRows(1, "SELECT count(*) FROM pm_report"), "2\n");
    EXPECT_EQ(rows("SELECT remote_server_id::text FROM ea_export_status"), std::vector<std::string>{"4"});
}

TEST_F(Publisher, ARemoteDataServerStoppedDuringItsImportFailsThatImportOnly) {
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.DELETE_MARKED_ITEMS() RETURNS void"
                              " LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(30); END $$"),
              "");
    std::thread stopper([&] {
        // Once the first remote's request is under way.
        for (int i = 0; i < 200; ++i) {
            if (remoteRows(0,
                           "SELECT count(*) FROM pg_stat_activity WHERE query ILIKE "
                           "'%delete_marked_items%'"
                           " AND pid <> pg_backend_pid() AND datname = current_database()") !=
                "0\n")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        pair->remote(0).kill();
    });
    const Outcome run = publish();
    stopper.join();
    bool failed = false;
    for (const std::string& f : run.frames) failed |= f.rfind("71|5|Document export failed in import phase: ", 0) == 0;
    EXPECT_TRUE(failed) << run.output;
    EXPECT_LT(indexOf(run.frames, "72|4|Document export completed"), run.frames.size()) << run.output;
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(remoteRows(1, "SELECT count(*) FROM pm_report"), "2\n");
}

TEST_F(Publisher, SigtermWhileWaitingMarksTheTasksFailedAndEndsByTheSignal) {
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.DELETE_MARKED_ITEMS() RETURNS void"
                              " LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(20); END $$"),
              "");
    const Outcome run = publish("71|1000|Importing=>delay:1,signal:15");
    EXPECT_EQ(run.signal, SIGTERM) << run.output;
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[run.frames.size() - 2], "-1|5|Document export failed") << run.output;
    EXPECT_EQ(rows("SELECT concat_ws('|', task_id, status_code, message) FROM task_status WHERE task_id = 71"),
              std::vector<std::string>{"71|5|Document export failed"});
}

TEST_F(Publisher, TheParentKilledEndsTheProgramWithOneAlsoUnderASubreaper) {
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.DELETE_MARKED_ITEMS() RETURNS void"
                              " LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(20); END $$"),
              "");
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tvtest::EnvVar fx("FX_DS_PORT", std::to_string(pair->local().port()));
    tvtest::EnvVar host("CV_SERVER", "127.0.0.1");
    tvtest::EnvVar dir("CV_EAPUB_LOG_DIR", logs.str());
    tvtest::PythonPeer peer(kPeer, {"greet", kProgram, "-jobId", "7", "-scheduleId", "1", "-timeout", "60"},
                            scratch.file("peer.err"));
    ASSERT_TRUE(peer.awaitText("71|1000|Importing", 60));
    // The program is the peer's only child.
    std::string children = tvtest::readText("/proc/" + std::to_string(peer.pid()) + "/task/" +
                                            std::to_string(peer.pid()) + "/children");
    const pid_t program = std::atoi(children.c_str());
    ASSERT_GT(program, 0) << children;
    ::kill(peer.pid(), SIGKILL);
    peer.stop();
    int status = 0;
    pid_t reaped = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        reaped = ::waitpid(program, &status, WNOHANG);
        if (reaped == program) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, program);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(Publisher, WithPmPortTheProgramRegistersAsEapAndNamesItsActivity) {
    tvtest::FakeCvpm cvpm;
    const Outcome run = publish("", {}, cvpm.address());
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    std::string received;
    for (const tvtest::CvpmFrame& f : cvpm.frames()) received += f.text + "\n";
    EXPECT_NE(received.find("CONNECT"), std::string::npos) << received;
    EXPECT_NE(received.find("eap"), std::string::npos) << received;
    EXPECT_NE(received.find("transient"), std::string::npos) << received;
    EXPECT_NE(received.find("docpublisher"), std::string::npos) << received;
}

TEST_F(Publisher, UnderTheRealTaskManagerTheJobEndsWithFour) {
    tvtest::ScratchDir dir;
    ::mkdir(dir.file("logs").c_str(), 0755);
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL " + kProgram + " NULL))\n");
    sql("DELETE FROM active_queue");
    sql("UPDATE sched_license SET disabled = 'Y'");
    tvtest::EnvVar fx("FX_DS_PORT", std::to_string(pair->local().port()));
    tvtest::EnvVar host("CV_SERVER", "127.0.0.1");
    tvtest::EnvVar logDir("CV_EAPUB_LOG_DIR", logs.str());
    tvtest::EnvVar pm("PM_PORT", std::nullopt);
    tvtest::EnvVar zone("CV_ZONE_INIT_PID", std::nullopt);
    tvtest::EnvVar oracle("CV_ORACLEVERSION", "Oracle10g");
    tvtest::Child cvtm({CVTM_PROGRAM, "-u", tvtest::envText("DBUSER").str(), "-sid",
                        tvtest::TestDatabase::instance().name().str(), "-ta", dir.file("taskSet.hdd"), "-l",
                        dir.file("logs") + "/cvtm.log", "-aq", "active.read_active_queue", "-sq",
                        "status.update_status_queue"},
                       dir.file("cvtm.err"));
    sql("SELECT active.enqueue(7, 1, 7, 71, 0, 1)");
    auto jobRows = [&] {
        return rows("SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message) FROM "
                    "task_status_history WHERE job_id = 7 AND task_id IS NULL AND status_code IN (4, 5) "
                    "AND message NOT LIKE 'Started%' ORDER BY ctid");
    };
    // The program's own final line, then the task manager's end of the job.
    const std::vector<std::string> ended{"-|4|Document export finished", "-|4|" + kProgram + " completed OK."};
    ASSERT_TRUE(tvtest::eventually([&] { return jobRows().size() >= 2; }, 120000))
        << tvtest::readText(dir.file("cvtm.err"));
    EXPECT_EQ(jobRows(), ended);
    EXPECT_EQ(rows("SELECT concat_ws('|', task_id, status_code, message) FROM task_status WHERE task_id IS NOT NULL"
                   " ORDER BY task_id"),
              (std::vector<std::string>{"71|4|Document export completed", "72|4|Document export completed"}));
    EXPECT_EQ(remoteRows(1, "SELECT count(*) FROM pm_report"), "2\n");
    cvtm.stop(5000);
}

// The export's transaction used to be committed when the export phase failed: what the
// export procedure wrote stayed.
TEST_F(Publisher, AFailedExportPhaseCommitsNothingTheExportWrote) {
    sql("CREATE OR REPLACE FUNCTION EA_EXP.EXP(def integer) RETURNS void LANGUAGE sql AS"
        " $$ INSERT INTO ea_export_status (ea_export_id, remote_server_id) VALUES (def, 99) $$");
    const Outcome run = publish();
    // The procedure as the schema makes it.
    const tvtest::ProgramRun restore = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", tvtest::TestDatabase::instance().name().str(),
         "-f", tvtest::envText("TELVORA_SOURCE_DIR").str() + "/db/schema/400_export_import.sql"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_TRUE(contains(run.output, "Found no documents to export in selected folders (Table is exp_def_tmp)"))
        << run.output;
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(rows("SELECT count(*)::text FROM ea_export_status"), std::vector<std::string>{"0"});
}

namespace {

// The request one engine sends, as the remote receives it after the local data server's
// forwarding: a Python remote records it.
class ForwardedRequest : public tvtest::PgTest {};

}  // namespace

TEST_F(ForwardedRequest, OneEngineSendsOneRemoteTransactionInTheFixedOrder) {
    tvtest::ScriptLogin login;
    tvtest::PythonPeer remote(kRecordingRemote, {kTestingDir});
    const std::string port = remote.awaitPort();
    ASSERT_FALSE(port.empty());
    tvtest::DataServerPair pair(DATASERVER_PROGRAM, "127.0.0.1:" + port, 0);
    ASSERT_TRUE(pair.ok()) << pair.error();

    CvDocPublisher publisher(nullptr);
    publisher.fxPort = std::to_string(pair.local().port()).c_str();
    publisher.server = "127.0.0.1";
    CvRemoteServerConnection server("3", "127.0.0.1", port.c_str(), "60", "ops", "77", "north", "Ops Desk");
    server.taskId("31");
    tvtest::ScratchDir dir;
    CvEATaskLogManager logs;
    logs.add(new CvTaskLog(dir.str().c_str(), "EAP", "1", "31"));
    DSConnection local(publisher.service(), 20000, publisher, 1);
    auto rows = [&](const std::string& sql) {
        SmartPtr<CvXMLElement> answer(local.runQuery(DSConnection::dataServerQuery(sql.c_str(), 0, "|")));
        return new DSQueryResult(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip);
    };
    CvEAExportResults results(rows("select 'pm_folder', 'name', 1 from dual"),
                              rows("select 'F1', '', 'pm_folder', '''Pub''' from dual union all "
                                   "select 'F2', 'F1', 'pm_folder', '''Sub''' from dual union all "
                                   "select 'R1', 'F2', 'pm_report', '''r'',<USERID=3>' from dual"));
    results.addTagFlag(publisher.tagsManager);
    RWOrdered servers;
    servers.append(&server);
    publisher.tagsManager.findTagValues(servers, &local, logs, results.destinations());
    RWOrdered folders;
    RWCollectableString pub("Top/Pub"), other("Top/Other");
    folders.append(&pub);
    folders.append(&other);
    std::string out;
    {
        tvtest::CaptureStdout capture;
        CvEAImportEngine engine(&server, &results, publisher.tagsManager, logs, publisher, folders);
        engine.startup();
        EXPECT_TRUE(tvtest::eventually([&] { return engine.finished() == 1; }, 60000));
        EXPECT_EQ(engine.failed(), 0) << tvtest::readText(dir.file("EAP_1_31"));
        engine.shutdown();
        out = capture.take();
    }
    folders.clear();
    servers.clear();
    EXPECT_NE(out.find("Import finished in "), std::string::npos) << out;
    std::string received;
    remote.finish(30, &received);
    const size_t at = received.find("QUERY ");
    ASSERT_NE(at, std::string::npos) << received;
    const std::string query = received.substr(at, received.find('\n', at) - at);
    // In this order (the text as JSON: quotes escaped).
    const char* const parts[] = {
        R"(<SET_VALUE Name=\"DB.DataSeparator\" Value=\"|\"/>)",
        R"(<SET_VALUE Name=\"DB.DateTimeFormat\" Value=\"RWTime\"/>)",
        R"(<TRANSACTION Action=\"begin\"/>)",
        R"(<PROCEDURE Name=\"EA_FindOrCreateUser\">)",
        R"(Value=\"ops\")", R"(Value=\"Ops Desk\")", R"(Value=\"FALSE\")",
        R"(<PROCEDURE Name=\"ea_imp.mark_folder_for_delete_by_path\">)", R"(Value=\"Top/Pub\")",
        R"(<PROCEDURE Name=\"ea_imp.mark_folder_for_delete_by_path\">)", R"(Value=\"Top/Other\")",
        "EXP_DEST_TMP", "cv_client.get_user_id('ops')", "EXP_DEF_TMP",
        R"(<PROCEDURE Name=\"EA_IMP.IMP\">)",
        R"(<PROCEDURE Name=\"EA_IMP.DELETE_MARKED_ITEMS\")",
        R"(<TRANSACTION Action=\"commit\"/>)"};
    size_t from = 0;
    for (const char* part : parts) {
        const size_t found = query.find(part, from);
        EXPECT_NE(found, std::string::npos) << part << "\n" << query;
        if (found != std::string::npos) from = found + 1;
    }
    // The forwarding attributes stay with the local server; no credential reaches the remote.
    for (const char* absent : {"RemoteHost", "RemotePort", "Password", "<USERID="})
        EXPECT_EQ(query.find(absent), std::string::npos) << absent << "\n" << query;
}

namespace {

// A third server (5) with its task 73.
class PublisherOfThree : public Publisher {
  protected:
    int remotes() const override { return 3; }
    void SetUp() override {
        Publisher::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sql("INSERT INTO active_task (task_id, job_id) VALUES (73, 7)");
        sql("INSERT INTO task_status (job_id, task_id, status_code, message) VALUES (7, 73, 1, 'queued')");
        sql("INSERT INTO ea_export_server_snap (job_id, task_id, remote_server_id) VALUES (7, 73, 5)");
    }
};

}  // namespace

TEST_F(PublisherOfThree, ARaisingAStoppedAndAWorkingRemoteEachEndAndTheRunEnds) {
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.IMP(p_user text) RETURNS void LANGUAGE plpgsql"
                              " AS $$ BEGIN RAISE EXCEPTION 'remote import refused'; END $$", 0),
              "");
    ASSERT_EQ(pair->remoteSql("CREATE OR REPLACE FUNCTION EA_IMP.DELETE_MARKED_ITEMS() RETURNS void"
                              " LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(30); END $$", 1),
              "");
    std::thread stopper([&] {
        for (int i = 0; i < 200; ++i) {
            if (remoteRows(1,
                           "SELECT count(*) FROM pg_stat_activity WHERE query ILIKE "
                           "'%delete_marked_items%'"
                           " AND pid <> pg_backend_pid() AND datname = current_database()") !=
                "0\n")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        pair->remote(1).kill();
    });
    const Outcome run = publish();
    stopper.join();
    auto failedInImport = [&](const std::string& task) {
        for (const std::string& f : run.frames)
            if (f.rfind(task + "|5|Document export failed in import phase: ", 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(failedInImport("71")) << run.output;
    EXPECT_TRUE(failedInImport("72")) << run.output;
    EXPECT_LT(indexOf(run.frames, "73|4|Document export completed"), run.frames.size()) << run.output;
    EXPECT_TRUE(contains(run.output, "One or more imports failed on remote servers")) << run.output;
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(remoteRows(0, "SELECT count(*) FROM pm_folder"), "0\n");
    EXPECT_EQ(remoteRows(2, "SELECT count(*) FROM pm_report"), "2\n");
    EXPECT_EQ(rows("SELECT remote_server_id::text FROM ea_export_status"), std::vector<std::string>{"5"});
}

// The running system's publication (sample/enterprise.sql, the job that
// sample_jobs.queue_publication() queues), its server group's one remote server given the
// first remote's port: folder 30 'Sample configuration' and its report 30 reach the remote
// with the scenario id the remote knows and the owner by name.
TEST_F(Publisher, TheSampleJobPublishesTheConfigurationFolderToItsGroupsServer) {
    sql("INSERT INTO pm_user (id, name) VALUES (10, 'telvora')");
    sql("INSERT INTO PM_Folder (Id, Name, ParentId) VALUES (30, 'Sample configuration', NULL)");
    sql("INSERT INTO PM_Report (Id, Name, FileName, folderId, ScenarioId, ReportType) VALUES"
        " (30, 'Sample frame gain', 'fgdiff_$ID.xls', 30, 13, 'CFG')");
    const std::string sample = std::string(tvtest::envText("TELVORA_SOURCE_DIR").data()) + "/sample/enterprise.sql";
    const tvtest::ProgramRun load = tvtest::runProgram(
        {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v",
         "remote_port=" + std::to_string(pair->remote(0).port()), "-d",
         tvtest::TestDatabase::instance().name().data(), "-f", sample});
    ASSERT_EQ(load.status, 0) << load.err;
    const std::vector<std::string> job = rows("SELECT sample_jobs.queue_publication()::text");
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(rows("SELECT task_type || '|' || message_code FROM active_queue WHERE job_id = " + job[0]),
              std::vector<std::string>{"6|0"});
    const Outcome run = publish("", {}, std::nullopt, job[0]);
    ASSERT_GE(run.frames.size(), 2u) << run.output;
    EXPECT_EQ(run.frames[run.frames.size() - 2], "-1|4|Document export finished") << run.output;
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(remoteRows(0, "SELECT r.name || '|' || r.filename || '|' || r.scenarioid || '|' || r.reporttype || '|' ||"
                            " f.name || '|' || u.name FROM pm_report r JOIN pm_folder f ON f.id = r.folderid"
                            " JOIN pm_user u ON u.id = r.owner_id WHERE r.name = 'Sample frame gain'"),
              "Sample frame gain|fgdiff_$ID.xls|13|CFG|Sample configuration|telvora\n");
}

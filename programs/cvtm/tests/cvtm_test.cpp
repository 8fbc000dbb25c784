// cvtm as the process manager runs it: a real child with a task set file and its daily log
// in a scratch folder, the test database with the scheduler, the password stand-in on PATH;
// work queued with active.enqueue. Task programs are a Python program written from the link
// (task_program.py) and a non-executable file; hand-offs go to a Python service; job mail
// goes to a local SMTP server over aiosmtpd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kit/db.h"
#include "kit/time.h"
#include "testing/database.h"
#include "testing/framecases.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

using tvtest::repeated;

const std::string kCvtm = CVTM_PROGRAM;
const std::string kScripts = CVTM_TEST_SCRIPTS;
const std::string kTaskProgram = kScripts + "/task_program.py";
const char* const kPassword = "stand-in-pw-7719";

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Cvtm : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        for (const char* s :
             {"DELETE FROM active_queue", "DELETE FROM task_status", "DELETE FROM task_status_history",
              "DELETE FROM tm_jobrun", "DELETE FROM active_job", "DELETE FROM active_task",
              "DELETE FROM task_filename", "UPDATE sched_license SET disabled = 'Y'",
              "CREATE SCHEMA IF NOT EXISTS t",
              "CREATE OR REPLACE FUNCTION t.plus1(a integer) RETURNS integer LANGUAGE sql AS "
              "'SELECT a + 1'",
              "CREATE OR REPLACE FUNCTION t.refuse(job integer, status integer) RETURNS void "
              "LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'refused for %', job; END$$"})
            exec(s);
        ::mkdir(dir.file("bin").c_str(), 0755);
        ::mkdir(dir.file("tasks").c_str(), 0755);
        ::mkdir(dir.file("logs").c_str(), 0755);
        ::mkdir(dir.file("mail").c_str(), 0755);
        dir.write("bin/crypt_util.ksh", std::string("#!/bin/sh\necho ") + kPassword + "\n");
        ::chmod(dir.file("bin/crypt_util.ksh").c_str(), 0755);
        const std::string path = dir.file("bin") + ":" + tvtest::envText("PATH").str();
        env.push_back(std::make_unique<tvtest::EnvVar>("PATH", path));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_HOME", dir.str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        env.push_back(std::make_unique<tvtest::EnvVar>("TASKPROG_DIR", dir.file("tasks")));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_SMTP_TIMEOUT", "5"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_MAIL_FROM", "cvtm@test.example"));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ZONE_INIT_PID", std::nullopt));
    }
    void TearDown() override {
        if (cvtm) cvtm->stop();
    }

    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    // The first column of every row, as text ("NULL" for a null).
    std::vector<std::string> rows(const std::string& sql) {
        return tvtest::firstColumn(conn, sql);
    }
    std::string one(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() ? "(none)" : r[0];
    }
    // task|code|message of the job's status rows in the order they were recorded.
    std::vector<std::string> history(int job) {
        return rows("SELECT concat(coalesce(task_id::text, '-'), '|', status_code, '|', message) "
                    "FROM task_status_history WHERE job_id = " +
                    std::to_string(job) + " ORDER BY ctid");
    }
    bool hasRow(int job, const std::string& row) {
        const auto h = history(job);
        return std::find(h.begin(), h.end(), row) != h.end();
    }

    // Task types: lines of "(Task ...)" inside the task set.
    void startCvtm(const std::string& tasks, std::vector<std::string> extra = {}) {
        dir.write("taskSet.hdd", "(TaskManager " + tasks + ")\n");
        std::vector<std::string> args{kCvtm,
                                      "-u",
                                      tvtest::envText("DBUSER").str(),
                                      "-sid",
                                      tvtest::TestDatabase::instance().name().str(),
                                      "-ta",
                                      dir.file("taskSet.hdd"),
                                      "-l",
                                      logBase(),
                                      "-aq",
                                      "active.read_active_queue",
                                      "-sq",
                                      "status.update_status_queue"};
        args.insert(args.end(), extra.begin(), extra.end());
        logMark = rawLog().size();
        cvtm = std::make_unique<tvtest::Child>(args, dir.file("cvtm.err"));
        ASSERT_TRUE(tvtest::eventually([&] { return log().find("Resetting scheduler tables") !=
                                                     std::string::npos; }))
            << log() << tvtest::readText(dir.file("cvtm.err"));
    }
    std::string logBase() { return dir.file("logs") + "/cvtm.log"; }
    std::string rawLog() {
        return tvtest::readText(logBase() + RWDate::now().asString(".%Y.%m.%d").data());
    }
    // The daily log from the last start of cvtm on.
    std::string log() {
        const std::string text = rawLog();
        return text.size() >= logMark ? text.substr(logMark) : text;
    }
    bool logHas(const std::string& text, int millis = tvtest::kBoundMillis) {
        return tvtest::eventually([&] { return log().find(text) != std::string::npos; }, millis);
    }
    void script(int job, const std::string& json) { dir.write("tasks/" + std::to_string(job) + ".json", json); }
    std::string taskOut(int job) { return tvtest::readText(dir.file("tasks/" + std::to_string(job) + ".out")); }
    bool ended(int job) {
        return one("SELECT count(*) FROM task_status_history WHERE job_id = " + std::to_string(job) +
                   " AND task_id IS NULL AND status_code IN (4, 5) AND message NOT LIKE 'Started%'") != "0";
    }
    void enqueue(int type, int sched, int job, int task, int code, int fk) {
        exec("SELECT active.enqueue(" + std::to_string(type) + ", " + std::to_string(sched) + ", " +
             std::to_string(job) + ", " + std::to_string(task) + ", " + std::to_string(code) + ", " +
             std::to_string(fk) + ")");
    }
    // aiosmtpd is Debian's, under the system's python3.
    std::unique_ptr<tvtest::Child> smtp() {
        auto peer = std::make_unique<tvtest::Child>(
            std::vector<std::string>{"/usr/bin/python3", kScripts + "/smtp_folder.py", dir.file("mail")});
        const std::string line = peer->readLine(30);
        EXPECT_EQ(line.rfind("PORT ", 0), 0u) << line;
        const std::string port = line.size() > 5 ? line.substr(5) : "";
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_SMTP_SERVER", "127.0.0.1:" + port));
        return peer;
    }
    std::string mailBody(int k) {
        tvtest::ProgramRun run = tvtest::runProgram(
            {tvtest::python3(), kScripts + "/read_mail.py", dir.file("mail/mail-" + std::to_string(k) + ".eml")});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }
    bool mailArrived(int k) {
        return tvtest::eventually([&] {
            return ::access(dir.file("mail/mail-" + std::to_string(k) + ".eml").c_str(), F_OK) == 0;
        });
    }

    tvtest::ScratchDir dir;
    RWDBDatabase db;
    RWDBConnection conn;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
    std::unique_ptr<tvtest::Child> cvtm;
    size_t logMark = 0;
};

// ---- start-up ----

TEST(CvtmStartup, WithoutOptionsItLogsTheFourKeyOptionErrorsInTheDateFileAndEndsWithZero) {
    tvtest::ScratchDir dir(tvtest::ScratchDir::Enter);
    tvtest::ProgramRun run = tvtest::runProgram({kCvtm});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string first = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(^Corvane cvtm for Telvora 8\.0\.7\.10\.01 \(built .+, .+ \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\)$)")))
        << first;
    const std::string log = tvtest::readText(dir.file(RWDate::now().asString(".%Y.%m.%d").data()));
    for (const char* line :
         {"Error. No task set configuration file. Use -ta to specify a taskSet.hdd file.\n",
          "Error. No database given. Use -sid to specify database instance.\n",
          "Error. No task queue name given. Use -aq to specify dequeue stored procedure name.\n",
          "Error. No status queue name given. Use -sq to specify enqueue stored procedure name.\n",
          "Closing down.\n"})
        EXPECT_EQ(countOf(log, line), 1) << line << log;
    EXPECT_EQ(log.find("Failed trying to connect"), std::string::npos);
}

TEST(CvtmStartup, AnUnknownOptionEndsWith255AndLeavesTheLaterOptionsUnapplied) {
    tvtest::ScratchDir dir(tvtest::ScratchDir::Enter);
    tvtest::ProgramRun run = tvtest::runProgram({kCvtm, "-u", "a", "-x", "1", "-sid", "b"});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Error! Unrecognised argument: -x 1\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Cannot start due to bad arguments.\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("USAGE: "), std::string::npos);
    EXPECT_EQ(run.err.find("No database given"), std::string::npos);
}

TEST(CvtmStartup, APasswordOptionIsIgnoredWithAWarningAndNeverLogged) {
    tvtest::ScratchDir dir(tvtest::ScratchDir::Enter);
    tvtest::ProgramRun run = tvtest::runProgram({kCvtm, "-p", "hunter2-secret", "-x", "1"});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Warning. -p is ignored: the database password comes from the password "
                           "collector.\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ((run.out + run.err).find("hunter2-secret"), std::string::npos);
}

TEST(CvtmStartup, AnUnwritableLogFolderEndsWithMinusOneBeforeAnyDatabaseWork) {
    tvtest::ScratchDir dir;
    tvtest::ProgramRun run = tvtest::runProgram({kCvtm, "-l", dir.file("missing/cvtm.log")});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Fatal exception: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unable to open log file for writing: "), std::string::npos) << run.err;
}

TEST_F(Cvtm, ARefusingDatabaseIsLoggedWithUserAndSidAndNoPassword) {
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL p))\n");
    tvtest::ProgramRun run = tvtest::runProgram(
        {kCvtm, "-u", "a", "-sid", "nodb_for_cvtm", "-ta", dir.file("taskSet.hdd"), "-l", logBase(), "-aq",
         "active.read_active_queue", "-sq", "status.update_status_queue"});
    EXPECT_EQ(run.status, 0);
    const std::string text = log();
    EXPECT_NE(text.find("Failed trying to connect to database: a@nodb_for_cvtm. \n"), std::string::npos)
        << text << run.err;
    EXPECT_NE(text.find("role \"a\" does not exist"), std::string::npos) << text;
    EXPECT_EQ((text + run.out + run.err).find(kPassword), std::string::npos);
}

TEST_F(Cvtm, ALoginFileAfterUserAndSidWinsAndItsPasswordIsNotUsed) {
    dir.write("login", tvtest::envText("DBUSER").str() + "/not-the-password@" +
                           tvtest::TestDatabase::instance().name().str() + "\n");
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL p))\n");
    cvtm = std::make_unique<tvtest::Child>(
        std::vector<std::string>{kCvtm, "-u", "nobody", "-sid", "nodb", "-pf", dir.file("login"), "-ta",
                                 dir.file("taskSet.hdd"), "-l", logBase(), "-aq", "active.read_active_queue",
                                 "-sq", "status.update_status_queue"},
        dir.file("cvtm.err"));
    EXPECT_TRUE(logHas("Resetting scheduler tables (clean_tm_tables)...")) << log();
    EXPECT_EQ(log().find("Failed trying to connect"), std::string::npos) << log();
    EXPECT_EQ(log().find("not-the-password"), std::string::npos);
}

TEST_F(Cvtm, StartEnablesTheSchedulerAndAMissingDstRuleEndsTheRunBeforeTheLoop) {
    startCvtm("(Task 7 NULL NULL p)");
    EXPECT_TRUE(tvtest::eventually([&] { return one("SELECT disabled FROM sched_license") == "N"; }));
    EXPECT_EQ(cvtm->stop(), 0);  // halted by the signal, no child left
    cvtm.reset();
    const size_t before = log().size();

    exec("ALTER FUNCTION cv_date.setdstrule(varchar) RENAME TO setdstrule_gone");
    tvtest::ProgramRun run = tvtest::runProgram(
        {kCvtm, "-u", tvtest::envText("DBUSER").str(), "-sid", tvtest::TestDatabase::instance().name().str(),
         "-ta", dir.file("taskSet.hdd"), "-l", logBase(), "-aq", "active.read_active_queue", "-sq",
         "status.update_status_queue"});
    exec("ALTER FUNCTION cv_date.setdstrule_gone(varchar) RENAME TO setdstrule");
    EXPECT_EQ(run.status, 0);
    const std::string text = log().substr(before);
    const size_t rule = text.find("Exception occured setting DST rule - ");
    ASSERT_NE(rule, std::string::npos) << text;
    EXPECT_NE(text.find("Closing down.\n", rule), std::string::npos);
    EXPECT_EQ(text.find("shutdown in progress"), std::string::npos);
}

// ---- a task program's run ----

TEST_F(Cvtm, AStartedProgramGetsItsArgumentsTheGreetingAndItsLinesAreActedOn) {
    auto mail = smtp();
    script(12, R"([{"send": "5|40|a|b|c"}, {"send": "abc|def"}, {"send": "|"},
                   {"send": "12|1003|ECHO ECHo ECho Echo echo"}, {"await": 10},
                   {"send": "-1|1001|<PROCEDURE Name='t.plus1'><ARG Type='INT' Value='41'/></PROCEDURE>"},
                   {"await": 10},
                   {"send": "-1|1001|not xml at all"}, {"await": 2},
                   {"exit": 3}])");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + " ops@example.com)");
    enqueue(7, 11, 12, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(12); })) << log();

    const std::string out = taskOut(12);
    const std::string logs = dir.file("logs");
    const std::regex argsLine("\\{\"args\": \\[\"" + kTaskProgram + "\", \"-scheduleId\", \"11\", \"-jobId\", \"12\", "
                              "\"-taskType\", \"7\", \"-l\", \"" + logs + "/cvtm-7-12.log\", \"-socket\", \"\\d+\"\\]\\}");
    EXPECT_TRUE(std::regex_search(out, argsLine)) << out;
    EXPECT_NE(out.find("{\"frame\": [4, \"040000000000000e\", \"cvtm.greetings\"]}"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ECHO ECHo ECho Echo echo\"]}"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("<DATASET.*ReturnValue[^/]*Value=\\\\\"42\\\\\""))) << out;
    EXPECT_NE(out.find("{\"none\": true}"), std::string::npos) << out;  // no answer to non-XML

    const auto rowsOf12 = history(12);
    std::vector<std::string> expected{"-|1000|Started " + kTaskProgram, "5|40|a|b|c", "0|0|",
                                      "-|5|" + kTaskProgram + " failed with exit status := 3"};
    EXPECT_EQ(rowsOf12, expected);
    EXPECT_EQ(one("SELECT filename FROM task_filename WHERE jobid = 12"), logs + "/cvtm-7-12.log");
    EXPECT_EQ(one("SELECT sniped FROM active_job WHERE job_id = 12"), "(none)");  // no job row
    const std::string text = log();
    EXPECT_NE(text.find("cvtm: Error. Badly formatted message from child task: \n<MSG>|</MSG>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Bad format XML query string from child task: not xml at all"), std::string::npos);
    EXPECT_NE(text.find("Final Status := " + kTaskProgram + " failed with exit status := 3\n"),
              std::string::npos);
    // Standard output goes into the daily log while it is open.
    EXPECT_TRUE(std::regex_search(text, std::regex("\ncvtm: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: RCVD: 5\\|40\\|a\\|b\\|c\n")))
        << text;
    EXPECT_NE(text.find(":  <TTP:7> <MCD:0> <SID:11> <JID:12> <TID:13> <SFK:14>\n"), std::string::npos);

    ASSERT_TRUE(mailArrived(1));
    const std::string body = mailBody(1);
    const std::regex first("^Job \\(12\\) finished at \"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\" returning exit code: 768\\.\n");
    EXPECT_TRUE(std::regex_search(body, first)) << body;
    const std::string rest = body.substr(body.find('\n') + 1);
    EXPECT_EQ(rest, "\n" + std::string(40, '=') + "\n" + std::string(20, ' ') + "FAILED\n" + std::string(40, '=') +
                        "\n.\n");
    EXPECT_EQ(tvtest::readText(dir.file("mail/mail-1.rcpt")), "ops@example.com\n");
}

// A task program's request is read under the node limit of a command, and its lines are
// logged cut to 2,048 bytes and their size: a request past the limit is refused and not
// answered, a badly formatted megabyte is logged cut, and the task manager serves the
// program's next request and status line.
TEST_F(Cvtm, AProgramsMessagePastTheNodeLimitIsRefusedAndLoggedCut) {
    const std::string plus1 = "<PROCEDURE Name='t.plus1'><ARG Type='INT' Value='41'/>";
    const std::string rich = "-1|1001|" + plus1 + repeated("<X/>", 20000) + "</PROCEDURE>";
    const std::string junk(1000000, 'x');
    script(73, "[{\"send\": \"" + rich + "\"}, {\"await\": 3}, {\"send\": \"" + junk +
                   "\"}, {\"send\": \"-1|1001|" + plus1 + "</PROCEDURE>\"}, {\"await\": 10}, "
                   "{\"send\": \"5|40|after\"}, {\"exit\": 0}]");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    enqueue(7, 11, 73, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(73); })) << log().substr(0, 8192);

    // The refused request got no answer; the next one did.
    const std::string out = taskOut(73);
    const size_t none = out.find("{\"none\": true}");
    EXPECT_NE(none, std::string::npos) << out.substr(0, 4096);
    EXPECT_TRUE(std::regex_search(out, std::regex("<DATASET.*ReturnValue[^/]*Value=\\\\\"42\\\\\""))) << out;
    EXPECT_EQ(history(73), (std::vector<std::string>{"-|1000|Started " + kTaskProgram, "5|40|after",
                                                      "-|4|" + kTaskProgram + " completed OK."}));

    const std::string text = log();
    const std::string request = rich.substr(8);
    EXPECT_NE(text.find("Bad format XML query string from child task: " + request.substr(0, 2048) + "... (" +
                        std::to_string(request.size()) + " bytes)\nError: more than 10000 nodes at line 1\n"),
              std::string::npos)
        << text.substr(0, 8192);
    EXPECT_NE(text.find("cvtm: Error. Badly formatted message from child task: \n<MSG>" + junk.substr(0, 2048) +
                        "... (1000000 bytes)</MSG>\n"),
              std::string::npos)
        << text.substr(0, 8192);
    EXPECT_NE(text.find("RCVD: " + rich.substr(0, 2048) + "... (" + std::to_string(rich.size()) + " bytes)\n"),
              std::string::npos)
        << text.substr(0, 8192);
    // No line holds more than the cut and its words.
    size_t longest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    EXPECT_LT(longest, 2048u + 200u);
    EXPECT_EQ(text.find("Shutting down"), std::string::npos) << text.substr(0, 8192);
}

// A task type's command used to be taken whole as the program's path, so that it could
// carry no options (such as -cvpm for the process manager).
TEST_F(Cvtm, ACommandsOptionsComeBeforeTheJobsOptionsWithVariablesExpanded) {
    env.push_back(std::make_unique<tvtest::EnvVar>("CVTM_TEST_PM", "4711@127.0.0.1"));
    env.push_back(std::make_unique<tvtest::EnvVar>("CVTM_TEST_UNSET", std::nullopt));
    script(61, R"([{"exit": 0}])");
    startCvtm("(Task 7 NULL NULL \"" + kTaskProgram + " -cvpm ${CVTM_TEST_PM}  -v ${CVTM_TEST_UNSET}\")");
    enqueue(7, 11, 61, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(61); })) << log();
    EXPECT_TRUE(hasRow(61, "-|4|" + kTaskProgram + " completed OK.")) << log();
    EXPECT_NE(taskOut(61).find("{\"args\": [\"" + kTaskProgram +
                               "\", \"-cvpm\", \"4711@127.0.0.1\", \"-v\", \"-scheduleId\", \"11\", "),
              std::string::npos)
        << taskOut(61);
}

TEST_F(Cvtm, TheEndOfAProgramGivesItsStatusTheFinishProcedureAndTheSnipe) {
    auto mail = smtp();
    exec("CREATE TABLE IF NOT EXISTS t.finished (job integer, status integer)");
    exec("DELETE FROM t.finished");
    exec("CREATE OR REPLACE FUNCTION t.finish(job integer, status integer) RETURNS void LANGUAGE sql AS "
         "'INSERT INTO t.finished VALUES (job, status)'");
    struct Case {
        int job;
        const char* script;
        std::string text;
        int code;
        std::string sniped;
    };
    const std::vector<Case> cases{
        {21, R"([{"exit": 3}])", kTaskProgram + " failed with exit status := 3", 5, "768"},
        {22, R"([{"exit": 0}])", kTaskProgram + " completed OK.", 4, "NULL"},
        {23, R"([{"kill": 9}])", kTaskProgram + " stopped by signal := 9", 5, "9"},
    };
    for (const Case& c : cases) {
        exec("INSERT INTO active_job (job_id) VALUES (" + std::to_string(c.job) + ")");
        script(c.job, c.script);
    }
    startCvtm("(Task 7 NULL t.finish " + kTaskProgram + " ops@example.com)");
    for (const Case& c : cases) enqueue(7, 11, c.job, 13, 0, 14);
    for (const Case& c : cases) {
        ASSERT_TRUE(tvtest::eventually([&] { return ended(c.job); })) << c.job << log();
        EXPECT_TRUE(hasRow(c.job, "-|" + std::to_string(c.code) + "|" + c.text)) << c.job;
        EXPECT_EQ(one("SELECT coalesce(sniped::text, 'NULL') FROM active_job WHERE job_id = " + std::to_string(c.job)),
                  c.sniped)
            << c.job;
    }
    EXPECT_EQ(rows("SELECT job || ',' || status FROM t.finished ORDER BY job"),
              (std::vector<std::string>{"21,768", "22,0", "23,9"}));
    ASSERT_TRUE(mailArrived(3));
    std::string bodies;
    for (int k = 1; k <= 3; ++k) bodies += mailBody(k);
    EXPECT_EQ(countOf(bodies, std::string(18, ' ') + "SUCCESSFUL\n"), 1) << bodies;
    EXPECT_EQ(countOf(bodies, std::string(20, ' ') + "FAILED\n"), 2) << bodies;
    EXPECT_NE(bodies.find("returning exit code: 9.\n"), std::string::npos);
}

// A mail that cannot be sent used to raise out of the dispatch pass, undoing the end and
// shutting cvtm down.
TEST_F(Cvtm, AMailThatCannotBeSentIsLoggedAndTheEndStillStandsAndTheJobIsSniped) {
    env.push_back(std::make_unique<tvtest::EnvVar>("CV_SMTP_SERVER", "127.0.0.1:1"));
    exec("INSERT INTO active_job (job_id) VALUES (31)");
    script(31, R"([{"exit": 2}])");
    script(32, R"([{"exit": 0}])");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + " \"ops@example.com,-bad;rm\")");
    enqueue(7, 11, 31, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(31); })) << log();
    EXPECT_TRUE(logHas("Error. Unable to send job completion notification: ")) << log();
    EXPECT_TRUE(logHas("Error. Invalid mail recipient ignored: -bad;rm")) << log();
    EXPECT_EQ(one("SELECT sniped FROM active_job WHERE job_id = 31"), "512");
    enqueue(7, 11, 32, 13, 0, 14);  // cvtm runs on
    ASSERT_TRUE(tvtest::eventually([&] { return ended(32); })) << log();
    EXPECT_EQ(log().find("Shutting down"), std::string::npos) << log();
}

// One failing status row used to roll back every row of the pass and shut cvtm down.
TEST_F(Cvtm, AFailingEndIsRolledBackAloneAndCvtmRunsOn) {
    script(41, R"([{"send": "1|40|kept"}, {"exit": 1}])");
    script(42, R"([{"send": "1|40|also kept"}, {"exit": 0}])");
    startCvtm("(Task 7 NULL t.refuse " + kTaskProgram + ")");
    enqueue(7, 11, 41, 13, 0, 14);
    ASSERT_TRUE(logHas("refused for 41")) << log();
    EXPECT_TRUE(tvtest::eventually([&] { return hasRow(41, "1|40|kept"); }));
    EXPECT_FALSE(ended(41));  // its end went with the finish procedure's failure
    enqueue(7, 11, 42, 13, 0, 14);
    EXPECT_TRUE(logHas("refused for 42")) << log();
    EXPECT_TRUE(tvtest::eventually([&] { return hasRow(42, "1|40|also kept"); }));
    EXPECT_EQ(log().find("Shutting down"), std::string::npos) << log();
}

TEST_F(Cvtm, AProgramThatCannotRunFailsItsJobAndAnAddressWithSlashesIsAProgram) {
    dir.write("notexec.sh", "#!/bin/sh\nexit 0\n");
    exec("INSERT INTO active_task (task_id, job_id) VALUES (901, 51), (902, 51)");
    startCvtm("(Task 7 NULL NULL " + dir.file("notexec.sh") + ") (Task 8 NULL NULL /opt/a@b/p)");
    enqueue(7, 11, 51, 13, 0, 14);
    enqueue(8, 11, 52, 13, 0, 14);
    ASSERT_TRUE(logHas("Failed to run program: /opt/a@b/p")) << log();
    EXPECT_TRUE(hasRow(51, "-|5|Failed to run program: " + dir.file("notexec.sh")));
    EXPECT_TRUE(hasRow(51, "901|5|Job failed to run"));
    EXPECT_TRUE(hasRow(51, "902|5|Job failed to run"));
    EXPECT_TRUE(hasRow(52, "-|5|Failed to run program: /opt/a@b/p"));
    EXPECT_NE(log().find("Warning:- Exception occured during dequeue - Failed to run program: "),
              std::string::npos);
}

// The file request used to be pasted together, so that a quote in the log folder broke it.
TEST_F(Cvtm, ATaskLogInAFolderWithQuoteAndAmpersandIsRegisteredAsItIs) {
    const std::string logs = dir.file("lo'g&s");
    ::mkdir(logs.c_str(), 0755);
    script(55, R"([{"exit": 0}])");
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL " + kTaskProgram + "))\n");
    cvtm = std::make_unique<tvtest::Child>(
        std::vector<std::string>{kCvtm, "-u", tvtest::envText("DBUSER").str(), "-sid",
                                 tvtest::TestDatabase::instance().name().str(), "-ta", dir.file("taskSet.hdd"),
                                 "-l", logs + "/cvtm.log", "-aq", "active.read_active_queue", "-sq",
                                 "status.update_status_queue"},
        dir.file("cvtm.err"));
    enqueue(7, 11, 55, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(55); }));
    EXPECT_EQ(one("SELECT filename FROM task_filename WHERE jobid = 55"), logs + "/cvtm-7-55.log");
}

// Jobs that came while 50 programs ran used to be failed and their queue entries lost:
// they stay queued and run once places free.
TEST_F(Cvtm, JobsBeyondTheChildLimitStayQueuedAndRunWhenPlacesFree) {
    dir.write("flag", "");
    // A program started once the flag is gone stays a second, so that it is there for cvtm's
    // greeting (one that ends before it is a program that failed to run).
    dir.write("hold.sh", "#!/bin/sh\nwhile [ -e '" + dir.file("flag") + "' ]; do sleep 0.2; done\nsleep 1\n");
    ::chmod(dir.file("hold.sh").c_str(), 0755);
    startCvtm("(Task 7 NULL NULL " + dir.file("hold.sh") + ") (Task 8 NULL NULL NULL)");
    for (int job = 1001; job <= 1055; ++job) enqueue(7, 11, job, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] {
        return one("SELECT count(*) FROM task_status_history WHERE status_code = 1000") == "50";
    })) << log();
    // Type 8 comes after type 7 in a pass: once its entry is taken, a pass at the limit has
    // seen the other five.
    enqueue(8, 11, 1100, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return one("SELECT count(*) FROM active_queue WHERE task_type = 8") == "0"; }));
    EXPECT_EQ(one("SELECT count(*) FROM active_queue WHERE task_type = 7"), "5");
    EXPECT_EQ(one("SELECT count(*) FROM task_status_history WHERE status_code = 5"), "0") << log();
    EXPECT_EQ(log().find("Tried spawning too many children"), std::string::npos) << log();
    ::unlink(dir.file("flag").c_str());
    ASSERT_TRUE(tvtest::eventually([&] {
        return one("SELECT count(*) FROM task_status_history WHERE status_code = 4") == "55";
    }, 60000)) << log();
    EXPECT_EQ(one("SELECT count(*) FROM active_queue"), "0");
    EXPECT_EQ(log().find("Shutting down"), std::string::npos);
}

TEST_F(Cvtm, TwentyProgramsAtOnceEachLineRecordedOnceAlsoWithKilledAndFailingOnes) {
    exec("CREATE OR REPLACE FUNCTION t.refuse_rows() RETURNS trigger LANGUAGE plpgsql AS "
         "$$BEGIN IF NEW.job_id = 2019 THEN RAISE EXCEPTION 'rows of 2019 refused'; END IF; "
         "RETURN NEW; END$$");
    exec("DROP TRIGGER IF EXISTS refuse_rows ON task_status_history");
    exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON task_status_history FOR EACH ROW "
         "EXECUTE FUNCTION t.refuse_rows()");
    for (int job = 2000; job < 2020; ++job) {
        const bool killed = job < 2005;
        std::string steps = "[";
        for (int k = 1; k <= 100; ++k) {
            if (killed && k == 51) break;
            steps += "{\"send\": \"1|40|line " + std::to_string(k) + "\"}, ";
            if (k == 20)
                steps += "{\"send\": \"-1|1001|<PROCEDURE Name='t.plus1'><ARG Type='INT' Value='" +
                         std::to_string(job) + "'/></PROCEDURE>\"}, {\"await\": 20}, ";
        }
        steps += killed ? "{\"kill\": 9}]" : "{\"exit\": 0}]";
        script(job, steps);
    }
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    for (int job = 2000; job < 2020; ++job) enqueue(7, 11, job, 13, 0, 14);
    for (int job = 2000; job < 2019; ++job) {
        ASSERT_TRUE(tvtest::eventually([&] { return ended(job); }, 60000)) << job << log();
        const std::string lines = one("SELECT count(*) || ',' || count(DISTINCT message) FROM task_status_history "
                                      "WHERE task_id = 1 AND job_id = " + std::to_string(job));
        EXPECT_EQ(lines, job < 2005 ? "50,50" : "100,100") << job;
        EXPECT_TRUE(hasRow(job, "-|5|" + kTaskProgram + (job < 2005 ? " stopped by signal := 9" : "")) ||
                    hasRow(job, "-|4|" + kTaskProgram + " completed OK."))
            << job;
        EXPECT_TRUE(std::regex_search(taskOut(job), std::regex("ReturnValue[^/]*Value=\\\\\"" + std::to_string(job + 1))))
            << job;
    }
    EXPECT_TRUE(logHas("rows of 2019 refused"));
    // Every end is seen; the refused job's end row went back with its savepoint.
    EXPECT_TRUE(tvtest::eventually([&] { return countOf(log(), ") exited with status ") == 20; })) << log();
    EXPECT_EQ(countOf(log(), "Final Status := "), 19);
    EXPECT_EQ(history(2019), std::vector<std::string>{});
    exec("DROP TRIGGER refuse_rows ON task_status_history");
    enqueue(7, 11, 2020, 13, 0, 14);  // cvtm runs on
    EXPECT_TRUE(tvtest::eventually([&] { return ended(2020); })) << log();
    EXPECT_EQ(log().find("Shutting down"), std::string::npos);
}

TEST_F(Cvtm, FourFailedStartsOfATypeInOnePassEndTheRunThreeDoNot) {
    dir.write("notexec.sh", "#!/bin/sh\nexit 0\n");
    startCvtm("(Task 7 NULL NULL " + dir.file("notexec.sh") + ")");
    // Queued while cvtm waits in its dispatch phase, so that one pass finds them all.
    exec("BEGIN; SELECT active.enqueue(7, 11, 3001, 13, 0, 14); SELECT active.enqueue(7, 11, 3002, 13, 0, 14); "
         "SELECT active.enqueue(7, 11, 3003, 13, 0, 14); COMMIT");
    ASSERT_TRUE(tvtest::eventually([&] { return hasRow(3003, "-|5|Failed to run program: " + dir.file("notexec.sh")); }));
    tvtest::sleepMillis(1500);
    EXPECT_EQ(log().find("Shutting down"), std::string::npos) << log();
    // A successful dequeue between failures does not reset the count.
    exec("BEGIN; SELECT active.enqueue(7, 11, 3004, 13, 0, 14); SELECT active.enqueue(7, 11, -1, 13, 0, 14); "
         "SELECT active.enqueue(7, 11, 3005, 13, 0, 14); SELECT active.enqueue(7, 11, 3006, 13, 0, 14); "
         "SELECT active.enqueue(7, 11, 3007, 13, 0, 14); COMMIT");
    EXPECT_EQ(cvtm->finish(20, nullptr), 0);
    cvtm.reset();
    const std::string text = log();
    EXPECT_EQ(countOf(text, "Shutting down - failed to dequeue after 4 attempts.\n"), 1) << text;
    EXPECT_NE(text.find("Shutting down.\n"), std::string::npos);
    EXPECT_TRUE(hasRow(3007, "-|5|Failed to run program: " + dir.file("notexec.sh")));
}

// ---- hand-offs ----

TEST_F(Cvtm, ATaskForASocketServiceIsHandedOffAndItsAnswerDecides) {
    struct Case {
        const char* mode;
        int job;
        std::string logged;  // empty: accepted
    };
    // An answer is read under the node limit of a command, and what is logged of it is
    // cut to 2,048 bytes and its size (the service's answers, as handoff_service.py makes them).
    const std::string nodes = "<CVTM received=\"no\">" + repeated("<X/>", 20000) + "</CVTM>";
    const std::string bigOther = "<OTHER received=\"yes\" A=\"" + std::string(1000000, 'a') + "\"/>";
    const std::vector<Case> cases{
        {"yes", 61, ""},
        {"noattr", 62, ""},
        {"no", 63, "Failed send Task to: "},
        {"other", 64, "Invalid message received.\n<OTHER"},
        {"garbage", 65, "Invalid XML encountered while reading message.\n"},
        {"close", 66, "Unable to read client message"},
        {"silent", 67, "Unable to read client message"},
        {"nodes", 68,
         "Invalid XML encountered while reading message.\nmore than 10000 nodes at line 1\n" + nodes.substr(0, 2048) +
             "... (" + std::to_string(nodes.size()) + " bytes)\n"},
        {"bigother", 69,
         "Invalid message received.\n" + bigOther.substr(0, 2048) + "... (" + std::to_string(bigOther.size()) +
             " bytes)\n"}};
    std::vector<std::unique_ptr<tvtest::PythonPeer>> services;
    std::string tasks;
    for (size_t i = 0; i < cases.size(); ++i) {
        services.push_back(std::make_unique<tvtest::PythonPeer>(
            kScripts + "/handoff_service.py",
            std::vector<std::string>{dir.file(std::string("handoff-") + cases[i].mode), cases[i].mode}));
        const std::string port = services.back()->awaitPort();
        ASSERT_FALSE(port.empty());
        tasks += "(Task " + std::to_string(80 + i) + " NULL NULL " + port + "@127.0.0.1) ";
    }
    startCvtm(tasks);
    for (size_t i = 0; i < cases.size(); ++i)
        enqueue(80 + static_cast<int>(i), 11, cases[i].job, 13, 0, 14);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string request = "<CVTM MessageCode=\"0\"> <TASK Type=\"" + std::to_string(80 + i) +
                                    "\" Id=\"13\"/> <SCHEDULE Id=\"11\" SchedFK =\"14\"/> <JOB Id =\"" +
                                    std::to_string(c.job) + "\"/> </CVTM>\n";
        EXPECT_TRUE(tvtest::eventually(
            [&] { return tvtest::readText(dir.file(std::string("handoff-") + c.mode)) == request; }))
            << c.mode << ": " << tvtest::readText(dir.file(std::string("handoff-") + c.mode));
        if (!c.logged.empty()) {
            EXPECT_TRUE(logHas("Warning:- Exception occured during dequeue - " + c.logged)) << c.mode << log();
        }
        // A hand-off is no job failure and starts no child.
        EXPECT_EQ(history(c.job), std::vector<std::string>{}) << c.mode;
    }
    // The silent service is given up after the read time-out, like the one that closes.
    EXPECT_TRUE(tvtest::eventually([&] { return countOf(log(), "Unable to read client message") == 2; }))
        << log();
    EXPECT_EQ(log().find("Child process"), std::string::npos);
    EXPECT_EQ(log().find("Shutting down"), std::string::npos) << log();
    EXPECT_EQ(log().find(nodes.substr(0, 4096)), std::string::npos);
    EXPECT_EQ(log().find(bigOther.substr(0, 4096)), std::string::npos);
}

// ---- terminations and signals ----

// Programs that send a query and the loopback and end without waiting for the answers (as
// one does that a termination notice ends while it waits): the answers cannot be sent, and
// the task manager runs on and serves the next program (it freed the link it was reading,
// then read it again).
TEST_F(Cvtm, AProgramThatEndsBeforeItsAnswersLeavesTheTaskManagerRunning) {
    for (int job = 81; job <= 86; ++job)
        script(job, R"([{"send": "-1|1001|<PROCEDURE Name='t.plus1'><ARG Type='INT' Value='1'/></PROCEDURE>"},
                       {"send": "-1|1003|ECHO ECHo ECho Echo echo"}, {"exit": 0}])");
    script(90, R"([{"send": "-1|1003|ECHO ECHo ECho Echo echo"}, {"await": 10}, {"exit": 0}])");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    for (int job = 81; job <= 86; ++job) enqueue(7, 11, job, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] {
        for (int job = 81; job <= 86; ++job)
            if (!ended(job)) return false;
        return true;
    })) << log() << tvtest::readText(dir.file("cvtm.err"));
    const std::string text = log();
    EXPECT_TRUE(text.find("TM_Internal: Unable to send response.") != std::string::npos ||
                text.find("TM_LoopBack: Unable to send echo") != std::string::npos)
        << text;
    enqueue(7, 11, 90, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return ended(90); })) << log() << tvtest::readText(dir.file("cvtm.err"));
    EXPECT_TRUE(hasRow(90, "-|4|" + kTaskProgram + " completed OK.")) << log();
    EXPECT_NE(taskOut(90).find("\"ECHO ECHo ECho Echo echo\"]}"), std::string::npos) << taskOut(90);
}

TEST_F(Cvtm, TerminationsReachTheirChildrenAndANoticeReachesEveryChild) {
    script(71, R"([{"drain": 8}, {"exit": 0}])");
    script(72, R"([{"drain": 8}, {"exit": 0}])");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    enqueue(7, 11, 71, 13, 0, 14);
    enqueue(7, 11, 72, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return hasRow(71, "-|1000|Started " + kTaskProgram) &&
                                                hasRow(72, "-|1000|Started " + kTaskProgram); }));
    enqueue(7, 11, -1, 13, 3, 14);
    ASSERT_TRUE(logHas("Sending task msg to job 71: 14|3|Terminate requested by user/system")) << log();
    ASSERT_TRUE(logHas("Sending task msg to job 72: 14|3|Terminate requested by user/system")) << log();
    for (int job : {71, 72})
        EXPECT_TRUE(tvtest::eventually(
            [&] { return taskOut(job).find("\"14|3|Terminate requested by user/system\"") != std::string::npos; }))
            << taskOut(job);

    enqueue(7, 11, -1, 13, 2, 71);
    ASSERT_TRUE(logHas("SENDING SIGTERM to process for jobId := 71")) << log();
    ASSERT_TRUE(tvtest::eventually([&] { return hasRow(71, "-|5|" + kTaskProgram + " stopped by signal := 15"); }))
        << log();
    EXPECT_TRUE(hasRow(71, "-|5|Group terminated by user/system"));
    enqueue(7, 11, -1, 13, 2, 99);
    EXPECT_TRUE(logHas("Warning. Terminate Job. No such child for jobId: 99"));
    EXPECT_TRUE(tvtest::eventually([&] { return hasRow(99, "-|5|Group terminated by user/system"); }));
}

TEST_F(Cvtm, TheFirstTermHaltsUntilTheChildrenEndTheSecondStopsAndFailsTheRunningJobs) {
    script(81, R"([{"ignore": 15}, {"sleep": 3}, {"exit": 0}])");
    script(82, R"([{"ignore": 15}, {"sleep": 3}, {"exit": 0}])");
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    enqueue(7, 11, 81, 13, 0, 14);
    enqueue(7, 11, 82, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return hasRow(82, "-|1000|Started " + kTaskProgram); }));
    ::kill(cvtm->pid(), SIGTERM);
    ASSERT_TRUE(logHas("Task Manager halted - waiting for tasks to complete...\n")) << log();
    enqueue(7, 11, 83, 13, 0, 14);
    EXPECT_EQ(cvtm->stop(20000), 0);
    cvtm.reset();
    const std::string text = log();
    EXPECT_EQ(countOf(text, "Task Manager halted - waiting for tasks to complete..."), 1);
    EXPECT_NE(text.find("Task Manager halted - shutdown in progress...\n"), std::string::npos) << text;
    EXPECT_TRUE(ended(81) && ended(82));
    EXPECT_EQ(history(83), std::vector<std::string>{});  // never dequeued
    EXPECT_EQ(one("SELECT count(*) FROM active_queue WHERE job_id = 83"), "1");

    // The stop gives a program its bound (here 2 s) to end; one that ignores SIGTERM
    // is then killed and its job recorded as not completed.
    exec("DELETE FROM active_queue");
    script(84, R"([{"ignore": 15}, {"send": "13|1000|SIGTERM ignored"}, {"sleep": 8}, {"exit": 0}])");
    env.push_back(std::make_unique<tvtest::EnvVar>("CV_TM_TASK_END_WAIT", "2"));
    startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
    enqueue(7, 11, 84, 13, 0, 14);
    ASSERT_TRUE(tvtest::eventually([&] { return hasRow(84, "13|1000|SIGTERM ignored"); }));
    ::kill(cvtm->pid(), SIGTERM);
    ASSERT_TRUE(logHas("Task Manager halted - waiting for tasks to complete...\n"));
    ::kill(cvtm->pid(), SIGTERM);
    EXPECT_EQ(cvtm->stop(20000), 0);
    cvtm.reset();
    EXPECT_NE(log().find("Task Manager stopped - shutdown in progress...\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Task Manager shutdown - waiting up to 2 s for the task programs to end...\n"),
              std::string::npos)
        << log();
    EXPECT_TRUE(hasRow(84, "-|5|cvtm shut down before job completed")) << ::testing::PrintToString(history(84)) << log();
    EXPECT_FALSE(hasRow(84, "-|4|" + kTaskProgram + " completed OK."));
    EXPECT_EQ(countOf(log(), "Task Manager shutdown is terminating jobId := 84"), 1);
}

// The task programs' bound on the stop is a whole number of seconds from 1 to 40; any other
// value is said and the default is used.
TEST_F(Cvtm, ATaskEndWaitOutsideItsRangeIsSaidAndTheDefaultUsed) {
    for (const std::string value : {"0", "41", "700000", "2x", "-5", "08"}) {
        const tvtest::EnvVar setting("CV_TM_TASK_END_WAIT", value);
        startCvtm("(Task 7 NULL NULL " + kTaskProgram + ")");
        const std::string warning = "Warning. CV_TM_TASK_END_WAIT=\"" + value +
                                    "\" is not a whole number of seconds from 1 to 40: the task programs get 30 s "
                                    "to end on the stop.\n";
        const int number = std::atoi(value.c_str());
        const bool refused = value.find_first_not_of("0123456789") != std::string::npos || number < 1 || number > 40;
        ::kill(cvtm->pid(), SIGTERM);
        EXPECT_EQ(cvtm->stop(20000), 0);
        cvtm.reset();
        EXPECT_EQ(log().find(warning) != std::string::npos, refused) << value << log();
    }
}

// An orphan under a subreaper used to run on beside the next cvtm: its parent is then
// neither init nor CV_ZONE_INIT_PID.
TEST_F(Cvtm, AnOrphanShutsDownAlsoUnderASubreaper) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    dir.write("taskSet.hdd", "(TaskManager (Task 7 NULL NULL p))\n");
    const std::string command =
        "'" + kCvtm + "' -u '" + tvtest::envText("DBUSER").str() + "' -sid '" +
        tvtest::TestDatabase::instance().name().str() + "' -ta '" + dir.file("taskSet.hdd") + "' -l '" + logBase() +
        "' -aq active.read_active_queue -sq status.update_status_queue >/dev/null 2>&1 & echo $!; sleep 3";
    tvtest::ProgramRun parent = tvtest::runProgram({"/bin/sh", "-c", command});
    ASSERT_EQ(parent.status, 0);
    const pid_t orphan = std::stoi(parent.out);
    EXPECT_TRUE(logHas("Shutting down - process inherited by init.\n")) << log();
    EXPECT_TRUE(tvtest::eventually([&] {
        int status = 0;
        return ::waitpid(orphan, &status, WNOHANG) == orphan;
    }));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

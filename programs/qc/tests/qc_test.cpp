// qc against the test database: a function of the test's that counts its calls, one that
// raises, a login file of mode 0600, the password stand-in on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kit/db.h"
#include "testing/database.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const std::string kQc = QC_PROGRAM;

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Qc : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        db = open();
        conn = db.connection();
        for (const char* s :
             {"CREATE SCHEMA IF NOT EXISTS t",
              "CREATE TABLE IF NOT EXISTS t.calls (n integer)",
              "DELETE FROM t.calls",
              "CREATE OR REPLACE FUNCTION t.tick() RETURNS void LANGUAGE sql AS "
              "'INSERT INTO t.calls VALUES (1)'",
              // Fails on its first call only (a sequence is not rolled back), after writing a row
              // the rollback must take away.
              "DROP SEQUENCE IF EXISTS t.flaky_calls",
              "CREATE SEQUENCE t.flaky_calls",
              "CREATE OR REPLACE FUNCTION t.flaky() RETURNS void LANGUAGE plpgsql AS "
              "$$BEGIN INSERT INTO t.calls VALUES (2); IF nextval('t.flaky_calls') = 1 THEN "
              "RAISE EXCEPTION 'first call refused'; END IF; INSERT INTO t.calls VALUES (3); "
              "RAISE NOTICE 'flaky call done'; END$$"})
            exec(s);
        ::mkdir(dir.file("bin").c_str(), 0755);
        dir.write("bin/crypt_util.ksh", "#!/bin/sh\necho stand-in-pw-4411\n");
        ::chmod(dir.file("bin/crypt_util.ksh").c_str(), 0755);
        env.push_back(std::make_unique<tvtest::EnvVar>(
            "PATH", dir.file("bin") + ":" + tvtest::envText("PATH").str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("PM_HOME", dir.str()));
        env.push_back(std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", "Oracle10g"));
        dir.write("login", tvtest::envText("DBUSER").str() + "@" +
                               tvtest::TestDatabase::instance().name().str() + "\n");
        ::chmod(dir.file("login").c_str(), 0600);
    }
    void exec(const std::string& sql) {
        RWDBResult r = conn.executeSql(sql.c_str());
        ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
    }
    long calls(int kind) {
        RWDBResult r = conn.executeSql(
            ("SELECT count(*) FROM t.calls WHERE n = " + std::to_string(kind)).c_str());
        RWDBTable t = r.table();
        RWDBReader reader = t.reader();
        long n = -1;
        if (reader()) reader >> n;
        return n;
    }
    std::unique_ptr<tvtest::Child> start(const std::string& function, const std::string& sleep = "1") {
        return std::make_unique<tvtest::Child>(std::vector<std::string>{
            kQc, "-q", function, "-pf", dir.file("login"), "-l", dir.file("qc.log"), "-e", "-sleep", sleep});
    }
    std::string log() {
        std::ifstream in(dir.file("qc.log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // SIGTERM; true when it ended by itself (well within the bound).
    static bool endsOnSigterm(tvtest::Child& qc) {
        ::kill(qc.pid(), SIGTERM);
        const auto begun = std::chrono::steady_clock::now();
        const int status = qc.stop(5000);
        return status == 0 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(5);
    }

    RWDBDatabase db;
    RWDBConnection conn;
    tvtest::ScratchDir dir;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env;
};

TEST_F(Qc, CallsTheFunctionEveryIntervalAndEndsOnSigterm) {
    auto qc = start("t.tick");
    ASSERT_TRUE(tvtest::eventually([&] { return calls(1) >= 3; }, 5000)) << log();
    EXPECT_TRUE(endsOnSigterm(*qc));
    const long after = calls(1);
    EXPECT_GE(countOf(log(), "t.tick done"), 3) << log();
    EXPECT_NE(log().find("qc ended"), std::string::npos);
    EXPECT_EQ(log().find("stand-in-pw-4411"), std::string::npos) << "no password in the log";
    EXPECT_EQ(calls(1), after);
}

TEST_F(Qc, AFailureIsLoggedRolledBackAndTheCallsGoOn) {
    auto qc = start("t.flaky");
    ASSERT_TRUE(tvtest::eventually([&] { return calls(3) >= 2; })) << log();
    EXPECT_TRUE(endsOnSigterm(*qc));
    EXPECT_EQ(countOf(log(), "t.flaky failed: "), 1) << log();
    EXPECT_NE(log().find("first call refused"), std::string::npos) << log();
    EXPECT_EQ(calls(2), calls(3)) << "the failed call's row is rolled back";
    // The function's notices are in the log.
    EXPECT_GE(countOf(log(), "t.flaky: flaky call done"), 2) << log();
}

TEST_F(Qc, ALostSessionIsLoggedOnceAndANewOneTakesOver) {
    auto qc = start("t.tick");
    ASSERT_TRUE(tvtest::eventually([&] { return calls(1) >= 1; }));
    exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
         "current_database() AND pid <> pg_backend_pid()");
    ASSERT_TRUE(tvtest::eventually([&] { return countOf(log(), "t.tick failed: ") >= 1; })) << log();
    const long before = calls(1);
    ASSERT_TRUE(tvtest::eventually([&] { return calls(1) >= before + 2; })) << log();
    EXPECT_EQ(countOf(log(), "t.tick failed: "), 1) << log();
    EXPECT_TRUE(endsOnSigterm(*qc));
}

TEST_F(Qc, TheAlertSenderAndTheExternalAlarmListenerExist) {
    for (const char* function : {"cv_alert.send_all", "saext.listen"}) {
        auto qc = start(function);
        ASSERT_TRUE(tvtest::eventually([&] { return countOf(log(), std::string(function) + " done") >= 1; }))
            << log();
        EXPECT_EQ(countOf(log(), std::string(function) + " failed"), 0) << log();
        EXPECT_TRUE(endsOnSigterm(*qc));
    }
}

TEST_F(Qc, BadCommandLinesAndLoginFilesAreRefused) {
    ::chmod(dir.file("login").c_str(), 0640);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases{
        {{kQc, "-q", "t.tick", "-pf", dir.file("login"), "-l", dir.file("qc.log")}, "may be read or written by group or others"},
        {{kQc, "-q", "t.tick(); drop table t.calls; select t.tick", "-pf", dir.file("login"), "-l",
          dir.file("qc.log")},
         "not a function name"},
        {{kQc, "-q", "t.tick", "-pf", dir.file("login")}, "-q, -pf and -l are required"},
        {{kQc, "-q", "t.tick", "-pf", dir.file("login"), "-l", dir.file("qc.log"), "-sleep", "x"},
         "-sleep needs"},
        {{kQc, "-q"}, "-q needs a value"},
        {{kQc, "-z"}, "unknown option -z"},
    };
    for (const Case& c : cases) {
        tvtest::ProgramRun run = tvtest::runProgram(c.args);
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(calls(1), 0);
}

// A monitor whose parent (the process manager) is killed: with the setting it ends by
// itself, without it it runs on. The test is the sub-reaper that adopts the orphan, so the
// parent it finds is neither init nor the one it started with.
TEST_F(Qc, EndsWhenItsParentIsKilledOnlyWhenTheSettingSaysSo) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        std::optional<std::string> setting;
        bool ends;
    };
    for (const Case& c : {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", false},
                          Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.setting ? "\"" + *c.setting + "\"" : "unset");
        ::truncate(dir.file("qc.log").c_str(), 0);
        const tvtest::EnvVar setting("CV_QC_EXIT_WHEN_ORPHANED", c.setting);
        const std::string command = "'" + kQc + "' -q t.tick -pf '" + dir.file("login") + "' -l '" +
                                    dir.file("qc.log") + "' -e -sleep 0.2 >/dev/null 2>&1 & echo $!; exec sleep 1000";
        tvtest::Child parent({"/bin/sh", "-c", command});
        const std::string line = parent.readLine(30);
        ASSERT_FALSE(line.empty());
        const pid_t qc = std::stoi(line);
        ASSERT_TRUE(tvtest::eventually([&] { return countOf(log(), "t.tick done") >= 1; })) << log();
        ::kill(parent.pid(), SIGKILL);
        parent.stop();
        int status = 0;
        if (c.ends) {
            EXPECT_TRUE(tvtest::eventually([&] { return ::waitpid(qc, &status, WNOHANG) == qc; })) << log();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_NE(log().find("qc ended: its parent process has gone"), std::string::npos) << log();
        } else {
            // Still calling its function well after the parent's end.
            const int before = countOf(log(), "t.tick done");
            EXPECT_TRUE(tvtest::eventually([&] { return countOf(log(), "t.tick done") >= before + 3; })) << log();
            EXPECT_EQ(::waitpid(qc, &status, WNOHANG), 0);
            ::kill(qc, SIGTERM);
            EXPECT_EQ(tvtest::reapChild(qc), 0);
        }
        if (::waitpid(qc, &status, WNOHANG) == 0) {
            ::kill(qc, SIGKILL);
            tvtest::reapChild(qc);
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

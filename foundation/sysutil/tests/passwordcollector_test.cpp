#include "sysutil/passwordcollector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <thread>

#include "testing/logsink.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

using tvtest::EnvVar;
using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

// A stand-in for the site's password script: "-g <user>" prints that user's password.
// Every run leaves a line in $RUN_LOG.
const char* const kStandIn = R"(#!/usr/bin/ksh
print run >> "$RUN_LOG"
[[ "$1" == "-g" ]] || { print -u2 "usage: crypt_util.ksh -g user"; exit 2; }
case "$2" in
  scott) print "tiger" ;;
  bare) printf "secret" ;;
  twolines) printf "a\n\n" ;;
  empty) ;;
  failing) print "half"; print -u2 "no such user: $2"; exit 3 ;;
  long) i=0; while (( i < 300 )); do printf "0123456789"; (( i++ )); done ;;
  *) print -u2 "unknown user $2"; exit 1 ;;
esac
)";

class PasswordCollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PasswordCollector::init_ = false;
        PasswordCollector::_cachedPassword_ = RWEString();
        ::mkdir(dir_.file("bin").c_str(), 0755);
        writeText(dir_.file("bin/crypt_util.ksh"), kStandIn);
        ::chmod(dir_.file("bin/crypt_util.ksh").c_str(), 0755);
        pmHome_.putEnv("/opt/pm");
        CvLogStream::setstream(&log_);
    }
    void TearDown() override {
        CvLogStream::setstream(nullptr);
        for (CvEnvironment* e : {&dbUser_, &pmHome_, &trace_}) e->putEnv(nullptr);
        PasswordCollector::init_ = false;
    }

    // The password of `user` and the error text.
    std::pair<std::string, std::string> ask(const char* user) {
        dbUser_.putEnv(user);
        RWEString password = "stale", error = "stale";
        const int length = PasswordCollector::getPassword(password, error);
        EXPECT_EQ(length, static_cast<int>(password.length()));
        return {password.str(), error.str()};
    }

    int runs() const {
        const std::string text = readText(runLogPath_);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    ScratchDir dir_{ScratchDir::Enter};
    std::string runLogPath_ = dir_.file("runs");
    EnvVar runLog_{"RUN_LOG", runLogPath_};
    EnvVar path_{"PATH", dir_.file("bin") + ":/usr/bin:/bin"};
    CvEnvironment dbUser_{"DBUSER"}, pmHome_{"PM_HOME"}, trace_{"CV_PASSWORD_COLLECTOR_TRACE"};
    std::ostringstream log_;
};

std::string message(const std::string& tail) {
    return "PasswordCollector::collectPassword : " + tail;
}

// Without DBUSER or PM_HOME: what is missing and what to set.
std::string notSet(const std::string& missing) {
    return "PM_HOME or DBUSER environment variables are not set (not set: " + missing +
           "; set PM_HOME to the installation's home folder and DBUSER to the database user whose "
           "password crypt_util.ksh gives, before the program starts)";
}

}  // namespace

TEST_F(PasswordCollectorTest, AnswersWhatTheScriptPrintsOnce) {
    EXPECT_EQ(ask("scott"), std::make_pair(std::string("tiger"), std::string()));
    EXPECT_TRUE(PasswordCollector::init_);
    EXPECT_EQ(PasswordCollector::_cachedPassword_, "tiger");
    EXPECT_EQ(ask("scott").first, "tiger");
    EXPECT_EQ(runs(), 1) << "the second caller gets the kept password";
    EXPECT_EQ(log_.str(), "");
}

TEST_F(PasswordCollectorTest, OneTrailingLineEndIsTakenOff) {
    for (const auto& [user, password] :
         {std::make_pair("bare", "secret"), std::make_pair("twolines", "a\n")}) {
        PasswordCollector::init_ = false;
        EXPECT_EQ(ask(user).first, password) << user;
    }
}

TEST_F(PasswordCollectorTest, ThreadsStartTheScriptOnce) {
    dbUser_.putEnv("scott");
    std::string answers[4];
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&answers, i] {
            RWEString password, error;
            PasswordCollector::getPassword(password, error);
            answers[i] = password.str();
        });
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, "tiger");
    EXPECT_EQ(runs(), 1);
}

TEST_F(PasswordCollectorTest, FailuresGiveNoPasswordAndTheReason) {
    const struct {
        const char* user;
        std::string error;
        std::string logged;
    } cases[] = {
        {nullptr, message(notSet("DBUSER")), ""},
        // What to set: the script found and the variable it answers.
        {"empty",
         message("Password not set for user 'empty'. (" + dir_.file("bin/crypt_util.ksh") +
                 " printed no password for 'empty': set DBPASSWD to that user's database password,"
                 " which the script answers, before the program starts)"),
         ""},
        {"long", message("Password too long for user 'long'."), ""},
        {"failing", message("crypt_util.ksh failed for user 'failing' (exit status 3)."),
         message("crypt_util.ksh: no such user: failing\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(unset)");
        log_.str("");
        EXPECT_EQ(ask(c.user), std::make_pair(std::string(), c.error));
        EXPECT_FALSE(PasswordCollector::init_);
        EXPECT_EQ(log_.str(), c.logged);
    }
    EXPECT_EQ(runs(), 3) << "no script run without DBUSER";
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        pmHome_.putEnv(home);
        EXPECT_EQ(ask("scott").second, message(notSet("PM_HOME"))) << (home ? "empty" : "unset");
        EXPECT_EQ(ask(nullptr).second, message(notSet("PM_HOME and DBUSER"))) << (home ? "empty" : "unset");
    }
    EXPECT_EQ(runs(), 3) << "no script run without PM_HOME";
}

TEST_F(PasswordCollectorTest, ScriptIsTakenOnlyFromAbsolutePathEntries) {
    // A relative PATH entry would let the working directory supply the script.
    ::mkdir(dir_.file("rel").c_str(), 0755);
    writeText(dir_.file("rel/crypt_util.ksh"), "#!/bin/sh\necho planted\n");
    ::chmod(dir_.file("rel/crypt_util.ksh").c_str(), 0755);
    {
        EnvVar path("PATH", "rel:" + dir_.file("bin"));
        EXPECT_EQ(ask("scott").first, "tiger");
    }
    PasswordCollector::init_ = false;
    EnvVar path("PATH", "rel:.:/usr/bin");
    EXPECT_EQ(ask("scott").second,
              "PasswordCollector::collectPassword(): Unable to execute crypt_util.ksh script'");
}

TEST_F(PasswordCollectorTest, PasswordNeverAppearsInTraceLines) {
    trace_.putEnv("1");
    CvEnvironment exceptionTrace("CV_EXCEPTION_TRACE");
    exceptionTrace.putEnv("1");
    EXPECT_EQ(ask("scott").first, "tiger");
    const std::string traced = log_.str();
    exceptionTrace.putEnv(nullptr);
    EXPECT_NE(traced.find("PasswordCollector::collectPassword() DBUSER"), std::string::npos);
    EXPECT_NE(traced.find("scott"), std::string::npos);
    EXPECT_NE(traced.find("/opt/pm"), std::string::npos);
    EXPECT_NE(traced.find("end"), std::string::npos);
    EXPECT_EQ(traced.find("tiger"), std::string::npos) << traced;
}

// vrq run as a child on the private cluster: rejected command lines, a task without a
// configuration, a context use without a context, a terminate signal while the task query
// waits on a locked table, and a failed log-in whose password never reaches the log.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/dblogin.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

// The children's database log-in reads PM_HOME (the build tree, this program's parent
// folder): set here when CTest has not, so the program runs alike by hand.
[[maybe_unused]] const bool kHomeSet = [] {
    const auto home = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    ::setenv("PM_HOME", home.c_str(), 0);
    return true;
}();

}  // namespace

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

const char* const kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: )";

TEST(VrqCommandLine, RejectedOptionsEndTheStartBeforeTheLogOpens) {
    tvtest::ScratchDir dir;
    const std::string log = dir.file("L");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-r", "42", "-socket", "5"}, "Error! Unrecognised argument: -socket 5"},
        {{"-r", "42", "-taskType", "9"}, "Error! Unrecognised argument: -taskType 9"},
        {{"-r", "42", "-spool", "/s"}, "Error! Unrecognised argument: -spool /s"},
        {{"-r", "42", "-dsTimeout", "-5"}, "Error! Unrecognised argument: -5"},
    };
    for (const auto& [words, reject] : cases) {
        std::vector<std::string> args{VRQ_PROGRAM};
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.end(), {"-log", log});
        const tvtest::ProgramRun run = tvtest::runProgram(args);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.status, 255) << reject;
        EXPECT_TRUE(contains(run.err, reject)) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex(std::string(R"(vrq: \[   42\] )") + kStamp +
                                                          " Cannot start due to bad arguments.\n")))
            << run.err;
        EXPECT_TRUE(contains(run.err, "usage: vrq -socket {tmFD} -scheduleId {schedId} -jobId {jid} -taskType "
                                      "{ttype} -sds {scenarioDataServer} -spool {spoolDirectory}\n"));
        EXPECT_TRUE(std::regex_search(run.err, std::regex(std::string(R"(vrq: \[   42\] )") + kStamp +
                                                          "Startup failed - exiting: -1\n$")))
            << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        struct stat st {};
        EXPECT_NE(::stat(log.c_str(), &st), 0) << "the log was opened";
    }
}

// The dictionary (contexts R = 1 and U = 2, System > ECP > Cell) and no configuration for
// task 42.
class VrqRun : public tvtest::PgTest {
  protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        login = std::make_unique<tvtest::ScriptLogin>();
        admin = open().connection();
        ASSERT_TRUE(admin.isValid()) << admin.status().message();
        for (const char* sql :
             {"DELETE FROM active_task", "DELETE FROM cvn_entity_context", "DELETE FROM cvn_context",
              "DELETE FROM cvn_entity WHERE entity_id IN (1, 2, 3)",
              "INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (1, 'Radio', 'R'),"
              " (2, 'Users', 'U')",
              "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (1, 'System'), (2, 'ECP'), (3, 'Cell')",
              "INSERT INTO cvn_entity_context (context_id, entity_id, parent_entity_id) VALUES"
              " (1, 1, NULL), (1, 2, 1), (1, 3, 2)"}) {
            RWDBResult r = admin.executeSql(sql);
            ASSERT_TRUE(r.isValid()) << sql << ": " << r.status().message();
        }
        dbsid = std::make_unique<tvtest::EnvVar>("DBSID", std::string(tvtest::TestDatabase::instance().name().data()));
        access = std::make_unique<tvtest::EnvVar>("CV_ORACLEVERSION", std::string("Oracle10g"));
    }
    std::vector<std::string> command(std::vector<std::string> more = {}) {
        std::vector<std::string> args{VRQ_PROGRAM, "-r", "42", "-log", log(), "-sf", dir.file("spool/super.sf")};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string log() const { return dir.file("L"); }

    tvtest::ScratchDir dir;
    std::unique_ptr<tvtest::ScriptLogin> login;
    std::unique_ptr<tvtest::EnvVar> dbsid;
    std::unique_ptr<tvtest::EnvVar> access;
    RWDBConnection admin;
};

TEST_F(VrqRun, ATaskWithoutAConfigurationFailsItsStart) {
    tvtest::EnvVar trace("DS_QUERYTRACE", std::string("1"));
    const tvtest::ProgramRun run = tvtest::runProgram(command());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.status, 255) << run.err;
    // The banner goes to the standard output, which the open task log has taken over.
    const std::string text = tvtest::readText(log());
    const std::vector<std::string> all = lines(text);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::regex_search(all.front(), std::regex(R"(^Corvane vrq for Telvora 8\.0\.7\.10\.01 \(built )")))
        << text;
    EXPECT_TRUE(std::regex_match(all.back(), std::regex(std::string(R"(^vrq: \[   42\] )") + kStamp +
                                                        "Startup failed - exiting: -1$")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string(R"(vrq: \[   42\] )") + kStamp + " Starting.\n")))
        << text;
    // The session initialiser is the connection's first request.
    const size_t first = text.find("About to execute query");
    ASSERT_NE(first, std::string::npos) << text;
    const size_t end = text.find("</QUERY>", first);
    EXPECT_TRUE(contains(text.substr(first, end - first), "<PROCEDURE Name=\"rg_common.initialize\"/>")) << text;
    EXPECT_FALSE(contains(text, "Configuration failed")) << text;
}

TEST_F(VrqRun, AContextUseWithoutAContextFailsTheStart) {
    const tvtest::ProgramRun run = tvtest::runProgram(command({"-cut", "X"}));
    EXPECT_EQ(run.status, 255);
    const std::string text = tvtest::readText(log());
    EXPECT_TRUE(contains(text, "HarnexConfigEnv::configureContextManager() - failed: Error. No context found for "
                               "context use: X\n"))
        << text;
    EXPECT_TRUE(contains(text, "Configuration failed: Error. No context found for context use: X\n")) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Startup failed - exiting: -1\n$"))) << text;
}

TEST_F(VrqRun, ATerminateSignalWhileTheTaskQueryWaits) {
    RWDBConnection holder = open().connection();
    ASSERT_TRUE(holder.executeSql("BEGIN").status().isValid());
    ASSERT_TRUE(holder.executeSql("LOCK TABLE rg_tasklist IN ACCESS EXCLUSIVE MODE").status().isValid());
    tvtest::Child child(command());
    const bool waiting = tvtest::eventually(
        [&] {
            return tvtest::firstColumn(admin, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                              " AND datname = current_database()") != std::vector<std::string>{"0"};
        },
        60000);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    std::string output;
    const int status = child.finish(60, &output);
    holder.executeSql("ROLLBACK");
    EXPECT_EQ(status, 20) << output;
    EXPECT_FALSE(contains(output, "Sanitizer")) << output;
    const std::string text = tvtest::readText(log());
    EXPECT_TRUE(std::regex_search(text, std::regex(std::string(R"(vrq: \[   42\] )") + kStamp + "Terminating early.\n")))
        << text;
    EXPECT_TRUE(contains(text, "REASONTEXT:42:Report was killed\n")) << text;
}

TEST_F(VrqRun, AFailedLogInKeepsThePasswordOutOfTheLog) {
    const std::string secret = "pw-Secret-7731";
    tvtest::EnvVar password("DBPASSWD", secret);
    tvtest::EnvVar nowhere("DBSID", std::string("vrq_no_such_database"));
    const tvtest::ProgramRun run = tvtest::runProgram(command());
    EXPECT_EQ(run.status, 255);
    const std::string text = tvtest::readText(log());
    EXPECT_TRUE(contains(text, "Configuration failed: ")) << text;
    EXPECT_FALSE(contains(text, secret)) << text;
    EXPECT_FALSE(contains(run.out + run.err, secret));
}

}  // namespace

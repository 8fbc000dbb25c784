// purgetask under the stand-in task manager, through the data-server stand-in over the test
// database: the expired files of tasks and jobs unlinked, their rows deleted in batches, the
// tasks' gateway folders under a private "/tmp/<DBUSER>" removed without following links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <system_error>
#include <string>
#include <vector>

#include "taskprogramfixture.h"
#include "testing/cvpm.h"
#include "testing/socket.h"

namespace {

using tvtest::countOf;
using tvtest::PeerRun;

const std::string kPurgetask = PURGETASK_PROGRAM;
const std::string kComplete = "-1|4|Purge complete";
const std::string kFailed = "-1|5|Purge failed";
const std::string kEcho = "-1|1003|ECHO ECHo ECho Echo echo";

// "r<id><suffix>", built by appending (GCC's -O3 restrict check misreads "r" + text).
std::string reportName(int id, const char* suffix = "") {
    std::string name("r");
    name += std::to_string(id);
    name += suffix;
    return name;
}

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder "/tmp/<name>" for the test's gateway folders, removed with the test.
class TmpFolder {
  public:
    TmpFolder(const std::string& name, mode_t mode) : _path("/tmp/" + name) {
        ::mkdir(_path.c_str(), 0700);
        ::chmod(_path.c_str(), mode);
    }
    ~TmpFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }

  private:
    std::string _path;
};

class Purgetask : public tvtest::TaskProgramTest {
  protected:
    void SetUp() override {
        TaskProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useStandIn();
        user = "tvpurge" + std::to_string(::getpid());
        set("DBUSER", user);
        // Purge job 50 runs at noon; task 42 and job 7 were to be cleaned up before.
        execute("INSERT INTO active_job (job_id, job_time) VALUES (50, '2026-06-01 12:00:00')");
        execute("INSERT INTO active_job (job_id, cleanup_time) VALUES (7, '2026-06-01 11:00:00')");
        execute("INSERT INTO active_task (task_id, job_id, cleanup_time) VALUES (42, 7, '2026-06-01 11:00:00')");
        execute("INSERT INTO active_task (task_id, job_id, cleanup_time) VALUES (43, 7, '2026-06-01 11:00:00')");
        // Task 44 is kept longer than the purge job's time.
        execute("INSERT INTO active_task (task_id, job_id, cleanup_time) VALUES (44, 7, '2026-06-02 00:00:00')");
    }
    void fileRow(int id, const std::string& path, const std::string& task, const std::string& jobId = "7") {
        execute("INSERT INTO task_filename (id, filename, taskid, jobid) VALUES (" + std::to_string(id) + ", '" + path +
                "', " + task + ", " + jobId + ")");
    }
    PeerRun run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"-scheduleId", "3", "-jobId", "50", "-taskType", "3", "-l", dir.file("task.log")};
        args.insert(args.end(), extra.begin(), extra.end());
        return underPeer(kPurgetask, args);
    }
    std::vector<std::string> deletes() {
        std::vector<std::string> out;
        const std::regex statement("delete from task_filename where id in \\(([0-9, ]*)\\)");
        for (const std::string& q : server->queries()) {
            std::smatch m;
            if (std::regex_search(q, m, statement)) out.push_back(m[1]);
        }
        return out;
    }
    std::string user;
};

TEST_F(Purgetask, AllFilesGoneGiveDeletesOfAHundredIdsEachAndPurgeComplete) {
    for (int id = 1; id <= 250; ++id) {
        const std::string path = dir.file(reportName(id, ".txt"));
        dir.write(reportName(id, ".txt"), "report\n");
        fileRow(id, path, "42");
    }
    fileRow(300, dir.file("kept.txt"), "44");  // not yet expired
    dir.write("kept.txt", "kept\n");
    const PeerRun r = run();
    EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho})) << r.out << r.err;
    EXPECT_EQ(r.exit, 0);
    const auto batches = deletes();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(countOf(batches[0], ", ") + 1, 100);
    EXPECT_EQ(countOf(batches[1], ", ") + 1, 100);
    EXPECT_EQ(countOf(batches[2], ", ") + 1, 50);
    EXPECT_EQ(batches[0].rfind("1, 2, 3,", 0), 0u) << batches[0];
    EXPECT_EQ(one("SELECT string_agg(id::text, ',') FROM task_filename"), "300");
    EXPECT_FALSE(present(dir.file("r1.txt")));
    EXPECT_FALSE(present(dir.file("r250.txt")));
    EXPECT_TRUE(present(dir.file("kept.txt")));
    const std::string text = log();
    EXPECT_NE(text.find("purgetask: [50] "), std::string::npos);
    EXPECT_NE(text.find("PURGEINFO: 7|" + dir.file("r7.txt") + "|42\n"), std::string::npos) << text;
    // The echo's line has no prefix.
    EXPECT_NE(text.find("\nReceived loopback echo from task manager: ECHO ECHo ECho Echo echo\n"), std::string::npos)
        << text;
}

TEST_F(Purgetask, UndeletableFilesKeepTheirRowsAndOnlyTheGoneOnesOfABatchAreDeleted) {
    // Positions 120 and 130 (ids 121 and 131) are files; every other name is a directory.
    for (int id = 1; id <= 150; ++id) {
        const std::string name = reportName(id);
        if (id == 121 || id == 131)
            dir.write(name, "report\n");
        else
            ::mkdir(dir.file(name).c_str(), 0755);
        fileRow(id, dir.file(name), "42");
    }
    const PeerRun r = run();
    EXPECT_EQ(r.frames, (std::vector<std::string>{kFailed, kEcho})) << r.out;
    EXPECT_EQ(r.exit, 255);
    EXPECT_EQ(deletes(), (std::vector<std::string>{"121, 131"}));
    EXPECT_EQ(one("SELECT count(*) FROM task_filename"), "148");
    EXPECT_EQ(countOf(log(), "Error unlinking file: Is a directory\n"), 148);
}

TEST_F(Purgetask, AFileAlreadyGoneAndAWholeJobsFileCountAsDeletedAndNoRowsMeanNoStatement) {
    {
        const PeerRun r = run();
        EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho})) << r.out;
        EXPECT_TRUE(deletes().empty());
    }
    fileRow(1, dir.file("never-made.txt"), "42");
    fileRow(2, dir.file("job.txt"), "NULL");  // the job's own file, registered without task
    dir.write("job.txt", "job\n");
    server->clearRequests();
    const PeerRun r = run();
    EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho})) << r.out;
    EXPECT_EQ(deletes(), (std::vector<std::string>{"1, 2"}));
    EXPECT_FALSE(present(dir.file("job.txt")));
}

TEST_F(Purgetask, TheReplyTimeOutNeverDropsBelowNinetySeconds) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"30", "90000"}, {"600", "600000"}, {"abc", "90000"}};
    for (const auto& [value, shown] : cases) {
        tvtest::EnvVar timeout("PM_DS_TIMEOUT", value);
        ::unlink(dir.file("task.log").c_str());
        const PeerRun r = run();
        EXPECT_EQ(r.exit, 0) << value;
        EXPECT_NE(log().find("fxService: " + std::to_string(server->port()) + "@127.0.0.1    dsTimeout: " + shown + "\n"),
                  std::string::npos)
            << value << log();
    }
}

TEST_F(Purgetask, WithoutTheDataServerAddressOrReachableServerTheRunFails) {
    {
        tvtest::EnvVar unset("CV_SERVER", std::nullopt);
        const PeerRun r = run();
        EXPECT_EQ(r.exit, 255);
        EXPECT_TRUE(r.frames.empty());
        EXPECT_NE(log().find("fxService:     dsTimeout: 90000\n"), std::string::npos) << log();
    }
    server->answerErrorTo("Task_Filename", "no such table");
    const PeerRun r = run();
    EXPECT_EQ(r.exit, 255);
    EXPECT_TRUE(r.frames.empty()) << r.out;
    EXPECT_NE(log().find(": Startup: no such table\n"), std::string::npos) << log();
}

TEST_F(Purgetask, GatewayFoldersGoUnderAPrivateFolderOnlyAndALinkIsNeverFollowed) {
    fileRow(1, dir.file("a.txt"), "42");
    fileRow(2, dir.file("b.txt"), "43");
    fileRow(3, dir.file("c.txt"), "42");  // task 42 counted once
    const TmpFolder folder(user, 0700);
    ::mkdir((folder.path() + "/ts42").c_str(), 0755);
    ::mkdir((folder.path() + "/ts42/deep").c_str(), 0755);
    tvtest::writeText(folder.path() + "/ts42/deep/f", "x");
    ::mkdir((folder.path() + "/bh42").c_str(), 0755);
    ::mkdir(dir.file("elsewhere").c_str(), 0755);
    dir.write("elsewhere/keep", "keep");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (folder.path() + "/ts43").c_str()), 0);
    const PeerRun r = run();
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_FALSE(present(folder.path() + "/ts42"));
    EXPECT_FALSE(present(folder.path() + "/bh42"));
    EXPECT_TRUE(present(folder.path() + "/ts43"));  // the link stays, its target untouched
    EXPECT_TRUE(present(dir.file("elsewhere/keep")));
    const std::string text = log();
    for (const char* name : {"/ts42", "/bh42", "/ts43", "/bh43"})
        EXPECT_EQ(countOf(text, "Checking " + folder.path() + name + " is clean.\n"), 1) << name << text;
}

TEST_F(Purgetask, AFolderOthersMayWriteALinkedOneOrAnOddUserNameIsSkippedWithItsLine) {
    fileRow(1, dir.file("a.txt"), "42");
    {
        const TmpFolder open(user, 0777);
        ::mkdir((open.path() + "/ts42").c_str(), 0755);
        const PeerRun r = run();
        EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho})) << r.out;
        EXPECT_TRUE(present(open.path() + "/ts42"));
        EXPECT_NE(log().find("Error. " + open.path() +
                             " is not a private folder of this user; gateway files not cleaned.\n"),
                  std::string::npos)
            << log();
    }
    {
        // "/tmp/<user>" itself a link to a private folder elsewhere.
        ::mkdir(dir.file("target").c_str(), 0700);
        ::mkdir(dir.file("target/ts42").c_str(), 0755);
        const std::string link = "/tmp/" + user;
        ASSERT_EQ(::symlink(dir.file("target").c_str(), link.c_str()), 0);
        fileRow(2, dir.file("b.txt"), "42");
        ::unlink(dir.file("task.log").c_str());
        run();
        ::unlink(link.c_str());
        EXPECT_TRUE(present(dir.file("target/ts42")));
        EXPECT_NE(log().find("is not a private folder of this user"), std::string::npos) << log();
    }
    for (const char* odd : {"..", "a/../..", ""}) {
        tvtest::EnvVar name("DBUSER", std::string(odd));
        fileRow(10 + static_cast<int>(std::string(odd).size()), dir.file("c.txt"), "42");
        ::unlink(dir.file("task.log").c_str());
        run();
        EXPECT_NE(log().find("is not a private folder of this user"), std::string::npos) << odd << log();
    }
    tvtest::EnvVar unset("DBUSER", std::nullopt);
    fileRow(20, dir.file("d.txt"), "42");
    ::unlink(dir.file("task.log").c_str());
    const PeerRun r = run();
    EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho}));
    EXPECT_NE(log().find("\nError. $DBUSER not set. Cannot clean /tmp gateway files.\n"), std::string::npos) << log();
    EXPECT_EQ(one("SELECT count(*) FROM task_filename"), "0");
}

}  // namespace

namespace {

// purgetask took no -cvpm, so the process manager's table never showed a running purge;
// the real cvpm must also know the name, or it closes the connection and the purge fails.
TEST_F(Purgetask, RegisteredWithTheRealProcessManagerItShowsItsJobAsItsActivity) {
    const tvtest::ScratchDir pmdir;
    const tvtest::RealCvpm cvpm(CVPM_PROGRAM, pmdir.str());
    const PeerRun r = run({"-cvpm", cvpm.port()});
    EXPECT_EQ(r.frames, (std::vector<std::string>{kComplete, kEcho})) << r.out << r.err << log();
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(cvpm.log().find("accepted connection from: purgetask"), std::string::npos) << cvpm.log();
    tvtest::FakeCvpm fake;
    EXPECT_EQ(run({"-cvpm", fake.address()}).exit, 0);
    std::string frames;
    for (const auto& f : fake.frames()) frames += f.text + "\n";
    EXPECT_TRUE(std::regex_search(frames, std::regex("purge of job 50"))) << frames;
    const tvtest::DeadPort dead;
    const PeerRun refused = run({"-cvpm", dead.text()});
    EXPECT_EQ(refused.exit, 255);
    EXPECT_NE(log().find("Startup: Failed to establish connection to cvpm service: " + dead.text()), std::string::npos)
        << log();
}

}  // namespace

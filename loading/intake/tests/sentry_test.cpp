// The sentry program as a child process, with a stand-in commander and, where the process
// manager matters, an independent Python peer in its place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "standinrecord.h"
#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;

std::string today(const std::string& base) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, ".%Y.%m.%d", std::localtime(&now));
    return base + stamp;
}

// Whether some process (a stand-in commander) holds an exclusive lock on the file.
bool lockedByOther(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

class SentryProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& f : fs::directory_iterator(CONTROL_FIXTURE))
            fs::copy_file(f.path(), control / f.path().filename());
        in = dir.str() + "/in box";
        ld = dir.str() + "/log";
        fs::create_directories(in);
        fs::create_directories(ld);
        record = dir.file("record");
        setenv("STANDIN_RECORD", record.c_str(), 1);
        const std::string row = std::string("\tadmin\t\t") + in;
        std::ofstream(control / "Sentry.dat")
            << "# Id, userId, transactionTime, directory, filePattern, okDirectory, failDirectory, "
               "logDirectory, commanderId, argId\n"
            << "s01" << row << "\t.*\\.dat\t/ok\t/fail\t" << ld << "\tC1\targ01\n"
            << "s02" << row << "\t.*\\.dat\t/ok\t/fail\t" << ld << "\tC2\targ01\n"
            << "s03" << row << "\t.*\\.xml\t/ok\t/fail\t" << ld << "\tC3\targ01\n"
            << "s04\tadmin\t\t" << dir.str() << "/missing\tx\t/ok\t/fail\t" << ld << "\tC4\targ01\n";
    }
    std::string def() const { return (control / "control.def").string(); }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> a{SENTRY, "-def", def(), "-ld", ld, "-cp", STANDIN};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    tvtest::ScratchDir dir;
    fs::path control = dir.path();
    std::string in, ld, record;
};

TEST_F(SentryProgram, RefusedArgumentsAndFailedStartsEndWith255) {
    const tvtest::ProgramRun none = tvtest::runProgram({SENTRY});
    EXPECT_EQ(none.status, 255);
    EXPECT_EQ(none.out.rfind("Corvane sentry for Telvora 8.0.7.10.01 (built ", 0), 0u) << none.out;
    EXPECT_NE(none.err.find("Error. Missing -ld argument for log-directory.\n"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("NDA"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("Usage: sentry -def {gatewayDefFile} -ld {logFileDirectory} -configSet {1.3 or 1.4} "
                            "[-sort [ start [ len ] ] ] [ -regexp {re} ... ] \n"),
              std::string::npos)
        << none.err;

    const tvtest::ProgramRun version = tvtest::runProgram({SENTRY, "-version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err.rfind("Corvane sentry for Telvora", 0), 0u) << version.err;

    const tvtest::ProgramRun bogus = tvtest::runProgram(args({"-bogus", "x"}));
    EXPECT_EQ(bogus.status, 255);
    const std::string refused = "Error. Unrecognised argument: -bogus x\n";
    const size_t at = bogus.err.find(refused);
    EXPECT_NE(at, std::string::npos) << bogus.err;
    EXPECT_EQ(bogus.err.find(refused, at + 1), std::string::npos) << bogus.err;

    const tvtest::ProgramRun noLogDir =
        tvtest::runProgram({SENTRY, "-def", def(), "-ld", dir.str() + "/nolog", "-cp", STANDIN});
    EXPECT_EQ(noLogDir.status, 255);
    EXPECT_NE(noLogDir.err.find("Error. Log directory does not exist or is not writeable: " + dir.str() + "/nolog"),
              std::string::npos)
        << noLogDir.err;
}

// One real-time run: the process manager's CONNECT, one commander per settled file with
// the row's arguments (a directory holding a blank stays one argument) and the manager's
// address, then a halt.
TEST_F(SentryProgram, RunsACommanderPerSettledFileAndHaltsOnCommand) {
    const std::string cue = dir.file("halt");
    tvtest::FakeCvpm peer(tvtest::FakeCvpm::pushing({"wait:" + cue, "<COMMAND Action=\"halt\"/>"}));
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty());
    const std::string cvpm = port + "@127.0.0.1";
    std::ofstream(in + "/a b.dat") << "data\n";

    tvtest::Child sentry(args({"-l", "mylog", "-cvpm", cvpm}));
    EXPECT_EQ(peer.next(20), "<CONNECT Type=\"managed\" Process=\"sn\" Pid=\"" +
                                 std::to_string(sentry.pid()) + "\"/>\n");
    ASSERT_TRUE(tvtest::eventually([&] { return !recordedRuns(record).empty(); }, 40000));
    const auto runs = recordedRuns(record);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"", "-directory", in, "-pattern", "'.*\\.dat'", "-filename",
                                                 in + "/a b.dat", "-commanderId", "C1", "-ld", ld, "-def", def(),
                                                 "-v", "2", "-cvpm", cvpm}));
    std::ofstream(cue) << "go\n";
    std::string output;
    EXPECT_EQ(sentry.finish(30, &output), 0);

    const std::string log = tvtest::readText(today(ld + "/mylog"));
    EXPECT_NE(log.find("sentry connected to cvpm: " + cvpm), std::string::npos) << log;
    EXPECT_NE(log.find("Error. No such directory or not readable: " + dir.str() + "/missing"), std::string::npos)
        << log;
    EXPECT_NE(log.find("sentry has been halted by cvpm\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Sentry process halting - waiting for loaders to finish.\n"), std::string::npos) << log;
}

TEST_F(SentryProgram, ATerminationSignalEndsWith5) {
    tvtest::Child sentry(args({}));
    const std::string log = today(ld + "/sentry");
    ASSERT_TRUE(tvtest::eventually([&] { return fs::exists(log); }));
    tvtest::sleepMillis(500);
    ::kill(sentry.pid(), SIGTERM);
    std::string output;
    EXPECT_EQ(sentry.finish(20, &output), 5);
    EXPECT_NE(tvtest::readText(log).find("Tidying for exit."), std::string::npos) << tvtest::readText(log);
}

// Started under a shell that then ends: the sentry sees another parent at its next poll.
TEST_F(SentryProgram, AnOrphanedSentryEndsAtItsNextPoll) {
    std::string command = "\"$0\" \"$@\" & echo $!; sleep 1";
    std::vector<std::string> a{"/bin/sh", "-c", command};
    for (const auto& w : args({"-exitWhenOrphaned"})) a.push_back(w);
    tvtest::Child shell(a);
    const pid_t pid = std::stoi(shell.readLine(20));
    std::string output;
    shell.finish(20, &output);
    EXPECT_TRUE(tvtest::eventually([&] { return ::kill(pid, 0) != 0; }, 20000));
    const std::string log = tvtest::readText(today(ld + "/sentry"));
    EXPECT_NE(log.find("Sentry process terminating after being inherited by init.\n"), std::string::npos) << log;
}

// Orphaned while its commander runs: the sentry ends at its next poll and leaves the
// commander running (it still holds its file locked).
TEST_F(SentryProgram, AnOrphanedSentryLeavesItsRunningCommander) {
    const std::string cue = dir.file("orphan");
    const std::string release = dir.str() + "/release";
    fs::create_directories(release);
    tvtest::EnvVar hold("STANDIN_HOLD", "60");
    tvtest::EnvVar releaseDir("STANDIN_RELEASE", release);
    tvtest::EnvVar orphanCue("ORPHAN_CUE", cue);
    const std::string file = in + "/c.dat";
    std::ofstream(file) << "data\n";
    const std::string command =
        "\"$0\" \"$@\" & echo $!; i=0; while [ ! -e \"$ORPHAN_CUE\" ] && [ $i -lt 900 ]; do sleep 0.1; "
        "i=$((i+1)); done";
    std::vector<std::string> a{"/bin/sh", "-c", command};
    for (const auto& w : args({"-exitWhenOrphaned"})) a.push_back(w);
    tvtest::Child shell(a);
    const pid_t pid = std::stoi(shell.readLine(20));
    ASSERT_TRUE(tvtest::eventually([&] { return !recordedRuns(record).empty(); }, 40000));
    std::ofstream(cue) << "go\n";
    std::string output;
    shell.finish(20, &output);
    EXPECT_TRUE(tvtest::eventually([&] { return ::kill(pid, 0) != 0; }, 20000));
    const std::string log = tvtest::readText(today(ld + "/sentry"));
    EXPECT_NE(log.find("Sentry process terminating after being inherited by init.\n"), std::string::npos) << log;
    EXPECT_TRUE(lockedByOther(file));
    EXPECT_EQ(recordedRuns(record).size(), 1u);
    std::ofstream(release + "/c.dat");
    EXPECT_TRUE(tvtest::eventually([&] { return !lockedByOther(file); }, 20000));
}

// The link is the sentry's alone: killed while its commander runs, the manager sees the
// connection close although the commander goes on.
TEST_F(SentryProgram, ACommanderDoesNotKeepTheLinkOpen) {
    const std::string release = dir.str() + "/release";
    fs::create_directories(release);
    tvtest::EnvVar hold("STANDIN_HOLD", "60");
    tvtest::EnvVar releaseDir("STANDIN_RELEASE", release);
    tvtest::FakeCvpm peer;
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty());
    const std::string file = in + "/k.dat";
    std::ofstream(file) << "data\n";
    tvtest::Child sentry(args({"-cvpm", port + "@127.0.0.1"}));
    EXPECT_EQ(peer.next(20).rfind("<CONNECT ", 0), 0u);
    ASSERT_TRUE(tvtest::eventually([&] { return !recordedRuns(record).empty(); }, 40000));
    ::kill(sentry.pid(), SIGKILL);
    sentry.stop();
    EXPECT_EQ(peer.next(20), "END");
    EXPECT_TRUE(lockedByOther(file));
    std::ofstream(release + "/k.dat");
    EXPECT_TRUE(tvtest::eventually([&] { return !lockedByOther(file); }, 20000));
}

}  // namespace

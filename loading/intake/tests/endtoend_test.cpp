// File intake end to end in real time: the sentry over drop folders, a commander per
// settled file, loaders from the Loader rows (the stand-in loader), file-load events on
// the test database. Each test takes up to a minute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commanderfixture.h"

namespace {

using namespace commandertest;

class FileIntake : public CommanderWorld {
  protected:
    void SetUp() override {
        CommanderWorld::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(in2);
        fs::create_directories(sentryLog);
        std::ofstream(control / "Sentry.dat")
            << "s01\tadmin\t\t" << in << "\t.*\\.dat\t" << ok << "\t" << fail << "\t" << ld << "\tC7\tARG1\n"
            << "s02\tadmin\t\t" << in2 << "\t.*\\.dat\t" << ok << "\t" << fail << "\t" << ld << "\tC8\tARG1\n";
        actions({{"C7", "A", "", "L1"}, {"C8", "K", "", "L1"}});
    }
    std::unique_ptr<tvtest::Child> sentry() const {
        return std::make_unique<tvtest::Child>(
            std::vector<std::string>{SENTRY, "-def", def(), "-ld", sentryLog, "-cp", COMMANDER});
    }
    // `n` files in the ok folder and `n` commanders done (their logs collated), waited for.
    bool okHolds(size_t n, int millis = 60000) const {
        return tvtest::eventually([&] { return filesIn(ok).size() >= n && commandersDone() >= n; }, millis);
    }
    size_t commandersDone() const { return collatedLogsIn(ld); }
    size_t runsOf(const std::string& id) const {
        std::ifstream file(record);
        size_t n = 0;
        for (std::string line; std::getline(file, line);) n += line.rfind("start " + id + " ", 0) == 0;
        return n;
    }

    std::string sentryText() const {
        std::string all;
        for (const std::string& f : filesIn(sentryLog)) all += tvtest::readText(sentryLog + "/" + f);
        return all;
    }

    std::string in2 = dir.str() + "/in2";
    std::string sentryLog = dir.str() + "/sentrylog";
};

// Written in two halves 5 s apart, the file starts only after it settled: one load of the
// whole file, one event, the file in ok.
TEST_F(FileIntake, AFileIsLoadedOnceAndWholeAfterItSettled) {
    plan("A:copy/0");
    auto s = sentry();
    const std::string file = in + "/f1.dat";
    tvtest::writeText(file, "first half\n");
    tvtest::sleepMillis(5000);
    std::ofstream(file, std::ios::app) << "second half\n";
    ASSERT_TRUE(okHolds(1));
    EXPECT_EQ(runsOf("A"), 1u);
    const auto logs = collated("f1.dat", "C7");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(tvtest::readText(logs[0]).find("loader A\nfirst half\nsecond half\n"), std::string::npos)
        << tvtest::readText(logs[0]) << sentryText();
    const auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "2");
}

// Dropped again under the same name while its commander runs, the new file is loaded after
// the first one ended, each once, both kept in ok.
TEST_F(FileIntake, AFileDroppedAgainDuringItsLoadIsLoadedAfterIt) {
    plan("A:copy/sleep6/0");
    auto s = sentry();
    const std::string file = in + "/f1.dat";
    tvtest::writeText(file, "period 1\n");
    ASSERT_TRUE(tvtest::eventually([&] { return runsOf("A") == 1; }, 60000));
    tvtest::writeText(dir.str() + "/next", "period 2\n");
    fs::rename(dir.str() + "/next", file);
    ASSERT_TRUE(okHolds(2, 90000));
    EXPECT_EQ(runsOf("A"), 2u);
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat"), "period 1\n");
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat.1"), "period 2\n");
    EXPECT_EQ(events().size(), 2u);
}

// Loaded and removed from ok, a file's inode number is free again: a new file under the
// same name that gets it, with the same size and modification time as the first (a copy
// that kept its time), is loaded too. The sentry is stopped from before the first file's
// move until the new one is in place, so that no poll sees the name missing.
TEST_F(FileIntake, ANewFileWithTheInodeNumberOfTheLoadedOneIsLoaded) {
    plan("A:copy/sleep6/0");
    auto s = sentry();
    const std::string file = in + "/f1.dat";
    tvtest::writeText(file, "period 1\n");
    ASSERT_TRUE(tvtest::eventually([&] { return runsOf("A") == 1; }, 60000)) << sentryText();
    ASSERT_EQ(::kill(s->pid(), SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } resume{s->pid()};
    ASSERT_TRUE(okHolds(1));
    struct stat first {};
    ASSERT_EQ(::stat((ok + "/f1.dat").c_str(), &first), 0);
    fs::remove(ok + "/f1.dat");
    // New files until one gets the freed number (ext4 gives it to the next one at once).
    std::string recycled;
    for (int n = 0; n < 1000 && recycled.empty(); ++n) {
        const std::string candidate = ok + "/new." + std::to_string(n);
        ASSERT_TRUE(tvtest::writeText(candidate, "period 2\n"));
        struct stat st {};
        ASSERT_EQ(::stat(candidate.c_str(), &st), 0);
        if (st.st_dev == first.st_dev && st.st_ino == first.st_ino) recycled = candidate;
    }
    if (recycled.empty()) GTEST_SKIP() << "this file system gave the freed inode number to none of 1000 new files";
    const timespec times[2] = {first.st_atim, first.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, recycled.c_str(), times, 0), 0);
    fs::rename(recycled, file);
    for (const std::string& f : filesIn(ok)) fs::remove(ok + "/" + f);
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, first.st_ino);
    ASSERT_EQ(now.st_size, first.st_size);
    ASSERT_EQ(now.st_mtim.tv_sec, first.st_mtim.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    ASSERT_EQ(::kill(s->pid(), SIGCONT), 0);

    ASSERT_TRUE(tvtest::eventually(
        [&] { return runsOf("A") == 2 && fs::exists(ok + "/f1.dat") && commandersDone() == 2; }, 60000))
        << "runs: " << runsOf("A") << ", in: " << filesIn(in).size() << "\n"
        << sentryText();
    EXPECT_EQ(tvtest::readText(ok + "/f1.dat"), "period 2\n");
    EXPECT_TRUE(filesIn(in).empty());
    EXPECT_EQ(events().size(), 2u);
}

// A loader that kills itself fails the file; moved from fail into the other drop folder it
// loads once.
TEST_F(FileIntake, AFailedFileLoadsWhenDroppedAgain) {
    plan("K:kill9,A:0");
    auto s = sentry();
    tvtest::writeText(in2 + "/f1.dat", "data\n");
    ASSERT_TRUE(tvtest::eventually([&] { return fs::exists(fail + "/f1.dat") && commandersDone() == 1; }, 60000));
    auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "3");
    EXPECT_EQ(rows[0][1], "PerformKilledBySignal");
    fs::rename(fail + "/f1.dat", in + "/f1.dat");
    ASSERT_TRUE(okHolds(1));
    EXPECT_EQ(runsOf("A"), 1u);
    EXPECT_EQ(runsOf("K"), 1u);
    rows = events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "2");
}

// The sentry killed during a slow commander and started again leaves the locked file to
// that commander: one load, one collated log, one event.
TEST_F(FileIntake, ARestartedSentryStartsNoSecondCommander) {
    plan("A:sleep20/0");
    auto first = sentry();
    tvtest::writeText(in + "/f1.dat", "data\n");
    ASSERT_TRUE(tvtest::eventually([&] { return runsOf("A") == 1; }, 60000));
    ::kill(first->pid(), SIGKILL);
    first->stop();
    auto second = sentry();
    ASSERT_TRUE(okHolds(1));
    // Past a settle period and a poll after the move: nothing is left to start.
    tvtest::sleepMillis(6000);
    EXPECT_EQ(runsOf("A"), 1u);
    EXPECT_EQ(collated("f1.dat", "C7").size(), 1u);
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(filesIn(ok), std::vector<std::string>{"f1.dat"});
}

}  // namespace

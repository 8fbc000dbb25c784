#include "sysutil/rollinglog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kitext/exception.h"
#include "testing/clock.h"
#include "testing/timerserver.h"
#include "tracelog/logstream.h"
#include "testing/scratch.h"

namespace {

const std::string kRule(80, '=');

std::string banner(const std::string& message, bool emptyLine = false) {
    return (emptyLine ? "\n" : "") + kRule + "\n" + message + "\n" + kRule + "\n";
}
std::string started(const char* when) {
    return banner(std::string("              <<< DataServer: LOGGING STARTED AT ") + when +
                  " >>> ");
}

// A rolling log whose device reports as many free blocks as the test says.
class TestLog : public RollingLog {
  public:
    using RollingLog::RollingLog;
    unsigned long freeBlocks = 5000;

  protected:
    unsigned long freeBlocksOf(const RWEString&) const override { return freeBlocks; }
};

class Rolling : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.str();
        base_ = dir_ + "/ds";
        clock_.set(2023, 12, 31, 23, 59, 0);
    }
    // A test moves the folder away and back: what a failure left there goes too.
    void TearDown() override { std::filesystem::remove_all(dir_ + ".moved"); }
    std::string file(const char* day) const { return base_ + "." + day; }
    tvtest::ScratchDir scratch_;
    std::string dir_, base_;
    tvtest::FakeClock clock_;
};

}  // namespace

TEST_F(Rolling, ChangesFileAtMidnightWithBanners) {
    {
        RollingLog log("DataServer", base_.c_str());
        EXPECT_EQ(log.isValid(), 0);
        EXPECT_EQ(log.filenameForToday(), file("2023.12.31").c_str());
        EXPECT_EQ(RollingLog_get_log_stream(), &std::cerr);
        log.checkForTomorrow();
        EXPECT_EQ(log.isValid(), 1);
        EXPECT_EQ(RollingLog_get_log_stream(), &log.errorStream());
        std::cout << "last line of the year" << std::endl;
        log.checkForTomorrow();  // same day: nothing happens

        clock_.set(2024, 1, 1, 0, 0, 1);
        log.checkForTomorrow();
        std::cerr << "first line of the year" << std::endl;
        EXPECT_EQ(log.filenameForToday(), file("2024.01.01").c_str());
    }
    EXPECT_EQ(tvtest::readText(file("2023.12.31")),
              started("2023.12.31 23:59:00") + "last line of the year\n" +
                  banner("             <<< DataServer: LOGFILE ROLLED OVER TO " +
                         file("2024.01.01") + " >>> "));
    EXPECT_EQ(tvtest::readText(file("2024.01.01")),
              started("2024.01.01 00:00:01") + "first line of the year\n" +
                  banner("             <<< DataServer: LOGFILE TERMINATED. >>> ", true));
    // Standard error is its own again.
    EXPECT_EQ(CvLogStream::_ostream, nullptr);
    EXPECT_EQ(RollingLog::_rollingLog, nullptr);
}

TEST_F(Rolling, RestartOnTheSameDayAppends) {
    for (int run = 0; run < 2; ++run) {
        RollingLog log("DataServer", base_.c_str());
        log.checkForTomorrow();
        clock_.advance(10);
    }
    const std::string terminated =
        banner("             <<< DataServer: LOGFILE TERMINATED. >>> ", true);
    EXPECT_EQ(tvtest::readText(file("2023.12.31")), started("2023.12.31 23:59:00") + terminated +
                                                started("2023.12.31 23:59:10") + terminated);
}

TEST_F(Rolling, UnwritableFileFailsConstruction) {
    try {
        RollingLog log("DataServer", (dir_ + "/missing/ds").c_str());
        FAIL() << "constructed";
    } catch (const CvException& e) {
        EXPECT_EQ(std::string(e.why()),
                  "unable to open log file for writing: " + dir_ + "/missing/ds.2023.12.31");
    }
}

TEST_F(Rolling, FailedRollOverKeepsTheDayAndIsTriedAgain) {
    RollingLog log("DataServer", base_.c_str());
    log.checkForTomorrow();
    // The directory goes away: the new day's file cannot be opened.
    ASSERT_EQ(std::rename(dir_.c_str(), (dir_ + ".moved").c_str()), 0);
    clock_.set(2024, 1, 1, 0, 0, 1);
    EXPECT_THROW(log.checkForTomorrow(), CvException);
    EXPECT_EQ(log.filenameForToday(), file("2023.12.31").c_str());  // date not advanced
    EXPECT_EQ(log.isValid(), 1);
    ASSERT_EQ(std::rename((dir_ + ".moved").c_str(), dir_.c_str()), 0);
    EXPECT_EQ(tvtest::readText(file("2023.12.31")),
              started("2023.12.31 23:59:00") +
                  banner("             <<< DataServer: LOGFILE ROLL OVER FAILED. >>>", true));
    clock_.advance(60);
    log.checkForTomorrow();
    EXPECT_EQ(log.filenameForToday(), file("2024.01.01").c_str());
    EXPECT_EQ(tvtest::readText(file("2024.01.01")), started("2024.01.01 00:01:01"));
}

TEST_F(Rolling, LowSpaceWarnsOnceAndAFailedStreamIsReopened) {
    const std::string lowSpace =
        banner("             <<< WARNNG:  LOW SPACE ON LOG DEVICE. >>>", true);
    TestLog log("DataServer", base_.c_str());
    log.checkLogs();  // no stream yet: rolls over
    EXPECT_EQ(log.isValid(), 1);
    const struct {
        unsigned long blocks;
        std::string added;
    } checks[] = {{1000, ""}, {999, lowSpace}, {999, ""}, {0, ""}, {1000, ""}};
    std::string expected = started("2023.12.31 23:59:00");
    for (const auto& c : checks) {
        log.freeBlocks = c.blocks;
        log.checkLogs();
        expected += c.added;
        EXPECT_EQ(tvtest::readText(file("2023.12.31")), expected) << c.blocks;
    }
    // A write failure: the next check with space reopens the file.
    log.errorStream().setstate(std::ios::failbit);
    EXPECT_EQ(log.isValid(), 0);
    EXPECT_EQ(RollingLog_get_log_stream(), &std::cerr);
    log.freeBlocks = 999;
    log.checkLogs();  // already warned: nothing
    log.freeBlocks = 1000;
    log.checkLogs();
    EXPECT_EQ(log.isValid(), 1);
    expected +=
        banner("             <<< DataServer: LOGGING FAILED. NO SPACE ON DEVICE? >>> ", true);
    EXPECT_EQ(tvtest::readText(file("2023.12.31")), expected);
    log.freeBlocks = 999;
    log.checkLogs();  // the restart cleared the warning
    EXPECT_EQ(tvtest::readText(file("2023.12.31")), expected + lowSpace);
    log.restartLogs();  // good stream: nothing
    EXPECT_EQ(tvtest::readText(file("2023.12.31")), expected + lowSpace);
}

TEST_F(Rolling, ListenerRollsOverFromTheTimers) {
    tvtest::FakeTimerServer* server = tvtest::FakeTimerServer::make();
    RollingLog log("DataServer", base_.c_str());
    log.checkForTomorrow();
    {
        RollingLogListener listener(&log);
        EXPECT_EQ(server->entries(), 2);
        clock_.set(2024, 1, 1, 0, 0, 1);
        server->timerExpired();
        EXPECT_EQ(log.filenameForToday(), file("2024.01.01").c_str());
    }
    EXPECT_EQ(server->entries(), 0);
    TimerServer::deleteTimerServer();
}

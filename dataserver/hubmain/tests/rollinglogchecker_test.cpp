// RollingLogChecker: its thread's lines, the prompt end at destruction (the minute's wait
// is woken), and a failing roll-over that ends the checks quietly.
#include "hubmain/rollinglogchecker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "sysutil/rollinglog.h"
#include "testing/capture.h"
#include "testing/clock.h"
#include "testing/parameters.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

long long millisOf(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct Interval {
    explicit Interval(long millis) { RollingLogChecker::intervalMillis(millis); }
    ~Interval() { RollingLogChecker::intervalMillis(60000); }
};

// The log's first check opens the day's file and writes its opening banner into it; the
// checks are seen there.
std::string dayFile(const RollingLog& log) {
    return tvtest::readText(log.filenameForToday().str());
}

TEST(RollingLogChecker, DestroyedAfterASecondEndsAtOnceWithoutACheck) {
    tvtest::ScratchDir dir;
    {
        RollingLog log("checker", dir.file("log").c_str());
        auto checker = std::make_unique<RollingLogChecker>(&log);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto before = std::chrono::steady_clock::now();
        checker.reset();
        EXPECT_LT(millisOf(std::chrono::steady_clock::now() - before), 1000);
        EXPECT_EQ(dayFile(log), "");
    }
}

TEST(RollingLogChecker, ChecksAtEveryIntervalAndAFailedRollOverEndsTheChecks) {
    tvtest::ScratchDir dir;
    std::filesystem::create_directory(dir.file("logs"));
    tvtest::FakeClock clock(2026, 1, 10, 12);
    {
        RollingLog log("checker", dir.file("logs/day").c_str());
        Interval fast(50);
        auto checker = std::make_unique<RollingLogChecker>(&log);
        ASSERT_TRUE(tvtest::eventually([&] { return !dayFile(log).empty(); }));
        // The next day's file cannot be opened: that roll-over fails and the checks end.
        std::filesystem::remove_all(dir.file("logs"));
        clock.advance(86400);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Were it still checking, the day's file would now appear in the folder made again.
        std::filesystem::create_directory(dir.file("logs"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("logs")));
        const auto before = std::chrono::steady_clock::now();
        checker.reset();
        EXPECT_LT(millisOf(std::chrono::steady_clock::now() - before), 1000);
    }
}

TEST(RollingLogChecker, WithoutALogTheThreadEndsAtOnce) {
    tvtest::CurrentParameters trace("(Trace (STRING RollingLogChecker 1))");
    tvtest::CaptureStderr err;
    {
        RollingLogChecker checker(nullptr);
        EXPECT_TRUE(tvtest::eventually([&] { return count(err.text(), "completed") == 1; }));
    }
    EXPECT_EQ(count(err.text(), "started"), 1);
    EXPECT_EQ(count(err.text(), "checking for tomorrow"), 0);
}

}  // namespace

#include "tracelog/asserter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/capture.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

TEST(Asserter, HoldingConditionReturnsFalseAndWritesNothing) {
    tvtest::captureStderr();
    EXPECT_FALSE(CvAsserter(true, "never").handle("File", 1));
    EXPECT_EQ(tvtest::capturedStderr(), "");
}

TEST(AsserterDeathTest, FailedConditionReportsAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CvAsserter(false, "Unable to cast to BHValue").handle("BHValue", 52),
                 "^INTERNAL ERROR! \\(BHValue:52\\) Assert failed:  Unable to cast to BHValue\n$");
    EXPECT_DEATH(CvAsserter(false, "msg", "detail").handle("F", 3),
                 "^INTERNAL ERROR! \\(F:3\\) Assert failed: detail msg\n$");
    EXPECT_DEATH(CvAsserter(false).handle("F", 4),
                 "^INTERNAL ERROR! \\(F:4\\) Assert failed:  \n$");
}

TEST(AsserterDeathTest, ThreadHoldingTheOutputLockStillReports) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CvOutputStreamLock::lock().acquire();
            CvAsserter(false, "under the lock").handle("L", 9);
        },
        "Assert failed:  under the lock");
}

TEST(AsserterDeathTest, ReportGoesToTheInstalledLogFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "telvora_assert_test.log";
    unlink(path.c_str());
    EXPECT_DEATH(
        {
            CvLogEnv env;
            env.openLog(path.c_str(), true);
            CvAsserter(false, "logged").handle("G", 1);
        },
        "^$");  // nothing reaches the real standard error
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "INTERNAL ERROR! (G:1) Assert failed:  logged\n");
    unlink(path.c_str());
}

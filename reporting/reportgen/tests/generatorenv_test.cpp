// The logging side of a generator run: reason lines, the run's own log file, the start line.
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "reportgen/generatorenv.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

class TestEnv : public GeneratorEnv {
  public:
    TestEnv() : GeneratorEnv("testgen") {}
    RWEString id = "42";

  protected:
    RWEString reasonId() const override { return id; }
};

TEST(GeneratorEnvTest, ReasonLineGoesToTheRunLogAndIsKept) {
    tvtest::ScratchDir dir;
    TestEnv env;
    ASSERT_EQ(env.openRunLog(dir.file("run.log").c_str()), 1);
    env.logReason("Report was killed");
    EXPECT_EQ(std::string(env.lastReason().data()), "Report was killed");
    env.closeLog();
    EXPECT_EQ(tvtest::readText(dir.file("run.log")), "REASONTEXT:42:Report was killed\n");
}

TEST(GeneratorEnvTest, RunLogAppendsAndIsNotTheProcessLog) {
    tvtest::ScratchDir dir;
    const std::string path = dir.write("run.log", "before\n");
    TestEnv env;
    EXPECT_EQ(env.openRunLog(""), 1);
    EXPECT_FALSE(env.isOpen());
    ASSERT_EQ(env.openRunLog(path.c_str()), 1);
    EXPECT_FALSE(env.isInstalled());
    env.log("line\n", 2);
    env.log("dropped\n", 3);
    EXPECT_EQ(env.openRunLog(dir.file("no/such/dir.log").c_str()), 0);
    // A link is not followed, a folder is not a log.
    ASSERT_EQ(::symlink(path.c_str(), dir.file("link.log").c_str()), 0);
    EXPECT_EQ(env.openRunLog(dir.file("link.log").c_str()), 0);
    EXPECT_EQ(env.openRunLog(dir.str().c_str()), 0);
    env.log("still\n", 2);
    env.closeLog();
    EXPECT_EQ(tvtest::readText(path), "before\nline\nstill\n");
}

TEST(GeneratorEnvTest, AnnounceWritesStandardErrorAndTheLog) {
    tvtest::ScratchDir dir;
    TestEnv env;
    ASSERT_EQ(env.openRunLog(dir.file("run.log").c_str()), 1);
    tvtest::CaptureStderr err;
    env.announce("RUNNING REPORT ID := ", "42");
    EXPECT_EQ(err.text(), "RUNNING REPORT ID := 42\n");
    env.closeLog();
    EXPECT_EQ(tvtest::readText(dir.file("run.log")), "RUNNING REPORT ID := 42\n");
}

TEST(GeneratorEnvTest, PreambleNamesTheGenerator) {
    TestEnv env;
    const std::string text = env.preamble().data();
    EXPECT_TRUE(std::regex_match(text, std::regex("testgen: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: "))) << text;
    EXPECT_EQ(env.errorCode(), 0);
    env.setExitStatus(-1);
    EXPECT_EQ(env.currentExitStatus(), -1);
}

}  // namespace

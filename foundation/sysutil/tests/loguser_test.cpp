#include "sysutil/loguser.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "kit/time.h"
#include "kitext/exception.h"
#include "sysutil/args.h"
#include "sysutil/configerror.h"
#include "testing/capture.h"
#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::readText;
using tvtest::ScratchDir;

namespace {

// The kit's clock at 2005-03-03 14:05:09 in a zone at UTC, for the life of the object.
class FixedClock {
  public:
    FixedClock() : zone_(0, "UTC") {
        oldClock_ = rwSetClock([]() -> int64_t { return 1109858709LL * 1000000; });
        oldZone_ = RWZone::local(&zone_);
    }
    ~FixedClock() {
        rwSetClock(oldClock_);
        RWZone::local(oldZone_);
    }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

  private:
    RWZoneSimple zone_;
    RWClockFunc oldClock_;
    const RWZone* oldZone_;
};

class FixedClockEnv : public LogUserEnv {
  public:
    explicit FixedClockEnv(const char* name) : LogUserEnv(name) {}
    void verbosity(VerbosityLevel v) { _verbosity = v; }

  private:
    FixedClock clock_;
};

Args makeArgs(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    return Args(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(LogUserEnv, LevelsAboveTheThresholdAreDropped) {
    FixedClockEnv env("loader");
    EXPECT_EQ(env.currentExitStatus(), 0);
    EXPECT_EQ(&env.errorStream(), &std::cerr);
    tvtest::captureStderr();
    env.log("a", 1);
    env.log("b", 2);
    env.log("dropped", 3);
    env.verbosity(1);
    ErrorResponse r = env.logError("err\n", "unused");
    env.log("dropped too", 2);
    EXPECT_EQ(tvtest::capturedStderr(), "aberr\n");
    EXPECT_EQ(r.goOn(), 1);
    EXPECT_EQ(r.errorRecorded(), 0);
}

TEST(LogUserEnv, PreambleAndTimedLines) {
    FixedClockEnv env("loader");
    EXPECT_EQ(env.preamble(), "loader: 2005-03-03 14:05:09: ");
    tvtest::captureStderr();
    env.timedLog("step done\n");
    EXPECT_EQ(tvtest::capturedStderr(), "loader: 2005-03-03 14:05:09: step done\n");
}

TEST(LogUserEnv, LogFileGetsTheBannerAndTheLines) {
    ScratchDir dir{ScratchDir::Enter};
    {
        FixedClockEnv env("loader");
        env.startLogFile("");
        EXPECT_EQ(&env.errorStream(), &std::cerr);
        env.startLogFile("run.log");
        EXPECT_EQ(env.logFileName(), "run.log");
        env.log("line\n", 1);
    }
    const std::string rule(80, '=');
    EXPECT_EQ(readText("run.log"),
              rule + "\nloader: 2005-03-03 14:05:09: started\n" + rule + "\nline\n");

    FixedClockEnv env("loader");
    try {
        env.startLogFile("no/such/dir/run.log");
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(),
                     "loader: 2005-03-03 14:05:09: Error! Unable to open log file for writing: "
                     "no/such/dir/run.log");
    }
    EXPECT_EQ(env.logFileName(), "no/such/dir/run.log");
}

TEST(LogUserEnv, TheBaseParserAcceptsNoOption) {
    FixedClockEnv env("loader");
    Args none = makeArgs({"prog", "stray"});
    EXPECT_EQ(env.parseArgs(none), 1);
    Args args = makeArgs({"prog", "-x", "7", "8"});
    try {
        env.parseArgs(args);
        FAIL() << "no exception";
    } catch (const CvException& e) {
        EXPECT_STREQ(e.why(), "loader: 2005-03-03 14:05:09: Unrecognized argument - -x(7)");
    }
    Args bare = makeArgs({"prog", "-q"});
    EXPECT_THROW(env.parseArgs(bare), CvException);
}

TEST(ConfigErrorSink, GoesToTheInstalledLogUserElseStandardError) {
    tvtest::captureStderr();
    configenverrorhandler("to stderr\n");
    configenverrorhandler(nullptr);
    EXPECT_EQ(tvtest::capturedStderr(), "to stderr\n");

    FixedClockEnv env("prog");
    env.verbosity(0);  // the sink logs at level 1, which this threshold drops
    setConfigErrorLogUser(&env);
    tvtest::captureStderr();
    configenverrorhandler("dropped\n");
    EXPECT_EQ(tvtest::capturedStderr(), "");
    env.verbosity(1);
    tvtest::captureStderr();
    configenverrorhandler("logged\n");
    EXPECT_EQ(tvtest::capturedStderr(), "logged\n");
    setConfigErrorLogUser(nullptr);
}

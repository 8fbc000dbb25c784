// The settings of a report run and their command-line form: defaults, options, the
// refused command lines with their messages, the fx data service's fall-back.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reportgen/runfiles.h"
#include "reportcore/reportengine.h"
#include "reportmaker/reportenv.h"
#include "sysutil/passwordcollector.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "tracelog/trace.h"

namespace {

std::string str(const RWEString& s) { return std::string(s.data(), s.length()); }

std::string host() { return str(reportgen::localHostName()); }

// An Args over the words (the program name first).
std::unique_ptr<Args> argsOf(std::vector<std::string> words) {
    words.insert(words.begin(), "reportmaker");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return std::make_unique<Args>(static_cast<int>(words.size()), argv.data());
}

const char* const kUsage =
    "USAGE: \n"
    "reportmaker [ -log {logFile} ] [ -pf ] [ -dsTimeout {secs} ] -r {reportDefId}\n"
    "reportmaker -fix [ -dsTimeout {secs} ]\n";

TEST(ReportEnvOptions, Defaults) {
    CvEnvironment("CV_DEVELOPMENT").putEnv("3");
    ReportEnv env;
    CvEnvironment("CV_DEVELOPMENT").putEnv("0");
    EXPECT_EQ(str(env.reportId()), "");
    EXPECT_EQ(str(env.logFile()), "");
    EXPECT_EQ(str(env.spoolFile()), "");
    EXPECT_EQ(str(env.dictionaryDS()), "6444@" + host());
    EXPECT_EQ(str(env.bhDataService()), "6444@" + host());
    EXPECT_EQ(str(env.processManagerService()), "6440@" + host());
    EXPECT_EQ(str(env.bhStoreProc()), "bh_update.runupdate");
    EXPECT_EQ(str(env.nullFiller()), "");
    EXPECT_EQ(str(env.entityNameForDepend()), "ECP");
    EXPECT_EQ(env.dsTimeout(), 60);
    EXPECT_EQ(env.timeAlignment(), 0);
    EXPECT_EQ(env.waitForDataLoadTime(), 720);
    EXPECT_EQ(env.resultSocketFD(), -1);
    EXPECT_EQ(env.telvoraFormat(), 0);
    EXPECT_EQ(env.fixExpressions(), 0);
    EXPECT_EQ(env.store(), 0);
    EXPECT_EQ(env.trackTimes(), 3);
    EXPECT_EQ(env.showBusyHourData(), 0);
    EXPECT_EQ(env.runService(), 0);
    EXPECT_EQ(env.currentExitStatus(), 0);
    EXPECT_EQ(env.verbosity(), 2);
    EXPECT_EQ(env.engine(), nullptr);
    // No status provider: nothing happens.
    env.checkStatus();
    // The scenario manager's answer.
    EXPECT_EQ(env.refreshScenarios(), 1);
}

TEST(ReportEnvOptions, EachOptionSetsItsSetting) {
    ReportEnv env;
    tvtest::CaptureStderr err;
    const auto args = argsOf({"-log", "a.log", "-r", "5", "-dds", "1@d", "-entityNameForDepend", "Cell", "-rds", "x",
                              "-sds", "9@x", "-bhds", "2@b", "-cvpm", "3@p", "-sf", "a.rpt", "-g", "y", "-nullFiller",
                              "NA", "-pf", "-fix", "-store", "-bhStoreProc", "p.q", "-showBusyHourData", "-tt",
                              "-socket", "7", "-ta", "2", "-loaderWaitTime", "30", "-ms", "z", "-serve", "-dsTimeout",
                              "30"});
    ASSERT_EQ(env.parseArgs(*args), 1);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(str(env.logFile()), "a.log");
    EXPECT_EQ(str(env.reportId()), "5");
    EXPECT_EQ(str(env.dictionaryDS()), "1@d");
    EXPECT_EQ(str(env.entityNameForDepend()), "Cell");
    EXPECT_EQ(str(env.fxDataService()), "9@x");
    EXPECT_EQ(str(env.bhDataService()), "2@b");
    EXPECT_EQ(str(env.processManagerService()), "3@p");
    EXPECT_EQ(str(env.spoolFile()), "a.rpt");
    EXPECT_EQ(str(env.nullFiller()), "NA");
    EXPECT_EQ(env.telvoraFormat(), 1);
    EXPECT_EQ(env.fixExpressions(), 1);
    EXPECT_EQ(env.store(), 1);
    EXPECT_EQ(str(env.bhStoreProc()), "p.q");
    EXPECT_EQ(env.showBusyHourData(), 1);
    EXPECT_EQ(env.trackTimes(), 1);
    EXPECT_EQ(env.resultSocketFD(), 7);
    EXPECT_EQ(env.timeAlignment(), 2);
    EXPECT_EQ(env.waitForDataLoadTime(), 30);
    EXPECT_EQ(env.runService(), 1);
    EXPECT_EQ(env.dsTimeout(), 30);
    EXPECT_EQ(env.currentExitStatus(), 0);
}

TEST(ReportEnvOptions, CommandLines) {
    const std::string refused = std::string("Cannot start due to bad arguments.\n") + kUsage;
    struct Case {
        std::vector<std::string> words;
        int accepted;
        int dsTimeout;
        std::string errors;  // what standard error ends with ("" for nothing)
    };
    const Case cases[] = {
        {{"-sf", "s", "-dsTimeout", "0"}, 1, 1, ""},
        {{"-sf", "s", "-dsTimeout", "1"}, 1, 1, ""},
        {{"-sf", "s", "-dsTimeout", "30"}, 1, 30, ""},
        {{"-sf", "s", "-ms", "x", "-g", "y"}, 1, 60, ""},
        {{"-sf", "s", "-Log", "a"}, 0, 60, "Error! Unrecognised argument: -Log a\n"},
        {{"-r", "5"}, 0, 60, "No spool file defined.\n"},
        // The first refused option stops the parse: the later -dsTimeout is not applied,
        // and no spool message follows.
        {{"-Sf", "s", "-dsTimeout", "9"}, 0, 60, "Error! Unrecognised argument: -Sf s\n"},
        // A number beyond the int range is refused, not wrapped.
        {{"-sf", "s", "-dsTimeout", "2147483647"}, 1, 2147483647, ""},
        {{"-sf", "s", "-dsTimeout", "99999999999"}, 0, 60, "Error! Number out of range: -dsTimeout 99999999999\n"},
        {{"-sf", "s", "-loaderWaitTime", "2147483648"}, 0, 60, "Error! Number out of range: -loaderWaitTime 2147483648\n"},
        {{"-sf", "s", "-socket", "4294967303"}, 0, 60, "Error! Number out of range: -socket 4294967303\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ReportEnv env;
        tvtest::CaptureStderr err;
        const auto args = argsOf(c.words);
        EXPECT_EQ(env.parseArgs(*args), c.accepted);
        err.stop();
        EXPECT_EQ(env.dsTimeout(), c.dsTimeout);
        const std::string text = err.text();
        if (c.accepted) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(env.currentExitStatus(), 0);
            continue;
        }
        EXPECT_EQ(env.currentExitStatus(), -1);
        EXPECT_EQ(env.errorCode(), -1);
        // The message, then the preamble with the refusal, then the usage lines.
        ASSERT_EQ(text.rfind(c.errors, 0), 0u) << text;
        const std::string rest = text.substr(c.errors.size());
        EXPECT_EQ(rest.rfind("reportmaker: ", 0), 0u) << rest;
        ASSERT_GE(rest.size(), refused.size());
        EXPECT_EQ(rest.substr(rest.size() - refused.size()), refused) << rest;
        EXPECT_EQ(rest.find("No spool file defined."), std::string::npos);
    }
}

TEST(ReportEnvOptions, FxDataServiceFallsBackOnFxDsPort) {
    CvEnvironment fx("FX_DS_PORT");
    struct Case {
        const char* fxDsPort;  // null: unset
        std::vector<std::string> words;
        std::string expected;
    };
    const Case cases[] = {
        {"7001", {}, "7001@" + host()},
        {"7001@h", {}, "7001@h"},
        {"7001", {"-sds", "9@x"}, "9@x"},
        {nullptr, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fxDsPort ? c.fxDsPort : "(unset)");
        if (c.fxDsPort) {
            setenv("FX_DS_PORT", c.fxDsPort, 1);
        } else {
            unsetenv("FX_DS_PORT");
        }
        fx.getEnv();
        ReportEnv env;
        tvtest::CaptureStderr err;
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"-sf", "s"});
        const auto args = argsOf(words);
        ASSERT_EQ(env.parseArgs(*args), 1);
        EXPECT_EQ(str(env.fxDataService()), c.expected);
        // The member keeps what it found.
        setenv("FX_DS_PORT", "1234", 1);
        fx.getEnv();
        EXPECT_EQ(str(env.fxDataService()), c.expected.empty() ? "1234@" + host() : c.expected);
    }
    unsetenv("FX_DS_PORT");
    fx.getEnv();
}

TEST(ReportEnvOptions, TheCommandLineStartup) {
    const RWEString wasCached = PasswordCollector::_cachedPassword_;
    const bool wasCollected = PasswordCollector::init_;
    PasswordCollector::_cachedPassword_ = "unused";
    PasswordCollector::init_ = true;
    CvEnvironment sid("DBSID");
    CvEnvironment user("DBUSER");
    sid.putEnv("db1");
    user.putEnv("role1");
    tvtest::ScratchDir dir;
    {
        ReportEnv env;
        const auto args = argsOf({"-sf", "s", "-log", dir.file("run.log"), "-r", "5"});
        tvtest::CaptureStderr err;
        ASSERT_EQ(env.startup(*args), 1);
        ASSERT_NE(env.engine(), nullptr);
        EXPECT_TRUE(env.isOpen());
        EXPECT_FALSE(env.isInstalled());
        EXPECT_EQ(str(env.engine()->sid()), "db1");
        EXPECT_EQ(str(env.engine()->username()), "role1");
    }
    {
        // A refused command line: no log, no engine.
        ReportEnv env;
        const auto args = argsOf({"-r", "5", "-log", dir.file("other.log")});
        tvtest::CaptureStderr err;
        EXPECT_EQ(env.startup(*args), 0);
        EXPECT_EQ(env.engine(), nullptr);
        EXPECT_FALSE(env.isOpen());
        EXPECT_EQ(env.currentExitStatus(), -1);
    }
    sid.getEnv();
    user.getEnv();
    PasswordCollector::_cachedPassword_ = wasCached;
    PasswordCollector::init_ = wasCollected;
}

TEST(ReportEnvOptions, TheCreatorMakesAnEnvironment) {
    ReportEnvCreator creator;
    std::unique_ptr<SharedEnv> env(static_cast<SharedEnv*>(creator.create()));
    ASSERT_NE(env, nullptr);
    EXPECT_NE(dynamic_cast<ReportEnv*>(env.get()), nullptr);
}

}  // namespace

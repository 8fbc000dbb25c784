// The real cvpm waits a few seconds at most for fx on its only thread once fx has logged
// in: with fx a Python peer that answers the log-in and nothing after it, cvpm answers
// pmlink -once -watch within 5 s while it waits on fx for the test query of its kept
// connection (a loader's conflict stopping a report task) and for the scheduler switch
// (every start of tm writes it through its own query).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proctable.h"
#include "standalonecvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/socket.h"

namespace {

class SilentFxTest : public pmtest::StandaloneCvpm {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_.file("bin"));
        // fx: the data-server peer in the scenario "mute" on fx's port.
        script("DSRun", "printf '%s\\n' \"$*\" >> " + dir_.file("argv") + "\necho $$ > " +
                            dir_.file("fx.pid") + "\nexec " + tvtest::python3() +
                            " " PEER_DIR "/ds_peer.py \"${2%%@*}\" mute " + dir_.file("queries"));
        // The alert sender and the task manager only run.
        for (const char* name : {"qc", "cvtm"}) script(name, "exec sleep 1000");
        std::vector<std::string> env = fullEnv();
        for (const std::string& setting :
             {"FX_DS_PORT=" + std::to_string(tvtest::freeTcpPort()), std::string("RS_DS_PORT="),
              std::string("PURIFY="), "PATH=" + dir_.file("bin") + ":/usr/bin:/bin"})
            env.push_back(setting);
        cvpm_ = start(port_, env);
        // fx logs in; its start is done.
        const tvtest::ProgramRun fx = pmlink({"-start", "fx"});
        ASSERT_NE(fx.out.find("command complete: start fx"), std::string::npos) << fx.out << fx.err;
        ASSERT_NE(queries().find("<QUERY Type=\\\"USER\\\">"), std::string::npos) << queries();
    }
    void TearDown() override {
        if (cvpm_) {
            ::kill(cvpm_->pid(), SIGTERM);
            EXPECT_EQ(cvpm_->stop(60000), 0) << logText();
        }
        // The peer ends with the test, also when cvpm could not stop it.
        const pid_t fx = std::atoi(tvtest::readText(dir_.file("fx.pid")).c_str());
        if (fx > 0 && proctable::commandOf(fx).find("ds_peer.py") != std::string::npos)
            ::kill(fx, SIGKILL);
    }
    void script(const std::string& name, const std::string& body) {
        const std::string path = dir_.file("bin/" + name);
        tvtest::writeText(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    tvtest::ProgramRun pmlink(std::vector<std::string> args) {
        args.insert(args.begin(), {PMLINK, "-service", std::to_string(port_)});
        return tvtest::runProgram(args);
    }
    std::string queries() {
        const std::string path = dir_.file("queries");
        return std::filesystem::exists(path) ? tvtest::readText(path) : "";
    }
    // fx has been sent `text`: cvpm waits for its answer now.
    bool fxWasAsked(const std::string& text) {
        return tvtest::eventually([&] { return queries().find(text) != std::string::npos; });
    }
    // pmlink -once -watch shows the status table within 5 s.
    bool answeredWithinFiveSeconds() {
        tvtest::Child watcher({PMLINK, "-service", std::to_string(port_), "-once", "-watch"});
        return watcher.awaitText(std::string(78, '=') + "\n", 5);
    }

    int port_ = tvtest::freeTcpPort();
    std::unique_ptr<tvtest::Child> cvpm_;
};

// The kept connection's test query, from the stop of a report task that a loader's load
// conflicts with: fx is judged not answering and stopped, and the task's stop fails.
TEST_F(SilentFxTest, CvpmAnswersWhileALoaderConflictTestsTheKeptConnection) {
    tvtest::PythonPeer report(PEER_DIR "/transient_claims.py",
                              {std::to_string(port_), "trg", "self", "1", "52"});
    ASSERT_TRUE(report.awaitText("HOLDING\n", 30)) << report.rest();
    tvtest::PythonPeer loader(PEER_DIR "/transient_claims.py",
                              {std::to_string(port_), "loader", "self", "1"});
    ASSERT_TRUE(fxWasAsked(R"(select sysdate from dual)")) << queries() << logText();

    EXPECT_TRUE(answeredWithinFiveSeconds()) << logText();
    EXPECT_TRUE(logHas("loader conflict forcing stop of report task: 52\n"));
    EXPECT_TRUE(logHas("(fx) Signalling process to stop...\n")) << logText();
    EXPECT_TRUE(
        logHas("failed to schedule termination for task 52\nException: fx DataServer "
               "unavailable.\n"))
        << logText();
    EXPECT_TRUE(loader.awaitText("HOLDING\n", 30)) << loader.rest();
}

// The scheduler switch that a start of tm writes through cvpm's own query: it fails with
// the time-out, and the start goes on.
TEST_F(SilentFxTest, CvpmAnswersWhileAStartOfTmWritesTheSchedulerSwitch) {
    const tvtest::ProgramRun al = pmlink({"-start", "al"});
    ASSERT_NE(al.out.find("command complete: start al"), std::string::npos) << al.out << al.err;
    tvtest::Child starter({PMLINK, "-service", std::to_string(port_), "-start", "tm"});
    ASSERT_TRUE(fxWasAsked("update sched_license set DISABLED")) << queries() << logText();

    EXPECT_TRUE(answeredWithinFiveSeconds()) << logText();
    EXPECT_TRUE(logHas("failed trying to suspend scheduler - Timed out waiting for response"))
        << logText();
    EXPECT_TRUE(starter.awaitText("command complete: start tm", 60)) << starter.rest() << logText();
}

}  // namespace

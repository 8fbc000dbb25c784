// pmlink against the real cvpm on a loopback port (no service started): the status table
// of -once -watch arrives with its blanks, and -check gives the manager's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

namespace fs = std::filesystem;

class RealCvpm : public ::testing::Test {
  protected:
    void SetUp() override {
        port = [] {
            const tvtest::DeadPort reserved;
            return reserved.text();
        }();
        std::vector<std::string> args{"/usr/bin/env"};
        for (const char* name : {"FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME", "PM_LOGS", "RG_LOGS", "TASKLOG",
                                 "DBSID", "DBUSER"})
            args.push_back(std::string(name) + "=" + (std::string(name) == "RS_DS_PORT" ? "" : scratch.str()));
        for (const std::string& a : {std::string("FX_ENABLE_PROBE="), std::string(CVPM), std::string("-service"),
                                     port, std::string("-l"), scratch.file("pm")})
            args.push_back(a);
        manager = std::make_unique<tvtest::Child>(args);
        ASSERT_TRUE(tvtest::eventually([&] { return pmLog().find("listening for clients on: ") != std::string::npos; }))
            << pmLog();
    }

    std::string pmLog() const {
        for (const auto& e : fs::directory_iterator(scratch.path()))
            if (e.path().filename().string().rfind("pm.", 0) == 0) return tvtest::readText(e.path().string());
        return std::string();
    }

    tvtest::ScratchDir scratch;
    std::string port;
    std::unique_ptr<tvtest::Child> manager;
};

TEST_F(RealCvpm, OnceWatchPrintsTheStatusTableWithItsBlanks) {
    const auto run = tvtest::runProgram({PMLINK, "-service", port, "-once", "-watch"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string head = "\x1b[H\x1b[J     Tag |         Program |   PID |    Status | Activity";
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    // Every row keeps its alignment: the tag column is right-aligned in eight places.
    EXPECT_NE(run.out.find("\n      tm |            cvtm |"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      fx |"), std::string::npos) << run.out;
}

// The manager answers a check with services down as an error.
TEST_F(RealCvpm, CheckWithNothingRunningFails) {
    const auto run = tvtest::runProgram({PMLINK, "-service", port, "-check"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "command failed: Telvora is not running.\n");
}

}  // namespace

// pmlink against the real cvpm on a loopback port (no service started): the status table
// of -once -watch arrives with its blanks, and -check gives the manager's answer.
#include <gtest/gtest.h>

#include <string>

#include "testing/cvpm.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

TEST(RealCvpm, OnceWatchPrintsTheStatusTableWithItsBlanks) {
    const tvtest::ScratchDir scratch;
    const tvtest::RealCvpm cvpm(CVPM, scratch.str());
    const auto run = tvtest::runProgram({PMLINK, "-service", cvpm.port(), "-once", "-watch"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string head = "\x1b[H\x1b[J     Tag |         Program |   PID |    Status | Activity";
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    // Every row keeps its alignment: the tag column is right-aligned in eight places.
    EXPECT_NE(run.out.find("\n      tm |            cvtm |"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      fx |"), std::string::npos) << run.out;
}

// The manager answers a check with services down as an error.
TEST(RealCvpm, CheckWithNothingRunningFails) {
    const tvtest::ScratchDir scratch;
    const tvtest::RealCvpm cvpm(CVPM, scratch.str());
    const auto run = tvtest::runProgram({PMLINK, "-service", cvpm.port(), "-check"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "command failed: Telvora is not running.\n");
}

}  // namespace

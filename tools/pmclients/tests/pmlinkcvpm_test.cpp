// pmlink against the real cvpm on a loopback port (no service started): the status table
// of -once -watch arrives with its blanks, and -check gives the manager's answer.
#include <gtest/gtest.h>

#include <string>

#include "testing/cvpm.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

TEST(RealCvpm, OnceWatchPrintsTheStatusTableWithItsBlanks) {
    const tvtest::ScratchDir scratch;
    const tvtest::RealCvpm cvpm(CVPM, scratch.str());
    const auto run = tvtest::runProgram({PMLINK, "-service", cvpm.port(), "-once", "-watch"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Into a pipe: the table alone, without the terminal's clear-screen codes.
    const std::string head = "     Tag |         Program |   PID |    Status | Activity";
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    // Every row keeps its alignment: the tag column is right-aligned in eight places.
    EXPECT_NE(run.out.find("\n      tm |            cvtm |"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      fx |"), std::string::npos) << run.out;
    // On a terminal each table starts by clearing the screen.
    const auto onTerminal = tvtest::runProgram(
        {tvtest::python3(), "-c",
         "import os, pty, sys\n"
         "pid, fd = pty.fork()\n"
         "if pid == 0:\n    os.execv(sys.argv[1], sys.argv[1:])\n"
         "out = b''\n"
         "while True:\n"
         "    try:\n        d = os.read(fd, 4096)\n    except OSError:\n        break\n"
         "    if not d:\n        break\n"
         "    out += d\n"
         "os.waitpid(pid, 0)\nsys.stdout.write(out.decode())\n",
         PMLINK, "-service", cvpm.port(), "-once", "-watch"});
    EXPECT_EQ(onTerminal.out.rfind("\x1b[H\x1b[J" + head, 0), 0u) << onTerminal.out << onTerminal.err;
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

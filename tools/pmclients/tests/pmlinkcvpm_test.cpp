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

// pmdeps, a client of the link library that keeps the link's own handling of answers, with
// the real cvpm: cvpm's good answer to its greeting leaves no line on its standard error
// (each answer gave "cvpm sent: 1: ").
TEST(RealCvpm, PmdepsWritesNoLineForAGoodAnswer) {
    const tvtest::ScratchDir scratch;
    const tvtest::RealCvpm cvpm(CVPM, scratch.str());
    // pmdeps stays while its parent, the shell, runs: the shell ends once cvpm has the rows.
    tvtest::Child shell({"/bin/sh", "-c",
                         "cd \"$0\" || exit; \"$1\" -service \"$2\" -file F -d 101 3 >out 2>err & echo $! >pid; "
                         "while [ ! -e go ]; do sleep 0.05; done",
                         scratch.str(), PMDEPS, cvpm.port()});
    EXPECT_TRUE(tvtest::eventually(
        [&] { return cvpm.log().find("received data-depend bulk insert QUERY\n") != std::string::npos; }))
        << cvpm.log();
    tvtest::writeText(scratch.file("go"), "");
    EXPECT_EQ(shell.stop(tvtest::kBoundMillis), 0);
    // It ends once its parent has gone (its last line on standard output).
    EXPECT_TRUE(tvtest::eventually([&] { return tvtest::readText(scratch.file("out")).find('\n') != std::string::npos; }))
        << "pmdeps did not end";
    EXPECT_NE(cvpm.log().find("accepting pmdeps connection.\n"), std::string::npos) << cvpm.log();
    EXPECT_EQ(tvtest::readText(scratch.file("err")), "");
}

}  // namespace

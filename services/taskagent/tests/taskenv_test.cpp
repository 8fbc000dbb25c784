// TaskEnv against a task manager played by an independent Python peer: the probe program
// is started over a socket pair, as cvtm starts a task program.
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

tvtest::ProgramRun underPeer(const std::string& scenario, const std::vector<std::string>& args) {
    std::vector<std::string> argv{tvtest::python3(), CVTM_PEER, scenario, TASK_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return tvtest::runProgram(argv);
}

// The log line with its time stamp: "<YYYY-mm-dd HH:MM:SS>: " + text.
bool hasLogLine(const std::string& log, const std::string& text) {
    const std::regex stamped("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: " +
                             std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                R"(\$&)") +
                             "(\n|$)");
    return std::regex_search(log, stamped);
}

TEST(TaskEnvLink, GreetingStatusLinesQueryAnswerAndLoopbackAsThePeerSeesThem) {
    const auto run = underPeer("greet", {"-mode", "link", "-taskType", "12"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("OUT STARTUP 1 TYPE 12\n"), std::string::npos) << run.out;
    EXPECT_TRUE(hasLogLine(run.err, "Received greeting message from task manager: cvtm.greetings"))
        << run.err;
    // In order: no bar after an empty text, a bar inside the text kept, no empty frame.
    const std::string frames = "FRAME 4 -1|5\nFRAME 4 3|1000|a|b\n";
    EXPECT_NE(run.out.find(frames), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("OUT EMPTY 1\n"), std::string::npos);
    EXPECT_NE(run.out.find("FRAME 4 7|1001|<QUERY/>\n"), std::string::npos);
    EXPECT_NE(run.out.find("OUT XML ANSWER n=1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FRAME 4 -1|1003|ECHO ECHo ECho Echo echo\n"), std::string::npos);
    EXPECT_TRUE(hasLogLine(run.err,
                           "Received loopback echo from task manager: ECHO ECHo ECho Echo echo"))
        << run.err;
    EXPECT_NE(run.out.find("EXIT 0"), std::string::npos);
}

TEST(TaskEnvLink, ATerminationRequestReachesTheTalker) {
    const auto run = underPeer("terminate", {"-mode", "listen"});
    EXPECT_NE(run.out.find("OUT MESSAGE 5|7|Terminate requested by user/system\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("EXIT 1"), std::string::npos) << run.out;
}

TEST(TaskEnvLink, StartUpFailuresAreLoggedAndLeaveTheLinkUnusable) {
    struct Case {
        const char* scenario;
        std::vector<std::string> args;
        const char* logged;
    } cases[] = {
        {"silent", {}, "Timed out waiting for data from cvtm"},
        {"late", {}, "Timed out waiting for data from cvtm"},
        {"close", {}, "Broken connection waiting for data from cvtm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto run = underPeer(c.scenario, c.args);
        EXPECT_NE(run.out.find("OUT STARTUP 0 "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("OUT WAIT -1"), std::string::npos) << run.out;
        EXPECT_TRUE(hasLogLine(run.err, c.logged)) << run.err;
    }
}

TEST(TaskEnvOptions, BadOrMissingSocketOptionsAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string logged;
        int status;  // 2: startup 0 with exit status 0; 3: with exit status -1
    } cases[] = {
        {{}, "Error. No argument supplied for parent task manager socket fd.\n", 2},
        {{"-socket"}, "Error! -socket argument must have an associated file descriptor.\n", 3},
        {{"-socket", "3", "-x", "y"}, "Error! unrecognized parameter: -x y", 3},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{TASK_PROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = tvtest::runProgram(argv);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find("STARTUP 0 TYPE -1\nWAIT -1\n"), std::string::npos) << run.out;
        const std::regex stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ");
        EXPECT_TRUE(std::regex_search(run.err, stamped)) << run.err;
        EXPECT_EQ(run.err.substr(run.err.find(": ", 17) + 2), c.logged);
    }
}

TEST(TaskEnvOptions, HelpEndsWithZeroEvenWhenOtherOptionsFollow) {
    const auto run = tvtest::runProgram({TASK_PROBE, "-h", "-x", "y"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "usage: taskprobe [-mode link|wait|spawn]\n");
}

TEST(TaskEnvOptions, ANonNumericSocketIsDescriptorZero) {
    // Descriptor 0 is the probe's standard input here: a pipe, not a link, so the wait
    // for the greeting fails, after the option itself was accepted.
    const auto run = tvtest::runProgram({TASK_PROBE, "-socket", "abc"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.find("Error!"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("No argument supplied"), std::string::npos) << run.err;
}

TEST(TaskEnvLog, LinesGoToTheLogFileAppended) {
    tvtest::ScratchDir dir;
    const std::string log = dir.file("task.log");
    tvtest::writeText(log, "earlier\n");
    const auto run = underPeer("greet", {"-l", log});
    EXPECT_NE(run.out.find("EXIT 0"), std::string::npos) << run.out;
    const std::string text = tvtest::readText(log);
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    EXPECT_TRUE(hasLogLine(text, "Received greeting message from task manager: cvtm.greetings"))
        << text;
}

TEST(TaskEnvSignals, CaughtSignalsRunTidyThenEndTheProcessByThatSignal) {
    struct Case {
        int sig;
        const char* development;
        bool tidies;
    } cases[] = {
        {SIGSEGV, nullptr, true}, {SIGTERM, nullptr, true}, {SIGABRT, nullptr, true},
        {SIGSEGV, "0", true},     {SIGSEGV, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + " CV_DEVELOPMENT=" +
                     (c.development ? c.development : "(unset)"));
        tvtest::EnvVar development("CV_DEVELOPMENT",
                                   c.development ? std::optional<std::string>(c.development)
                                                 : std::nullopt);
        const auto run = underPeer("signal:" + std::to_string(c.sig), {"-mode", "wait"});
        EXPECT_NE(run.out.find("SIGNAL " + std::to_string(c.sig)), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("tidy ran") != std::string::npos, c.tidies) << run.err;
    }
}

TEST(TaskEnvLink, AGrandchildDoesNotHoldTheLink) {
    const auto run = underPeer("spawn", {"-mode", "spawn"});
    EXPECT_NE(run.out.find("OUT GRANDCHILD "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("STREAM ENDED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("EXIT 0"), std::string::npos) << run.out;
}

}  // namespace

// The stdio message forker against real programs: extquery_echo and an independent
// Python program that reads and writes the frames itself. Exchanges, the answer kinds
// that keep or stop the child, the time-out that stops it, the descriptors the child
// gets, the log file and start failures.
#include "hubcore/stdiomessageforker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "hubtest.h"
#include "testing/peer.h"
#include "testing/scratch.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The text without its line ends and indentation (the message writer indents).
std::string flat(const std::string& text) {
    return std::regex_replace(text, std::regex("\n *"), "");
}

std::string ask(StdioMessageForker& f, const std::string& text, int* result = nullptr,
                std::string* error = nullptr) {
    RWEString response, err;
    const int r = f.communicate(RWEString("<QUERY Type=\"EXTERNAL.E\">" + text + "</QUERY>"), response, err);
    if (result) *result = r;
    if (error) *error = err.str();
    return flat(response.str());
}

// Waits (at most 5 s) for the child to end and reaps it; whether it ended.
bool ended(int pid) {
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string peerCommand() {
    return std::string(tvtest::python3()) + " " + EXTQUERY_PEER;
}

}  // namespace

TEST(StdioMessageForker, ConfiguredArgumentsComeBeforeTheTwoDescriptors) {
    StdioMessageForker f(10, RWEString(std::string(EXTQUERY_ECHO) + "  --tag\tA "));
    const std::string answer = ask(f, "ARGS");
    const std::regex form(std::string("<RESPONSE>") + EXTQUERY_ECHO + " --tag A -o [0-9]+ -i [0-9]+</RESPONSE>");
    EXPECT_TRUE(std::regex_search(answer, form)) << answer;
    // The request itself comes back inside the program's RESPONSE.
    const std::string echoed = ask(f, "hello");
    EXPECT_NE(echoed.find("<RESPONSE>"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("hello"), std::string::npos) << echoed;
    const int pid = f.childPid();
    f.disconnect();
    EXPECT_TRUE(ended(pid));
}

TEST(StdioMessageForker, TheChildGetsOnlyItsStandardDescriptorsAndTheTwoEnds) {
    // Descriptors of the server that are not close-on-exec, one above 1023.
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    int high = -1;
    if (limit.rlim_cur > 1600 || (limit.rlim_max > 1600 && [&] {
            rlimit raised = limit;
            raised.rlim_cur = 1600;
            return ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        }())) {
        high = ::dup2(plain, 1500);
    }
    // Fill the low numbers so that the socket pairs land above 1023 when the limit lets.
    std::vector<int> filler;
    if (high >= 0)
        for (int i = 0; i < 1100; ++i) filler.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    {
        StdioMessageForker f(10, RWEString(EXTQUERY_ECHO));
        EXPECT_EQ(ask(f, "FDS"), "<RESPONSE>0 1 2 3 4</RESPONSE>");
        EXPECT_EQ(ask(f, "FDS"), "<RESPONSE>0 1 2 3 4</RESPONSE>");  // poll, not select
        const int pid = f.childPid();
        f.disconnect();
        EXPECT_TRUE(ended(pid));
    }
    for (int fd : filler) ::close(fd);
    if (high >= 0) ::close(high);
    ::close(plain);
}

TEST(StdioMessageForker, ErrorAnswersKeepTheChildOtherKindsStopIt) {
    StdioMessageForker f(10, RWEString(EXTQUERY_ECHO));
    int result = -1;
    std::string error;
    ask(f, "FAIL", &result, &error);
    EXPECT_EQ(result, 0);
    EXPECT_NE(error.find("Message=\"no\""), std::string::npos) << error;
    EXPECT_TRUE(f.isValid());
    ask(f, "ERR", &result, &error);
    EXPECT_EQ(result, 0);
    EXPECT_NE(error.find("Message=\"err\""), std::string::npos) << error;
    EXPECT_TRUE(f.isValid());
    EXPECT_NE(ask(f, "again", &result).find("again"), std::string::npos);
    EXPECT_EQ(result, 1);
    const int pid = f.childPid();
    const std::string bye = ask(f, "BYE", &result, &error);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bye, "");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(f.isValid());
    EXPECT_EQ(f.childPid(), -1);
    EXPECT_TRUE(ended(pid));
    // A stopped forker is not started again: its owner replaces it.
    ask(f, "x", &result, &error);
    EXPECT_EQ(result, 0);
}

TEST(StdioMessageForker, ATimedOutExchangeStopsTheChildSoNoLateAnswerIsRead) {
    // The server's threads block SIGINT; the child must not inherit that.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    StdioMessageForker f(1, RWEString(EXTQUERY_ECHO));
    ASSERT_TRUE(f.initialise());
    const int pid = f.childPid();
    int result = -1;
    std::string error;
    const auto start = Clock::now();
    const std::string late = ask(f, "SLOW", &result, &error);
    EXPECT_LT(Clock::now() - start, 2900ms);  // not the program's 3 s
    EXPECT_EQ(result, 0);
    EXPECT_EQ(late, "");
    EXPECT_FALSE(f.isValid());
    EXPECT_TRUE(ended(pid));  // SIGINT ended it, before its answer
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A program that ignores SIGINT is killed after the grace, before the exchange returns:
// none is left running.
TEST(StdioMessageForker, AProgramIgnoringSigintIsKilledBeforeTheExchangeReturns) {
    // Time enough for Python to start on a loaded machine before its first answer.
    StdioMessageForker f(5, RWEString(peerCommand() + " --ignore-sigint"));
    ASSERT_TRUE(f.initialise());
    const int pid = f.childPid();
    int result = -1;
    EXPECT_EQ(ask(f, "PID", &result), "<RESPONSE>" + std::to_string(pid) + "</RESPONSE>");
    EXPECT_EQ(ask(f, "HALF", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(f.isValid());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);  // ended already
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(StdioMessageForker, AProgramThatEndsIsNoticedBeforeTheNextExchange) {
    StdioMessageForker f(5, RWEString(EXTQUERY_ECHO));
    int result = -1;
    ask(f, "EXIT", &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(f.isValid());
}

TEST(StdioMessageForker, StartFailuresAreReportedAndTriedAgain) {
    const char* commands[] = {"/nonexistent/extprogram -x", "   \t ", ""};
    for (const char* command : commands) {
        StdioMessageForker f(5, RWEString(command));
        int result = -1;
        std::string error;
        ask(f, "x", &result, &error);
        EXPECT_EQ(result, 0) << command;
        EXPECT_EQ(error.rfind("Invalid Message Communicator Object", 0), 0u) << error;
        EXPECT_FALSE(f.initialise());  // tried again, failing again
    }
    StdioMessageForker f(5, RWEString("/nonexistent/extprogram -x"));
    std::string error;
    ask(f, "x", nullptr, &error);
    EXPECT_NE(error.find("Couldn't execute: /nonexistent/extprogram -x (No such file or directory)"),
              std::string::npos)
        << error;
}

TEST(StdioMessageForker, AnIndependentProgramIsAnsweredAndItsBadFramesStopIt) {
    // Time enough for Python to start on a loaded machine before its first answer.
    StdioMessageForker f(5, RWEString(peerCommand() + " --tag PY"));
    int result = -1;
    const std::string echoed = ask(f, "hello", &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(echoed.rfind("<RESPONSE>", 0), 0u) << echoed;
    EXPECT_NE(echoed.find("hello"), std::string::npos) << echoed;
    const std::string args = ask(f, "ARGS");
    EXPECT_NE(args.find(std::string(EXTQUERY_PEER) + " --tag PY -o "), std::string::npos) << args;
    std::string error;
    ask(f, "FAIL", &result, &error);
    EXPECT_NE(error.find("Message=\"no\""), std::string::npos) << error;
    EXPECT_TRUE(f.isValid());
    for (const char* bad : {"GARBAGE", "HALF"}) {
        StdioMessageForker g(2, RWEString(peerCommand()));
        ASSERT_TRUE(g.initialise());
        const int pid = g.childPid();
        const auto start = Clock::now();
        EXPECT_EQ(ask(g, bad, &result), "") << bad;
        EXPECT_EQ(result, 0);
        EXPECT_LT(Clock::now() - start, 10s) << bad;
        EXPECT_FALSE(g.isValid()) << bad;
        EXPECT_TRUE(ended(pid)) << bad;
    }
    const int pid = f.childPid();
    f.disconnect();
    EXPECT_TRUE(ended(pid));
}

TEST(StdioMessageForker, TheLogIsANewPrivateFileInAPrivateFolder) {
    tvtest::ScratchDir scratch;
    const std::string dir = scratch.file("logs");
    {
        hubtest::CurrentParameters p("(Trace (STRING ExternalProcessLog 1)) (ExternalProcess (STRING LogDirectory \"" +
                                     dir + "\"))");
        StdioMessageForker f(5, RWEString(EXTQUERY_ECHO));
        ASSERT_TRUE(f.initialise()) << f.startError();
        const std::string log = f.logFile();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(std::filesystem::path(log).parent_path().string(), dir);
        EXPECT_TRUE(std::regex_match(std::filesystem::path(log).filename().string(),
                                     std::regex("[A-Za-z0-9]{6}_extquery_echo\\.out")))
            << log;
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const int pid = f.childPid();
        f.disconnect();
        EXPECT_TRUE(ended(pid));
    }
    // A folder that other accounts may enter is not used: the start fails, clearly.
    const std::string open = scratch.file("open");
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    hubtest::CurrentParameters p("(Trace (STRING ExternalProcessLog 1)) (ExternalProcess (STRING LogDirectory \"" +
                                 open + "\"))");
    StdioMessageForker f(5, RWEString(EXTQUERY_ECHO));
    EXPECT_FALSE(f.initialise());
    EXPECT_NE(f.startError().str().find("is not a private folder"), std::string::npos) << f.startError();
    EXPECT_TRUE(std::filesystem::is_empty(open));
}

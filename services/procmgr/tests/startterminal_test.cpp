// The real scripts/start on a terminal of its own, a pseudo-terminal the test holds, as a user
// runs it in a terminal window, over a cluster of the test's own. Under `stty tostop` the
// start comes up, none of its processes ever stopped by the terminal (its commands had the
// terminal as their standard input, in a process group outside the terminal's foreground:
// the first line they wrote stopped them, and nothing was built), the terminal's Ctrl-C stops
// it, and once the stop has ended the lock file names no holder (it kept the last holder's
// line). After a hang-up (the terminal closed) the stop goes on, and the start's and the
// stop's lines are in the run folder's log (they went only to the closed terminal). The test
// is the sub-reaper of everything the script starts. The script builds its own Release tree
// build/start first (minutes on a cold compiler cache).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "proctable.h"
#include "startfixture.h"
#include "testing/program.h"

namespace fs = std::filesystem;

namespace {

using starttest::kRoot;
using starttest::kRun;
using starttest::listed;
using starttest::runningBelow;

const std::string kLastAnnouncement = "Ctrl-C stops cvpm and every service it runs.";

class StartOnATerminal : public starttest::StartFixture<::testing::Test> {
  protected:
    void TearDown() override {
        if (_master >= 0) ::close(_master);
        StartFixture::TearDown();
    }
    // Starts the script on a new terminal (its session's controlling terminal, the script its
    // foreground process group), the terminal set as `stty` is given `mode` first.
    void startOnTerminal(const std::string& mode) {
        transcript.clear();
        _pid = ::forkpty(&_master, nullptr, nullptr, nullptr);
        if (_pid == 0) {
            ::execl("/bin/sh", "sh", "-c", "stty $1 && exec \"$0\"", SCRIPTS_DIR "/start", mode.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(_pid, 0) << std::strerror(errno);
        ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
    }
    // The lock file's line (its holder), without the blanks that pad it.
    static std::string lastHolder(const std::string& lock) {
        const std::string line = tvtest::readText(lock);
        return line.substr(0, line.find_last_not_of(" \n") + 1);
    }
    // Reads what the terminal shows for up to `millis` (into `transcript`, its line ends
    // without the terminal's carriage returns); false once the terminal has no process left
    // on it.
    bool readTerminal(int millis) {
        pollfd p{_master, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return true;
        char buffer[65536];
        const ssize_t n = ::read(_master, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] != '\r') transcript.push_back(buffer[i]);
            return true;
        }
        return n < 0 && errno == EAGAIN;
    }
    // The processes of the start that the kernel has stopped (state T: not a tracer's stop).
    std::map<pid_t, std::string> stoppedProcesses() {
        std::map<pid_t, std::string> out;
        const std::map<pid_t, proctable::ProcEntry> table = proctable::processTable();
        for (const auto& [pid, name] : runningBelow(::getpid())) {
            const auto at = table.find(pid);
            if (at != table.end() && at->second.state == 'T') out[pid] = name;
        }
        return out;
    }
    // Waits up to `seconds` for the terminal to show `marker`; no process of the start may be
    // stopped meanwhile.
    bool awaitShown(const std::string& marker, int seconds) {
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        while (transcript.find(marker) == std::string::npos) {
            const std::map<pid_t, std::string> stopped = stoppedProcesses();
            if (!stopped.empty()) {
                // Stopped for good, not a process caught on its way: a moment later still.
                ::usleep(500000);
                std::map<pid_t, std::string> still;
                for (const auto& [pid, name] : stoppedProcesses())
                    if (stopped.count(pid)) still[pid] = name;
                EXPECT_TRUE(still.empty()) << "stopped by the terminal: " << listed(still) << "\n" << transcript;
                if (!still.empty()) return false;
            }
            if (!readTerminal(200) || tvtest::steadyMillis() >= deadline) return false;
        }
        return true;
    }
    // The script's exit status once it has ended (within `seconds`), reading the terminal
    // meanwhile; -1 when it did not end.
    int awaitExit(int seconds) {
        const long long deadline = tvtest::steadyMillis() + seconds * 1000LL;
        int status = 0;
        while (tvtest::steadyMillis() < deadline) {
            const pid_t got = ::waitpid(_pid, &status, WNOHANG);
            if (got == _pid) {
                _pid = -1;
                // What the terminal still holds.
                for (pollfd p{_master, POLLIN, 0}; _master >= 0 && ::poll(&p, 1, 100) > 0 && readTerminal(0);) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (_master >= 0)
                readTerminal(200);
            else
                ::usleep(200000);
        }
        return -1;
    }

    int _master = -1;
    pid_t _pid = -1;
};

TEST_F(StartOnATerminal, UnderTostopItComesUpAndStopsOnCtrlC) {
    startOnTerminal("tostop");
    const pid_t script = _pid;
    ASSERT_GT(_pid, 0);
    ASSERT_TRUE(awaitShown(kLastAnnouncement, 3000)) << transcript;
    // The lock names its holder while the system runs.
    const std::string lock = (kRoot / "build/start/start.lock").string();
    EXPECT_NE(tvtest::readText(lock).find("scripts/start (pid " + std::to_string(_pid) + "), cvpm on 127.0.0.1:"),
              std::string::npos)
        << tvtest::readText(lock);
    // The terminal's Ctrl-C.
    ASSERT_EQ(::write(_master, "\x03", 1), 1);
    EXPECT_EQ(awaitExit(300), 0) << transcript;
    EXPECT_NE(transcript.find("== stopping cvpm and its services"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("== cvpm and its services have stopped ("), std::string::npos) << transcript;
    const std::map<pid_t, std::string> left = starttest::leftAfter(60000, -1);
    EXPECT_TRUE(left.empty()) << listed(left);
    // The stop has ended: the lock file is there (the lock itself) and names its last holder.
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(lastHolder(lock), "scripts/start (pid " + std::to_string(script) + "), its stop has ended");
}

TEST_F(StartOnATerminal, AfterAHangUpTheStopsLinesAreInTheRunFoldersLog) {
    // No log of an earlier start.
    std::error_code ignored;
    fs::remove(kRun + "/start.log", ignored);
    fs::remove(kRun + "/start.log.1", ignored);
    startOnTerminal("-tostop");
    const pid_t script = _pid;
    ASSERT_GT(_pid, 0);
    ASSERT_TRUE(awaitShown(kLastAnnouncement, 3000)) << transcript;
    const std::string cvpmLine = lineOf("== cvpm (pid ");
    ASSERT_NE(cvpmLine, "") << transcript;
    // The terminal closed: the script gets its hang-up, and writes to the terminal fail.
    ASSERT_EQ(::close(_master), 0);
    _master = -1;
    EXPECT_EQ(awaitExit(300), 0);
    const std::map<pid_t, std::string> left = starttest::leftAfter(60000, -1);
    EXPECT_TRUE(left.empty()) << listed(left);
    // That stop too leaves the lock file naming its last holder.
    EXPECT_EQ(lastHolder((kRoot / "build/start/start.lock").string()),
              "scripts/start (pid " + std::to_string(script) + "), its stop has ended");
    const std::string log = tvtest::readText(kRun + "/start.log");
    // The start's lines as the terminal showed them, then the stop's.
    EXPECT_NE(log.find(transcript.substr(transcript.find("== building "))
                           .substr(0, transcript.find(kLastAnnouncement) - transcript.find("== building "))),
              std::string::npos)
        << "the log:\n" << log << "\nthe terminal:\n" << transcript;
    const size_t stopping = log.find("\n== stopping cvpm and its services\n");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_LT(log.find(cvpmLine), stopping) << log;
    const size_t last = log.find("\n== cvpm and its services have stopped (");
    EXPECT_NE(last, std::string::npos) << log;
    EXPECT_LT(stopping, last) << log;
}

}  // namespace

// DataServerMain's parts in the process: the worker pool size, the parameter sets and the
// log file name, the parent stream (close-on-exec, the one port frame).
#include "hubmain/dataservermain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "paramsets/configuration.h"
#include "sockipc/socketstream.h"
#include "sysutil/args.h"
#include "testing/capture.h"
#include "testing/formentry.h"

namespace {

TEST(DataServerMain, WorkerPoolSizeBelowOneOrNotANumberCountsAsOne) {
    struct Case {
        const char* text;
        int size;
    } cases[] = {{nullptr, 1}, {"4", 4}, {"1", 1}, {"0", 1}, {"-2", 1}, {"abc", 1},
                 {"", 1},      {"3x", 1}, {"99999999999", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(DataServerMain::workerPoolSize(c.text), c.size) << (c.text ? c.text : "(unset)");
}

std::string current(const char* name) {
    RWEString value;
    if (GlobalCurrentConfig) GlobalCurrentConfig->parameterValueAsString(name, value, nullptr);
    return value.str();
}

TEST(DataServerMain, ConfigurationsWinOverConfigurationAndTheCommandLineOverLogFile) {
    {
        DataServerMain m;
        auto config = tvtest::entry(
            "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 11) (STRING LogFile /tmp/one)))"
            " (CONFIGURATIONS (DEFAULT b) (CONFIGURATION b (VALUES (STRING DataService 22)))))");
        m.readConfigurationManager(*config);
        EXPECT_EQ(current("DataService"), "22");
        EXPECT_TRUE(m.logFileName().isNull());
    }
    {
        DataServerMain m;
        auto config = tvtest::entry(
            "(DATASERVER (CONFIGURATION (VALUES (STRING DataService 11) (STRING LogFile /tmp/one))))");
        m.readConfigurationManager(*config);
        EXPECT_EQ(current("DataService"), "11");
        EXPECT_EQ(m.logFileName(), "/tmp/one");
    }
}

struct Argv {
    explicit Argv(std::vector<std::string> words) : strings(std::move(words)) {
        for (std::string& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

TEST(DataServerMain, TheParentStreamIsCloseOnExecAndGetsOnePortFrame) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
    Argv words({"dataserver", "x.cfg", "-socket", std::to_string(fds[1])});
    Args args(words.argc(), words.argv());
    DataServerMain m;
    tvtest::CaptureStdout out;
    m.attachToParentStream(args);
    EXPECT_EQ(out.take(), "Info: DataServer attached to parent stream on fd " + std::to_string(fds[1]) + "\n");
    ASSERT_NE(m.parentStream(), nullptr);
    EXPECT_EQ(m.portRetryCount(), 100);
    EXPECT_NE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0);
    m.sendPortToParent(7010);
    char frame[64] = {};
    const ssize_t n = ::recv(fds[0], frame, sizeof frame, 0);
    ASSERT_EQ(n, 8 + 15);
    EXPECT_EQ(frame[0], 4);
    EXPECT_EQ(std::string(frame + 8, 15), "portNumber\t7010");
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

// A parent starting the socket child program over a socket pair: the child's command
// line, frames both ways, the end of the child, the descriptors, and the failures.
#include "sockipc/socketchild.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "sockipc/dispatcher.h"
#include "sockipc/socketstream.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

constexpr int kBound = 20000;  // ms; far above any real need

int openDescriptorCount() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the directory's own descriptor
}

struct Report {
    std::vector<std::string> argv;
    std::vector<int> fds;
};

// "argv=a|b;fds=0,1" as the child sends it.
Report parseReport(const std::string& text) {
    Report r;
    const size_t semi = text.find(";fds=");
    if (text.rfind("argv=", 0) != 0 || semi == std::string::npos) return r;
    std::stringstream args(text.substr(5, semi - 5));
    for (std::string a; std::getline(args, a, '|');) r.argv.push_back(a);
    std::stringstream fds(text.substr(semi + 5));
    for (std::string f; std::getline(fds, f, ',');) r.fds.push_back(std::stoi(f));
    return r;
}

bool contains(const std::vector<int>& v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// A manager whose children report their failures into a string.
class CapturingManager : public ChildProcessManager {
  public:
    std::ostream& errorStream() override { return errors; }
    std::ostringstream errors;
};

// Exposes the parent's stream to the tests.
class Child : public SocketStreamChildProcess {
  public:
    using SocketStreamChildProcess::SocketStreamChildProcess;
    using SocketStreamChildProcess::stream;
};

// Ends and reaps a child that is still running when a test fails.
void reap(ChildProcess& c) {
    if (c.running()) {
        c.kill(SIGKILL);
        c.waitForDeath();
    }
}

TEST(SocketStreamChildProcess, ExchangesFramesAndSeesTheChildEnd) {
    const int before = openDescriptorCount();
    {
        Child child(nullptr, nullptr);
        char* none[] = {nullptr};
        ASSERT_EQ(child.fork(SOCKET_CHILD, none, 0), 1);
        EXPECT_GT(child.pid(), 0);
        const int parentEnd = child.stream()->fd();

        const Report report = parseReport(child.waitForMessage(kBound).str());
        ASSERT_EQ(report.argv.size(), 3u);
        EXPECT_EQ(report.argv[0], SOCKET_CHILD);
        EXPECT_EQ(report.argv[1], "-socket");
        EXPECT_TRUE(contains(report.fds, std::stoi(report.argv[2])));
        // The parent's end stays with the parent.
        EXPECT_FALSE(contains(report.fds, parentEnd));

        EXPECT_EQ(child.send(""), 0);  // nothing is sent
        EXPECT_EQ(child.send("ping"), 1);
        EXPECT_EQ(child.waitForMessage(kBound), "echo:ping");

        // Nothing pending: the time-out comes at once and the stream stays.
        try {
            child.waitForMessage(0);
            ADD_FAILURE() << "no time-out";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "Timed out waiting for data on stream.");
        }
        EXPECT_EQ(child.send("quit"), 1);
        // The child ends: the read finds the connection closed and drops the stream.
        EXPECT_EQ(child.waitForMessage(kBound), "");
        RWEString text;
        EXPECT_EQ(child.receive(text), 0);
        EXPECT_EQ(child.stream(), nullptr);
        try {
            child.waitForMessage(kBound);
            ADD_FAILURE() << "no exception";
        } catch (const CvException& e) {
            EXPECT_STREQ(e.why(), "No connection to child.");
        }
        EXPECT_EQ(child.send("late"), 0);
        child.waitForDeath();
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SocketStreamChildProcess, ReceiveGivesZeroOnceTheChildHasEnded) {
    const int before = openDescriptorCount();
    Child child(nullptr, nullptr);
    char name[] = "short";
    char option[] = "exit-now";
    char* args[] = {name, option, nullptr};
    ASSERT_EQ(child.fork(SOCKET_CHILD, args, 0), 1);
    // The program ran by the path given, under the name given.
    const Report report = parseReport(child.waitForMessage(kBound).str());
    ASSERT_EQ(report.argv.size(), 4u);
    EXPECT_EQ(report.argv[0], "short");
    EXPECT_EQ(report.argv[1], "exit-now");
    EXPECT_EQ(report.argv[2], "-socket");

    child.waitForDeath();  // its end is closed now
    RWEString text = "unchanged";
    EXPECT_EQ(child.receive(text), 0);
    EXPECT_EQ(child.stream(), nullptr);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SocketStreamChildProcess, ForkWithWaitReturnsAfterTheChildEnded) {
    Child child(nullptr, nullptr);
    char name[] = "waited";
    char option[] = "exit-now";
    char* args[] = {name, option, nullptr};
    ASSERT_EQ(child.fork(SOCKET_CHILD, args, 1), 1);
    EXPECT_EQ(child.running(), 0);
    // Its report was written before it ended and is still there to read.
    EXPECT_EQ(parseReport(child.waitForMessage(kBound).str()).argv.at(0), "waited");
}

TEST(SocketStreamChildProcess, ProgramThatCannotRunMakesNoSocketPair) {
    const int before = openDescriptorCount();
    auto* manager = new CapturingManager;  // owns the child
    ChildProcessManager* owner = manager;
    auto* child = new Child(nullptr, owner);
    char* none[] = {nullptr};
    EXPECT_EQ(child->fork("/nonexistent/program", none, 0), 0);
    EXPECT_EQ(manager->errors.str(),
              "Error: SocketStreamChildProcess::fork() unable to find/execute file "
              "/nonexistent/program\nerrno = 2 (No such file or directory)\n");
    EXPECT_EQ(child->stream(), nullptr);
    EXPECT_EQ(openDescriptorCount(), before);
    delete owner;
}

TEST(SocketStreamChildProcess, FailedExecEndsTheChildWithItsMessage) {
    // A directory passes the access check but cannot be executed. The message comes
    // from the forked child: its descriptor is captured, not the parent's stream.
    tvtest::ScratchDir dir;
    tvtest::ScratchDir outside;
    Child child(nullptr, nullptr);
    char* none[] = {nullptr};
    {
        tvtest::DescriptorCapture capture(2, outside.file("err"));
        ASSERT_EQ(child.fork(dir.str().c_str(), none, 0), 1);
        // The child ends without a frame: the connection closes.
        EXPECT_EQ(child.waitForMessage(kBound), "");
        child.waitForDeath();
    }
    const std::string err = tvtest::readText(outside.file("err"));
    EXPECT_EQ(err, std::string("Error: SocketStreamChildProcess::fork(), name = ") + dir.str() +
                       " execvp returned -1, errno = 13 (Permission denied)\n");
}

// A parent that takes its child's frames from the dispatcher loop.
class Collecting : public ClientSocketStream {
  public:
    Collecting(int fd, Dispatcher* d, std::vector<std::string>& got)
        : ClientSocketStream(fd, d), _got(got) {}
    void handler(char* message) override {
        if (hdr.signedType() == MT_TEXT) _got.emplace_back(message);
    }

  private:
    std::vector<std::string>& _got;
};

class CollectingChild : public SocketStreamChildProcess {
  public:
    CollectingChild(Dispatcher* d, std::vector<std::string>& got)
        : SocketStreamChildProcess(d, nullptr), _got(got) {}
    SocketStream* createSocketStream(int fd) override {
        return new Collecting(fd, dispatcher(), _got);
    }

  private:
    std::vector<std::string>& _got;
};

TEST(SocketStreamChildProcess, SubclassStreamServedByTheDispatcher) {
    const int before = openDescriptorCount();
    std::vector<std::string> got;
    {
        Selector selector;
        CollectingChild child(&selector, got);
        char* none[] = {nullptr};
        ASSERT_EQ(child.fork(SOCKET_CHILD, none, 0), 1);
        ASSERT_GT(selector.dispatch(kBound), 0);
        EXPECT_EQ(child.send("hello"), 1);
        ASSERT_GT(selector.dispatch(kBound), 0);
        EXPECT_EQ(child.send("quit"), 1);
        child.waitForDeath();
        reap(child);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("argv=", 0), 0u);
    EXPECT_EQ(got[1], "echo:hello");
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace

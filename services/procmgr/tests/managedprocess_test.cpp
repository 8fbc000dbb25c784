// Managed child processes inside a real process manager (its daily log in a scratch
// folder): real children are started, signalled, waited for with reaping and described;
// responses go over a real socket pair; the shut-down bounds its wait for children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "procmgr/managedprocess.h"
#include "procmgr/processmanager.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"
#include "testing/thrown.h"

using tvtest::EnvVar;
using tvtest::eventually;
using tvtest::ScratchDir;

namespace {

// A service manager of the tests: starts its argument list.
class TestChild : public CvManagedChildProcess {
  public:
    TestChild(const char* name, CvProcessManager& pm, std::vector<std::string> argv)
        : CvManagedChildProcess(name, pm), _argv(std::move(argv)) {}
    int start() override {
        if (running()) return 0;
        RWOrdered list;
        for (const std::string& a : _argv) list.append(new RWCollectableString(a.c_str()));
        try {
            fork(list);
        } catch (...) {
            list.clearAndDestroy();
            throw;
        }
        list.clearAndDestroy();
        logStart();
        return 1;
    }

  private:
    std::vector<std::string> _argv;
};

class ManagedProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DBUSER", "DBSID", "FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME",
                                 "PM_LOGS", "RG_LOGS", "TASKLOG"})
            env_.push_back(std::make_unique<EnvVar>(name, dir_.str()));
        pm_ = std::make_unique<CvProcessManager>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir_.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm_->startup(args);
    }
    void TearDown() override {
        pm_.reset();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    std::string logText() {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().rfind("L.", 0) == 0)
                return tvtest::readText(e.path().string());
        return "";
    }
    TestChild* child(const char* name, std::vector<std::string> argv) {
        auto* c = new TestChild(name, *pm_, std::move(argv));
        pm_->addManagedProcess(c);
        return c;
    }
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = dir_.file(name);
        tvtest::writeText(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    ScratchDir dir_;
    std::vector<std::unique_ptr<EnvVar>> env_;
    std::unique_ptr<CvProcessManager> pm_;
};

std::string statusLine(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return line;
    return "";
}

// True once the shell has set its trap: SIGTERM (bit 15) shows as ignored.
bool trapsTerm(int pid) {
    const std::string line = statusLine(pid, "SigIgn");
    if (line.size() < 8) return false;
    const unsigned long long mask = std::stoull(line.substr(8), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
}

TEST_F(ManagedProcessTest, StopAndWaitEndsASleepWithSigtermAndTheChildHadNoSignalBlockedOrIgnored) {
    TestChild* c = child("x", {"sleep", "100"});
    ASSERT_EQ(c->start(), 1);
    EXPECT_EQ(c->start(), 0) << "a running manager starts nothing";
    const int pid = c->pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(c->matchesPID(pid), 1);
    // This process blocks the signal thread's signals and ignores SIGPIPE; the child
    // starts with neither.
    ASSERT_TRUE(eventually([&] { return statusLine(pid, "Name") == "Name:\tsleep"; }));
    EXPECT_EQ(statusLine(pid, "SigBlk"), "SigBlk:\t0000000000000000");
    EXPECT_EQ(statusLine(pid, "SigIgn"), "SigIgn:\t0000000000000000");

    EXPECT_EQ(c->stopAndWait(5), 1);
    EXPECT_EQ(c->running(), 0);
    EXPECT_EQ(c->pid(), -1);
    EXPECT_EQ(pm_->numProcesses(), 0);
    const std::string log = logText();
    EXPECT_NE(log.find(": (x) started.\n"), std::string::npos);
    const auto a = log.find(": (x) Signalling process to stop...\n");
    const auto b = log.find(": (x) Sending SIGTERM to child process: " + std::to_string(pid) + "\n");
    const auto w = log.find(": (x) Waiting for process to stop...\n");
    const auto t = log.find(": (x) process terminated:  stopped by signal := 15\n");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(t, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, w);
    EXPECT_LT(w, t);
    EXPECT_EQ(log.find("SIGKILL"), std::string::npos);
}

TEST_F(ManagedProcessTest, AChildThatTrapsSigtermIsKilledAfterTheTimeOut) {
    TestChild* c = child("trap", {script("trap.sh", "trap '' TERM\nwhile :; do sleep 0.2; done")});
    ASSERT_EQ(c->start(), 1);
    const int pid = c->pid();
    ASSERT_TRUE(eventually([&] { return trapsTerm(pid); }));
    EXPECT_EQ(c->stopAndWait(2), 1);
    EXPECT_EQ(c->running(), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("(trap) Sending SIGKILL to child process: " + std::to_string(pid) + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("(trap) process terminated:  stopped by signal := 9\n"), std::string::npos)
        << log;
}

// A stop cvpm asked for is logged as a stop however the child exits on it: a data server
// ends with 255 on a second SIGTERM after stop()'s (cvpm's shutdown sends one to every
// child); a child that exits 1 on the first. The same exit on a SIGTERM that was no stop of
// cvpm's is a bad exit.
TEST_F(ManagedProcessTest, AStopCvpmAskedForIsLoggedAsSuchHoweverManySignalsItTook) {
    const struct {
        const char* name;
        const char* onTerm;  // the child's trap: it notes each signal in the file "got"
        bool stop;           // stop() sends the first signal, else the test
        int signals;
        const char* text;
    } cases[] = {
        {"two", "n=$((n+1)); echo $n > got; [ $n -ge 2 ] && exit 255", true, 2,
         " stopped by signal := 15 (exit 255)"},
        {"one", "echo 1 > got; exit 1", true, 1, " stopped by signal := 15 (exit 1)"},
        {"foreign", "echo 1 > got; exit 1", false, 1, "bad exit 1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = k.name;
        const std::string got = dir_.file("got");
        std::filesystem::remove(got);
        // It ends by itself after a minute at the latest.
        TestChild* c = child(k.name, {script(name + ".sh", "cd " + dir_.str() + "; n=0; trap '" + k.onTerm +
                                                                "' TERM; i=0; while [ $i -lt 600 ]; do sleep 0.1 & "
                                                                "wait; i=$((i+1)); done")});
        ASSERT_EQ(c->start(), 1);
        const int pid = c->pid();
        // The shell has set its trap: SIGTERM (bit 15) shows as caught.
        ASSERT_TRUE(eventually([&] {
            const std::string line = statusLine(pid, "SigCgt");
            return line.size() > 8 && ((std::stoull(line.substr(8), nullptr, 16) >> (SIGTERM - 1)) & 1);
        }));
        for (int i = 1; i <= k.signals; ++i) {
            if (i == 1 && k.stop) {
                EXPECT_EQ(c->stop(), 1);
            } else {
                EXPECT_EQ(::kill(pid, SIGTERM), 0);
            }
            // Each signal on its own, as the shutdown's come: the child has seen this one.
            if (i < k.signals) {
                ASSERT_TRUE(eventually([&] { return tvtest::readText(got) == std::to_string(i) + "\n"; }));
            }
        }
        c->waitForStop(20);
        EXPECT_EQ(c->running(), 0);
        const std::string log = logText();
        EXPECT_NE(log.find("(" + name + ") process terminated: " + k.text + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("(" + name + ") process terminated: bad exit") == std::string::npos, k.stop) << log;
        EXPECT_EQ(c->lastEnd(), std::string(k.text).substr(k.text[0] == ' ' ? 1 : 0));
    }
}

TEST_F(ManagedProcessTest, ExitStatusesAreDescribed) {
    const struct {
        const char* name;
        const char* body;
        const char* text;
    } cases[] = {{"bad", "exit 3", "bad exit 3"}, {"clean", "exit 0", "clean exit"}};
    for (const auto& k : cases) {
        const std::string name = k.name;
        TestChild* c = child(k.name, {script(name + ".sh", k.body)});
        ASSERT_EQ(c->start(), 1);
        c->waitForStop(20);
        EXPECT_EQ(c->running(), 0);
        EXPECT_NE(logText().find("(" + name + ") process terminated: " + k.text + "\n"),
                  std::string::npos)
            << k.text;
    }
}

TEST_F(ManagedProcessTest, AMissingProgramFailsTheStartAfterTheRecordsOwnLine) {
    const std::string missing = dir_.file("no-such-program");
    TestChild* c = child("m", {missing});
    EXPECT_EQ(tvtest::messageOf([&] { c->start(); }),
              "Failed fork when trying to start: " + missing);
    EXPECT_EQ(c->running(), 0);
    EXPECT_EQ(pm_->numProcesses(), 0);
    EXPECT_NE(logText().find("Error: ChildProcess::fork() unable to find/execute file " + missing),
              std::string::npos);
    // Without a child nothing is signalled and nothing logged.
    EXPECT_EQ(c->stop(), 0);
    EXPECT_EQ(c->kill(), 0);
    EXPECT_EQ(c->stopAndWait(1), 0);
    EXPECT_EQ(c->matchesPID(-1), 0);
    EXPECT_EQ(logText().find("(m) Sending"), std::string::npos);
}

TEST_F(ManagedProcessTest, ResponsesGoToTheAttachedClientEscaped) {
    CvManagedProcess plain("p", *pm_);
    EXPECT_EQ(plain.matchesPID(-1), 0);
    EXPECT_EQ(plain.xmlResponse(1, "a\"<b>&"),
              "<RESPONSE Completed=\"" + CvManagedProcess::timeString() +
                  "\" Result=\"OK\" Message=\"a&quot;&lt;b&gt;&amp;\"/>");
    EXPECT_EQ(tvtest::messageOf([&] { plain.sendDone("x"); }),
              "CvManagedProcess::sendDone(RWEString msg) - invalid object");
    plain.send("nobody listens");  // no connection: nothing happens

    tvtest::Pair pair;
    auto* connection = new CvProcessConnection(pair.releaseNear(), &pm_->dispatcher(), *pm_);
    std::unique_ptr<CvProcessConnection> owned(connection);
    plain.setConnection(connection);
    EXPECT_EQ(pair.received(), std::string("\4\0\0\0\0\0\0\x17", 8) + "<RESPONSE Result=\"OK\"/>");
    EXPECT_EQ(tvtest::messageOf([&] { plain.setConnection(connection); }),
              "CvManagedProcess already associated with a connection: p");
    plain.sendFailure("bad");
    const std::string failure = pair.received();
    EXPECT_NE(failure.find("Result=\"ERROR\" Message=\"bad\"/>"), std::string::npos) << failure;
    EXPECT_EQ(plain.matchesFD(connection->fd()), 1);
    plain.setConnection(nullptr);
    EXPECT_EQ(plain.connected(), 0);
}

TEST_F(ManagedProcessTest, AChildRecordWithoutAManagerIsLoggedAndDropped) {
    ChildProcess* record = pm_->createManagedChild();
    tvtest::Argv argv{"true"};
    ASSERT_EQ(record->fork("true", argv.get(), 0), 1);
    const int pid = record->pid();
    ASSERT_TRUE(eventually([&] {
        pm_->doWait();
        return pm_->numProcesses() == 0;
    }));
    EXPECT_NE(logText().find(": standalone process pid " + std::to_string(pid) + " \n"),
              std::string::npos);
}

TEST_F(ManagedProcessTest, DecodeExitStatusHasFourCases) {
    pm_->decodeExitStatus(nullptr, 0);
    pm_->decodeExitStatus(nullptr, 1 << 8);
    pm_->decodeExitStatus(nullptr, 9);
    const std::string log = logText();
    EXPECT_NE(log.find(": Final Status :=  completed OK.0\n"), std::string::npos);
    EXPECT_NE(log.find(": Final Status :=  failed with exit status := 1\n"), std::string::npos);
    EXPECT_NE(log.find(": Final Status :=  stopped by signal := 9\n"), std::string::npos);
    EXPECT_EQ(tvtest::messageOf([&] { pm_->decodeExitStatus(nullptr, 0x137f); }),
              "CvProcessManager::decodeExitStatus(ChildProcess* cp, int status): invalid exit "
              "status := 4991");
}

TEST_F(ManagedProcessTest, SigtermToTheProcessEndsTheLoopFlag) {
    EXPECT_EQ(pm_->isRunning(), 1);
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return pm_->isRunning() == 0; }));
    EXPECT_NE(logText().find("Signal 15 received"), std::string::npos);
}

TEST_F(ManagedProcessTest, ShutdownForcesAChildThatIgnoresSigtermAfterThirtySeconds) {
    child("s", {"sleep", "100"})->start();
    TestChild* stubborn =
        child("t", {script("trap.sh", "trap '' TERM\nwhile :; do sleep 0.2; done")});
    stubborn->start();
    const int pid = stubborn->pid();
    ASSERT_TRUE(eventually([&] { return trapsTerm(pid); }));
    pm_->shutdown();
    const std::string log = logText();
    const auto a = log.find(": shutting down middleware processes...\n");
    const auto b = log.find(": forcing middleware shutdown...\n");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_NE(log.find("(s) process terminated:  stopped by signal := 15\n"), std::string::npos);
    EXPECT_EQ(tvtest::reapChild(pid) & 0x7f, SIGKILL);
}

TEST(ProcessManagerSocket, BindsLoopbackUnlessTheAddressIsNamed) {
    const struct {
        std::optional<std::string> value;
        const char* address;
    } cases[] = {{std::nullopt, "127.0.0.1"}, {"", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}};
    for (const auto& c : cases) {
        EnvVar bind("CV_BIND_ADDRESS", c.value);
        EXPECT_EQ(CvProcessManagerSocket::bindAddress(), c.address);
    }
}

}  // namespace

// The fixture of the action, data-server and probe tests: a real process manager (its
// daily log in a scratch folder), managers of real children, a monotonic clock that only
// moves when the test moves it, and the DSRun stand-in first on PATH.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace pmtest {

// The monotonic clock of the process manager stands still until advance() moves it.
class FakeMonotonic {
  public:
    explicit FakeMonotonic(double start = 5000.0) {
        now() = start;
        _old = CvPMClock::setMonotonicSource(&read);
    }
    ~FakeMonotonic() { CvPMClock::setMonotonicSource(_old); }
    FakeMonotonic(const FakeMonotonic&) = delete;
    FakeMonotonic& operator=(const FakeMonotonic&) = delete;
    void advance(double seconds) { now() += seconds; }
    static double& now() {
        static double value = 0.0;
        return value;
    }

  private:
    static double read() { return now(); }
    CvPMClock::Source _old;
};

// A service manager of the tests: starts its argument list; suspend() and resume() answer
// as told; halt() answers as told (0: not supported).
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
    int suspend() override {
        ++suspendCalls;
        return acceptSuspend;
    }
    int resume() override {
        ++resumeCalls;
        return acceptResume;
    }
    int halt() override {
        ++haltCalls;
        return haltAnswer;
    }
    void requestStop() override { ++requestStopCalls; }

    int acceptSuspend = 1, acceptResume = 1, haltAnswer = 0;
    int suspendCalls = 0, resumeCalls = 0, haltCalls = 0, requestStopCalls = 0;

  private:
    std::vector<std::string> _argv;
};

inline std::string statusLine(int pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return line;
    return "";
}

// True once the shell has set its trap: SIGTERM shows as ignored.
inline bool trapsTerm(int pid) {
    const std::string line = statusLine(pid, "SigIgn");
    if (line.size() < 8) return false;
    const unsigned long long mask = std::stoull(line.substr(8), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PMFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"DBUSER", "DBSID", "FX_DS_PORT", "RS_DS_PORT", "ZANDOR_HOME",
                                 "PM_LOGS", "RG_LOGS", "TASKLOG"})
            env_.push_back(std::make_unique<tvtest::EnvVar>(name, dir_.str()));
        for (const char* name : {"CV_DS_PASSWORD", "CV_DS_PASSWORD_FILE", "DSCHECK",
                                 "FX_ENABLE_PROBE", "RS_ENABLE_PROBE"})
            env_.push_back(std::make_unique<tvtest::EnvVar>(name, std::nullopt));
        const char* path = std::getenv("PATH");
        env_.push_back(std::make_unique<tvtest::EnvVar>(
            "PATH", dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin")));
        std::filesystem::create_directory(dir_.file("bin"));
        pm_ = std::make_unique<CvProcessManager>();
        std::vector<std::string> words{"cvpm", "-service", "0", "-l", dir_.file("L")};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        pm_->startup(args);
    }
    void TearDown() override {
        // No child outlives its test (a peer would hold the test's output open).
        pm_->kill(SIGKILL);
        tvtest::eventually([&] {
            pm_->doWait();
            return pm_->numProcesses() == 0;
        });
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
    TestChild* trappingChild(const char* name) {
        TestChild* c = child(
            name, {script(std::string(name) + ".sh", "trap '' TERM\nwhile :; do sleep 0.2; done")});
        c->start();
        const int pid = c->pid();
        EXPECT_TRUE(tvtest::eventually([&] { return trapsTerm(pid); }));
        return c;
    }
    // Reaps until the manager's child is gone.
    bool reaped(CvManagedProcess* m) {
        return tvtest::eventually([&] {
            pm_->doWait();
            return m->running() == 0;
        });
    }
    // The DSRun stand-in: records its arguments (one line a run) in "argv", then runs the
    // data-server peer on the port of its address (DSRUN_PORT without one) in the scenario
    // DSRUN_SCENARIO, recording the received texts in "queries"; with `body` it runs that
    // instead.
    void installDSRun(const std::string& body = "") {
        const std::string peer = std::string(PEER_DIR) + "/ds_peer.py";
        const std::string run =
            body.empty() ? std::string(
                               "port=\"${2%%@*}\"\n[ -n \"$port\" ] || port=\"$DSRUN_PORT\"\n"
                               "exec ") +
                               tvtest::python3() + " " + peer +
                               " \"$port\" \"${DSRUN_SCENARIO:-healthy}\" " + dir_.file("queries")
                         : body;
        script("bin/DSRun", "printf '%s\\n' \"$*\" >> " + dir_.file("argv") + "\n" + run);
    }
    std::string recorded(const char* name) {
        const std::string path = dir_.file(name);
        return std::filesystem::exists(path) ? tvtest::readText(path) : "";
    }
    // The texts the data-server peer received, in order (from its record `file`).
    std::vector<std::string> queries(const char* file = "queries") {
        std::vector<std::string> out;
        const std::string text = recorded(file);
        size_t at = 0;
        while ((at = text.find("\"text\": \"", at)) != std::string::npos) {
            at += 9;
            std::string q;
            for (; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') ++at;
                q += text[at];
            }
            out.push_back(q);
        }
        return out;
    }

    tvtest::ScratchDir dir_;
    std::vector<std::unique_ptr<tvtest::EnvVar>> env_;
    std::unique_ptr<CvProcessManager> pm_;
};

// A free loopback port (free when asked; the peer binds it again at once).
inline int freePort() { return tvtest::freeTcpPort(); }

}  // namespace pmtest

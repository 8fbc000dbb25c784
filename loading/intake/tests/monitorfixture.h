// An in-process directory monitor on a fake clock: every sleep advances the clock and
// runs the test's hook; children are reaped with waitpid and the log is kept.
#pragma once

#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "intake/directorymonitor.h"
#include "intake/sentrypmlink.h"
#include "sysutil/args.h"

struct FakeMonitorClock : MonitorClock {
    std::time_t now() override { return start + static_cast<std::time_t>(millis / 1000); }
    long long steadyMillis() override { return millis; }
    void sleepMillis(int ms) override {
        const long long before = millis;
        millis += ms;
        if (hook) hook(before / 1000.0, millis / 1000.0);
    }
    std::time_t start = 1700000000;
    long long millis = 0;
    // Called after each sleep with the seconds (since the start) before and after it.
    std::function<void(double, double)> hook;
};

class TestMonitor : public DirectoryMonitor {
  public:
    // A null clock is the real one.
    explicit TestMonitor(FakeMonitorClock* clock) : DirectoryMonitor(clock) {}
    int killed() override { return stop; }
    void waitForChildren() override {
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) processFinished(pid);
    }
    void log(const char* message, VerbosityLevel level) override {
        lines.emplace_back(message);
        levels.push_back(level);
    }
    void holdSignals() override {}
    void releaseSignals() override {}
    SentryPMLink* pmLink() override { return link; }

    // Options as on the command line (without the program name).
    void options(std::vector<std::string> words) {
        std::vector<char*> argv{const_cast<char*>("sentry")};
        for (auto& w : words) argv.push_back(w.data());
        Args args(static_cast<int>(argv.size()), argv.data());
        for (size_t i = 0; i < args.entries(); ++i) parseArg(args.argAt(i));
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }

    bool stop = false;
    SentryPMLink* link = nullptr;
    std::vector<std::string> lines;
    std::vector<int> levels;
};

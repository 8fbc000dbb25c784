// One poll of the sentry's directory monitor over 10,000 matching files, half of them
// started: the directory listing, one examination per unstarted file, the purge and the
// ordered scheduling that stops at the running limit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "intake/directorymonitor.h"
#include "sysutil/args.h"

namespace {

struct StillClock : MonitorClock {
    std::time_t now() override { return t; }
    long long steadyMillis() override { return t * 1000; }
    void sleepMillis(int ms) override { t += ms / 1000; }
    std::time_t t = 1700000000;
};

struct NoLog : LogUser {
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(0, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

class BenchMonitor : public DirectoryMonitor {
  public:
    explicit BenchMonitor(MonitorClock* c) : DirectoryMonitor(c) {}
    int killed() override { return 0; }
    void waitForChildren() override {}
    void log(const char*, VerbosityLevel) override {}
    void holdSignals() override {}
    void releaseSignals() override {}
    SentryPMLink* pmLink() override { return nullptr; }
    int launchAction(FileWatch&, const std::vector<RWEString>&) override { return 1; }
    void poll() {
        searchDirectories();
        scheduleActions();
    }
};

void BM_SentryPoll(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("sentrypoll." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 10000; ++i) std::ofstream(dir / ("PM_" + std::to_string(100000 + i) + ".dat")) << "x\n";
    StillClock clock;
    NoLog noLog;
    BenchMonitor monitor(&clock);
    char prog[] = "sentry", maxc[] = "-maxc", n[] = "5000", sort[] = "-sort", three[] = "3";
    char* argv[] = {prog, maxc, n, sort, three};
    Args args(5, argv);
    for (size_t i = 0; i < args.entries(); ++i) monitor.parseArg(args.argAt(i));
    monitor.addDirectory(dir.string().c_str())
        ->addAction("PM_.*\\.dat", "/bin/true", {"-filename", "%f"}, noLog);
    monitor.poll();
    clock.t += 10;
    monitor.poll();  // starts 5,000
    for (auto _ : state) monitor.poll();
    state.counters["files"] = double(monitor.watchedFiles());
    state.counters["running"] = monitor.running();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SentryPoll)->Unit(benchmark::kMillisecond);

}  // namespace

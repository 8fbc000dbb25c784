// The sentry program's environment: the loader family's environment with the directory
// monitor, the commander program, the daily rolling log in -ld and the process-manager
// link.
#pragma once

#include <memory>

#include "intake/directorymonitor.h"
#include "intake/sentrypmlink.h"
#include "loader/performenv.h"

class RollingLog;

class SentryEnv : public PerformEnv, public DirectoryMonitor {
  public:
    explicit SentryEnv(MonitorClock* clock = nullptr);
    ~SentryEnv() override;

    void tidyUp() override;
    int startup() override;
    int childHasDied(Bus* bus, int pid, int status) override;
    int startLogFile() override;
    void log(const char* message, VerbosityLevel level) override;
    std::ostream& errorStream() override;
    int parseArg(Arg* arg) override;
    int processArgument(const RWEString&, const RWEString&) override { return 1; }
    void holdSignals() override { PerformEnv::holdSignals(); }
    void releaseSignals() override { PerformEnv::releaseSignals(); }
    int validateArgs() override;
    void waitForChildren() override;
    int killed() override { return PerformEnv::killed(); }
    // Children are reaped in the monitor's wait step only: the running count and the file
    // records belong to the poll loop's thread.
    void catch_chld() override {}
    SentryPMLink* pmLink() override { return _link.get(); }

    // One action per Sentry row (its directory must exist, its pattern be new and not empty).
    void createMonitorActions();
    const RWEString& commanderProgram() const { return _commanderProgram; }
    const RWEString& logDirectory() const { return _logDirectory; }

    static const char* usage();

  private:
    // Standard output and error into the day's file of the rolling log.
    void routeIntoDayFile();

    RWEString _commanderProgram{"commander"};
    RWEString _logDirectory;
    std::unique_ptr<SentryPMLink> _link;
    std::unique_ptr<RollingLog> _rollingLog;
    RWEString _routedFile;
    bool _telvoraTrace;
};

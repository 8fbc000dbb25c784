// ReportTask: one report task of a report-group job (its row's data, its spool file and
// its process clock) and the operations through which the run cycle drives every kind.
#pragma once

#include <chrono>

#include "kit/collectable.h"
#include "kitext/rwestring.h"

class DSConnection;
class LogUser;
class ReportGroupData;

// One row of the job's task query.
struct ReportTaskData {
    int taskId = 0;
    int reportId = 0;
    int maxRunDuration = 0;  // seconds; 0: no limit
    int maxProcessSize = 0;  // percent of physical memory; 0: no limit
    RWEString program;
};

// Compares and hashes as its task id.
class ReportTask : public RWCollectableInt {
  public:
    // Creates the task's spool file in the group's spool directory.
    ReportTask(ReportGroupData& group, ReportTaskData data);
    ReportTask(const ReportTask&) = delete;
    ReportTask& operator=(const ReportTask&) = delete;
    ~ReportTask() override;

    virtual void setDsString(RWEString text);
    virtual RWEString dsString();
    virtual void terminate();
    virtual void configure(DSConnection& ds);
    virtual void processTaskTermination(int status);
    virtual int status();
    virtual int pid();
    virtual int maxProcessSize();
    virtual int maxRunDuration();
    virtual void run();
    // 1 while the task's work goes on, 0 once it ended.
    virtual int monitor();
    virtual int usesServer();

    int taskId() const { return value(); }
    int reportId() const { return _reportId; }
    int runCount() const { return _runCount; }
    RWEString program() const { return _program; }
    RWEString spoolFile() const { return _spoolFile; }
    RWEString logFile() const { return _logFile; }
    void setSpoolFile(RWEString name) { _spoolFile = name; }
    // A new, empty file (mode 0600) whose name begins with the prefix, in the spool
    // directory; the name is empty when none could be made.
    void generateSpoolFile(const RWEString& prefix);

    // The clock runs on the monotonic clock: a step of the wall clock changes nothing.
    void startProcessClock();
    void resetProcessClock();
    // Whole seconds, halves away from zero.
    int processDuration() const;
    static int roundedSeconds(double seconds);

    // The group's answers, unchanged.
    int waitForDataLoadTime();
    LogUser& logUser();
    int dsTimeout();
    RWEString fxService();
    RWEString rsService();
    RWEString ddsqlService();
    RWEString cvpmService();
    int timeAlignment();
    RWEString entityNameForDepend();
    DSConnection& fxDSConnection();

  protected:
    // The data-load wait of the next run: five times longer once the task has run.
    int dataLoadWait();
    void countRun() { ++_runCount; }
    ReportGroupData& group() { return _group; }

  private:
    ReportGroupData& _group;
    int _reportId;
    int _maxRunDuration;
    int _maxProcessSize;
    RWEString _program;
    int _runCount = 0;
    RWEString _spoolFile;
    RWEString _logFile;
    bool _clockRunning = false;
    std::chrono::steady_clock::time_point _clockStart{};
};

// CvSaTask: one alarm definition evaluated for one alarm job. It opens its log file
// (SA_<job>_<task> in CV_SA_LOG_DIR, "./" by default) with a preamble, owns its definition
// and its alarms, counts the report results it still expects and those that failed, and,
// when its job destroys it, logs its end and sends "Task Failed" (unless the archive
// loader cleared its failed mark) or "Task Finished".
#pragma once

#include <memory>
#include <ostream>

#include "alarmcore/reportresult.h"
#include "kit/collectable.h"
#include "kitext/incrementer.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvSaAlarm;
class CvSaDef;
class CvSaJob;
class RWCollection;

class CvSaTask : public RWCollectable {
  public:
    // A null job, or a log file that cannot be opened, raises CvException: no task.
    CvSaTask(CvSaJob* job, int alarmDefId, int taskId);
    CvSaTask(const CvSaTask&) = delete;
    CvSaTask& operator=(const CvSaTask&) = delete;
    // Use CvSaJob::removeAndDestroy (or the job's destruction): logs "Finished task",
    // reports the outcome, deletes the definition and the alarms.
    ~CvSaTask() override;

    static int getNextSequenceNumber();

    CvSaJob* job() const { return _job; }
    int taskId() const { return _taskId; }
    int alarmDefId() const { return _alarmDefId; }
    int sequenceNumber() const { return _sequenceNumber; }
    CvSaDef* alarmDef() const { return _alarmDef.get(); }
    // Takes the definition over (the one it replaces is deleted).
    void alarmDef(CvSaDef* def);
    int hasFailed() const { return _failed; }
    void setFailed(int failed) { _failed = failed; }
    int errorRunningReport() const { return _reportErrors; }
    int anyReportsPending() const { return _pendingReports; }
    std::ostream& getLogStream() { return *_log; }
    const RWEString& logFileName() const { return _logFileName; }

    void incrementReportCount() { ++_pendingReports; }
    // Store the result, one report less pending; a result with an exception is an error.
    void setValueReportResult(const CvSaReportResult& result);
    void setHistoricalReportResult(const CvSaReportResult& result);
    CvSaReportResult getValueReportResult() const { return _valueResult; }
    CvSaReportResult getHistoricalReportResult() const { return _historicalResult; }

    // Takes the alarm over.
    void addAlarm(CvSaAlarm* alarm);
    // Appends the alarms (still the task's); the number of entries `out` then holds.
    int getAlarms(RWCollection& out) const;
    // Destroys the task's alarms (they will not be delivered); how many there were.
    int discardAlarms();

    // Removes the task from its job and deletes the job when it has no task left.
    void deregisterTask();

    void setLogStream();
    void writeLogPreamble();

  private:
    void resultArrived(const CvSaReportResult& result);

    int _failed = 1;
    int _sequenceNumber;
    CvSaJob* _job;
    int _alarmDefId;
    int _taskId;
    std::unique_ptr<CvSaDef> _alarmDef;
    int _reportErrors = 0;
    int _pendingReports = 0;
    CvSaReportResult _valueResult;
    CvSaReportResult _historicalResult;
    // Grows by doubling (at most 4096 slots a step): a task may raise alarms for every one
    // of 100,000 instances, and a fixed step copies the list quadratically often.
    RWEOrdered _alarms{64, MultiplyingIncrementer::global()};
    RWEString _logFileName;
    struct LogFile;
    std::unique_ptr<LogFile> _logFile;
    std::ostream* _log = nullptr;
};

#include "alarmcore/alarmtask.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <sstream>

#include "alarmcore/alarm.h"
#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

// The log file: an append-mode, close-on-exec descriptor (a child the engine starts gets
// none of the task logs) under an output stream.
struct CvSaTask::LogFile {
    explicit LogFile(int fd) : buf(fd, std::ios::out | std::ios::app), os(&buf) {}
    __gnu_cxx::stdio_filebuf<char> buf;  // closes the descriptor
    std::ostream os;
};

namespace {

RWEString logDirectory() {
    const char* dir = std::getenv("CV_SA_LOG_DIR");
    return dir ? RWEString(dir) : RWEString("./");
}
const RWEString taskLogDirectory = logDirectory();

RWMutexLock& sequenceLock() {
    static RWMutexLock* lock = new RWMutexLock;
    return *lock;
}
int nextSequenceNumber = 1;

RWEString now() { return RWEString(RWTime::now().asString()); }

}  // namespace

int CvSaTask::getNextSequenceNumber() {
    RWMutexLock::LockGuard guard(sequenceLock());
    return nextSequenceNumber++;
}

CvSaTask::CvSaTask(CvSaJob* job, int alarmDefId, int taskId)
    : _sequenceNumber(getNextSequenceNumber()), _job(job), _alarmDefId(alarmDefId), _taskId(taskId) {
    if (!job) {
        // The log file's name and preamble need the job: no task without one.
        std::ostringstream text;
        text << "CvSaJob is null " << static_cast<const void*>(job);
        cvWriteLine(std::cerr, text.str());
        throw CvException(text.str().c_str());
    }
    setLogStream();
    writeLogPreamble();
}

CvSaTask::~CvSaTask() {
    CvTraceStatic::output("", ("Finished task " + RWEString(_taskId) + "\n" + now() + "\n").data(), *_log);
    if (_job) {
        if (_failed) {
            _job->setFailed(1);
            _job->sendStatusMsg("Task Failed", 1, _taskId);
        } else {
            _job->sendStatusMsg("Task Finished", 1, _taskId);
        }
    }
    _alarmDef.reset();
    _alarms.clearAndDestroy();
    _log = nullptr;
    _logFile.reset();
}

void CvSaTask::setLogStream() {
    _logFileName = taskLogDirectory + "/SA_" + RWEString(_job->jobId()) + "_" + RWEString(_taskId);
    // Never through a symbolic link planted in the shared log folder.
    const int fd = ::open(_logFileName.data(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        _logFile = std::make_unique<LogFile>(fd);
        if (_logFile->os.good()) {
            _log = &_logFile->os;
            return;
        }
        _logFile.reset();
    }
    if (error == ELOOP) throw CvException(("File " + _logFileName + " is a symbolic link: not opened\n").data());
    throw CvException(("File " + _logFileName + "could not open\n").data());
}

void CvSaTask::writeLogPreamble() {
    RWEString text("\n");
    text += RWEString(std::string(20, '+')) + "TASK LOG FILE" + RWEString(std::string(46, '+')) + "\n";
    text += "Start Time = " + now() + "\n";
    text += "Task Id = " + RWEString(_taskId) + "\n";
    text += "Job Id = " + RWEString(_job->jobId()) + "\n";
    text += "Job Time = " + RWEString(_job->jobTime().asString()) + "\n";
    text += RWEString(std::string(80, '+')) + "\n";
    CvTraceStatic::output("", text.data(), *_log);
}

void CvSaTask::alarmDef(CvSaDef* def) {
    if (def != _alarmDef.get()) _alarmDef.reset(def);
}

void CvSaTask::resultArrived(const CvSaReportResult& result) {
    --_pendingReports;
    if (result.getBody() && result.getBody()->exception()) ++_reportErrors;
}

void CvSaTask::setValueReportResult(const CvSaReportResult& result) {
    _valueResult = result;
    resultArrived(result);
}

void CvSaTask::setHistoricalReportResult(const CvSaReportResult& result) {
    _historicalResult = result;
    resultArrived(result);
}

void CvSaTask::addAlarm(CvSaAlarm* alarm) {
    if (alarm) _alarms.insert(alarm);
}

int CvSaTask::discardAlarms() {
    const int n = static_cast<int>(_alarms.entries());
    _alarms.clearAndDestroy();
    return n;
}

int CvSaTask::getAlarms(RWCollection& out) const {
    for (size_t i = 0; i < _alarms.entries(); ++i) out.insert(_alarms.at(i));
    return static_cast<int>(out.entries());
}

void CvSaTask::deregisterTask() {
    CvSaJob* job = _job;
    if (!job) return;
    job->removeTask(this);
    if (job->numTasks() == 0) {
        // The job's destruction would destroy what it still holds: nothing of this task.
        _job = nullptr;
        delete job;
    }
}

#include "reportsupport/tasklog.h"

#include <string>

#include "kit/time.h"
#include "kitext/exception.h"

// Ids come from remote servers' answers and end up in a path.
bool CvTaskLog::safeName(const RWEString& text) {
    if (text.index("..") != RW_NPOS) return false;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

CvTaskLog::CvTaskLog(const RWEString& directory, const RWEString& prefix, const RWEString& jobId,
                     const RWEString& taskId)
    : RWCollectableString(taskId), directory(directory), prefix(prefix), jobId(jobId) {
    setLogStream();
}

CvTaskLog::~CvTaskLog() = default;

void CvTaskLog::setLogStream() {
    const RWEString taskId(*this);
    fileName = directory + "/" + prefix + "_" + jobId + "_" + taskId;
    const bool safe = safeName(prefix) && safeName(jobId) && safeName(taskId);
    if (safe) logStream.open(fileName.data(), std::ios::out | std::ios::app);
    if (!safe || !logStream.good()) throw CvException("CvTaskLog::setLogStream | file open error: " + fileName);
}

RWEString CvTaskLog::writeLogPreamble(const RWEString& jobTime) {
    const std::string plus20(20, '+'), plus46(46, '+'), plus80(80, '+');
    RWEString text("\n");
    text += (plus20 + "TASK LOG FILE" + plus46 + "\n").c_str();
    text += "Start Time = " + RWEString(RWTime().asString().data()) + "\n";
    text += "Task Id = " + RWEString(*this) + "\n";
    text += "Job Id = " + jobId + "\n";
    text += "Job Time = " + jobTime + "\n";
    text += (plus80 + "\n").c_str();
    return text;
}

CvTaskLogManager::~CvTaskLogManager() {
    for (size_t i = 0; i < _logs.entries(); ++i) delete static_cast<CvTaskLog*>(_logs.at(i));
}

CvTaskLog* CvTaskLogManager::findTaskLog(RWEString taskId) {
    for (size_t i = 0; i < _logs.entries(); ++i) {
        auto* log = static_cast<CvTaskLog*>(_logs.at(i));
        if (static_cast<const RWCString&>(*log) == taskId) return log;
    }
    return nullptr;
}

void CvTaskLogManager::add(CvTaskLog* log) { _logs.insert(log); }

CvTaskLog* CvTaskLogManager::remove(CvTaskLog* log) {
    if (!log) return nullptr;
    const size_t at = _logs.index(log);  // the first with an equal task id
    return at == RW_NPOS ? nullptr : static_cast<CvTaskLog*>(_logs.removeAt(at));
}

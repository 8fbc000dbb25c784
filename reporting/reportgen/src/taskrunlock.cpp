#include "reportgen/taskrunlock.h"

#include <chrono>
#include <thread>

#include "dbext/dbconnectiondef.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"

namespace {

// The lock's first key names what is locked; the second is the task id.
RWEString lockCall(const char* function, int taskId) {
    return RWEString(function) + "(hashtext('report task run'), " + RWEString(taskId) + ")";
}

}  // namespace

TaskRunLock::TaskRunLock(const DbConnectionDef& database, int taskId, int waitSeconds, LogUser& log)
    : _taskId(taskId) {
    try {
        _session = RWEDBManager::connection(database, 1);
    } catch (const CvException&) {
        _session = SmartPtr<RWDBConnection>();
    }
    if (!_session.get() || !_session->isValid()) {
        _session = SmartPtr<RWDBConnection>();
        log.log(("No database session for the run lock of task " + RWEString(taskId) + "\n").data(), 2);
        return;
    }
    if (tryLock()) return;
    const int seconds = waitSeconds < 1 ? 1 : waitSeconds;
    log.log(("Task " + RWEString(taskId) + " is being run by another run: waiting up to " + RWEString(seconds) +
             " seconds for it to end\n")
                .data(),
            1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (tryLock()) return;
    }
    throw CvException("Another run of task " + RWEString(taskId) + " did not end within " + RWEString(seconds) +
                      " seconds: this run is refused");
}

TaskRunLock::~TaskRunLock() {
    if (_held && _session.get() && _session->isValid()) _session->executeSql(lockCall("SELECT pg_advisory_unlock", _taskId));
}

bool TaskRunLock::tryLock() {
    RWDBResult result = _session->executeSql(lockCall("SELECT pg_try_advisory_lock", _taskId) + "::int");
    if (!result.status().isValid())
        throw CvException("Cannot lock task " + RWEString(_taskId) + ": " + RWEString(result.status().message()));
    RWDBReader reader = result.table().reader();
    int taken = 0;
    if (reader()) reader >> taken;
    _held = taken == 1;
    return _held;
}

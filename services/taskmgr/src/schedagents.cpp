#include "taskmgr/schedagents.h"

#include "dbext/dbexception.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"

DequeueTriggerAgent::DequeueTriggerAgent(const RWDBDatabase& database,
                                         const RWDBConnection& connection,
                                         const RWEString& procedure)
    : QueueAgent(database, connection, procedure) {}

DequeueTriggerAgent::~DequeueTriggerAgent() = default;

void DequeueTriggerAgent::fire(int jobId) {
    _jobId = jobId;
    execute();
}

void DequeueTriggerAgent::prepareParameters(RWDBStoredProc& proc) {
    // Bound by address once: each execution reads the job id stored last.
    if (_bound) return;
    proc << &_jobId;
    _bound = true;
}

TaskEndAgent::TaskEndAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                           const RWEString& procedure)
    : QueueAgent(database, connection, procedure) {}

TaskEndAgent::~TaskEndAgent() = default;

void TaskEndAgent::fire(int jobId, int status) {
    _jobId = jobId;
    _status = status;
    execute();
}

void TaskEndAgent::prepareParameters(RWDBStoredProc& proc) {
    proc << _jobId << _status;
}

JobSniper::JobSniper(RWDBConnection& connection, LogUser* logger)
    : _connection(connection), _logger(logger) {}

JobSniper::~JobSniper() = default;

void JobSniper::fire(int jobId, int status) {
    const RWEString statement = "update active_job set sniped = " + RWEString(status) +
                                " where job_id = " + RWEString(jobId);
    try {
        // The two integers are bound, not spliced into the statement that runs.
        RWDBStatus begun = _connection.beginTransaction();
        if (!begun.isValid()) CvDBException::throwOnError(begun);
        RWDBResult result = _connection.executeSql(
            "UPDATE active_job SET sniped = $1 WHERE job_id = $2",
            {RWDBValue(status), RWDBValue(jobId)});
        if (!result.status().isValid()) CvDBException::throwOnError(result.status());
        RWDBStatus committed = _connection.commitTransaction();
        if (!committed.isValid()) CvDBException::throwOnError(committed);
    } catch (const CvException& e) {
        _connection.rollbackTransaction();
        if (_logger) {
            const RWEString text =
                "JobSniper::fire(int jobId, int status). Error trying to execute: " + statement +
                RWEString(e.why()) + "\n";
            _logger->logError(text.data(), nullptr);
        }
    }
}

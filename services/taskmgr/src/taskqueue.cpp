#include "taskmgr/taskqueue.h"

#include "kitext/exception.h"

TaskMessage::TaskMessage(int taskType, int scheduleId, int jobId, int taskId, int messageCode,
                         int schedFK)
    : _taskType(taskType),
      _scheduleId(scheduleId),
      _jobId(jobId),
      _taskId(taskId),
      _messageCode(messageCode),
      _schedFK(schedFK) {}

TaskMessage::~TaskMessage() = default;

TaskQueueAgent::TaskQueueAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                               const RWEString& procedureName, QueueListener& listener)
    : QueueAgent(database, connection, procedureName), _listener(listener) {}

TaskQueueAgent::~TaskQueueAgent() = default;

int TaskQueueAgent::dequeue(int taskType) {
    _taskType = taskType;
    try {
        const RWDBStatus begun = _connection.beginTransaction();
        if (!begun.isValid()) throw CvException("Cannot begin a transaction: " + begun.message());
        execute();
        _taskType = -1;
        return _found != 0 ? _messageCode : -1;
    } catch (...) {
        _taskType = -1;
        _connection.rollbackTransaction();
        throw;
    }
}

void TaskQueueAgent::prepareParameters(RWDBStoredProc& proc) {
    _found = 0;
    // By address, once: the same procedure object serves every call, and the values read
    // back land in these fields.
    if (_bound) return;
    proc << &_taskType << &_found << &_scheduleId << &_jobId << &_taskId << &_messageCode
         << &_schedFK;
    _bound = true;
}

void TaskQueueAgent::processResult(RWDBResult&) {
    // The entry is committed as taken before anything acts on it.
    const RWDBStatus committed = _connection.commitTransaction();
    if (!committed.isValid())
        throw CvException("Cannot commit the dequeued entry: " + committed.message());
    if (_found != 1) return;
    QueueMessage message(
        new TaskMessage(_taskType, _scheduleId, _jobId, _taskId, _messageCode, _schedFK));
    _listener.message(message, this);
}

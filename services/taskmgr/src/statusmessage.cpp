#include "taskmgr/statusmessage.h"

#include <cstdio>
#include <cstdlib>

#include "kit/time.h"

StatusMessage::StatusMessage(int jobId, int taskId, int pid, int statusCode, RWEString text)
    : _jobId(jobId),
      _taskId(taskId),
      _pid(pid),
      _statusCode(statusCode),
      _messageText(std::move(text)),
      _updateTime(RWTime::now().asString("%Y-%m-%d %H:%M:%S")) {}

StatusMessage::StatusMessage(const StatusMessage& other) : QueueMessageDetail() {
    *this = other;
}

StatusMessage& StatusMessage::operator=(const StatusMessage& other) {
    _jobId = other._jobId;
    _taskId = other._taskId;
    _pid = other._pid;
    _statusCode = other._statusCode;
    _messageText = other._messageText;
    _updateTime = other._updateTime;
    return *this;
}

StatusMessage::~StatusMessage() = default;

StatusQueueAgent::StatusQueueAgent(const RWDBDatabase& database,
                                   const RWDBConnection& connection, const RWEString& procedure)
    : QueueAgent(database, connection, procedure) {}

StatusQueueAgent::~StatusQueueAgent() = default;

void StatusQueueAgent::send(QueueMessage message) {
    const auto* sm = dynamic_cast<const StatusMessage*>(message.detail());
    if (!sm) {
        std::fprintf(stderr, "Assertion failed: sm\n");
        std::abort();
    }
    _message = *sm;
    execute();
}

void StatusQueueAgent::prepareParameters(RWDBStoredProc& proc) {
    // Bound anew on every call, so that each execution carries the message copied last
    // and the NULLs it asks for.
    proc << _message.jobId();
    if (_message.taskId() < 0)
        proc << rwdbNull;
    else
        proc << _message.taskId();
    proc << RWCString(_message.updateTime()) << _message.pid();
    if (_message.statusCode() < 0)
        proc << rwdbNull;
    else
        proc << _message.statusCode();
    proc << RWCString(_message.messageText());
}

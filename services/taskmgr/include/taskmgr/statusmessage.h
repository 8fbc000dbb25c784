// StatusMessage: one status row of a job or task, stamped with the local time it was made.
// StatusQueueAgent: records status messages through the status procedure (job, task,
// time, process id, code, text); a negative task id or code goes as NULL.
#pragma once

#include "kitext/rwestring.h"
#include "taskagent/queueagent.h"
#include "taskagent/queuemessage.h"

class StatusMessage : public QueueMessageDetail {
  public:
    StatusMessage() = default;
    // Stamps updateTime with the current local time, "%Y-%m-%d %H:%M:%S".
    StatusMessage(int jobId, int taskId, int pid, int statusCode, RWEString text);
    // Copies all six fields, the update time included.
    StatusMessage(const StatusMessage& other);
    StatusMessage& operator=(const StatusMessage& other);
    ~StatusMessage() override;

    int jobId() const { return _jobId; }
    int taskId() const { return _taskId; }
    int pid() const { return _pid; }
    int statusCode() const { return _statusCode; }
    RWEString messageText() const { return _messageText; }
    RWEString updateTime() const { return _updateTime; }

  private:
    int _jobId = -1;
    int _taskId = -1;
    int _pid = -1;
    int _statusCode = -1;
    RWEString _messageText;
    RWEString _updateTime;
};

class StatusQueueAgent : public QueueAgent {
  public:
    StatusQueueAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                     const RWEString& procedure);
    ~StatusQueueAgent() override;

    // Runs the procedure for the message's StatusMessage, in the caller's transaction.
    // A message without a detail stops the program (assertion "sm"); database failures
    // pass on as CvDBException.
    void send(QueueMessage message);

    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    StatusMessage _message;
};

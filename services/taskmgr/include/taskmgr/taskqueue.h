// TaskMessage: one entry taken from the active queue.
// TaskQueueAgent: takes one entry of a task type through the dequeue procedure (seven
// integers: task type; found, schedule id, job id, task id, message code, schedule FK
// back), commits, and hands a TaskMessage to its listener when found is 1.
#pragma once

#include "kitext/rwestring.h"
#include "taskagent/queueagent.h"
#include "taskagent/queuelistener.h"
#include "taskagent/queuemessage.h"

class TaskMessage : public QueueMessageDetail {
  public:
    TaskMessage(int taskType, int scheduleId, int jobId, int taskId, int messageCode,
                int schedFK);
    ~TaskMessage() override;

    int taskType() const { return _taskType; }
    int scheduleId() const { return _scheduleId; }
    int jobId() const { return _jobId; }
    int taskId() const { return _taskId; }
    int messageCode() const { return _messageCode; }
    int schedFK() const { return _schedFK; }

  private:
    int _taskType;
    int _scheduleId;
    int _jobId;
    int _taskId;
    int _messageCode;
    int _schedFK;
};

class TaskQueueAgent : public QueueAgent {
  public:
    TaskQueueAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                   const RWEString& procedureName, QueueListener& listener);
    ~TaskQueueAgent() override;

    // Takes one entry of the type in a transaction of its own: the message code when
    // found is not 0, else -1. A database error rolls back and raises; an exception of the
    // listener leaves after the commit, so the entry stays taken.
    int dequeue(int taskType);

    void prepareParameters(RWDBStoredProc& proc) override;
    // Commits, then hands the entry to the listener when found is 1.
    void processResult(RWDBResult& result) override;

  private:
    QueueListener& _listener;
    int _taskType = -1;
    int _found = 0;
    int _scheduleId = 0;
    int _jobId = 0;
    int _taskId = 0;
    int _messageCode = 0;
    int _schedFK = 0;
    bool _bound = false;
};

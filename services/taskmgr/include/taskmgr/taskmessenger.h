// TaskMessenger: how the task manager core reaches the program's database services.
#pragma once

#include <functional>

#include "kitext/rwestring.h"
#include "taskagent/queuemessage.h"

class TaskMessenger {
  public:
    virtual ~TaskMessenger() = default;
    // Records the StatusMessage the queue message carries.
    virtual void process(QueueMessage message) = 0;
    // Runs an XML request on the program's connection: the XML answer, or empty.
    virtual RWEString runQuery(const RWEString& request) = 0;
    virtual void snipe(int jobId, int status) = 0;
    // A status row for every active task of the job.
    virtual void updateTaskStatus(int jobId, int status, const RWEString& text) = 0;
    // Runs one unit of work (one reaped child, one status line) so that its failure
    // undoes only its own rows: the failure is logged and swallowed, unless the
    // connection is lost, when it passes on. By default the work runs as it is.
    virtual void guarded(const std::function<void()>& work) { work(); }
};

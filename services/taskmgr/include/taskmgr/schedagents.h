// The scheduler's per-task-type procedures and the job sniper.
// DequeueTriggerAgent: the dequeue procedure of a task type, given the job id.
// TaskEndAgent: the finish procedure, given the job id and the raw wait status.
// Both run in the caller's transaction; the procedure is looked up at first use.
// JobSniper: marks a job sniped in a transaction of its own; failures are logged only.
#pragma once

#include "kit/db.h"
#include "kitext/rwestring.h"
#include "taskagent/queueagent.h"

class LogUser;

class DequeueTriggerAgent : public QueueAgent {
  public:
    DequeueTriggerAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                        const RWEString& procedure);
    ~DequeueTriggerAgent() override;

    void fire(int jobId);
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _jobId = -1;
    bool _bound = false;
};

class TaskEndAgent : public QueueAgent {
  public:
    TaskEndAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                 const RWEString& procedure);
    ~TaskEndAgent() override;

    void fire(int jobId, int status);
    void prepareParameters(RWDBStoredProc& proc) override;

  private:
    int _jobId = -1;
    int _status = 0;
};

class JobSniper {
  public:
    JobSniper(RWDBConnection& connection, LogUser* logger);
    virtual ~JobSniper();

    // Sets active_job.sniped of the job to the status and commits; a failure is rolled
    // back and logged through logError, never raised.
    void fire(int jobId, int status);

  private:
    RWDBConnection& _connection;
    LogUser* _logger;
};

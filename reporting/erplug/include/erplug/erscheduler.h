// ERScheduler: turns the state of a job or a task into the manager's next step for it and
// queues that step on the manager's worker pool (ERManager::enqueue). It keeps no state of
// its own; the queued step holds a counted handle on the job (a task's step on the task's
// job), so a job stays alive while a step for it or one of its tasks waits or runs.
#pragma once

#include <vector>

#include "erplug/erjob.h"

class ERManager;
class ERTask;

// The manager's steps, as the scheduler picks them.
enum class ERStep {
    None,
    RunReports,       // job state 1
    CheckTaskStatus,  // job state 2
    CleanupJob,       // job state 3
    FinishJob,        // job states 4 and 5
    HarvestTask,      // task state 3
    FinishTask,       // task states 4 and 5
};

class ERScheduler {
  public:
    // Refreshes the trace switch ("Trace.All" or "Trace.ERScheduler" true).
    explicit ERScheduler(ERManager& manager);
    virtual ~ERScheduler();
    ERScheduler(const ERScheduler&) = delete;
    ERScheduler& operator=(const ERScheduler&) = delete;

    // The step of a job state and of a task state; None for any other value.
    static ERStep jobStep(int state);
    static ERStep taskStep(int state);
    // The manager operation's name of a step ("runReports", ...; "" for None).
    static const char* stepName(ERStep step);
    // Whether the scheduler's trace switch is on now.
    static bool tracing();

    // Traces "Job:<id>/S=<state>" when tracing, then queues the job's step.
    void schedule(const ERJobHandle& job);
    // Traces "Job = <task id>" when tracing, then queues the task's step; `job` is the
    // task's job.
    void schedule(ERTask* task, const ERJobHandle& job);
    // schedule for every job, in order; for every task of one job, in order.
    void scheduleJobs(const std::vector<ERJobHandle>& jobs);
    void scheduleTasks(const std::vector<ERTask*>& tasks, const ERJobHandle& job);

  private:
    ERManager& manager_;
};

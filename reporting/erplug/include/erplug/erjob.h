// ERJob: one enterprise report job as the manager holds it while its reports run on
// remote servers. It is a collectable string whose text is the job id (compared and
// hashed exactly). It owns its tasks (in the order added), its remote jobs (one per
// remote server of its tasks, in order of first appearance) and its log stream, and
// works out its state from its tasks.
//
// Every job starts with a log stream that discards its lines; openLogFile replaces it
// with the job's log file. So a job whose log was never opened, or failed to open,
// loses its log lines and nothing else.
//
// Jobs are shared through ERJobHandle: the manager's table and every queued step hold
// one, and the last handle to go deletes the job with its tasks and remote jobs.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "erplug/jobstatuscode.h"
#include "kit/collectable.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class ERRemoteJob;
class ERTask;
class RWCollection;

class ERJob : public RWCollectableString, private RWTMonitor<RWMutexLock> {
  public:
    enum State : int {
        Starting = 1,
        Running = 2,
        Cleaning = 3,
        Finished = 4,
        Failed = 5,
    };

    // An empty job in state Starting whose log lines are discarded.
    explicit ERJob(RWEString jobId);
    // Deletes the tasks, then the remote jobs, then closes the log.
    ~ERJob() override;
    ERJob(const ERJob&) = delete;
    ERJob& operator=(const ERJob&) = delete;

    // Opens the file for appending (created 0666 less the umask) and writes the banner.
    // A file that cannot be opened raises "Unable to create job log file: " + name; the
    // job's lines are then discarded.
    void openLogFile(RWEString fileName);
    // The job's log, to which the plug-in writes its job-log lines.
    std::ostream& logStream() { return *log_; }
    // One job-log line in the trace-line format, under the output lock.
    void logLine(const char* function, const RWEString& message);

    RWEString jobId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    RWEString overrideScenarioId() const { return overrideScenarioId_; }
    RWEString overrideDTScopeId() const { return overrideDTScopeId_; }
    RWEString overrideDestinationId() const { return overrideDestinationId_; }
    RWEString domain() const { return domain_; }
    RWEString machineName() const { return machineName_; }
    RWEString errorMessage() const { return errorMessage_; }
    // Replaces the message, also one already set.
    void errorMessage(RWEString message) { errorMessage_ = message; }

    void setOverrides(RWEString scenarioId, RWEString dtScopeId, RWEString destinationId);
    void setMachineDetails(RWEString domain, RWEString machineName);

    // The job takes the task; duplicates are not looked for. The task list has a lock of
    // its own, so the update cycle reads it while a step holds the job's lock.
    void addTask(ERTask* task);
    ERTask* findTask(RWEString taskId) const;
    // Inserts the tasks in order into `c` (which does not own them); its entries
    // afterwards.
    int getTasks(RWCollection& c) const;
    size_t taskCount() const;

    // A task read by an update cycle for a job it already held: it waits here, without the
    // job's lock, until the job's next step takes it in (takeLateTasks).
    void addLateTask(std::unique_ptr<ERTask> task);
    bool hasLateTask(const RWEString& taskId) const;
    bool hasLateTasks() const;
    // The waiting tasks, in the order they came; none wait afterwards.
    std::vector<std::unique_ptr<ERTask>> takeLateTasks();

    // The job takes the remote job.
    void addRemoteJob(ERRemoteJob* remoteJob);
    ERRemoteJob* findRemoteJob(RWEString serverId) const;
    int getRemoteJobs(RWCollection& c) const;
    size_t remoteJobCount() const { return remoteJobs_.entries(); }
    int numRemoteJobsToSchedule() const;
    // One remote job per distinct remote server id of the tasks, each task linked to
    // and added to its remote job. A second call adds every task again.
    void createRemoteJobs();

    // True without tasks.
    int isJobFinished() const;
    // True when a task failed, else exactly in state Failed.
    int didJobFail() const;
    State state() const { return state_; }
    void state(State state) { state_ = state; }
    // Cleaning without tasks or when every task has finished; Running when a task runs,
    // collects or re-runs; else Starting. Never Finished or Failed.
    void workoutState();
    // Replaces `text` with the status text of the state; its code.
    JobStatusCode statusDetails(RWEString& text) const;
    // Offers the message to every task (a task keeps an earlier one) and fails them all,
    // then gives the job the message and fails it.
    void failJobAndTasks(RWEString message);
    // The job time of the first task in state Rerun; a zero time when there is none.
    RWTime rerunTask() const;

    RWMutexLock& mutex() const { return monitor(); }

  private:
    mutable std::mutex tasksMutex_;
    RWEOrdered tasks_;
    std::vector<std::unique_ptr<ERTask>> lateTasks_;
    RWEOrdered remoteJobs_;
    State state_ = Starting;
    RWEString overrideScenarioId_;
    RWEString overrideDTScopeId_;
    RWEString overrideDestinationId_;
    RWEString errorMessage_;
    RWEString domain_;
    RWEString machineName_;
    std::unique_ptr<std::ostream> log_;
};

using ERJobHandle = SmartPtr<ERJob>;

// ERManager: the enterprise report manager inside a data server. Each update cycle reads
// the enterprise tasks that have not ended from the database, takes in the jobs it does
// not hold yet (log, remote jobs, state), and hands every job and unfinished task to its
// scheduler, which queues the next step of each on the manager's worker pool. All of its
// database work goes as DB queries to its own data server, in process.
//
// Locks, always in this order: a task's, a job's, the manager's. The cycle holds the
// manager's lock while it reads and takes in jobs and locks only jobs made in that cycle;
// a task read later for a job already held waits in that job until the job's next step
// takes it in under the job's lock, so a cycle never waits for a step's remote call.
// Cycles never overlap.
//
// The worker pool is a named pool of CvServerPoolManager fed from the manager's own queue,
// which holds at most one waiting step per job and per task. A worker takes no step of a
// job while another step of that job runs (finishTask aside, which takes no lock): a step
// that waits on a remote server holds one worker, and the other jobs go on. Beside the
// pool's workers one more worker takes only the steps that make no remote call (a job's
// end, a task's end, the clean-up of a job no remote server made a job for), so these never
// wait behind remote calls, even when every worker of the pool is in one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "erplug/erjob.h"
#include "erplug/erscheduler.h"
#include "kit/runnable.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/loguser.h"

class CvXMLElement;
class DataServer;
class DSConnectionAbort;
class ProcessControlClient;
class DSQueryResult;
class ERRemoteJob;
class ERTask;

class ERManager : public RWTMonitor<RWMutexLock>, public LogUser, public XMLQueryInterface {
  public:
    // No pool until startup; an empty jobs table.
    ERManager(DataServer& server, int poolSize, int cleanupOffsetDays, int retryDelayMins);
    // Calls shutdown. Destroy a manager through dispose when steps may still run.
    ~ERManager() override;
    ERManager(const ERManager&) = delete;
    ERManager& operator=(const ERManager&) = delete;

    // Shuts the manager down and destroys it once no step runs any more (true); a manager
    // whose steps still run after the wait is left to the process's end (false).
    static bool dispose(ERManager* manager);

    // Starts the pool, records the data server's address as "CvFxAddress" and has the
    // process's termination shut the manager down.
    void startup();
    // Stops the pool taking work (queued steps are dropped), ends the waits of the remote
    // calls in progress (their connections are shut down, new ones refused) and waits at
    // most 2000 ms for the running steps; true when none runs any more.
    bool shutdown();

    // One update cycle; the argument changes nothing. A failure ends the cycle with the
    // trace line "Exception caught:" and its report; the jobs held stay as they are.
    void update(int firstCycle);
    // Writes the job log lines and starts the job's reports while it is in state 1; a
    // job in another state is handed back to the scheduler.
    void runReports(ERJob* job);
    // With the job's lock held.
    void actuallyRunReports(ERJob* job);

    // Status writes, each one transaction.
    void updateStatus(ERJob* job);
    void updateStatus(ERTask* task);
    void appendTaskStatus(CvXMLElement* query, ERTask* task);
    // "Job = <job>, Task = <task>, State = Finished|Failed|Unknown" to the job's log (and
    // the trace when on).
    void finishTask(ERTask* task);
    // Records nothing.
    void updateDiskUsage(ERTask* task);

    // The remote tracking, clean-up and harvesting steps.
    void checkTaskStatus(ERJob* job);
    void cleanupJob(ERJob* job);
    void finishJob(ERJob* job);
    void harvestTask(ERTask* task);
    void fetchRemoteDetails(ERJob* job);
    void fetchRemoteDetails(ERRemoteJob* remoteJob);
    void fetchRemoteStatus(ERRemoteJob* remoteJob);
    // The remote ids of the tasks (ERTask*) to ea_reporttasklist, one transaction.
    void flushRemoteIds(RWEOrdered& tasks);
    void cleanup(ERRemoteJob* remoteJob);

    // Remote queries: each opens its own connection to the remote job's data server
    // (keep-open, the remote time-out in milliseconds) and closes it. Text that is not XML
    // raises CvException before any connection is made.
    SmartPtr<DSQueryResult> doRemoteQuery(ERRemoteJob* remoteJob, const RWEString& query);
    SmartPtr<DSQueryResult> doRemoteQuery(ERRemoteJob* remoteJob, CvXMLElement* query);
    // The answer text as it came.
    RWEString doRawRemoteQuery(ERRemoteJob* remoteJob, const RWEString& query);
    RWEString doRawRemoteQuery(ERRemoteJob* remoteJob, CvXMLElement* query);
    // Whether the job is the one held in the table under its id (a step of a job taken
    // out of the table returns at once).
    bool holds(const ERJob* job) const;

    // What every remote connection of the manager is made with: shutdown aborts it.
    const std::shared_ptr<DSConnectionAbort>& remoteAbort() const { return remoteAbort_; }

    // The held job of that id, or null; its counted handle, or an empty one.
    ERJob* findJob(const RWEString& jobId) const;
    ERJobHandle findJobHandle(const RWEString& jobId) const;
    // The held jobs in the order taken in.
    std::vector<ERJobHandle> jobs() const;
    // Takes the job out of the table (the clean-up's end); nothing for a job not held.
    void dropJob(const RWEString& jobId);

    // `FX_DS_PORT`, "_", `CV_SERVER` with every character but letters and digits as "_".
    static RWEString getFxAddress();
    // The `job_type` of the job's active_job row; CvException "Cannot determine job type
    // for job <id>" without one.
    RWEString getJobType(ERJob* job);
    // Opens the job's log: its registered file, else the built one, registered then.
    void setupLogFile(ERJob* job);
    void prepareNewJobs(std::vector<ERJobHandle>& jobs);

    // Queues the step for the object (the task, else the job) unless a step for it is
    // already waiting; false when it was not queued (waiting already, or no pool).
    bool enqueue(ERStep step, const ERJobHandle& job, ERTask* task);
    // Steps waiting in the queue now (those held back behind a running step of their job
    // included).
    size_t queuedSteps() const;
    // No step waits or runs now (a running step queues its next one before it ends).
    bool idle() const;
    int retryDelayMins() const { return retryDelay_; }
    int cleanupOffsetDays() const { return cleanupOffset_; }
    int poolSize() const { return poolSize_; }
    ERScheduler& scheduler() { return scheduler_; }
    DataServer& dataServer() { return server_; }
    // The trace level: the larger of Trace.All and Trace.ERManager.
    static int traceLevel();

    // The DB query that runs the statement, its answer's columns separated by "|".
    static RWEString sqlQuery(const RWEString& statement);
    // The answer's first table read with "|". CvException for a text that does not parse
    // and for a failing query.
    SmartPtr<DSQueryResult> doQuery(const RWEString& query);
    SmartPtr<DSQueryResult> doQuery(CvXMLElement* query);
    // Runs the query in the data server; the answer is a `Response` element holding the
    // parsed result (caller owns). An ERROR in the answer raises CvException with its
    // message.
    CvXMLElement* executeQuery(CvXMLElement& query) override;

    // LogUser
    void log(const char* text, VerbosityLevel level) override;
    ErrorResponse logError(const char* text, const char* detail) override;
    std::ostream& errorStream() override;
    int currentExitStatus() override { return 1; }

  private:
    struct Queued {
        ERStep step;
        ERJobHandle job;
        ERTask* task;
    };

    void runStep(const Queued& queued);
    // Under the queue's lock: the first queued step that may run now, or the end;
    // `localOnly`: only a step that makes no remote call.
    std::deque<Queued>::iterator nextReady(bool localOnly);
    // Under the queue's lock, for a step whose job has no step running: whether it may
    // call a remote server (all but the job's and a task's end, and the clean-up of a job
    // none of whose remote servers made a job).
    static bool makesRemoteCalls(const Queued& queued);
    // Whether the step takes its job's or a task's lock (all but finishTask): such steps
    // of one job run one at a time.
    static bool takesLocks(ERStep step);
    // A step has ended; `marked`: it held its job's mark.
    void stepEnded(const ERJob* job, bool marked);
    // Places the job's remote jobs that need it on their remote servers.
    void scheduleRemoteReports(ERJob* job);
    // The next step for a worker of the pool, or for the local worker (`localOnly`).
    RWRunnable nextRunnable(bool localOnly);
    void recordAddress();
    // Loads the server's row into the remote job; false (its tasks failed) without one.
    bool loadConnectionDetails(ERJob* job, ERRemoteJob* remoteJob);
    // Adds the tasks waiting in the job (remote jobs and connection details as needed) and
    // hands the job back to the scheduler; false when none was added.
    bool takeInLateTasks(const ERJobHandle& job);
    // The job's unfinished tasks to the scheduler.
    void scheduleOpenTasks(const ERJobHandle& job);
    void failIntake(const ERJobHandle& job, const RWEString& message);
    void insertJob(const ERJobHandle& job);

    ERScheduler scheduler_;
    int poolSize_;
    int cleanupOffset_;
    int retryDelay_;
    DataServer& server_;
    RWEString poolName_;
    // The one worker of the steps that make no remote call.
    RWEString localPoolName_;
    std::atomic<bool> poolStarted_{false};
    std::shared_ptr<DSConnectionAbort> remoteAbort_;
    // Calls shutdown when the process terminates; registered by startup.
    std::unique_ptr<ProcessControlClient> terminator_;
    // Shut-downs do not overlap.
    std::mutex shutdownMutex_;

    // The jobs table: by id, and in the order taken in.
    mutable std::mutex jobsMutex_;
    std::map<std::string, ERJobHandle> jobIndex_;
    std::vector<ERJobHandle> jobOrder_;
    // Intake failures of the jobs made in the running cycle.
    std::map<std::string, RWEString> intakeFailures_;

    // Cycles never overlap.
    std::mutex cycleMutex_;

    // The step queue feeding the pool.
    mutable std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<Queued> queue_;
    std::set<const void*> waiting_;
    // Jobs with a step running that takes their locks.
    std::set<const ERJob*> busy_;
    bool stopping_ = false;
    std::atomic<int> running_{0};
};

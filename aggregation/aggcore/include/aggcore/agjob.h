// Aggregation jobs and tasks: a job (CvAgJob) is one request of the task manager, whose
// status frames go back on the request's connection; a task (CvAgTask) runs one definition
// within its job, with its log file, block entries and result gateway. The pipeline's
// stages pass jobs and tasks through the queues of CvAgJobProducer and CvAgTaskProducer;
// CvAgJobGenerator announces each job and runs the select loop of the host's inputs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>

#include "aggcore/agblock.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/pcqueue.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sockipc/dispatcher.h"
#include "threadkit/activeobject.h"

class CvAgDef;
class CvAgJob;
class CvLookupContextBody;
class CvPackage;

class CvAgTask : public RWCollectable {
  public:
    // Opens the log file AG_<job>_<task> in CV_AG_LOG_DIR ("./" when unset); CvException
    // "Unable to open task log file <path>" when it cannot.
    CvAgTask(CvAgJob* job, int taskId);
    CvAgTask(const CvAgTask&) = delete;
    CvAgTask& operator=(const CvAgTask&) = delete;
    // Sends the task's final status through its job; does not remove it from the job.
    ~CvAgTask() override;

    CvAgJob* job() const { return job_; }
    int taskId() const { return taskId_; }
    int aggrDefId() const { return taskId_; }
    CvAgDef* aggrDef() const { return def_; }
    // Takes the definition.
    void aggrDef(CvAgDef* def);
    int orderedDataRequired() const { return orderedData_; }
    int hasFailed() const { return failed_.load(); }
    void setFailed(int failed) { failed_.store(failed); }
    int rowsProcessed();
    int getTotalNumColumns();
    std::ostream& getLogStream() { return log_; }
    RWEString logPath() const { return logPath_; }
    void validateExpressions(CvPackage* package);
    void setLookupContext(SmartPtr<CvLookupContextBody> context);
    SmartPtr<CvLookupContextBody> getLookupContext() const { return lookupContext_; }
    double secondsElapsed() const;

    void addExpectedResult(int blockId);
    void pushResult(CvAgBlockResult result);
    void finishedBlock(CvAgBlockResult result);
    bool anyBlocksPending();
    // The next block to aggregate (marked as taken); empty when none may be taken now.
    CvAgBlockResult getNextBlock();
    CvAgBlockResult peekNextBlock();
    bool anyBlocksToProcess();
    int columnsStillToProcess();
    bool reportPercentComplete(int& percent);
    CvException* exception();
    // The first failure recorded wins.
    void exception(CvException& e);
    CvGatewayHandle resultGateway();
    int decrementPostAggrCount();
    // Removes the task from its job, destroying the job when it was the last.
    void deregisterTask();
    CvAgBlockEntry* findBlockEntry(int blockId);

    // 100 - remaining / total * 100 in single precision, truncated; 0 for total 0.
    static int percentage(int remaining, int total);

  private:
    void setLogStream();
    void writeLogPreamble();
    CvAgBlockResult findNextValidBlock(int take);
    CvAgBlockEntry* findEntryLocked(int blockId);

    mutable std::recursive_mutex lock_;
    std::atomic<int> failed_{1};
    RWTime startTime_;
    CvAgJob* job_;
    int taskId_;
    CvAgDef* def_ = nullptr;
    std::unique_ptr<std::streambuf> logBuffer_;
    std::ostream log_{nullptr};
    RWEString logPath_;
    CvException* exception_ = nullptr;
    RWOrdered entries_;
    int orderedData_ = 0;
    int postAggrCount_ = 0;
    CvGatewayHandle resultGateway_;
    int rowsProcessed_ = 0;
    int totalNumColumns_ = 0;
    int percentComplete_ = 0;
    int lastReported_ = 0;
    int resultGatewayBuilt_ = 0;
    SmartPtr<CvLookupContextBody> lookupContext_;
};

class CvAgJob : public RWCollectable {
  public:
    explicit CvAgJob(RWTime jobTime);
    CvAgJob(int id, RWTime jobTime);
    CvAgJob(const CvAgJob&) = delete;
    CvAgJob& operator=(const CvAgJob&) = delete;
    // Destroys the tasks still held, sends the job's final status, closes the descriptor.
    ~CvAgJob() override;

    static int getNextInternalId();
    // The jobs of this process constructed and not yet destroyed.
    static int liveJobs();
    // Whether `job` is still a live job of this process with the id `id`.
    static bool isLive(const CvAgJob* job, int id);
    // At shut-down, for the jobs still under way: every task still listed is marked failed
    // (its exception set, so its remaining units skip their work) and reported "Task Failed", the job "Job Failed", and its connection is closed, so a
    // later destruction sends nothing more. Answers the number of jobs so ended.
    static int failLiveJobs();

    int jobId() const { return jobId_; }
    RWTime jobTime() const { return jobTime_; }
    bool isScheduled() const { return jobId_ > 0; }
    void remoteClientFD(int fd) { clientFd_ = fd; }
    int remoteClientFD() const { return clientFd_; }
    bool isRemoteClient() const { return clientFd_ != -1; }
    void addTask(CvAgTask* task);
    void removeTask(CvAgTask* task);
    int numTasks() const;
    int numTasks(RWEString extension) const;
    int getTasks(RWCollection& into) const;
    int hasFailed() const { return failed_.load(); }
    void setFailed(int failed) { failed_.store(failed); }
    void setLookupContext(SmartPtr<CvLookupContextBody> context);
    SmartPtr<CvLookupContextBody> getLookupContext() const { return lookupContext_; }
    double secondsElapsed() const;
    int orderedDataRequired() const;
    void setTotalNumColumns();
    int totalNumColumns() const { return totalNumColumns_; }
    bool jobPercentComplete(int& percent);
    // One type-4 frame each on the client descriptor; a failed write is not reported.
    void sendStatusMsg(RWEString status, int exitCode, int taskId);
    void sendFileDir();

    // Removes the task from its job and destroys it, then the job when it was the last.
    static void removeAndDestroy(CvAgTask* task);

  private:
    void write(const RWEString& text);
    // With lock_ held.
    void writeLocked(const RWEString& text);
    RWEString statusText(const RWEString& status, int exitCode, int taskId) const;

    mutable std::mutex lock_;
    RWTime jobTime_;
    RWTime startTime_;
    int jobId_;
    RWEOrdered tasks_;
    int clientFd_ = -1;
    std::atomic<int> failed_{0};
    int totalNumColumns_ = 0;
    int lastReported_ = 0;
    SmartPtr<CvLookupContextBody> lookupContext_;

    static int _nextInternalId;
    static std::mutex _nextInternalIdLock;
};

class CvAgJobProducer : public CvActiveObject {
  public:
    CvAgJobProducer();
    // Stops the thread, then destroys every job still queued.
    ~CvAgJobProducer() override;

    void enqueueJob(CvAgJob* job);
    // wait 0: the first job or null. Otherwise tries of 500 ms, each followed by the
    // thread's cancellation point, until a job comes.
    CvAgJob* dequeueJob(int wait);

  private:
    RWTPCPtrQueue<CvAgJob> queue_;
};

class CvAgTaskProducer : public CvActiveObject {
  public:
    CvAgTaskProducer();
    // Stops the thread, then hands every queued task to CvAgJob::removeAndDestroy.
    ~CvAgTaskProducer() override;

    void enqueueTask(CvAgTask* task);
    CvAgTask* dequeueTask(int wait);

  private:
    RWTPCPtrQueue<CvAgTask> queue_;
};

// An input of the host program's making, kept and destroyed by the generator.
class CvAgInput : public RWCollectable {
  public:
    ~CvAgInput() override;
};

class CvAgJobGenerator : public CvAgJobProducer, public Selector {
  public:
    CvAgJobGenerator();
    ~CvAgJobGenerator() override;

    // Takes the input.
    void addInput(CvAgInput* input);
    // Sends the directory message, "Job Starting" and "Task Starting" per task, then queues.
    void processJob(CvAgJob* job);
    int numInputs() const { return static_cast<int>(inputs_.entries()); }

  protected:
    void run() override;

  private:
    RWOrdered inputs_;
};

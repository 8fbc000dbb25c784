// CvSaJob: one threshold-alarm request of the task manager (a job time and one task per
// alarm definition). It keeps the request's connection, reports the status of the job and
// its tasks over it as SOFTALARM texts, carries the job's holidays, and sends its final
// status and closes the connection when it is destroyed (with its last task).
// CvSaJobProducer: a pipeline stage that owns a queue of jobs and one thread running run().
#pragma once

#include "kit/collectable.h"
#include "kit/pcqueue.h"
#include "kit/sync.h"
#include "kit/thread.h"
#include "kit/time.h"
#include "kitext/getdate.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"

class CvSaTask;
class RWCollection;

class CvSaJob : public RWCollectable {
  public:
    // With the next internal id (-1, -2, ... per process).
    explicit CvSaJob(const GetDate& jobDate);
    CvSaJob(int id, const GetDate& jobDate);
    CvSaJob(const CvSaJob&) = delete;
    CvSaJob& operator=(const CvSaJob&) = delete;
    // Destroys the tasks still held and the holidays, sends "Job Failed" or "Job Finished"
    // and closes the client descriptor.
    ~CvSaJob() override;

    static int getNextInternalId();

    int jobId() const { return _jobId; }
    bool isScheduled() const { return _jobId > 0; }
    // The job time as a kit time, and as seconds since 1970-01-01 00:00 UTC.
    RWTime jobTime() const { return _jobDate.time(); }
    long jobTimeUnix() const { return _jobDate.mktime(); }

    void addTask(CvSaTask* task);
    // Removes without destroying.
    void removeTask(CvSaTask* task);
    int numTasks() const { return static_cast<int>(_tasks.entries()); }
    // Appends every task in order; the number of entries `into` then holds.
    int getTasks(RWCollection& into) const;

    // Destroys the holidays held so far and takes over every element of `holidays`
    // (which is emptied).
    void setHolidays(RWCollection& holidays);
    int getHolidays(RWCollection& into) const;

    void remoteClientFD(int fd) { _clientFD = fd; }
    int remoteClientFD() const { return _clientFD; }
    bool isRemoteClient() const { return _clientFD != -1; }
    int hasFailed() const { return _failed; }
    void setFailed(int failed) { _failed = failed; }

    // One SOFTALARM status text to the client (nothing without a descriptor).
    void sendStatusMsg(const RWEString& status, int exitCode, int taskId);
    // The SOFTALARMDIR text naming the log directory.
    void sendFileDir();

    // Removes the task from its job, destroys it, and destroys the job when it holds no
    // task any more.
    static void removeAndDestroy(CvSaTask* task);

  private:
    void write(const RWEString& text);

    GetDate _jobDate;
    int _jobId;
    RWEOrdered _tasks{10};
    RWOrdered _holidays{64};
    int _clientFD = -1;
    int _failed = 0;
    RWMutexLock _writeLock;
};

class CvSaJobProducer {
  public:
    CvSaJobProducer();
    CvSaJobProducer(const CvSaJobProducer&) = delete;
    CvSaJobProducer& operator=(const CvSaJobProducer&) = delete;
    // Stops the thread when it still runs, then destroys every job still queued (each
    // sends its final status). A subclass whose run() uses its own members calls
    // shutdown() in its own destructor.
    virtual ~CvSaJobProducer();

    // A thread running run(); nothing while one runs.
    virtual void startup();
    // Requests cancellation (waiting at most 2000 ms for it to be taken up) and waits for
    // the thread's end; nothing without a running thread.
    virtual void shutdown();

    void enqueueJob(CvSaJob* job);
    // wait 0: the first job or null at once. Otherwise tries of at most 500 ms until a job
    // came, servicing a pending cancellation after each empty try (the wait itself is a
    // cancellation point too); a job taken is always handed out.
    CvSaJob* dequeueJob(int wait);

  protected:
    virtual void run() = 0;

  private:
    RWTPCPtrQueue<CvSaJob> _queue;
    RWThread _thread;
};

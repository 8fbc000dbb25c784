// CvSaTaskProducer: a pipeline stage that hands tasks on: one queue of tasks (first in,
// first out, no limit) and one thread running run(). CvSaTaskSink: the last stage, which
// marks each task's log and destroys the task, so that the job's last task ends the job
// and answers its client.
#pragma once

#include <vector>

#include "kit/pcqueue.h"
#include "kit/thread.h"

class CvSaTask;

class CvSaTaskProducer {
  public:
    CvSaTaskProducer();
    CvSaTaskProducer(const CvSaTaskProducer&) = delete;
    CvSaTaskProducer& operator=(const CvSaTaskProducer&) = delete;
    // Stops a running thread, then every task still queued leaves through failTask: its
    // job is marked failed and ends (answering "Job Failed") with its last task. A
    // subclass whose run() uses its own members calls shutdown() in its own destructor.
    virtual ~CvSaTaskProducer();

    // A thread running run(); nothing while one runs.
    virtual void startup();
    // Requests cancellation (waiting at most 2000 ms for it to be taken up) and waits for
    // the thread's end; nothing without a running thread.
    virtual void shutdown();

    // wait 0: the first task or null at once. Otherwise tries of at most 500 ms until a
    // task came, servicing a pending cancellation after each empty try; never null.
    CvSaTask* dequeueTask(int wait);
    // Waits for a task as dequeueTask(1) does, then takes every task queued behind it: one
    // batch, in queue order.
    std::vector<CvSaTask*> dequeueBatch();
    void enqueueTask(CvSaTask* task);

    // Marks the task's job failed and destroys the task through its job
    // (CvSaJob::removeAndDestroy): what a stage does with a task it cannot handle.
    static void failTask(CvSaTask* task);

  protected:
    virtual void run() = 0;

  private:
    RWTPCPtrQueue<CvSaTask> _queue;
    RWThread _thread;
};

class CvSaTaskSink : public CvSaTaskProducer {
  public:
    explicit CvSaTaskSink(CvSaTaskProducer& input);
    ~CvSaTaskSink() override;

  protected:
    // Takes each task of the input, writes the "CvSaSnmpTrapSender::run() " line to its
    // log and destroys it through its job. A failure with one task fails that task's job
    // and the sink goes on; only cancellation ends the thread.
    void run() override;

  private:
    CvSaTaskProducer& _input;
};

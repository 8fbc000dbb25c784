// CvAgTaskDispatcher: watches the aggregations come back from the block processor in order
// of completion, counts each finished (block, column) on its task, reports the task's and
// the job's progress, and starts a task's post-aggregation (one unit per column, in the
// definition's order) with its last aggregation.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "aggengine/agblockprocessor.h"
#include "kit/runnable.h"
#include "threadkit/activeobject.h"

class CvAgPostAggregationDispatcher;
class CvAgPostAggregationProcessor;
class CvAgTask;

class CvAgTaskDispatcher : public CvActiveObject {
  public:
    // Neither is owned. Starts no thread: startup() runs run() on the dispatcher's own.
    CvAgTaskDispatcher(CvAgPostAggregationProcessor& processor,
                       CvAgPostAggregationDispatcher& dispatcher);
    // Stops the thread; results not read yet are dropped with the trap.
    ~CvAgTaskDispatcher() override;

    // Registers the aggregation's IOU with the completion trap and returns at once.
    void dispatch(RWTIOUResult<CvAgBlockProcessorResult*> result);
    // The progress and completion step for one task, after each of its finished columns.
    void checkAndDispatch(CvAgTask* task);

  protected:
    void run() override;

  private:
    // Deletes finished units on a thread of its own: the last unit of a block frees the
    // block's rows, which held the dispatcher's thread from the results behind it (the
    // other blocks' last units and so the task's post-aggregation). What is queued at the
    // end is deleted before the thread is joined.
    class Releaser {
      public:
        Releaser();
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser();
        void release(std::unique_ptr<CvAgBlockProcessorResult> unit);

      private:
        void run();
        std::mutex lock_;
        std::condition_variable wake_;
        std::deque<std::unique_ptr<CvAgBlockProcessorResult>> units_;
        bool done_ = false;
        std::thread thread_;
    };

    CvAgPostAggregationProcessor& processor_;
    CvAgPostAggregationDispatcher& dispatcher_;
    RWTIOUTrap<CvAgBlockProcessorResult*> trap_;
    Releaser releaser_;
};

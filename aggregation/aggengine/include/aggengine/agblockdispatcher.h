// The stage between loading and aggregation: finished block loads in order of completion,
// each given to its tasks, and every (task, column, block) aggregation that has become
// possible queued on the block processor, its promise passed to the task dispatcher.
#pragma once

#include "aggcore/agblock.h"
#include "kit/collectable.h"
#include "kit/runnable.h"
#include "threadkit/activeobject.h"

class CvAgBlockProcessor;
class CvAgColDef;
class CvAgTask;
class CvAgTaskDispatcher;

class CvAgBlockDispatcher : public CvActiveObject {
  public:
    // One aggregation to queue.
    class DispatchEntry : public RWCollectable {
      public:
        DispatchEntry(CvAgTask* task, CvAgColDef* column, CvAgBlockResult result);
        ~DispatchEntry() override;
        // Block id ascending, column number modulo *taskCount descending, task id descending.
        static int sortFunction(const RWCollectable* a, const RWCollectable* b, void* taskCount);

        CvAgTask* task;
        CvAgColDef* column;
        CvAgBlockResult result;
    };

    CvAgBlockDispatcher(CvAgBlockProcessor& processor, CvAgTaskDispatcher& dispatcher);
    ~CvAgBlockDispatcher() override;

    void dispatch(RWTIOUResult<CvAgBlockResult> result);
    void dispatchTasks(CvAgBlockResult result);

  protected:
    void run() override;

  private:
    CvAgBlockProcessor& processor_;
    CvAgTaskDispatcher& dispatcher_;
    RWTIOUTrap<CvAgBlockResult> trap_;
};

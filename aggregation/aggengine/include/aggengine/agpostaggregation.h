// Post-aggregation: once every block of a task is aggregated, each column of its definition
// gets one finishing pass over the task's result package (the column's
// finishedAggregation), one unit of work on the pool per column. The dispatcher takes the
// finished units in order of completion, counts the task down and queues it for the data
// writer when no column is left.
#pragma once

#include "aggcore/agjob.h"
#include "kit/runnable.h"

class CvAgColDef;
class CvAgServerPool;

class CvAgPostAggregationProcessor {
  public:
    explicit CvAgPostAggregationProcessor(CvAgServerPool& pool);
    CvAgPostAggregationProcessor(const CvAgPostAggregationProcessor&) = delete;
    CvAgPostAggregationProcessor& operator=(const CvAgPostAggregationProcessor&) = delete;
    virtual ~CvAgPostAggregationProcessor();

    void startup();
    void shutdown(int timeout);
    RWTIOUResult<CvAgTask*> processColumn(CvAgTask* task, CvAgColDef* column);
    // The unit's body, on a worker: always answers the task; reports start and (on every
    // exit) finish to the pool.
    CvAgTask* runPostAggregation(CvAgTask* task, CvAgColDef* column);

  private:
    CvAgServerPool& pool_;
};

class CvAgPostAggregationDispatcher : public CvAgTaskProducer {
  public:
    CvAgPostAggregationDispatcher();
    ~CvAgPostAggregationDispatcher() override;

    void dispatch(RWTIOUResult<CvAgTask*> result);
    void checkAndDispatch(CvAgTask* task);

  protected:
    void run() override;

  private:
    RWTIOUTrap<CvAgTask*> trap_;
};

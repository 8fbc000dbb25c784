// CvAgBlockProcessor: one aggregation per (task, column, block result) as a unit of work on
// the worker pool; the unit finds the input package in the block's gateway and the output
// package in the task's result gateway and lets the column aggregate. Its outcome is a
// CvAgBlockProcessorResult, which the task dispatcher counts on the task.
#pragma once

#include "aggcore/agblock.h"
#include "kit/runnable.h"

class CvAgColDef;
class CvAgServerPool;
class CvAgTask;

class CvAgBlockProcessorResult {
  public:
    CvAgBlockProcessorResult(CvAgTask* task, CvAgColDef* column, CvAgBlockResult result);
    virtual ~CvAgBlockProcessorResult();

    CvAgTask* getTask() const { return task_; }
    CvAgColDef* getColDef() const { return column_; }
    CvAgBlockResult getResult() const { return result_; }
    // Counts the column as done on the task's entry for the block.
    void finishedBlock();

  private:
    CvAgTask* task_;
    CvAgBlockResult result_;
    CvAgColDef* column_;
};

class CvAgBlockProcessor {
  public:
    explicit CvAgBlockProcessor(CvAgServerPool& pool);
    CvAgBlockProcessor(const CvAgBlockProcessor&) = delete;
    CvAgBlockProcessor& operator=(const CvAgBlockProcessor&) = delete;
    virtual ~CvAgBlockProcessor();

    void startup();
    void shutdown(int timeout);
    // Queues the aggregation and returns its IOU at once.
    virtual RWTIOUResult<CvAgBlockProcessorResult*> processBlock(CvAgTask* task, CvAgColDef* column,
                                                         CvAgBlockResult result);
    // The unit's body, on a worker: never null, reports start and (on every exit) finish.
    // A failure is reported, kept on the block result and recorded on the task (the first
    // wins), so the task's remaining units skip the work and it ends failed.
    CvAgBlockProcessorResult* runAggregation(CvAgTask* task, CvAgColDef* column,
                                             CvAgBlockResult result);

  private:
    CvAgServerPool& pool_;
};

// The aggregator's one pool of worker threads. Three stages hand it units of work: data
// loads (one per block), aggregations (one per task, column and block) and
// post-aggregations (one per task and column). Each free worker asks getNextRunnable for its
// next unit; the order of the rules there keeps loading from running far ahead of
// aggregating and never aggregates one column on two workers at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "kit/runnable.h"
#include "kitext/rwestring.h"
#include "threadkit/serverpool.h"

class CvAgBlockDef;
class CvAgColDef;

class CvAgServerPool {
  public:
    // One kind of work: runnables waiting in arrival order with the item each works on, and
    // the items whose work a worker holds. Only the pool touches it, under its monitor.
    class WorkDetail {
      public:
        void workReceived(const RWRunnable& runnable, const void* item);
        void startedProcessing(const void*) {}
        // Removes one entry of the item; nothing when absent.
        void finishedProcessing(const void* item);
        int waiting() const { return static_cast<int>(queue_.size()); }
        int active() const { return static_cast<int>(active_.size()); }
        // exclusive 0: the oldest; else the oldest whose item is not active. An empty handle
        // when nothing may be taken. The item taken becomes active.
        RWRunnable getWork(int exclusive);

      private:
        std::deque<RWRunnable> queue_;
        std::deque<const void*> items_;
        // Counted: a column definition may be post-aggregated for itself twice at once.
        std::multiset<const void*> active_;
    };

    CvAgServerPool(int poolSize, int maxLoaders, double maxLoad);
    CvAgServerPool(const CvAgServerPool&) = delete;
    CvAgServerPool& operator=(const CvAgServerPool&) = delete;
    virtual ~CvAgServerPool();

    void startup();
    void shutdown();

    // A worker's next unit; waits (500 ms at a time, each a cancellation point) until one
    // may be handed out.
    RWRunnable getNextRunnable();
    int isWorkAvailable();
    RWEString statusMessage();

    void enqueueDataLoad(const RWRunnable& runnable, CvAgBlockDef* block);
    void enqueueAggregation(const RWRunnable& runnable, CvAgColDef* column);
    void enqueuePostAggregation(const RWRunnable& runnable, CvAgColDef* column);
    void startedDataLoad(CvAgBlockDef* block);
    void startedAggregation(CvAgColDef* column);
    void startedPostAggregation(CvAgColDef* column);
    void finishedDataLoad(CvAgBlockDef* block);
    void finishedAggregation(CvAgColDef* column);
    void finishedPostAggregation(CvAgColDef* column);
    // Until the kind's queue is empty; with timeout > 0 the first wait of that many
    // milliseconds that runs out ends it too.
    void waitForDataLoad(int timeout);
    void waitForAggregation(int timeout);
    void waitForPostAggregation(int timeout);

    int poolSize() const { return poolSize_; }
    int maxLoaders() const { return maxLoaders_; }
    double maxLoad() const { return maxLoad_; }

  private:
    RWEString statusLocked() const;
    void waitFor(WorkDetail& detail, int timeout);

    std::mutex monitor_;
    double maxLoad_;
    int poolSize_;
    int maxLoaders_;
    std::condition_variable condition_;
    CvRequestServerPool requestServerPool_;
    WorkDetail dl_;
    WorkDetail ag_;
    WorkDetail pa_;
};

// Test helpers: the stages from the block dispatcher to the post-aggregation dispatcher on
// one running pool, with a block processor that records what it is asked to queue.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "aggengine/agblockdispatcher.h"
#include "agpipelinesupport.h"

namespace agtest {

// The real processor, recording the order of the queued aggregations; it fails the call
// numbered `failAt` (counted from 1) when given.
class RecordingProcessor : public CvAgBlockProcessor {
  public:
    explicit RecordingProcessor(CvAgServerPool& pool, int failAt = 0)
        : CvAgBlockProcessor(pool), failAt_(failAt) {}
    RWTIOUResult<CvAgBlockProcessorResult*> processBlock(CvAgTask* task, CvAgColDef* column,
                                                         CvAgBlockResult result) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (++calls_ == failAt_) throw CvException("Queue refused the aggregation");
            order_.emplace_back(task->taskId(), column->columnId());
            if (CvAgBlockDef* b = result.getBlockDef())
                blocks_.push_back({task->taskId(), b->blockId(), b->start().seconds(), b->end().seconds()});
        }
        return CvAgBlockProcessor::processBlock(task, column, result);
    }
    std::vector<std::pair<int, int>> order() {
        std::lock_guard<std::mutex> guard(lock_);
        return order_;
    }
    // (task id, block id, start, end) of every queued aggregation.
    struct Seen {
        int task;
        int block;
        unsigned long start;
        unsigned long end;
    };
    std::vector<Seen> blocks() {
        std::lock_guard<std::mutex> guard(lock_);
        return blocks_;
    }

  private:
    std::mutex lock_;
    int failAt_;
    int calls_ = 0;
    std::vector<std::pair<int, int>> order_;
    std::vector<Seen> blocks_;
};

struct Stages {
    explicit Stages(int failAt = 0)
        : pool(2, 1, 2), processor(pool, failAt), post(pool),
          taskDispatcher(post, postDispatcher), blocks(processor, taskDispatcher) {
        pool.startup();
        postDispatcher.startup();
        taskDispatcher.startup();
        blocks.startup();
    }
    ~Stages() {
        blocks.shutdown();
        taskDispatcher.shutdown();
        postDispatcher.shutdown();
        pool.shutdown();
    }
    // The tasks that finished post-aggregation, waiting at most 20 s for `n` of them.
    std::set<CvAgTask*> finished(size_t n) {
        std::set<CvAgTask*> out;
        for (int i = 0; i < 4000 && out.size() < n; ++i) {
            if (CvAgTask* t = postDispatcher.dequeueTask(0)) out.insert(t);
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
    CvAgServerPool pool;
    RecordingProcessor processor;
    CvAgPostAggregationProcessor post;
    CvAgPostAggregationDispatcher postDispatcher;
    CvAgTaskDispatcher taskDispatcher;
    CvAgBlockDispatcher blocks;
};

}  // namespace agtest

// The worker pool's scheduling: the rules in their order, called directly by the test as a
// worker would; real workers on random loads, aggregations and post-aggregations; the
// traces with CV_AG_SCHEDULER_TRACE set (this program runs with it).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aggcore/agblock.h"
#include "aggcore/agjob.h"
#include "aggcore/agserverpool.h"
#include "agjobsupport.h"
#include "kit/thread.h"
#include "testing/capture.h"
#include "testing/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

RWRunnable noop() {
    return RWRunnableFunction::make([] {});
}

// A job of one task whose definition has columns X, Y and more, and blocks of it.
class Pool : public ::testing::Test {
  protected:
    void SetUp() override {
        task = new CvAgTask(&job, 1);
        job.addTask(task);
        task->aggrDef(agtest::definition(1, 5));
        task->setFailed(0);
        RWEOrdered columns;
        task->aggrDef()->getColumns(columns);
        for (size_t i = 0; i < columns.entries(); ++i)
            this->columns.push_back(static_cast<CvAgColDef*>(columns.at(i)));
        this->columns[0]->name("X");
        this->columns[1]->name("Y");
    }
    std::unique_ptr<CvAgBlockDef> block() {
        RWTime start(3280000000UL), end(3280000900UL);
        return std::make_unique<CvAgBlockDef>(task, start, end);
    }
    // getNextRunnable on a thread of its own, to see whether it hands something out.
    std::future<RWRunnable> next(CvAgServerPool& pool) {
        return std::async(std::launch::async, [&pool] { return pool.getNextRunnable(); });
    }
    static bool stillWaiting(std::future<RWRunnable>& f, int millis = 1200) {
        return f.wait_for(std::chrono::milliseconds(millis)) == std::future_status::timeout;
    }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    CvAgJob job{RWTime(3280000000UL)};
    CvAgTask* task = nullptr;
    std::vector<CvAgColDef*> columns;
};

TEST_F(Pool, PostAggregationBeforeASecondLoadWhichWaitsForTheFirst) {
    CvAgServerPool pool(2, 1, 2);
    auto b1 = block(), b2 = block();
    RWRunnable l1 = noop(), l2 = noop(), p1 = noop();
    pool.enqueueDataLoad(l1, b1.get());
    pool.enqueueDataLoad(l2, b2.get());
    pool.enqueuePostAggregation(p1, columns[2]);
    EXPECT_TRUE(pool.getNextRunnable() == l1);  // no load runs
    EXPECT_TRUE(pool.getNextRunnable() == p1);  // post-aggregation before a second load
    EXPECT_EQ(std::string(pool.statusMessage().data()),
              "(DL<W:1, A:1> AG<W:0, A:0> PA<W:0, A:1>)");
    std::future<RWRunnable> third = next(pool);
    EXPECT_TRUE(stillWaiting(third));  // one loader at most
    pool.finishedDataLoad(b1.get());
    ASSERT_FALSE(stillWaiting(third, 5000));
    EXPECT_TRUE(third.get() == l2);
}

TEST_F(Pool, OneColumnIsNeverAggregatedTwiceAtOnce) {
    CvAgServerPool pool(2, 1, 2);
    RWRunnable x1 = noop(), x2 = noop(), y1 = noop();
    pool.enqueueAggregation(x1, columns[0]);
    pool.enqueueAggregation(x2, columns[0]);
    pool.enqueueAggregation(y1, columns[1]);
    EXPECT_TRUE(pool.getNextRunnable() == x1);
    EXPECT_TRUE(pool.getNextRunnable() == y1);  // X is busy: the younger Y1 goes first
    std::future<RWRunnable> third = next(pool);
    EXPECT_TRUE(stillWaiting(third));
    pool.finishedAggregation(columns[1]);  // Y's end does not free X
    EXPECT_TRUE(stillWaiting(third, 700));
    pool.finishedAggregation(columns[0]);
    ASSERT_FALSE(stillWaiting(third, 5000));
    EXPECT_TRUE(third.get() == x2);
}

TEST_F(Pool, LoadSettings) {
    {
        // maxLoaders 0: still one load at a time.
        CvAgServerPool pool(1, 0, 2);
        auto b1 = block(), b2 = block();
        RWRunnable l1 = noop(), l2 = noop();
        pool.enqueueDataLoad(l1, b1.get());
        pool.enqueueDataLoad(l2, b2.get());
        EXPECT_TRUE(pool.getNextRunnable() == l1);
        std::future<RWRunnable> second = next(pool);
        EXPECT_TRUE(stillWaiting(second));
        pool.finishedDataLoad(b1.get());
        ASSERT_FALSE(stillWaiting(second, 5000));
        EXPECT_TRUE(second.get() == l2);
    }
    {
        // Backlog: 4 aggregations on 2 workers is a load of 2, not below maxLoad 2; the
        // aggregations go out first (the busy column only once) and the load after.
        CvAgServerPool pool(2, 4, 2);
        auto b1 = block();
        RWRunnable l1 = noop();
        std::vector<RWRunnable> ag;
        for (int i = 0; i < 4; ++i) {
            ag.push_back(noop());
            pool.enqueueAggregation(ag.back(), columns[static_cast<size_t>(i)]);
        }
        pool.enqueueDataLoad(l1, b1.get());
        EXPECT_TRUE(pool.getNextRunnable() == ag[0]);  // load 4/2 = 2
        EXPECT_TRUE(pool.getNextRunnable() == l1);     // load 3/2 = 1.5 < 2
    }
}

TEST_F(Pool, NoLoadAtAllWithMaxLoadZeroAndTheWaitIsACancellationPoint) {
    CvAgServerPool pool(1, 1, 0);
    auto b1 = block();
    pool.enqueueDataLoad(noop(), b1.get());
    std::atomic<bool> handedOut{false};
    RWThread worker = RWThreadFunction::make([&] {
        pool.getNextRunnable();
        handedOut = true;
    });
    worker.start();
    EXPECT_FALSE(worker.join(1500));
    const auto asked = Clock::now();
    worker.requestCancellation(0);
    EXPECT_TRUE(worker.join(5000));
    EXPECT_TRUE(worker.canceled());
    EXPECT_FALSE(handedOut);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(std::string(pool.statusMessage().data()),
              "(DL<W:1, A:0> AG<W:0, A:0> PA<W:0, A:0>)");
}

TEST_F(Pool, WaitsEndWhenTheQueueIsEmptyOrOneWaitRunsOut) {
    CvAgServerPool pool(1, 1, 2);
    RWRunnable a = noop();
    pool.enqueueAggregation(a, columns[0]);
    // Work queued and nothing signalling: one wait of 300 ms ends it.
    auto t0 = Clock::now();
    pool.waitForAggregation(300);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
    // Queue empty, work still running: returns at once.
    EXPECT_TRUE(pool.getNextRunnable() == a);
    t0 = Clock::now();
    pool.waitForAggregation(0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    pool.waitForDataLoad(1000);
    pool.waitForPostAggregation(-1);
}

TEST_F(Pool, TracesAndStatus) {
    CvAgServerPool pool(2, 3, 2);
    EXPECT_EQ(std::string(pool.statusMessage().data()),
              "(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)");
    EXPECT_EQ(pool.isWorkAvailable(), 0);
    tvtest::CaptureStderr err;
    auto b1 = block();
    pool.enqueueDataLoad(noop(), b1.get());
    pool.enqueueAggregation(noop(), columns[0]);
    EXPECT_EQ(pool.isWorkAvailable(), 1);
    pool.getNextRunnable();
    pool.startedDataLoad(b1.get());
    pool.finishedDataLoad(b1.get());
    pool.enqueueAggregation(noop(), columns[0]);
    pool.getNextRunnable();
    std::future<RWRunnable> blocked = next(pool);  // X busy: cannot do anything
    EXPECT_TRUE(stillWaiting(blocked, 800));
    pool.finishedAggregation(columns[0]);
    ASSERT_FALSE(stillWaiting(blocked, 5000));
    blocked.get();
    const std::string text = err.take();
    const std::string id = "BlockId=" + std::to_string(b1->blockId());
    for (const std::string& expected : std::vector<std::string>{
             "CvAgServerPool::enqueueDataLoad()", id, "CvAgServerPool::startedDataLoad()",
          "CvAgServerPool::finishedDataLoad()", std::string("CvAgServerPool::enqueueAggregation()"),
          std::string("Data Load => Data to load, but no loads running (DL<W:0, A:1> AG<W:1, A:0> "
                      "PA<W:0, A:0>)"),
          std::string("Aggregation => Waiting = 2 (DL<W:0, A:0> AG<W:1, A:1> PA<W:0, A:0>)"),
          std::string("Can't do anything right now...(DL<W:0, A:0> AG<W:1, A:1> PA<W:0, A:0>)"),
          std::string("CvAgServerPool::finishedAggregation()")})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(Pool, StartupTracesItsSettings) {
    CvAgServerPool pool(2, 1, 2);
    tvtest::CaptureStderr err;
    pool.startup();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the workers ask for work
    pool.shutdown();
    const std::string text = err.take();
    EXPECT_NE(text.find("Poolsize = 2, MaxLoaders = 1, MaxLoad = 2.0"), std::string::npos) << text;
    EXPECT_NE(text.find("Shutting down"), std::string::npos) << text;
    EXPECT_NE(text.find("Waiting for work...(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)"),
              std::string::npos)
        << text;
}

// Real workers: random units of the three kinds, some failing or sleeping; each reports its
// start and (on every exit) its finish, and aggregations of one column never overlap.
TEST_F(Pool, RandomWorkOnFourWorkers) {
    CvAgServerPool pool(4, 2, 3);
    tvtest::CaptureStderr quiet;
    pool.startup();
    std::mutex m;
    std::map<CvAgColDef*, std::vector<std::pair<Clock::time_point, Clock::time_point>>> runs;
    std::atomic<int> finished{0};
    std::vector<std::unique_ptr<CvAgBlockDef>> blocks;
    std::mt19937 random(145);
    const int units = 200;
    for (int i = 0; i < units; ++i) {
        const int kind = static_cast<int>(random() % 3);
        const int fate = static_cast<int>(random() % 4);
        CvAgColDef* column = columns[random() % columns.size()];
        auto body = [fate] {
            if (fate == 1) throw CvException("unit failed");
            if (fate == 2) throw std::bad_alloc();
            if (fate == 3) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        };
        if (kind == 0) {
            blocks.push_back(block());
            CvAgBlockDef* b = blocks.back().get();
            pool.enqueueDataLoad(RWRunnableFunction::make([&, b, body] {
                                     pool.startedDataLoad(b);
                                     struct Done {
                                         std::function<void()> f;
                                         ~Done() { f(); }
                                     } done{[&, b] {
                                         pool.finishedDataLoad(b);
                                         ++finished;
                                     }};
                                     body();
                                 }),
                                 b);
        } else {
            const bool aggregation = kind == 1;
            auto unit = RWRunnableFunction::make([&, column, body, aggregation] {
                if (aggregation)
                    pool.startedAggregation(column);
                else
                    pool.startedPostAggregation(column);
                const auto from = Clock::now();
                struct Done {
                    std::function<void()> f;
                    ~Done() { f(); }
                } done{[&, column, from, aggregation] {
                    if (aggregation) {
                        std::lock_guard<std::mutex> lock(m);
                        runs[column].emplace_back(from, Clock::now());
                    }
                    if (aggregation)
                        pool.finishedAggregation(column);
                    else
                        pool.finishedPostAggregation(column);
                    ++finished;
                }};
                body();
            });
            if (aggregation)
                pool.enqueueAggregation(unit, column);
            else
                pool.enqueuePostAggregation(unit, column);
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (finished < units && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.shutdown();
    EXPECT_EQ(finished.load(), units);
    EXPECT_EQ(std::string(pool.statusMessage().data()),
              "(DL<W:0, A:0> AG<W:0, A:0> PA<W:0, A:0>)");
    for (auto& [column, intervals] : runs) {
        std::sort(intervals.begin(), intervals.end());
        for (size_t i = 1; i < intervals.size(); ++i)
            EXPECT_LE(intervals[i - 1].second, intervals[i].first) << column->name().data();
    }
}

}  // namespace

// The task dispatcher with CV_AG_PRECENT_MSG set (this program's environment): progress
// frames to the task manager's end of a socket pair at most once per 10 points, the
// task's first, else the job's (task id 0); the task's post-aggregation started with its
// last aggregation, one unit per column in the definition's order; and, with the data
// writer behind it, a job's progress frames and final statuses arriving whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agpipelinesupport.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sum column that notes when its post-aggregation runs.
class Noting : public CvAgSumColDef {
  public:
    static std::mutex lock;
    static std::vector<std::string> seen;
    void finishedAggregation(CvAgPackage* result) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(name().data());
        }
        CvAgSumColDef::finishedAggregation(result);
    }
};
std::mutex Noting::lock;
std::vector<std::string> Noting::seen;

CvAgColDef* noting(const std::string& name) {
    auto c = std::make_unique<Noting>();
    std::unique_ptr<CvXMLElement> e = agtest::parse(agtest::sumColumn(name, "drops"));
    c->configure(e.get());
    RWOrdered actions = e->getNamedElements("ACTION");
    std::unique_ptr<CvAgActionDef> a(c->createAction());
    a->configure(static_cast<CvXMLElement*>(actions.at(0)));
    c->addAction(a.release());
    c->columnMap()->defaultColumnName(c->name());
    return c.release();
}

CvAgTask* awaitTask(CvAgTaskProducer& queue, int millis = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    while (Clock::now() < end) {
        if (CvAgTask* t = queue.dequeueTask(0)) return t;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

class Progress : public ::testing::Test {
  protected:
    // Job 42 on the pair's near end, task 7 with the given columns over `blocks` blocks.
    void make(const std::vector<std::string>& names, int blocks) {
        job = new CvAgJob(42, RWTime(3280000000UL));
        job->remoteClientFD(pair.releaseNear());
        task = new CvAgTask(job, 7);
        job->addTask(task);
        CvAgDef* def = agtest::definition(7, {});
        for (const std::string& n : names) {
            CvAgColDef* c = noting(n);
            c->columnId(def->numColumns());
            def->addColumn(c);
        }
        task->aggrDef(def);
        task->setFailed(0);
        for (int b = 0; b < blocks; ++b) {
            std::string cell = "c";
            cell += std::to_string(b + 3);
            results.push_back(agtest::block(task, {{"c1", "1"}, {"c2", "2"}, {cell, "4"}}));
        }
        job->setTotalNumColumns();
        std::lock_guard<std::mutex> guard(Noting::lock);
        Noting::seen.clear();
    }
    std::vector<std::string> frames(size_t n) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) {
            agtest::Frame f = agtest::readFrame(pair.far);
            if (f.type < 0) break;
            EXPECT_EQ(f.type, 4);
            out.push_back(f.text);
        }
        return out;
    }
    // No frame arrives within the time (the pipeline sends nothing more now).
    bool silent(int millis) { return agtest::readFrame(pair.far, millis).type < 0; }
    std::string log() { return tvtest::readText(task->logPath().data()); }

    tvtest::ScratchDir scratch{tvtest::ScratchDir::Enter};
    tvtest::Pair pair;
    CvAgJob* job = nullptr;
    CvAgTask* task = nullptr;
    std::vector<CvAgBlockResult> results;
};

TEST_F(Progress, ThreeColumnsOverTwoBlocks) {
    make({"Drops", "Calls", "Both"}, 2);
    agtest::Pipeline p(0, 1);  // one worker: the units run in the order they were queued
    p.startUpstream();
    p.aggregate(task, results);
    ASSERT_EQ(awaitTask(p.postDispatcher), task);
    std::vector<std::string> expected;
    for (int pct : {16, 33, 50, 66, 83})
        expected.push_back(agtest::status(42, 7, "Task 7, " + std::to_string(pct) + "% complete ", 1));
    EXPECT_EQ(frames(5), expected);
    EXPECT_TRUE(silent(300));  // no status when the task goes on to post-aggregation
    const std::string text = log();
    EXPECT_NE(text.find("Task 7, 16% complete (5 columns still outstanding)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Task 7, 83% complete (1 columns still outstanding)"), std::string::npos);
    EXPECT_EQ(agtest::count(text, "Task 7 100% complete (Aggregated 6 rows). Dispatching..."), 1u)
        << text;
    EXPECT_EQ(agtest::count(text, "Post Aggregating Task 7..."), 1u);
    EXPECT_LT(text.find("100% complete"), text.find("Post Aggregating Task 7..."));
    {
        std::lock_guard<std::mutex> guard(Noting::lock);
        EXPECT_EQ(Noting::seen, (std::vector<std::string>{"Drops", "Calls", "Both"}));
    }
    p.stop();
    CvAgJob::removeAndDestroy(task);
    EXPECT_EQ(frames(2), (std::vector<std::string>{agtest::status(42, 7, "Task Finished", 1),
                                                   agtest::status(42, 0, "Job Finished", 0)}));
}

// Twelve units: where the task has not risen by 10 points since its last report, the
// job's percentage is asked, and its frame carries task id 0.
TEST_F(Progress, TheJobReportsWhereTheTaskHasNot) {
    make({"A", "B", "C"}, 4);
    agtest::Pipeline p(0, 1);
    p.startUpstream();
    p.aggregate(task, results);
    ASSERT_EQ(awaitTask(p.postDispatcher), task);
    std::vector<std::string> expected;
    for (int pct : {16, 25, 33, 41, 50, 58, 66, 75, 83, 91}) {
        const bool ofTask = pct == 16 || pct == 33 || pct == 50 || pct == 66 || pct == 83;
        expected.push_back(ofTask ? agtest::status(42, 7, "Task 7, " + std::to_string(pct) + "% complete ", 1)
                                  : agtest::status(42, 0, "Job 42, " + std::to_string(pct) + "% complete ", 1));
    }
    EXPECT_EQ(frames(10), expected);
    EXPECT_TRUE(silent(300));
    p.stop();
    CvAgJob::removeAndDestroy(task);
}

// Progress frames of the task dispatcher's thread and final statuses of the data writer's
// thread on one job's connection: every frame arrives whole, as one AGGREGATOR document.
TEST(ProgressAndStatuses, ArriveAsWholeFrames) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    tvtest::Pair pair;
    auto* job = new CvAgJob(42, RWTime(3280000000UL));
    job->remoteClientFD(pair.releaseNear());
    std::vector<CvAgTask*> tasks;
    for (int id = 1; id <= 6; ++id) {
        auto* t = new CvAgTask(job, id);
        job->addTask(t);
        t->aggrDef(agtest::definition(id, {"A", "B", "C"}));
        tasks.push_back(t);
    }
    std::vector<std::vector<CvAgBlockResult>> blocks;
    for (CvAgTask* t : tasks) {
        blocks.emplace_back();
        for (int b = 0; b < 4; ++b) blocks.back().push_back(agtest::block(t, {{"c1", "1"}, {"c2", "2"}}));
    }
    job->setTotalNumColumns();
    agtest::Pipeline p(0, 3);
    p.start();
    for (size_t i = 0; i < tasks.size(); ++i) p.aggregate(tasks[i], blocks[i]);
    std::vector<std::string> frames;
    for (;;) {
        agtest::Frame f = agtest::readFrame(pair.far);
        if (f.type < 0) break;
        EXPECT_EQ(f.type, 4);
        frames.push_back(f.text);
    }
    p.stop();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), agtest::status(42, 0, "Job Finished", 0));
    size_t progress = 0;
    for (const std::string& f : frames) {
        EXPECT_EQ(f.rfind("<AGGREGATOR Job=\"42\" Task=\"", 0), 0u) << f;
        EXPECT_EQ(agtest::count(f, "<AGGREGATOR"), 1u) << f;
        EXPECT_EQ(f.substr(f.size() - 17), "\"/>\n</AGGREGATOR>") << f;
        progress += f.find("% complete ") != std::string::npos;
    }
    EXPECT_GT(progress, 0u);
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(std::count(frames.begin(), frames.end(), agtest::status(42, id, "Task Finished", 1)), 1)
            << id;
    EXPECT_EQ(frames.size(), progress + 7);
}

TEST(TaskDispatcherIdle, StopsWhileNothingFinishes) {
    CvAgServerPool pool(1, 1, 2);
    CvAgPostAggregationProcessor post(pool);
    CvAgPostAggregationDispatcher postDispatcher;
    auto dispatcher = std::make_unique<CvAgTaskDispatcher>(post, postDispatcher);
    dispatcher->startup();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(dispatcher->isRunning());
    dispatcher->shutdown();
    EXPECT_FALSE(dispatcher->isRunning());
    EXPECT_EQ(std::string(dispatcher->failure().data()), "");
}

}  // namespace

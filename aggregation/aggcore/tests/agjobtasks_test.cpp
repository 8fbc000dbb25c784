// A job's task list is read by the progress step of one stage (jobPercentComplete, the
// tasks of the job) while the data writer removes and destroys finished tasks of the same
// job: both sides hold the job's lock, so the reader never walks a list that changes under
// it or a task already destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "aggcore/agjob.h"
#include "agjobsupport.h"
#include "kit/collections.h"
#include "testing/scratch.h"

namespace {

TEST(JobTasks, ProgressWhileTasksAreDestroyed) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    auto* job = new CvAgJob(9, RWTime(3280000000UL));
    auto add = [&](int id) {
        auto* t = new CvAgTask(job, id);
        t->aggrDef(agtest::definition(id, 2));
        t->addExpectedResult(id);
        job->addTask(t);
        return t;
    };
    CvAgTask* keep = add(1);  // the job lives while it holds this task
    std::vector<CvAgTask*> others;
    for (int id = 2; id < 200; ++id) others.push_back(add(id));
    job->setTotalNumColumns();
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::thread progress([&] {
        while (!stop.load()) {
            int percent = 0;
            job->jobPercentComplete(percent);
            RWOrdered tasks;
            job->getTasks(tasks);
            job->numTasks(RWEString("aggr"));
            ++asked;
        }
    });
    for (CvAgTask* t : others) {
        CvAgJob::removeAndDestroy(t);
        // The list grows and shrinks meanwhile.
        CvAgJob::removeAndDestroy(add(5000));
    }
    stop = true;
    progress.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(job->numTasks(), 1);
    CvAgJob::removeAndDestroy(keep);  // ends the job
}

}  // namespace

// The task dispatcher without CV_AG_PRECENT_MSG and with its trace switch on (this
// program's environment): no progress frame reaches the task manager, the progress lines
// go to the trace and the task's log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agpipelinesupport.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

TEST(QuietProgress, LinesInTheLogAndTraceButNoFrames) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    tvtest::Pair pair;
    auto* job = new CvAgJob(42, RWTime(3280000000UL));
    job->remoteClientFD(pair.releaseNear());
    auto* task = new CvAgTask(job, 7);
    job->addTask(task);
    task->aggrDef(agtest::definition(7, {"Drops", "Calls", "Both"}));
    task->setFailed(0);
    std::vector<CvAgBlockResult> blocks = {agtest::block(task, {{"c1", "1"}}),
                                           agtest::block(task, {{"c2", "2"}})};
    job->setTotalNumColumns();
    tvtest::CaptureStderr err;
    agtest::Pipeline p(0, 1);
    p.startUpstream();
    p.aggregate(task, blocks);
    CvAgTask* ready = nullptr;
    for (int i = 0; i < 4000 && !ready; ++i) {
        ready = p.postDispatcher.dequeueTask(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ready, task);
    p.stop();
    const std::string trace = err.take();
    const std::string log = tvtest::readText(task->logPath().data());
    for (int pct : {16, 33, 50, 66, 83}) {
        const std::string line = "Task 7, " + std::to_string(pct) + "% complete (";
        EXPECT_EQ(agtest::count(log, line), 1u) << log;
        EXPECT_EQ(agtest::count(trace, line), 1u) << trace;
    }
    EXPECT_NE(trace.find("CvAgTaskDispatcher::checkAndDispatchTask()"), std::string::npos);
    EXPECT_NE(trace.find("Task 7 100% complete (Aggregated 2 rows). Dispatching..."),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("Post Aggregating Task 7..."), std::string::npos);
    EXPECT_EQ(agtest::count(log, "Post Aggregating Task 7..."), 1u);
    EXPECT_EQ(agtest::readFrame(pair.far, 300).type, -1);  // nothing sent so far
    CvAgJob::removeAndDestroy(task);
    EXPECT_EQ(agtest::readFrame(pair.far).text, agtest::status(42, 7, "Task Finished", 1));
    EXPECT_EQ(agtest::readFrame(pair.far).text, agtest::status(42, 0, "Job Finished", 0));
}

}  // namespace

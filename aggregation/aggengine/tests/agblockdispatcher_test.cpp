// The block dispatcher between a block result and the stages after it: the order in which
// one finished block's aggregations are queued, and a failure while dispatching, which
// stays with that block's tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aggengine/agblockdispatcher.h"
#include "agdispatchsupport.h"
#include "testing/capture.h"
#include "testing/scratch.h"
#include "testing/socket.h"

namespace {

using agtest::Stages;

// One block of rows shared by the job's tasks, handed to the dispatcher as a finished load.
struct SharedBlock {
    SharedBlock(const std::vector<CvAgTask*>& tasks, const agtest::Rows& rows)
        : data(std::make_shared<agtest::Block>(
              agtest::Columns{{"cell", STRING}, {"drops", DOUBLE}}, rows)) {
        RWTime start(3280000000UL), end(3280000900UL);
        auto* b = new CvAgBlockDef(tasks.front(), start, end);
        for (CvAgTask* t : tasks) {
            b->addTask(t);
            t->addExpectedResult(b->blockId());
            for (CvAgColDef* c : agtest::columnsOf(t->aggrDef())) c->validateExpressions(data->data);
        }
        result = CvAgBlockResult(new CvAgBlockResultBody(b, data->result.getGateway()));
    }
    RWTIOUResult<CvAgBlockResult> ready() const {
        RWTIOUResult<CvAgBlockResult> iou;
        iou.set(result);
        return iou;
    }
    std::shared_ptr<agtest::Block> data;
    CvAgBlockResult result;
};

CvAgTask* addTask(CvAgJob* job, int id) {
    auto* task = new CvAgTask(job, id);
    job->addTask(task);
    task->aggrDef(agtest::definition(id, {"C0", "C1", "C2", "C3"}));
    task->setFailed(0);
    return task;
}

TEST(BlockDispatch, EntriesQueuedByBlockThenColumnModuloTasksThenTaskDescending) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    auto* job = new CvAgJob(42, RWTime(3280000000UL));
    CvAgTask* t7 = addTask(job, 7);
    CvAgTask* t8 = addTask(job, 8);
    SharedBlock block({t7, t8}, {{"c1", "1"}, {"c2", "2"}});
    job->setTotalNumColumns();
    tvtest::CaptureStderr err;
    {
        Stages s;
        s.blocks.dispatch(block.ready());
        EXPECT_EQ(s.finished(2), (std::set<CvAgTask*>{t7, t8}));
        const auto order = s.processor.order();
        ASSERT_EQ(order.size(), 8u);
        // Groups in order; any order within a group (equal sort keys).
        const std::vector<std::set<std::pair<int, int>>> groups = {
            {{8, 1}, {8, 3}}, {{7, 1}, {7, 3}}, {{8, 0}, {8, 2}}, {{7, 0}, {7, 2}}};
        for (size_t g = 0; g < groups.size(); ++g)
            EXPECT_EQ((std::set<std::pair<int, int>>{order[2 * g], order[2 * g + 1]}), groups[g])
                << "group " << g;
    }
    const std::string trace = err.take();
    EXPECT_NE(trace.find("# Tasks dispatched = 2"), std::string::npos) << trace;
    const std::string log = tvtest::readText(t7->logPath().data());
    EXPECT_EQ(agtest::count(log, "Dispatching Block " + std::to_string(block.result.getBlockDef()->blockId())), 1u);
    CvAgJob::removeAndDestroy(t7);
    CvAgJob::removeAndDestroy(t8);
}

// A failure raised while queueing used to leave the thread: the tasks never completed and
// the next block was never dispatched. Now the block's tasks fail, still complete, and the
// dispatcher goes on.
TEST(BlockDispatch, AFailureWhileDispatchingFailsThatBlocksTasksAndTheThreadGoesOn) {
    tvtest::ScratchDir scratch(tvtest::ScratchDir::Enter);
    tvtest::Pair pair;
    auto* job = new CvAgJob(42, RWTime(3280000000UL));
    job->remoteClientFD(pair.releaseNear());
    CvAgTask* t7 = addTask(job, 7);
    CvAgTask* t8 = addTask(job, 8);
    SharedBlock block({t7, t8}, {{"c1", "1"}});
    job->setTotalNumColumns();
    auto* other = new CvAgJob(43, RWTime(3280000000UL));
    CvAgTask* t9 = addTask(other, 9);
    SharedBlock next({t9}, {{"c1", "5"}});
    other->setTotalNumColumns();
    tvtest::CaptureStderr err;
    {
        Stages s(3);
        s.blocks.dispatch(block.ready());
        EXPECT_EQ(s.finished(2), (std::set<CvAgTask*>{t7, t8}));
        s.blocks.dispatch(next.ready());
        EXPECT_EQ(s.finished(1), (std::set<CvAgTask*>{t9}));
        EXPECT_TRUE(t7->hasFailed());
        EXPECT_TRUE(t8->hasFailed());
        EXPECT_FALSE(t9->hasFailed());
    }
    EXPECT_NE(err.take().find("Queue refused the aggregation"), std::string::npos);
    EXPECT_NE(tvtest::readText(t8->logPath().data()).find("Queue refused the aggregation"),
              std::string::npos);
    CvAgJob::removeAndDestroy(t7);
    CvAgJob::removeAndDestroy(t8);
    CvAgJob::removeAndDestroy(t9);
    std::string frames;
    for (agtest::Frame f = agtest::readFrame(pair.far, 2000); f.type != -1;
         f = agtest::readFrame(pair.far, 500))
        frames += f.text;
    EXPECT_EQ(agtest::count(frames, "Task Failed"), 2u) << frames;
    EXPECT_EQ(agtest::count(frames, "Job Failed"), 1u) << frames;
}

}  // namespace

#include "aggengine/agtaskdispatcher.h"

#include <cstdlib>
#include <memory>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggengine/agpostaggregation.h"
#include "kit/thread.h"
#include "kitext/ordered.h"
#include "tracelog/trace.h"

namespace {

const bool dispatcherTrace = std::getenv("CV_AG_TASKDISPATCHER_TRACE") != nullptr;
// Progress frames to the task manager (the variable's name is spelt so).
const bool progressMessages = std::getenv("CV_AG_PRECENT_MSG") != nullptr;

// To the trace when the switch is on, to the task's log always.
void traceAndLog(CvAgTask* task, const char* function, const RWEString& message) {
    if (dispatcherTrace) CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

}  // namespace

CvAgTaskDispatcher::CvAgTaskDispatcher(CvAgPostAggregationProcessor& processor,
                                       CvAgPostAggregationDispatcher& dispatcher)
    : processor_(processor), dispatcher_(dispatcher) {
    CvTraceStatic::output("CvAgTaskDispatcher::CvAgTaskDispatcher()", "");
}

CvAgTaskDispatcher::~CvAgTaskDispatcher() {
    shutdownConditional();
    CvTraceStatic::output("CvAgTaskDispatcher::~CvAgTaskDispatcher()", "Shut down");
}

void CvAgTaskDispatcher::dispatch(RWTIOUResult<CvAgBlockProcessorResult*> result) {
    trap_.setTrap(result);
}

void CvAgTaskDispatcher::run() {
    CvTraceStatic::output("CvAgTaskDispatcher::run()", "");
    for (;;) {
        RWTIOUResult<CvAgBlockProcessorResult*> next;
        const bool got = trap_.getNext(next, 500);
        serviceCancellation();
        if (!got) continue;
        CvAgBlockProcessorResult* result = nullptr;
        try {
            result = next.redeem();
        } catch (...) {
            // A unit that never ran (its pool closed): there is no column to count.
            CvTraceStatic::output("CvAgTaskDispatcher::run()",
                                  "An aggregation unit ended without its result");
            continue;
        }
        if (!result) continue;
        // Deleted once its task has gone on, by the releaser: the last unit of a block
        // frees the block's rows, which would hold up a task's post-aggregation and result
        // file, and the results behind it.
        std::unique_ptr<CvAgBlockProcessorResult> done(result);
        done->finishedBlock();
        if (CvAgTask* task = done->getTask()) checkAndDispatch(task);
        releaser_.release(std::move(done));
    }
}

CvAgTaskDispatcher::Releaser::Releaser() : thread_([this] { run(); }) {}

CvAgTaskDispatcher::Releaser::~Releaser() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CvAgTaskDispatcher::Releaser::release(std::unique_ptr<CvAgBlockProcessorResult> unit) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        units_.push_back(std::move(unit));
    }
    wake_.notify_one();
}

void CvAgTaskDispatcher::Releaser::run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return done_ || !units_.empty(); });
        if (units_.empty()) return;  // done, and nothing left
        std::unique_ptr<CvAgBlockProcessorResult> unit = std::move(units_.front());
        units_.pop_front();
        guard.unlock();
        unit.reset();
        guard.lock();
    }
}

void CvAgTaskDispatcher::checkAndDispatch(CvAgTask* task) {
    const RWEString id(task->taskId());
    const int outstanding = task->columnsStillToProcess();
    if (outstanding == 0) {
        traceAndLog(task, "CvAgTaskDispatcher::checkAndDispatch()",
                    "Task " + id + " 100% complete (Aggregated " + RWEString(task->rowsProcessed()) +
                        " rows). Dispatching...");
        CvTraceStatic::output("CvAgTaskDispatcher::checkAndDispatch()",
                              ("Post Aggregating Task " + id + "...").data(), task->getLogStream());
        RWEOrdered columns;
        if (CvAgDef* def = task->aggrDef()) def->getColumns(columns);
        for (size_t i = 0; i < columns.entries(); ++i)
            dispatcher_.dispatch(
                processor_.processColumn(task, static_cast<CvAgColDef*>(columns.at(i))));
        return;
    }
    int percent = 0;
    CvAgJob* job = task->job();
    if (task->reportPercentComplete(percent)) {
        traceAndLog(task, "CvAgTaskDispatcher::checkAndDispatchTask()",
                    "Task " + id + ", " + RWEString(percent) + "% complete (" +
                        RWEString(outstanding) + " columns still outstanding)");
        if (progressMessages && job)
            job->sendStatusMsg("Task " + id + ", " + RWEString(percent) + "% complete ", 1,
                               task->taskId());
        return;
    }
    if (job && job->jobPercentComplete(percent) && progressMessages)
        job->sendStatusMsg("Job " + RWEString(job->jobId()) + ", " + RWEString(percent) +
                               "% complete ",
                           1, 0);
}

#include "aggengine/agpostaggregation.h"

#include <cstdlib>
#include <exception>

#include "aggcore/agdef.h"
#include "aggcore/agpackage.h"
#include "aggcore/agserverpool.h"
#include "agonexit.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/thread.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

const bool processorTrace = std::getenv("CV_AG_POSTAGGREGATIONPROCESSOR_TRACE") != nullptr;
// Held as a named variable: on for a non-zero number or a true word.
CvEnvironment dispatcherTrace("CV_AG_POSTAGGREGATIONDISPATCHER_TRACE");

const char* const runLabel = "CvAgPostAggregationProcessor::runPostAggregation()";


}  // namespace

CvAgPostAggregationProcessor::CvAgPostAggregationProcessor(CvAgServerPool& pool) : pool_(pool) {
    CvTraceStatic::output("CvAgPostAggregationProcessor::CvAgPostAggregationProcessor()", "");
}

CvAgPostAggregationProcessor::~CvAgPostAggregationProcessor() {
    CvTraceStatic::output("CvAgPostAggregationProcessor::~CvAgPostAggregationProcessor()",
                          "Shut down");
}

void CvAgPostAggregationProcessor::startup() {
    CvTraceStatic::output("CvAgPostAggregationProcessor::startup()", "");
}

void CvAgPostAggregationProcessor::shutdown(int timeout) {
    CvTraceStatic::output("CvAgPostAggregationProcessor::shutdown()", "");
    pool_.waitForPostAggregation(timeout);
}

RWTIOUResult<CvAgTask*> CvAgPostAggregationProcessor::processColumn(CvAgTask* task,
                                                                    CvAgColDef* column) {
    if (processorTrace)
        cvAgTraceAndLog(task, "CvAgPostAggregationProcessor::processColumn()",
                    "Enqueuing result for Task " + RWEString(task->taskId()) + ", Column " +
                        column->name());
    auto runnable = RWTRunnableIOUFunction<CvAgTask*>::make(
        [this, task, column] { return runPostAggregation(task, column); });
    pool_.enqueuePostAggregation(runnable, column);
    return runnable.result();
}

CvAgTask* CvAgPostAggregationProcessor::runPostAggregation(CvAgTask* task, CvAgColDef* column) {
    Stopwatch watch(1);
    pool_.startedPostAggregation(column);
    CvAgOnExit finished([this, column] { pool_.finishedPostAggregation(column); });
    if (task->exception()) return task;
    const RWEString taskColumn = RWEString(task->taskId()) + "/C:" + column->name();
    auto failed = [&](const RWEString& text, CvException& e) {
        cvAgTraceAndLog(task, runLabel,
                    "Exception: " + text + "\nWhile post aggr data for T: " + taskColumn);
        task->exception(e);
    };
    try {
        if (processorTrace) cvAgTraceAndLog(task, runLabel, "Starting post aggr for T:" + taskColumn);
        CvAgDef* def = task->aggrDef();
        CvGatewayHandle output = task->resultGateway();
        auto* destination = dynamic_cast<CvAgPackage*>(
            output.isValid() ? output.findPackage(def->outEntity()) : nullptr);
        if (!destination)
            throw CvException("Unable to find destination Entity " + def->outEntity() +
                              " Task " + RWEString(task->taskId()) + ", column " +
                              column->name());
        column->finishedAggregation(destination);
    } catch (const RWCancellation&) {
        column->addToProcessingTime(watch.stop());
        throw;
    } catch (CvException& e) {
        failed(RWEString(e.why()), e);
    } catch (const RWxmsg& e) {
        CvException c(e);
        failed(RWEString(e.why()), c);
    } catch (const std::exception& e) {
        // Outside the kit's family (an allocation failure, a library error): the same.
        CvException c(e.what());
        failed(RWEString(e.what()), c);
    }
    if (processorTrace) cvAgTraceAndLog(task, runLabel, "Finished post aggr for T:" + taskColumn);
    column->addToProcessingTime(watch.stop());
    return task;
}

CvAgPostAggregationDispatcher::CvAgPostAggregationDispatcher() {
    CvTraceStatic::output("CvAgPostAggregationDispatcher::CvAgPostAggregationDispatcher()", "");
}

CvAgPostAggregationDispatcher::~CvAgPostAggregationDispatcher() {
    CvTraceStatic::output("CvAgPostAggregationDispatcher::~CvAgPostAggregationDispatcher()",
                          "Shut down");
    shutdownConditional();
}

void CvAgPostAggregationDispatcher::dispatch(RWTIOUResult<CvAgTask*> result) {
    trap_.setTrap(result);
}

void CvAgPostAggregationDispatcher::run() {
    CvTraceStatic::output("CvAgPostAggregationDispatcher::run()", "");
    for (;;) {
        RWTIOUResult<CvAgTask*> next;
        const bool got = trap_.getNext(next, 500);
        serviceCancellation();
        if (!got) continue;
        CvAgTask* task = nullptr;
        try {
            task = next.redeem();
        } catch (...) {
            // A unit that never ran (its pool closed): it has no task to count.
            CvTraceStatic::output("CvAgPostAggregationDispatcher::run()",
                                  "A post aggregation unit ended without its task");
            continue;
        }
        if (task) checkAndDispatch(task);
    }
}

void CvAgPostAggregationDispatcher::checkAndDispatch(CvAgTask* task) {
    const char* function = "CvAgPostAggregationDispatcher::checkAndDispatch()";
    const int left = task->decrementPostAggrCount();
    if (left != 0) {
        if (dispatcherTrace)
            cvAgTraceAndLog(task, function,
                        "Task " + RWEString(task->taskId()) + ", " + RWEString(left) +
                            " columns still awaiting post aggregation processing");
        return;
    }
    const RWEString message =
        "Task " + RWEString(task->taskId()) + " finished post aggregation. Dispatching...";
    if (dispatcherTrace) CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
    enqueueTask(task);
}

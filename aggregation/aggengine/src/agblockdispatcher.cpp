#include "aggengine/agblockdispatcher.h"

#include <exception>

#include "aggcore/agdef.h"
#include "aggcore/agjob.h"
#include "aggcore/agutils.h"
#include "aggengine/agblockprocessor.h"
#include "aggengine/agtaskdispatcher.h"
#include "kit/thread.h"
#include "kitext/ordered.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment dispatcherTrace("CV_AG_BLOCKDISPATCHER_TRACE");

const char* const dispatchLabel = "CvAgBlockDispatcher::dispatchTasks()";

int blockIdOf(const CvAgBlockResult& result) {
    return result.isValid() && result.getBlockDef() ? result.getBlockDef()->blockId() : 0;
}

}  // namespace

CvAgBlockDispatcher::DispatchEntry::DispatchEntry(CvAgTask* t, CvAgColDef* c, CvAgBlockResult r)
    : task(t), column(c), result(r) {}

CvAgBlockDispatcher::DispatchEntry::~DispatchEntry() = default;

int CvAgBlockDispatcher::DispatchEntry::sortFunction(const RWCollectable* a,
                                                     const RWCollectable* b, void* taskCount) {
    const auto* x = static_cast<const DispatchEntry*>(a);
    const auto* y = static_cast<const DispatchEntry*>(b);
    const int byBlock = blockIdOf(x->result) - blockIdOf(y->result);
    if (byBlock != 0) return byBlock;
    int n = taskCount ? *static_cast<int*>(taskCount) : 1;
    if (n < 1) n = 1;
    const int byColumn = y->column->columnId() % n - x->column->columnId() % n;
    if (byColumn != 0) return byColumn;
    return y->task->taskId() - x->task->taskId();
}

CvAgBlockDispatcher::CvAgBlockDispatcher(CvAgBlockProcessor& processor,
                                         CvAgTaskDispatcher& dispatcher)
    : processor_(processor), dispatcher_(dispatcher) {
    CvTraceStatic::output("CvAgBlockDispatcher::CvAgBlockDispatcher()", "");
}

CvAgBlockDispatcher::~CvAgBlockDispatcher() {
    shutdownConditional();
    CvTraceStatic::output("CvAgBlockDispatcher::~CvAgBlockDispatcher()", "Shut down");
}

void CvAgBlockDispatcher::dispatch(RWTIOUResult<CvAgBlockResult> result) {
    trap_.setTrap(result);
}

void CvAgBlockDispatcher::run() {
    CvTraceStatic::output("CvAgBlockDispatcher::run()", "");
    for (;;) {
        RWTIOUResult<CvAgBlockResult> next;
        const bool got = trap_.getNext(next, 500);
        serviceCancellation();
        if (!got) continue;
        CvAgBlockResult result;
        try {
            result = next.redeem();
        } catch (const RWCancellation&) {
            throw;
        } catch (...) {
            // The loader always answers a result; a unit that never ran has no block.
            CvTraceStatic::output("CvAgBlockDispatcher::run()", "A load ended without its result");
            continue;
        }
        if (!result.isValid()) continue;
        result.pushResultToTasks();
        dispatchTasks(result);
    }
}

// A failure while dispatching stays with this block: it is recorded on the block's tasks
// and every entry not yet queued is counted as finished for its task (a ready processor
// result), so each task still completes (failed) and the thread goes on.
void CvAgBlockDispatcher::dispatchTasks(CvAgBlockResult result) {
    if (dispatcherTrace)
        CvTraceStatic::output(dispatchLabel, ("Received Block " + RWEString(blockIdOf(result))).data());
    RWEOrdered entries(64);
    RWOrdered tasks;
    if (CvAgBlockDef* block = result.getBlockDef()) block->getTasks(tasks);
    int taskCount = 0;
    int dispatched = 0;
    size_t queued = 0;
    try {
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<CvAgTask*>(tasks.at(i));
            if (taskCount == 0 && task->job()) taskCount = task->job()->numTasks();
            RWEOrdered columns;
            if (CvAgDef* def = task->aggrDef()) def->getColumns(columns);
            for (CvAgBlockResult next = task->getNextBlock(); next.isValid();
                 next = task->getNextBlock()) {
                CvTraceStatic::output(dispatchLabel,
                                      ("Dispatching Block " + RWEString(blockIdOf(next))).data(),
                                      task->getLogStream());
                ++dispatched;
                for (size_t c = 0; c < columns.entries(); ++c)
                    entries.append(
                        new DispatchEntry(task, static_cast<CvAgColDef*>(columns.at(c)), next));
            }
        }
        if (taskCount < 1) taskCount = 1;
        entries.sort(&DispatchEntry::sortFunction, &taskCount);
        for (; queued < entries.entries(); ++queued) {
            auto* entry = static_cast<DispatchEntry*>(entries.at(queued));
            dispatcher_.dispatch(processor_.processBlock(entry->task, entry->column, entry->result));
        }
    } catch (const RWCancellation&) {
        entries.clearAndDestroy();
        throw;
    } catch (...) {
        CvException failure("Failure while dispatching block " + RWEString(blockIdOf(result)));
        try {
            throw;
        } catch (const CvException& e) {
            failure = e;
        } catch (const std::exception& e) {
            failure = CvException(RWCString(e.what()));
        } catch (...) {
        }
        const RWEString text = CvAgUtils::string(failure);
        CvTraceStatic::output(dispatchLabel, text.data());
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<CvAgTask*>(tasks.at(i));
            CvTraceStatic::output(dispatchLabel, text.data(), task->getLogStream());
            task->exception(failure);
            task->setFailed(1);
        }
        auto finished = [this](CvAgTask* task, CvAgColDef* column, CvAgBlockResult block) {
            RWTIOUResult<CvAgBlockProcessorResult*> done;
            done.set(new CvAgBlockProcessorResult(task, column, block));
            dispatcher_.dispatch(done);
        };
        for (; queued < entries.entries(); ++queued) {
            auto* entry = static_cast<DispatchEntry*>(entries.at(queued));
            finished(entry->task, entry->column, entry->result);
        }
        // Blocks the failure kept from being claimed (tasks not reached yet) count too.
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* task = static_cast<CvAgTask*>(tasks.at(i));
            RWEOrdered columns;
            try {
                if (CvAgDef* def = task->aggrDef()) def->getColumns(columns);
                for (CvAgBlockResult next = task->getNextBlock(); next.isValid();
                     next = task->getNextBlock())
                    for (size_t c = 0; c < columns.entries(); ++c)
                        finished(task, static_cast<CvAgColDef*>(columns.at(c)), next);
            } catch (const RWCancellation&) {
                entries.clearAndDestroy();
                throw;
            } catch (...) {
                CvTraceStatic::output(dispatchLabel, "Unable to release the blocks of a failed task");
            }
        }
    }
    entries.clearAndDestroy();
    if (dispatcherTrace)
        CvTraceStatic::output(dispatchLabel, ("# Tasks dispatched = " + RWEString(dispatched)).data());
}

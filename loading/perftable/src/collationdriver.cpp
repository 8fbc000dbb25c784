// The shared threaded collation of one package: parts, contexts, tasks on the pool
// "CvGateway", and the completion trap read in finishing order.
#include "perftable/collationdriver.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "formula/filterable.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "perftable/placeholder.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"

namespace {

// Bound when the library loads; a program may override them before it collates.
CvEnvironment maxTaskThreads("CV_MAX_TASK_THREADS");
CvEnvironment threadPoolSize("CV_THREADPOOL_SIZE");

std::once_flag fallbackTraced;

}  // namespace

const char* const PerformCollationDriver::poolName = "CvGateway";

PerformCollationDriver::PerformCollationDriver(const char* owner) : _owner(owner) {}

PerformCollationDriver::~PerformCollationDriver() {
    // A task still running uses its context and the definition.
    for (; _pending > 0; --_pending) _trap.getNext();
}

int PerformCollationDriver::taskCount() {
    const int tasks = maxTaskThreads.intValue();
    if (tasks >= 1) return tasks;
    // A size that reads as below 1 ("0", "-3", "abc") would leave no part: one part.
    const int size = threadPoolSize.isSet() ? rwLeadingInt(threadPoolSize.text().data()) : 1;
    if (size >= 1) return size;
    std::call_once(fallbackTraced, [] {
        CvTraceStatic::output("PerformCollationDriver::taskCount",
                              "CV_MAX_TASK_THREADS and CV_THREADPOOL_SIZE below 1: one task "
                              "per package");
    });
    return 1;
}

PerformEvaluationContext* PerformCollationDriver::newContext(FilterableCollection* collection,
                                                            unsigned capacity,
                                                            const Part& part) {
    PerformEvaluationContext* context = part.createContext(collection, capacity);
    if (!context) {
        RWEString text(_owner);
        text += "::createContext made no evaluation context: a threaded table definition "
                "must override it";
        throw CvException(text.data());
    }
    _contexts.emplace_back(context);
    return context;
}

void PerformCollationDriver::collate(FilterableCollection* package, const Part& part) {
    const int n = package->nFilterables();
    const int parts = taskCount();
    auto addObjects = [package](PerformEvaluationContext* context, int from, int to) {
        for (int i = from; i < to; ++i) {
            Filterable object = package->filterable(i);
            context->add(const_cast<CvFilterableBody*>(object.body()));
        }
    };

    if (parts == 1) {
        PerformEvaluationContext* context =
            newContext(package, static_cast<unsigned>(n), part);
        addObjects(context, 0, n);
        part.collate(context);
        return;
    }

    CvServerPoolManager pool = CvServerPoolManager::common();
    // The process may not have made the pool yet; without it no task could run.
    if (pool.threads(poolName) < 1) pool.allocate(poolName, parts);
    const int size = std::max(1, n / parts + (n % parts ? 1 : 0));
    try {
        for (int from = 0; from < n; from += size) {
            const int to = std::min(n, from + size);
            PerformEvaluationContext* context =
                newContext(package, static_cast<unsigned>(to - from), part);
            addObjects(context, from, to);
            auto collateOne = part.collate;
            auto runnable = RWTRunnableIOUFunction<int>::make(
                [collateOne, context] { return collateOne(context); });
            pool.enqueue(poolName, runnable);
            setTrap(runnable.result());
        }
    } catch (...) {
        // The tasks already handed out use the contexts: let them end first.
        try {
            part.wait();
        } catch (...) {
        }
        throw;
    }
    part.wait();
}

void PerformCollationDriver::setTrap(const RWTIOUResult<int>& result) {
    _trap.setTrap(result);
    ++_pending;
}

void PerformCollationDriver::wait(const std::function<void(const char*)>& log) {
    RWEString prefix(_owner);
    prefix += "::wait";
    RWEString failure;
    bool failed = false;
    for (int i = 0; i < _pending; ++i) {
        // Every result is read whatever it holds: the tasks use the contexts freed below.
        auto caught = [&](const char* text) {
            RWEString line(prefix);
            line += " - exception caught: ";
            line += text;
            line += "\n";
            log(line.data());
            if (!failed) failure = text;
            failed = true;
        };
        try {
            RWTIOUResult<int> result = _trap.getNext();
            result.redeem();
        } catch (const std::exception& e) {
            caught(e.what());
        } catch (...) {
            caught("unknown exception");
        }
        RWEString line(prefix);
        line += "() - result ";
        line += RWEString(i);
        line += " ready\n";
        log(line.data());
    }
    RWEString done(prefix);
    done += "() - all done, now clearing contexts\n";
    log(done.data());
    _pending = 0;
    _contexts.clear();
    RWEString clean(prefix);
    clean += "() - cleanup complete\n";
    log(clean.data());
    if (failed) throw CvException(failure.data());
}

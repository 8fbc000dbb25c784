#include "gwthreads/thrloader.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kit/db.h"
#include "dbrepo/dbrepository.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

const CvEnvironment loadTrace("CVG_LOAD_TRACE");

int fromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? rwLeadingInt(v) : fallback;
}

// Read once when the library is loaded.
const int poolSize = fromEnvironment("CV_THREADPOOL_SIZE", 1);
const int maxTaskThreads = fromEnvironment("CV_MAX_TASK_THREADS", poolSize);

}  // namespace

const char* const CvThrGatewayLoader::POOL_NAME = "CvGateway";

int CvThrGatewayLoader::firstBatch() {
    if (maxTaskThreads >= 1) return maxTaskThreads;
    // Below 1 nothing would ever be handed over and every barrier would wait for ever.
    static std::once_flag told;
    std::call_once(told, [] {
        CvTraceStatic::output("CvThrGatewayLoader::wait()",
                              RWEString::format("CV_MAX_TASK_THREADS of %d is below 1: 1 is used", maxTaskThreads).data());
    });
    return 1;
}

CvThrGatewayLoader::CvThrGatewayLoader(CvGateway& gateway, const CvRepositoryFactory& repositoryFactory,
                                       const CvServerPoolManager& pool, CvStatusProvider* statusProvider)
    : CvGatewayLoader(gateway, repositoryFactory), _pool(pool), _statusProvider(statusProvider) {}

CvThrGatewayLoader::~CvThrGatewayLoader() {
    std::vector<Operation> dispatched;
    {
        LockGuard guard(monitor());
        _closing = true;
        _phase.holdingPattern.clear();
        dispatched.swap(_phase.dispatched);
    }
    stopDispatched(dispatched, true);
}

void CvThrGatewayLoader::stopDispatched(const std::vector<Operation>& dispatched, bool ask) {
    for (const Operation& op : dispatched) {
        try {
            if (op.runnable.getCompletionState() != RW_THR_PENDING) continue;
            if (ask) op.runnable.requestCancellation();
            // A worker blocked in a server-side fetch reaches no cancellation point: end its
            // query (again, should it start one meanwhile) until it has stopped. Under the
            // monitor its thread is still in this loader's work.
            while (!op.runnable.join(100)) {
                LockGuard guard(monitor());
                if (*op.running) CvDbRepository::cancelThreadQueries(op.runnable.threadId());
            }
        } catch (...) {
            // The next one is stopped all the same.
        }
    }
}

void CvThrGatewayLoader::trace(const char* function, const RWEString& text) const {
    if (loadTrace.intValue() == 0) return;
    if (LogUser* log = logUser())
        CvTraceStatic::output(function, text.data(), log->errorStream());
    else
        CvTraceStatic::output(function, text.data());
}

void CvThrGatewayLoader::startPhaseIfOver() {
    LockGuard guard(monitor());
    if (!_phase.over) return;
    _phase = Phase();
    _completion.reset();
}

void CvThrGatewayLoader::queue(CvRepository* repository, int (CvRepository::*operation)(CvThrCompletion*),
                               const char* label, const char* what) {
    startPhaseIfOver();
    trace(label, RWEString(what) + repository->package()->collectionName());
    CvThrCompletion* completion = &_completion;
    auto running = std::make_shared<bool>(false);
    RWTRunnableIOUFunction<int> runnable =
        RWTRunnableIOUFunction<int>::make([this, repository, operation, completion, running] {
            {
                LockGuard guard(monitor());
                *running = true;
            }
            struct Leave {
                const CvThrGatewayLoader& loader;
                bool& running;
                ~Leave() {
                    LockGuard guard(loader.monitor());
                    running = false;
                }
            } leave{*this, *running};
            return (repository->*operation)(completion);
        });
    trace(label, "incrementing thread completion monitor");
    RWTIOUResult<int> result = runnable.result();
    _completion.watch(result);
    LockGuard guard(monitor());
    _phase.holdingPattern.push_back(Operation{runnable, running});
}

void CvThrGatewayLoader::loadPackage(CvRepository* repository) {
    queue(repository, &CvRepository::load, "CvThrGatewayLoader::loadPackage()", "Queuing load for package ");
}

void CvThrGatewayLoader::buildIndexes(CvRepository* repository) {
    queue(repository, &CvRepository::buildIndexes, "CvThrGatewayLoader::buildIndexes()",
          "Queuing index build for package ");
}

void CvThrGatewayLoader::buildRelations(CvRepository* repository) {
    queue(repository, &CvRepository::buildRelations, "CvThrGatewayLoader::buildRelations()",
          "Queuing relation build for package ");
}

void CvThrGatewayLoader::addToHoldingPattern(RWRunnable& runnable) {
    startPhaseIfOver();
    LockGuard guard(monitor());
    _phase.holdingPattern.push_back(Operation{runnable, std::make_shared<bool>(false)});
}

bool CvThrGatewayLoader::handOverLocked() {
    Operation next = _phase.holdingPattern.front();
    _phase.holdingPattern.pop_front();
    try {
        _phase.dispatched.push_back(next);
        try {
            _pool.enqueue(POOL_NAME, next.runnable);
        } catch (...) {
            _phase.dispatched.pop_back();
            throw;
        }
        return true;
    } catch (...) {
        // Nothing would hand it over again: it ends here with the pool's failure, which the
        // barrier rethrows once the phase's running operations have ended.
        _completion.endWithFailure(std::current_exception());
        dropQueuedLocked();
        return false;
    }
}

void CvThrGatewayLoader::dropQueuedLocked() {
    _completion.forgo(static_cast<int>(_phase.holdingPattern.size()));
    _phase.holdingPattern.clear();
}

void CvThrGatewayLoader::enqueueFirstBatch() {
    rwServiceCancellation();
    LockGuard guard(monitor());
    const int n = firstBatch();
    for (int handed = 0; handed < n && !_phase.holdingPattern.empty() && !_completion.failed(); ++handed)
        if (!handOverLocked()) break;
}

void CvThrGatewayLoader::done() {
    LockGuard guard(monitor());
    if (_closing || _phase.holdingPattern.empty()) return;
    // After a failure nothing more is handed over: the barrier waits for the running ones only.
    if (_completion.failed()) {
        dropQueuedLocked();
        return;
    }
    trace("CvThrGatewayLoader::done()", "trickling next runnable");
    handOverLocked();
}

void CvThrGatewayLoader::wait() {
    startPhaseIfOver();
    // However the barrier leaves, its phase is over: the next queue starts a new one.
    struct Over {
        CvThrGatewayLoader& loader;
        ~Over() {
            LockGuard guard(loader.monitor());
            loader._phase.over = true;
        }
    } over{*this};
    enqueueFirstBatch();
    trace("CvThrGatewayLoader::wait()", RWEString::format("threadCount = %d", _completion.threadCount()));
    try {
        // Returns, or rethrows the first failure, once every operation of the phase has ended.
        _completion.wait();
    } catch (const CvException& e) {
        trace("CvThrGatewayLoader::wait()", RWEString("Error during package load: ") + e.why());
        throw;
    } catch (const RWCancellation&) {
        cancelRunnables();
        std::vector<Operation> dispatched;
        {
            LockGuard guard(monitor());
            dispatched = _phase.dispatched;
        }
        // The caller tidies the repositories next: nothing of this phase may still run.
        stopDispatched(dispatched, false);
        throw;
    }
    checkStatus();
}

void CvThrGatewayLoader::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

void CvThrGatewayLoader::cancelRunnables() {
    LockGuard guard(monitor());
    dropQueuedLocked();
    for (const Operation& op : _phase.dispatched) {
        try {
            if (op.runnable.getCompletionState() != RW_THR_PENDING) continue;
            if (!*op.running) {
                // Not started, or past this loader's work: its thread is not ours to cancel.
                op.runnable.requestCancellation();
                continue;
            }
            const unsigned id = op.runnable.threadId();
            op.runnable.requestCancellation(10);
            trace("CvThrGatewayLoader::cancelRunnables()", RWEString::format("Cancelling thread: Tx%x", id));
            CvDbRepository::cancelThreadQueries(id);
        } catch (...) {
            // The next one is handled all the same.
        }
    }
    trace("CvThrGatewayLoader::cancelRunnables()", "All package loads canceled");
}

CvGatewayLoader* CvThrGatewayLoaderFactory::create(CvGateway& gateway, const CvRepositoryFactory& repositoryFactory) {
    CvServerPoolManager manager = CvServerPoolManager::common();
    manager.allocate(CvThrGatewayLoader::POOL_NAME, _threadCount);
    return new CvThrGatewayLoader(gateway, repositoryFactory, manager, _statusProvider);
}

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

namespace {

const CvEnvironment loadTrace("CVG_LOAD_TRACE");

int fromEnvironment(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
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
    std::vector<RWRunnable> running;
    {
        LockGuard guard(monitor());
        _closing = true;
        _holdingPattern.clear();
        running.swap(_dispatched);
    }
    for (const RWRunnable& r : running) {
        try {
            if (r.getCompletionState() != RW_THR_PENDING) continue;
            r.requestCancellation();
            // A worker blocked in a server-side fetch reaches no cancellation point: end its
            // query (again, should it start one meanwhile) until it has stopped.
            while (!r.join(100)) CvDbRepository::cancelThreadQueries(r.threadId());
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

void CvThrGatewayLoader::queue(CvRepository* repository, int (CvRepository::*operation)(CvThrCompletion*),
                               const char* label, const char* what) {
    trace(label, RWEString(what) + repository->package()->collectionName());
    CvThrCompletion* completion = &_completion;
    RWTRunnableIOUFunction<int> runnable = RWTRunnableIOUFunction<int>::make(
        [repository, operation, completion] { return (repository->*operation)(completion); });
    trace(label, "incrementing thread completion monitor");
    RWTIOUResult<int> result = runnable.result();
    _completion.watch(result);
    addToHoldingPattern(runnable);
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
    LockGuard guard(monitor());
    _holdingPattern.push_back(runnable);
}

void CvThrGatewayLoader::enqueueFirstBatch() {
    rwServiceCancellation();
    LockGuard guard(monitor());
    const int n = firstBatch();
    for (int handed = 0; handed < n && !_holdingPattern.empty(); ++handed) {
        RWRunnable next = _holdingPattern.front();
        _holdingPattern.pop_front();
        _pool.enqueue(POOL_NAME, next);
        _dispatched.push_back(next);
    }
}

void CvThrGatewayLoader::done() {
    LockGuard guard(monitor());
    // After a failed phase nothing more is handed over; the queue waits for destruction.
    if (_closing || _holdingPattern.empty() || _completion.failed()) return;
    trace("CvThrGatewayLoader::done()", "trickling next runnable");
    RWRunnable next = _holdingPattern.front();
    _holdingPattern.pop_front();
    try {
        _pool.enqueue(POOL_NAME, next);
        _dispatched.push_back(next);
    } catch (...) {
        // Nothing would hand it over again: it ends here with the pool's failure, which the
        // barrier rethrows.
        _completion.endWithFailure(std::current_exception());
    }
}

void CvThrGatewayLoader::wait() {
    enqueueFirstBatch();
    trace("CvThrGatewayLoader::wait()", RWEString::format("threadCount = %d", _completion.threadCount()));
    try {
        _completion.wait();
    } catch (const CvException& e) {
        trace("CvThrGatewayLoader::wait()", RWEString("Error during package load: ") + e.why());
        throw;
    } catch (const RWCancellation&) {
        cancelRunnables();
        throw;
    }
    {
        LockGuard guard(monitor());
        _dispatched.clear();
    }
    checkStatus();
}

void CvThrGatewayLoader::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

void CvThrGatewayLoader::cancelRunnables() {
    LockGuard guard(monitor());
    _holdingPattern.clear();
    for (const RWRunnable& r : _dispatched) {
        try {
            const unsigned id = r.threadId();
            r.requestCancellation(10);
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

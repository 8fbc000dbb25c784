// The threaded gateway loader: package loads, index builds and relation builds run on the
// process's server pool "CvGateway". Each phase's operations are queued; at the barrier a
// first batch of CV_MAX_TASK_THREADS (default CV_THREADPOOL_SIZE, default 1) is handed to the
// pool, and each operation that ends releases one more, in queuing order. A barrier leaves
// only once every operation of its phase handed to the pool has ended: after a repository's
// failure nothing more is handed over and the failure is rethrown unchanged once the running
// ones have ended; a cancelled barrier drops the queue, asks the running operations to stop,
// ends their database queries and waits for them. The next phase starts clean. The other
// phases run in the caller's thread as in the base loader.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "gwmodel/loader.h"
#include "kit/runnable.h"
#include "kit/sync.h"
#include "threadkit/completion.h"
#include "threadkit/serverpool.h"

class CvStatusProvider;

class CvThrGatewayLoader : public CvGatewayLoader, public RWTMonitor<RWMutexLock>, public CvThrCompletionClient {
  public:
    CvThrGatewayLoader(CvGateway& gateway, const CvRepositoryFactory& repositoryFactory,
                       const CvServerPoolManager& pool, CvStatusProvider* statusProvider);
    // Stops what still runs: it is asked to stop, its database queries are cancelled, and it
    // is joined; queued operations are released unrun.
    ~CvThrGatewayLoader() override;

    // Called when a watched operation ends: hands the next queued one to the pool; once the
    // phase has failed the queued ones are dropped instead.
    void done() override;
    // The barrier.
    virtual void wait();
    void checkStatus();
    // Drops the queued operations and asks this loader's running ones to stop, ending their
    // database queries; operations that have ended are left alone (their pool thread may run
    // another loader's work by now).
    void cancelRunnables();
    void addToHoldingPattern(RWRunnable& runnable);
    void enqueueFirstBatch();

    // The first batch's size: CV_MAX_TASK_THREADS, else CV_THREADPOOL_SIZE, else 1; a value
    // below 1 is taken as 1 (traced once).
    static int firstBatch();
    static const char* const POOL_NAME;  // "CvGateway"

  protected:
    void loadPackage(CvRepository* repository) override;
    void loadBarrier() override { wait(); }
    void buildIndexes(CvRepository* repository) override;
    void buildIndexesBarrier() override { wait(); }
    void buildRelations(CvRepository* repository) override;
    void buildRelationsBarrier() override { wait(); }

  private:
    // One queued operation. `running` is true while the pool thread is inside this loader's
    // work; it is set and cleared under the monitor, so while the monitor is held a running
    // operation's thread runs nothing else.
    struct Operation {
        RWRunnable runnable;
        std::shared_ptr<bool> running;
    };
    // The operations of the phase being queued or waited for.
    struct Phase {
        std::deque<Operation> holdingPattern;  // not yet handed to the pool
        std::vector<Operation> dispatched;     // handed to the pool
        bool over = false;                     // its barrier has left: the next queue resets
    };

    void queue(CvRepository* repository, int (CvRepository::*operation)(CvThrCompletion*), const char* label,
               const char* what);
    void trace(const char* function, const RWEString& text) const;
    // The phase after one whose barrier has left starts with nothing queued and no failure.
    void startPhaseIfOver();
    // Under the monitor: hands the next queued operation over; false when the pool refused it
    // (it then ends with the pool's failure and the rest of the queue is dropped).
    bool handOverLocked();
    // Under the monitor: the queued operations will never run.
    void dropQueuedLocked();
    // Asks each running operation to stop (when `ask`) and waits for its end, ending its
    // database queries meanwhile. Not under the monitor.
    void stopDispatched(const std::vector<Operation>& dispatched, bool ask);

    CvServerPoolManager _pool;
    CvThrCompletionNotify _completion{*this};
    CvStatusProvider* _statusProvider;
    Phase _phase;
    bool _closing = false;
};

class CvThrGatewayLoaderFactory : public CvGatewayLoaderFactory {
  public:
    CvThrGatewayLoaderFactory(int threadCount, CvStatusProvider* statusProvider)
        : _threadCount(threadCount), _statusProvider(statusProvider) {}
    // Allocates the pool "CvGateway" with the thread count, then makes the loader.
    CvGatewayLoader* create(CvGateway& gateway, const CvRepositoryFactory& repositoryFactory) override;

  private:
    int _threadCount;
    CvStatusProvider* _statusProvider;
};

// The threaded gateway loader: package loads, index builds and relation builds run on the
// process's server pool "CvGateway". Each phase's operations are queued; at the barrier a
// first batch of CV_MAX_TASK_THREADS (default CV_THREADPOOL_SIZE, default 1) is handed to the
// pool, and each operation that ends releases one more, in queuing order. The barrier
// rethrows a repository's failure unchanged; a cancelled barrier drops the queue, asks the
// dispatched operations to stop and ends their database queries. The other phases run in the
// caller's thread as in the base loader.
#pragma once

#include <deque>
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
    // Stops what still runs: its database queries are cancelled, then it is asked to stop
    // and joined; queued operations are released unrun.
    ~CvThrGatewayLoader() override;

    // Called when a watched operation ends: hands the next queued one to the pool (nothing
    // once the phase has failed or the loader is closing).
    void done() override;
    // The barrier.
    virtual void wait();
    void checkStatus();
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
    void queue(CvRepository* repository, int (CvRepository::*operation)(CvThrCompletion*), const char* label,
               const char* what);
    void trace(const char* function, const RWEString& text) const;

    CvServerPoolManager _pool;
    CvThrCompletionNotify _completion{*this};
    CvStatusProvider* _statusProvider;
    std::deque<RWRunnable> _holdingPattern;
    std::vector<RWRunnable> _dispatched;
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

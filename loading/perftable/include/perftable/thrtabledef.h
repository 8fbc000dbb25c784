// ThrPerformTableDef: a table definition whose collation of one package runs on worker
// threads of the server pool "CvGateway". The package's objects are dealt in order into T
// parts of ceil(n/T) objects (T: CV_MAX_TASK_THREADS when 1 or more, else
// CV_THREADPOOL_SIZE, at least 1); each part gets an evaluation context of its own from
// createContext, which a derived definition supplies, and one task runs collateThr on it.
// With T = 1 the single part is collated on the calling thread and nothing is queued.
//
// The values of an object are evaluated without a lock; finding or making its row,
// storing the values and refusing the row happen under the definition's locks, so objects
// of different parts that share a key never write one row at once. Every task runs to its
// end; wait() then destroys the contexts and throws the first task failure as CvException.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kit/runnable.h"
#include "kit/sync.h"
#include "perftable/collationdriver.h"
#include "perftable/tabledef.h"

class CvStatusProvider;
class PerformEvaluationContext;

class ThrPerformTableDef : public PerformTableDef, protected RWTMonitor<RWMutexLock> {
  public:
    // No expression state and no state initializer: each context brings its own. The
    // status provider (may be null) is not owned.
    ThrPerformTableDef(RWEString name, CvGateway* gateway, LogUser& logUser,
                       PerformRowValidator* rowValidator, CvStatusProvider* statusProvider);
    // Over any package source (not owned, outliving the definition).
    ThrPerformTableDef(RWEString name, PerformPackageSource& packages, LogUser& logUser,
                       PerformRowValidator* rowValidator, CvStatusProvider* statusProvider);
    // The driver waits for tasks still handed out (only after a failure while queuing) and
    // destroys the contexts.
    ~ThrPerformTableDef() override;

    void collateTable(FilterableCollection* package) override;
    // The base's getRow under the monitor.
    PerformTableRow* getRow(Filterable* object, int reportDuplicates, CvExpState* state) override;

    // Collects every result handed to the trap, in completion order, logs each and the
    // clean-up, destroys the contexts, then throws the first failure's text as CvException.
    virtual void wait();
    // A new context for the collection, owned by the definition from then on. This class
    // makes none: a collation on it throws CvException.
    virtual PerformEvaluationContext* createContext(FilterableCollection* collection);
    // Asks the status provider (when there is one) whether to go on; it throws to stop.
    virtual void checkStatus();

    // Collates the context's objects into the table; 1. Runs on a worker or the caller.
    int collateThr(PerformEvaluationContext* context);
    // Hands a task's result to the trap.
    void setTrap(const RWTIOUResult<int>& result);

    // Parts a collation of n objects is split into now (the settings read at each call).
    static int taskCount();
    static const char* const poolName;  // "CvGateway"

  private:
    void trace(const char* message);

    CvStatusProvider* _statusProvider;
    // Held from finding an object's row to the end of its store and refusal, so that two
    // tasks never write one row at once nor use a row another has destroyed.
    std::mutex _rowLock;
    // Last: destroyed first, it waits for tasks still running on this definition.
    PerformCollationDriver _driver{"ThrPerformTableDef"};
};

// The report engine's table definitions. ReportPerformTableDef collates a package in
// ceil(n/T) chunks on the server pool "CvGateway" (T: CV_MAX_TASK_THREADS when 1 or more,
// else CV_THREADPOOL_SIZE, default 1; both read when the library loads), through the
// collation driver it shares with ThrPerformTableDef. A task builds its rows privately and
// appends them once, under the table lock; a row whose keys are in the table already is
// merged into that row. ReportTableDef adds the report package, an expression state with
// the report's function access, the four NUMHOURS expressions and a ReportEvaluationContext
// per task.
#pragma once

#include "kit/runnable.h"
#include "kit/sync.h"
#include "perftable/collationdriver.h"
#include "perftable/tabledef.h"

class CvExpression;
class CvStatusProvider;
class PerformEvaluationContext;
class ReportFunctionAccess;

class ReportPerformTableDef : public PerformTableDef, protected RWTMonitor<RWMutexLock> {
  public:
    // No expression state yet; validator and status provider (both may be null) are not
    // owned.
    ReportPerformTableDef(RWEString name, CvGateway* gateway, LogUser& log,
                          PerformRowValidator* validator, CvStatusProvider* status);
    // The driver waits for tasks still handed out and deletes the contexts.
    ~ReportPerformTableDef() override;

    // Returns when every row of the package is in the table.
    void collateTable(FilterableCollection* package) override;
    // The base's getRow under the table lock.
    PerformTableRow* getRow(Filterable* object, int create, CvExpState* state) override;
    // Collects every task's result (whatever it threw), logs each at verbosity 2, deletes
    // the contexts, then throws the first failure's text as CvException.
    virtual void wait();
    // A new context owned by the definition from then on; none here (a collation on this
    // class throws CvException).
    virtual PerformEvaluationContext* createContext(FilterableCollection* collection,
                                                    unsigned capacity);
    // The status provider's checkStatus(1), which throws to stop the run.
    virtual void checkStatus();

    // Collates the objects of one context; 1. Runs on a pool thread or on the caller.
    int collateThr(PerformEvaluationContext* context);
    void setTrap(const RWTIOUResult<int>& result);

    static const char* const poolName;  // "CvGateway"

  private:
    CvStatusProvider* _status;
    // Last: destroyed first, it waits for tasks still running on this definition.
    PerformCollationDriver _driver{"ReportPerformTableDef"};
};

class ReportTableDef : public ReportPerformTableDef {
  public:
    // Compiles the four NUMHOURS texts (for a package P: NUMHOURS against P,
    // mean(TimeAndElement.P, NUMHOURS) against "All", max(P, NUMHOURS) against
    // "TimeAndElement", mean(P, NUMHOURS) against "ElementAndTime") and makes the
    // definition's state with the "ReportFunctionAccessState" entry.
    ReportTableDef(RWEString name, CvGateway* gateway, LogUser& log, ReportFunctionAccess& access,
                   PerformRowValidator* validator, RWEString packageName,
                   CvStatusProvider* status);
    ~ReportTableDef() override;

    // A ReportEvaluationContext over the collection, initialised with the definition's
    // state and the function access.
    PerformEvaluationContext* createContext(FilterableCollection* collection,
                                            unsigned capacity) override;

    const RWEString& packageName() const { return _packageName; }
    CvExpState* expressionState() const { return _state; }

  private:
    RWEString _packageName;
    CvExpState* _state;
    CvExpression* _packageHours;
    CvExpression* _allHours;
    CvExpression* _timeAndElementHours;
    CvExpression* _elementAndTimeHours;
    ReportFunctionAccess& _access;
};

// PerformCollationDriver: the threaded collation of one package that the threaded table
// definitions share. The package's objects are dealt in order into T parts of ceil(n/T)
// objects (T from taskCount()); each part gets an evaluation context of its own from the
// definition, and one task on the server pool "CvGateway" collates it. With T = 1 the single
// part is collated on the calling thread and nothing is queued.
//
// wait() collects every result handed to the trap, in completion order, whatever a task
// threw, logs each through the definition's line writer, destroys the contexts and then
// throws the first failure's text as CvException. The log texts start with the owner's
// class name; how a part builds its rows is the definition's own.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kit/runnable.h"
#include "kitext/rwestring.h"

class FilterableCollection;
class PerformEvaluationContext;

class PerformCollationDriver {
  public:
    // What the definition supplies for one package.
    struct Part {
        // A new context over the collection with room for `capacity` objects (the driver
        // owns it from then on); null makes the collation throw CvException.
        std::function<PerformEvaluationContext*(FilterableCollection*, unsigned)> createContext;
        // Collates one context; runs on a worker or on the caller.
        std::function<int(PerformEvaluationContext*)> collate;
        // The definition's wait (it calls the driver's wait with its line writer).
        std::function<void()> wait;
    };

    // `owner`: the class name the log texts start with ("ThrPerformTableDef").
    explicit PerformCollationDriver(const char* owner);
    PerformCollationDriver(const PerformCollationDriver&) = delete;
    PerformCollationDriver& operator=(const PerformCollationDriver&) = delete;
    // Waits for tasks still handed out (only after a failure while queuing), then destroys
    // the contexts.
    ~PerformCollationDriver();

    // Splits the package, runs the parts, and (pooled) calls part.wait before returning.
    void collate(FilterableCollection* package, const Part& part);
    // Hands a task's result to the trap and counts it as outstanding.
    void setTrap(const RWTIOUResult<int>& result);
    // See the header comment; `log` writes one line at verbosity 2.
    void wait(const std::function<void(const char*)>& log);
    int outstanding() const { return _pending; }
    int contexts() const { return static_cast<int>(_contexts.size()); }

    // Parts per package: CV_MAX_TASK_THREADS when 1 or more, else CV_THREADPOOL_SIZE
    // (default 1); a size below 1 or not a number gives 1, traced once per process.
    static int taskCount();
    static const char* const poolName;  // "CvGateway"

  private:
    PerformEvaluationContext* newContext(FilterableCollection* collection, unsigned capacity,
                                         const Part& part);

    RWEString _owner;
    RWTIOUTrap<int> _trap;
    int _pending = 0;
    std::vector<std::unique_ptr<PerformEvaluationContext>> _contexts;
};

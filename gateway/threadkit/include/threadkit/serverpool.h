// Named server pools of worker threads, process-wide: a pool is made (or grown) by allocate
// and runs the runnables enqueued to it in order on its threads. The registry lives as long as
// the process; destroy closes a pool, ending the runnables still queued with a failure.
#pragma once

#include <functional>
#include <memory>

#include "kit/runnable.h"
#include "kitext/rwestring.h"

class CvServerPoolManager {
  public:
    // A manager of the process's common pools; copies act on the same pools.
    static CvServerPoolManager common();

    // Makes the pool with `threads` workers (at least 1), or grows an existing one to that
    // many; a pool never shrinks.
    void allocate(const RWEString& poolName, int threads);
    // Hands the runnable to the pool, which runs it on one of its threads, never on the
    // caller's. CvException for a pool that does not exist.
    void enqueue(const RWEString& poolName, const RWRunnable& runnable);
    // Closes the pool: queued runnables end unrun with CvException "Server pool <name> was
    // destroyed", running ones finish, the workers are joined. Nothing for an unknown pool.
    // Not from one of the pool's own threads.
    void destroy(const RWEString& poolName);
    void destroyAll();
    // The pool's worker count; 0 when it does not exist.
    int threads(const RWEString& poolName) const;

    // A pool whose `threads` workers (at least 1), once started, take each next runnable
    // from `source` (which waits for work and passes cancellation checks) and run it.
    // CvException when the name is taken. It takes no enqueued work.
    void allocate(const RWEString& poolName, int threads, std::function<RWRunnable()> source);
    void start(const RWEString& poolName);
    // Asks the workers to end: a worker waiting in the source leaves at its next
    // cancellation check, a running runnable is finished first.
    void stop(const RWEString& poolName);
    // Waits at most `millis` (0: without limit) for the stopped workers' end.
    bool join(const RWEString& poolName, unsigned long millis);
};

// A counted handle on a pool of the manager fed by a functor; copies share the pool, and the
// last handle destroys it (stopping and joining its workers).
class CvRequestServerPool {
  public:
    CvRequestServerPool() = default;
    static CvRequestServerPool make(int n, std::function<RWRunnable()> functor);

    void start();
    void stop();
    // 0: waits until every worker has ended.
    bool join(unsigned long millis);
    RWEString name() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

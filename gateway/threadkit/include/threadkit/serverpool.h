// Named server pools of worker threads, process-wide: a pool is made (or grown) by allocate
// and runs the runnables enqueued to it in order on its threads. The registry lives as long as
// the process; destroy closes a pool, ending the runnables still queued with a failure.
#pragma once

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
};

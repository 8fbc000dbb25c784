// Keeps a daily rolling log on the right file when it is written to rarely: a thread of
// its own asks the log once a minute (the first time a minute after construction) whether
// the day changed. A failing roll-over ends the checks quietly. The log is not owned.
// Trace switch "Trace.RollingLogChecker".
#pragma once

#include <condition_variable>
#include <mutex>

#include "kit/thread.h"

class RollingLog;

class RollingLogChecker {
  public:
    // Starts the thread and returns once it runs (or has already ended).
    explicit RollingLogChecker(RollingLog* log);
    // Cancels the thread, which wakes from its wait at once, and joins it.
    virtual ~RollingLogChecker();
    RollingLogChecker(const RollingLogChecker&) = delete;
    RollingLogChecker& operator=(const RollingLogChecker&) = delete;

    void startWorkerThread();
    void stopWorkerThread();
    // The thread's body.
    void checkRollingLog();

    // The pause between checks in milliseconds (60000); tests shorten it before
    // constructing a checker.
    static void intervalMillis(long millis);

  private:
    std::mutex _mutex;
    std::condition_variable _condition;
    RWThread _thread;
    RollingLog* _log;
};

// A named keeper of started threads. Threads that have ended are joined and dropped
// whenever a thread is added, the threads are counted or cleanupThreads() is called, so a long-lived manager that is
// given one short thread after another keeps only those still running.
#pragma once

#include <mutex>
#include <vector>

#include "kit/thread.h"
#include "kitext/rwestring.h"

class CvThreadManager {
  public:
    explicit CvThreadManager(const RWEString& name);
    CvThreadManager(const CvThreadManager&) = delete;
    CvThreadManager& operator=(const CvThreadManager&) = delete;
    // Cancels the threads still kept and waits for their end.
    virtual ~CvThreadManager();

    // Keeps a thread that is already started.
    void addThread(RWThread& thread);
    // The number of threads kept that have not ended.
    int getThreadCount();
    // Joins and drops the threads that have ended.
    void cleanupThreads();
    // Asks every kept thread to cancel. With true it returns only when they have all ended
    // (and drops them); with false it only asks.
    void cancelThreads(bool wait);

    const RWEString& name() const { return _name; }

  private:
    // Joins and drops the threads that have ended; the caller holds _mutex.
    void reapUnsafe();

    RWEString _name;
    std::mutex _mutex;
    std::vector<RWThread> _threads;
};

// Completions: a worker reports the end of a piece of work; a waiting thread waits for a
// number of ends.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kitext/rwestring.h"

class CvThrCompletion {
  public:
    CvThrCompletion() = default;
    CvThrCompletion(const CvThrCompletion&) = delete;
    CvThrCompletion& operator=(const CvThrCompletion&) = delete;
    virtual ~CvThrCompletion();

    // One piece of work ended; `flag` is the guard's third argument.
    virtual void notify(const RWEString& label, bool flag);
    int notified() const;
    // Waits until at least `count` ends were reported; false after `millis` (0: no limit).
    bool wait(int count, unsigned long millis = 0);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int notified_ = 0;
};

// Tells the completion (when not null) once, as the scope ends; never throws.
class CvThrCompletionNotifyGuard {
  public:
    CvThrCompletionNotifyGuard(const RWEString& label, CvThrCompletion* completion, bool flag)
        : label_(label), completion_(completion), flag_(flag) {}
    CvThrCompletionNotifyGuard(const CvThrCompletionNotifyGuard&) = delete;
    CvThrCompletionNotifyGuard& operator=(const CvThrCompletionNotifyGuard&) = delete;
    ~CvThrCompletionNotifyGuard();

  private:
    RWEString label_;
    CvThrCompletion* completion_;
    bool flag_;
};

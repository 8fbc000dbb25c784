// Completions: a worker reports the end of a piece of work; a waiting thread waits for a
// number of ends, or for every watched operation of a phase.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/runnable.h"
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

    // One more operation of the phase: its end is reported through notify (by the work's
    // guard), its IOU carries the value or the failure. The first watch after a phase has
    // ended (wait left, or reset) starts a new phase with nothing watched and no failure.
    void watch(RWTIOUResult<int>& result);
    // Waits until every watched operation of the phase has ended, then rethrows the phase's
    // first failure (the first in time), if any. Serves the waiting thread's cancellation
    // while it waits (RWCancellation). However it leaves, the phase is over.
    void wait();
    // Counts one watched operation as ended with this failure (it never ran).
    void endWithFailure(std::exception_ptr failure);
    // Counts `count` watched operations as ended without a result: they will never run.
    void forgo(int count);
    // Starts a new phase: operations of the old one that end later are not counted.
    void reset();
    // Whether a watched operation of the phase has failed.
    bool failed() const;
    // The watched operations of the phase not yet ended.
    int threadCount() const;

  protected:
    // A watched operation has ended, its result (value or failure) known; on its thread.
    virtual void ended();

  private:
    struct Sync {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned phase = 0;  // operations of an earlier phase are not counted
        bool over = false;   // the next watch starts a new phase
        int watched = 0;
        int ended = 0;  // watched operations whose end the owner has been told of
        std::exception_ptr failure;  // the phase's first
    };
    void endedLocked(std::exception_ptr failure);
    void newPhaseLocked();

    std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    int notified_ = 0;
    std::vector<RWTIOUResult<int>> results_;  // the phase's, under the sync mutex
};

// Told once for every watched operation that ends, on the thread that ended it.
class CvThrCompletionClient {
  public:
    virtual ~CvThrCompletionClient();
    virtual void done() = 0;
};

// A completion that tells its client of the end of every watched operation, once its result
// is known (so a client sees the failure of the operation that just ended).
class CvThrCompletionNotify : public CvThrCompletion {
  public:
    explicit CvThrCompletionNotify(CvThrCompletionClient& client) : client_(client) {}

  protected:
    void ended() override;

  private:
    CvThrCompletionClient& client_;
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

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
    // guard), its IOU carries the value or the failure.
    void watch(RWTIOUResult<int>& result);
    // Waits until every watched operation has ended, or one has failed: rethrows that failure
    // (the first watched). Serves the waiting thread's cancellation while it waits
    // (RWCancellation). After a normal return the next phase can be watched.
    void wait();
    // Counts one watched operation as ended with this failure (it never ran).
    void endWithFailure(std::exception_ptr failure);
    // Whether a watched operation of the phase has failed.
    bool failed() const;
    // The watched operations not yet ended.
    int threadCount() const;

  protected:
    // A watched operation has ended, its result (value or failure) known; on its thread.
    virtual void ended();

  private:
    struct Sync {
        std::mutex mutex;
        std::condition_variable changed;
        int told = 0;  // watched operations whose end the owner has been told of
    };
    std::exception_ptr failureLocked() const;

    std::shared_ptr<Sync> sync_ = std::make_shared<Sync>();
    int notified_ = 0;
    int watched_ = 0;
    std::vector<RWTIOUResult<int>> results_;  // the phase's
    std::vector<std::exception_ptr> failures_;  // operations that never ran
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

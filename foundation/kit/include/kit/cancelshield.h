// RWCancellationShield: a cancellation of the calling kit work that waits for the shield's
// word before it reaches the work's cancellation points.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "kit/thread.h"

// While it lives, the cancellation points of the work the calling thread runs answer to a
// flag of the shield's own: a request to cancel the work only calls `requested` (on the
// requesting thread; it must not make or drop wakers), and the shield's flag is raised when
// that answers true or when cancel() is called on flag() (from any thread, also after the
// shield ended). Afterwards the work's own flag holds again. Without kit work on the
// calling thread it does nothing.
class RWCancellationShield {
  public:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    explicit RWCancellationShield(std::function<bool()> requested);
    ~RWCancellationShield();
    RWCancellationShield(const RWCancellationShield&) = delete;
    RWCancellationShield& operator=(const RWCancellationShield&) = delete;

    const Flag& flag() const { return flag_; }
    // Raises the flag and wakes the waits under it.
    static void cancel(const Flag& flag);

  private:
    Flag flag_;
    std::atomic<bool>* outer_;
    std::function<bool()> requested_;
    std::unique_ptr<RWCancellationWaker> waker_;
};

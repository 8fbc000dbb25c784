// Runnables for server pools: a piece of work that a pool thread runs once, with cooperative
// cancellation (rwServiceCancellation on the running thread), join, and the state it ended
// in; an IOU runnable also hands its result (or what it threw) to an IOU that other threads
// redeem. Copies of a handle share the runnable.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/thread.h"

enum RWCompletionState { RW_THR_PENDING, RW_THR_NORMAL, RW_THR_FAILED, RW_THR_CANCELED };

class RWRunnableBody;

class RWRunnable {
  public:
    RWRunnable() = default;
    bool isValid() const { return body_ != nullptr; }

    // Marks it handed to a pool: joins wait for it from now on.
    void schedule() const;
    // Runs the work on the calling thread (what a pool thread does); only the first call runs.
    // One whose cancellation was asked before it began ends at once, cancelled.
    void run() const;
    // Ends the runnable unrun with the failure (a pool that closes with work queued).
    void abandon(std::exception_ptr failure) const;
    // The kit id of the thread running or having run it (rwThreadId); 0 before it started.
    unsigned threadId() const;
    // Asks the work to stop at its next cancellation point and waits at most `millis` for
    // its end (0: does not wait).
    RWCancellationState requestCancellation(unsigned long millis = 0) const;
    // Waits for the end; for a runnable neither scheduled nor started it returns at once.
    void join() const;
    bool join(unsigned long millis) const;
    RWCompletionState getCompletionState() const;
    bool operator==(const RWRunnable& other) const { return body_ == other.body_; }

  protected:
    explicit RWRunnable(std::shared_ptr<RWRunnableBody> body) : body_(std::move(body)) {}
    static std::shared_ptr<RWRunnableBody> bodyOf(const RWRunnable& r) { return r.body_; }
    std::shared_ptr<RWRunnableBody> body_;

    friend class RWRunnableFunction;
};

// A runnable over a plain function.
class RWRunnableFunction {
  public:
    static RWRunnable make(std::function<void()> work);
    // With a hook told of an abandonment.
    static RWRunnable make(std::function<void()> work, std::function<void(std::exception_ptr)> abandoned);
};

template <class R>
using RWTFunctorR0 = std::function<R()>;

// The result of work done elsewhere: redeem waits for it and gives the value or throws what
// the work threw.
template <class T>
class RWTIOUResult {
  public:
    RWTIOUResult() : state_(std::make_shared<State>()) {}

    bool ready() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->ready;
    }
    // Ready with a failure.
    bool failed() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->ready && state_->failure != nullptr;
    }
    T redeem() const {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->ready; });
        if (state_->failure) std::rethrow_exception(state_->failure);
        return *state_->value;
    }
    // Called once the result is set (at once when it already is), on the setting thread.
    void onReady(std::function<void()> callback) const {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->ready) {
                state_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }
    void set(T value) const { finish(std::move(value), nullptr); }
    void fail(std::exception_ptr failure) const { finish(std::nullopt, failure); }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool ready = false;
        std::optional<T> value;
        std::exception_ptr failure;
        std::vector<std::function<void()>> callbacks;
    };
    void finish(std::optional<T> value, std::exception_ptr failure) const {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->ready) return;
            state_->ready = true;
            state_->value = std::move(value);
            state_->failure = failure;
            callbacks.swap(state_->callbacks);
            state_->changed.notify_all();
        }
        for (auto& c : callbacks) c();
    }
    std::shared_ptr<State> state_;
};

// A runnable whose work answers a value, kept in its IOU.
template <class T>
class RWTRunnableIOUFunction : public RWRunnable {
  public:
    RWTRunnableIOUFunction() = default;
    static RWTRunnableIOUFunction make(RWTFunctorR0<T> functor) {
        RWTIOUResult<T> iou;
        RWRunnable r = RWRunnableFunction::make(
            [functor = std::move(functor), iou] {
                try {
                    iou.set(functor());
                } catch (...) {
                    iou.fail(std::current_exception());
                    throw;
                }
            },
            [iou](std::exception_ptr failure) { iou.fail(failure); });
        RWTRunnableIOUFunction out;
        out.body_ = bodyOf(r);
        out.iou_ = iou;
        return out;
    }
    RWTIOUResult<T> result() const { return iou_; }

  private:
    RWTIOUResult<T> iou_;
};

// Ready IOU results in the order they finished: setTrap hands one over, and it is queued as
// soon as it is ready (at once when it already is); getNext takes the oldest, waiting for
// one. The queue is unbounded. A trap must outlive the results handed to it that are not
// yet ready. The waits are cancellation points of the calling kit thread.
template <class T>
class RWTIOUTrap {
  public:
    RWTIOUTrap() : state_(std::make_shared<State>()) {}
    RWTIOUTrap(const RWTIOUTrap&) = delete;
    RWTIOUTrap& operator=(const RWTIOUTrap&) = delete;

    void setTrap(const RWTIOUResult<T>& result) {
        // The callback holds the queue, not the trap, so a late result never touches a
        // destroyed trap.
        std::shared_ptr<State> state = state_;
        result.onReady([state, result] {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ready.push_back(result);
            state->changed.notify_all();
        });
    }
    // The oldest ready result, waiting until there is one.
    RWTIOUResult<T> getNext() {
        RWTIOUResult<T> next;
        while (!getNext(next, pollMillis)) {
        }
        return next;
    }
    // false when none became ready within `millis`.
    bool getNext(RWTIOUResult<T>& next, unsigned long millis) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        std::unique_lock<std::mutex> lock(state_->mutex);
        while (state_->ready.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            // Wakes at least every pollMillis to notice a cancellation of the waiting thread.
            const auto slice = std::min<std::chrono::steady_clock::duration>(
                end - now, std::chrono::milliseconds(pollMillis));
            state_->changed.wait_for(lock, slice);
            if (state_->ready.empty()) {
                lock.unlock();
                rwServiceCancellation();
                lock.lock();
            }
        }
        next = state_->ready.front();
        state_->ready.pop_front();
        return true;
    }
    // The number of ready results not yet taken.
    size_t entries() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->ready.size();
    }

  private:
    static constexpr unsigned long pollMillis = 50;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<RWTIOUResult<T>> ready;
    };
    std::shared_ptr<State> state_;
};

// A kit thread whose function answers a value: the value, or what the function threw
// (RWCancellation too), goes to its IOU. Start it like any kit thread.
template <class T>
class RWTThreadIOUFunction : public RWThread {
  public:
    RWTThreadIOUFunction() = default;
    static RWTThreadIOUFunction make(RWTFunctorR0<T> functor) {
        RWTIOUResult<T> iou;
        RWTThreadIOUFunction out;
        static_cast<RWThread&>(out) = RWThreadFunction::make([functor = std::move(functor), iou] {
            try {
                iou.set(functor());
            } catch (...) {
                iou.fail(std::current_exception());
                throw;
            }
        });
        out.iou_ = iou;
        return out;
    }
    RWTIOUResult<T> result() const { return iou_; }

  private:
    RWTIOUResult<T> iou_;
};

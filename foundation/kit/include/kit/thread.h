// Kit threads with cooperative cancellation. A thread made from a function can be asked to
// cancel; the function notices at its next cancellation point (rwServiceCancellation),
// which throws RWCancellation there and does nothing on any other thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>

class RWThreadBody;

enum RWCancellationState { RW_THR_COMPLETED, RW_THR_TIMEOUT };

// Execution states of a kit thread, one bit each, so that a mask selects several:
// 0xFFFC is every state but initial and starting.
enum RWExecutionState : unsigned {
    RW_THR_INITIAL = 0x0001,   // made, not started
    RW_THR_STARTING = 0x0002,  // started, its function not yet entered
    RW_THR_RUNNING = 0x0004,   // in its function
    RW_THR_ENDED = 0x0008,     // its function has returned or thrown
};

// A handle; copies share the thread.
class RWThread {
  public:
    RWThread() = default;
    void start();
    // Waits for the end.
    void join();
    // false when the thread is still running after `millis`.
    bool join(unsigned long millis);
    // Sets the flag and waits at most `millis` for the thread to end.
    RWCancellationState requestCancellation(unsigned long millis = 0);
    bool isValid() const { return body_ != nullptr; }
    // The kit's number of the thread (see rwThreadId); 0 before start.
    unsigned threadId() const;
    // Whether the function ended by RWCancellation.
    bool canceled() const;
    // Throws again what the function ended with (nothing after a normal end).
    void raise() const;
    // RW_THR_INITIAL for an empty handle.
    RWExecutionState getExecutionState() const;
    bool operator==(const RWThread& other) const { return body_ == other.body_; }

  private:
    friend class RWThreadFunction;
    friend RWThread rwRunnable();
    std::shared_ptr<RWThreadBody> body_;
    friend class RWRunnableTrap;
    friend class RWThreadBody;
};

class RWThreadFunction {
  public:
    static RWThread make(std::function<void()> function);
};

// The kit's number of the calling thread: given from 1 upward, once per thread, when the
// thread starts as a kit thread or first asks; never reused within the process.
unsigned rwThreadId();

// The cancellation point of the calling kit thread.
void rwServiceCancellation();
// Whether a cancellation of the work the calling thread runs (a kit thread's or a
// runnable's) has been asked; never throws.
bool rwCancellationRequested();

// The handle of the calling kit thread; an empty handle on any other thread.
RWThread rwRunnable();

// Sleeps the calling thread for `millis` milliseconds.
void rwSleep(unsigned long millis);

// While it lives, a cancellation request for the work the calling thread runs also calls
// `wake` (on the requesting thread), so that a wait of that work can end at once instead
// of at its next poll. `wake` must not take locks that the waiter holds while it asks to
// be woken. Without kit work on the calling thread it does nothing.
class RWCancellationWaker {
  public:
    explicit RWCancellationWaker(std::function<void()> wake);
    ~RWCancellationWaker();
    RWCancellationWaker(const RWCancellationWaker&) = delete;
    RWCancellationWaker& operator=(const RWCancellationWaker&) = delete;

  private:
    const void* flag_;
    std::function<void()> wake_;
};

class RWRunnableSelf {
  public:
    static void serviceCancellation() { rwServiceCancellation(); }
};

// Collects threads as they enter a state of a mask: setTrap(thread, mask) arms the trap for
// that thread once (at once when the thread is already in such a state), getNext hands the
// threads out in the order they arrived. Copies share the trap.
class RWRunnableTrap {
  public:
    struct State;
    static RWRunnableTrap make();
    void setTrap(RWThread thread, unsigned mask);
    // Waits for the next thread.
    RWThread getNext();
    // Waits at most `millis`: false when none arrived.
    bool getNext(RWThread& out, unsigned long millis);
    // Whether a thread is waiting to be taken.
    bool isEmpty() const;

  private:
    std::shared_ptr<State> state_;
};

// Kit threads with cooperative cancellation. A thread made from a function can be asked to
// cancel; the function notices at its next cancellation point (rwServiceCancellation),
// which throws RWCancellation there and does nothing on any other thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>

class RWThreadBody;

enum RWCancellationState { RW_THR_COMPLETED, RW_THR_TIMEOUT };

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

  private:
    friend class RWThreadFunction;
    std::shared_ptr<RWThreadBody> body_;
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

class RWRunnableSelf {
  public:
    static void serviceCancellation() { rwServiceCancellation(); }
};

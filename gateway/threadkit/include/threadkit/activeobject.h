// Active objects: an object that owns one kit thread running its run(). The thread is
// started by startup() and stopped cooperatively: shutdown() asks it to cancel, and run()
// ends at its next cancellation point (serviceCancellation()).
#pragma once

#include "kit/thread.h"
#include "kitext/rwestring.h"

class CvActiveObject {
  public:
    CvActiveObject() = default;
    CvActiveObject(const CvActiveObject&) = delete;
    CvActiveObject& operator=(const CvActiveObject&) = delete;
    // Stops the thread when it still runs. A subclass whose run() uses its own members
    // calls shutdownConditional() first in its own destructor.
    virtual ~CvActiveObject();

    // Starts the object's thread, which calls run(); a second call changes nothing.
    virtual void startup();
    // Asks the thread to cancel and waits for its end.
    virtual void shutdown();
    // shutdown() when the thread was started and has not been stopped yet; afterwards
    // run() no longer executes.
    void shutdownConditional();

    // Whether the thread was started and has not ended yet.
    bool isRunning() const;
    // Waits at most `millis` for run() to end by itself: false when it still runs.
    bool join(unsigned long millis);
    // The message of the failure that ended run(), empty when it ended normally, was
    // cancelled or has not ended.
    RWEString failure() const;

  protected:
    // The thread's body.
    virtual void run() = 0;
    // The cancellation point of the object's thread: ends run() when a stop was asked.
    static void serviceCancellation();

  private:
    RWThread _thread;
    bool _started = false;
    bool _stopped = false;
};

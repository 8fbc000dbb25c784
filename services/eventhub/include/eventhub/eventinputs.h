// The event server's own input devices and input processor: inputs that run a thread of
// their own (with the terminate handshake between that thread and its owner), timed inputs
// that feed fixed texts on a cron definition, and the processor that owns every device
// and can stop the threaded ones.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "kit/sync.h"
#include "kit/thread.h"
#include "kitext/rwestring.h"
#include "sockipc/dispatcher.h"
#include "sysutil/timer.h"

class CronTimer;
class FormFileEntry;

// An input with a thread of its own that is still polled like every other device. The
// terminate flag is written by the owner and read by the device's thread, both under the
// device's monitor.
class ThreadedEventInput : public EventInputDevice, public Dispatchable {
  public:
    // `descriptor` is a number standing for a descriptor (never polled).
    ThreadedEventInput(int descriptor, EventInputProcessor& processor);
    ~ThreadedEventInput() override;

    // Reads the input's configuration entry (connects, starts its thread); 1 on success.
    virtual int readEntry(FormFileEntry& entry) = 0;
    virtual void requestTerminate();
    virtual int terminateRequested();
    // Sets the flag, asks the thread to cancel (10 ms for the acknowledgement), waits for
    // its end; returns at once without a thread.
    virtual void terminate();
    // Waits for the thread's end; at once without a thread.
    virtual void awaitTermination();
    int fd() const override { return _descriptor; }
    // The device's thread (an empty handle when it has none).
    virtual RWThread thread() = 0;

  private:
    mutable RWMutexLock _monitor;
    int _terminateRequested = 0;
    int _descriptor;
};

// Feeds its SEND texts into the processor, as if read from a pipe, at the times of a cron
// definition. The timer server's thread only sets the expired flag; the owner's worker
// sends the texts when it polls, so two firings before a poll send once.
class EventInputTimer : public EventInputDevice, public Dispatchable, public TimerListener {
  public:
    // Writes "ERROR: Event Input TIME definition "<definition>" is invalid." on standard
    // output and stays unregistered when the definition does not parse.
    EventInputTimer(int descriptor, const RWEString& definition, EventInputProcessor& processor);
    ~EventInputTimer() override;

    int isValid() override;
    // Ignores an empty text; adds a newline where the text has none at its end.
    void addOutput(const RWEString& text);
    void expired(Timer& timer) override;
    int fd() const override { return _descriptor; }
    // Sends the outputs, in order, when the timer has fired since the last call.
    void readable() override;
    // The expired flag; an idle timer sleeps `milliseconds` first.
    int select(unsigned long milliseconds) const override;

    const std::vector<RWEString>& outputs() const { return _outputs; }

  private:
    mutable RWMutexLock _monitor;
    std::atomic<int> _expired{0};
    int _descriptor;
    std::vector<RWEString> _outputs;
    std::unique_ptr<CronTimer> _timer;  // made last, so that an expiry finds the rest built
};

// The event server's input processor: it owns every device (destroying it destroys them),
// and in particular the threaded inputs, which it can ask to end.
class DSEventInputProcessor : public EventInputProcessor {
  public:
    DSEventInputProcessor(Dispatcher& dispatcher, int ioTimeout);
    // Destroys the threaded inputs (each waits for its thread), then the other devices.
    ~DSEventInputProcessor() override;

    void addThreadedInput(ThreadedEventInput* input);
    // Sets every threaded input's flag, in order; does not wait.
    void requestTerminate();
    // terminate() of every threaded input, in order; waits for each.
    void forceTerminate();
    // Also forgets a threaded input.
    void removeDevice(EventDevice* device) override;

    size_t threadedInputs() const;

  private:
    mutable RWMutexLock _threadedLock;
    std::vector<ThreadedEventInput*> _threaded;
};

// Gateway events submitted inside the process: EventLocal::submitEvent hands a copy of an
// event to the one registered local interface, the internal input, which queues it from
// any thread and hands the queue to its processor when its owner polls it.
#pragma once

#include <mutex>
#include <vector>

#include "gwinputs/eventdevices.h"
#include "sockipc/dispatcher.h"

class CvEvent;

class EventLocal {
  public:
    // The larger of "Trace.All" and "Trace.EventLocal".
    static int TRACEFLAG;

    // Becomes the registered interface (a later one replaces an earlier one).
    EventLocal();
    EventLocal(const EventLocal&) = delete;
    EventLocal& operator=(const EventLocal&) = delete;
    // Leaves none registered.
    virtual ~EventLocal();

    virtual void addEvent(const CvEvent& event) = 0;
    // Passes the event to the registered interface, or drops it. A submission racing with
    // the interface's destruction is either queued before it or dropped.
    static void submitEvent(const CvEvent& event);

  protected:
    // Clears the registration now; a destructor that still needs its members calls it first.
    void resign();
};

class EventInputInternal : public EventLocal, public EventInputDevice, public Dispatchable {
  public:
    // `identifier` stands for a descriptor: a unique negative number.
    EventInputInternal(int identifier, EventInputProcessor& processor);
    ~EventInputInternal() override;

    // Queues a clone.
    void addEvent(const CvEvent& event) override;
    // The number of queued events; never waits.
    int select(unsigned long milliseconds) const override;
    // Hands the queued events to the processor in submission order. They are taken out of
    // the queue under its lock and processed after it is released, so the processing may
    // submit again (the event waits for the next call).
    void readable() override;
    int fd() const override { return _identifier; }
    int isValid() override { return 1; }

  private:
    int _identifier;
    mutable std::mutex _queueLock;
    std::vector<CvEvent*> _queue;
};

// The receiver of control expiries. A control reports on whatever thread decides the
// expiry (the timer server's, or the one adding events); the handler only queues the
// report, and one process-wide notification thread hands the queued reports, one at a
// time and in order, to their handlers' handleControlExpired. The thread runs while at
// least one handler exists: the first handler starts a fresh thread, the last one stops
// and joins it.
//
// A handler is never called after its destruction: destroying it drops its waiting
// reports, refuses new ones and waits while one of its reports is being delivered. A
// derived class whose handleControlExpired uses its own members calls
// withdrawNotifications() first thing in its destructor.
#pragma once

#include "eventhub/eventcontrol.h"
#include "kit/sync.h"

class EventControlNotificationHandler : public RWTMonitor<RWMutexLock>, public EventControlListener {
  public:
    struct EventNotificationQueueMember {
        EventControlNotificationHandler* handler;
        EventControl* control;
        unsigned ticket;
    };

    EventControlNotificationHandler();
    EventControlNotificationHandler(const EventControlNotificationHandler&) = delete;
    EventControlNotificationHandler& operator=(const EventControlNotificationHandler&) = delete;
    ~EventControlNotificationHandler() override;

    // Queues the report; never blocks on the handler.
    void notifyControlExpired(EventControl& control, unsigned ticket) override;
    // Always called on the notification thread.
    virtual void handleControlExpired(unsigned ticket, EventControl& control) = 0;

    // The notification thread's loop goes on while happy.
    static bool happy();
    static void happy(bool flag);
    // The notification thread has been started and not yet stopped.
    static bool initialised();
    static void initialised(bool flag);
    // The number of existing handlers.
    static int clients();
    // The body of the notification thread: 1 after an orderly end, 0 after a failure (the
    // process is then asked to terminate).
    static int processReadyQueue();

  protected:
    // Drops this handler's waiting reports, refuses later ones and returns once none of
    // them is being delivered (at once on the notification thread itself).
    void withdrawNotifications();

    using RWTMonitor<RWMutexLock>::monitor;

  private:
    bool _withdrawn = false;  // guarded by the ready queue's lock
};

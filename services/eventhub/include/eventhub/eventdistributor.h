// The event distributor: one thread reads the event-group queue, destroys groups that
// reached scavenging, and gives every other group to each listener registered for its
// status that selects at least one of its events, on a processing thread per listener.
// Each listener thread holds the group until its listener returns, so the group moves to
// its next status once the distributor and every listener have let go.
#pragma once

#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhelper.h"
#include "kit/thread.h"
#include "threadkit/threadmanager.h"

class EventDistributor : public EventServerHelper, public CvThreadManager {
  public:
    EventDistributor(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar);
    // Terminates first.
    ~EventDistributor() override;

    // Starts the distributor thread once; happy tells whether it runs.
    void initialise() override;
    bool canBeDestroyed() override { return true; }
    // Stops the distributor thread, then cancels the processing threads and returns once
    // they have ended.
    void terminate() override;
    // Reads nothing; 1.
    int readEntry(FormFileEntry& entry) override;

  private:
    bool initialiseDistributorThread();
    void terminateDistributorThread();
    // The distributor thread's body: 1 after an orderly end, 0 when it asked for termination.
    int distributeEvents();
    // Whether a listener was given the group.
    bool handleEventGroup(EventGroup* group);
    bool dispatchEventGroup(EventGroupListenerList& listeners, EventGroup& group);
    // Hands the group, with one hold on it taken for the thread, to a new processing thread.
    void queueProcessor(EventGroupListener* listener, EventGroup& group, const RWBitVec& selection);
    // The processing thread's body: the listener's work, then the hold is dropped.
    static void processEventGroup(EventDistributor* distributor, EventGroupListener* listener,
                                  EventGroup* group, RWBitVec selection);

    RWThread _thread;
};

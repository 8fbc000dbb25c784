// The process-wide registrar of event-group listeners: one list per group status, in
// registration order, and the listeners themselves, which pick a group's events through
// their match maker.
#pragma once

#include <array>

#include "eventhub/eventgroup.h"
#include "eventhub/eventmatch.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kit/tcollections.h"

class EventGroupListener {
  public:
    EventGroupListener();
    EventGroupListener(const EventGroupListener&) = delete;
    EventGroupListener& operator=(const EventGroupListener&) = delete;
    virtual ~EventGroupListener();

    // The listener's work on the selected events of a group; runs on a thread of its own.
    virtual void processEventGroup(EventGroup& group, const RWBitVec& selection) = 0;
    virtual RWBitVec getEventSelection(EventGroup& group);
    virtual void registerEvent(const RWCRegexp& expression);
    virtual void registerEvent(const RWEString& pattern);

    bool operator==(const EventGroupListener& other) const { return this == &other; }
    const EventMatchMaker& matchMaker() const { return _matchMaker; }

  private:
    EventMatchMaker _matchMaker;
};

using EventGroupListenerList = RWTPtrOrderedVector<EventGroupListener>;

class EventRegistrar {
  public:
    // The one registrar, made on first use and kept for the life of the process.
    static EventRegistrar& getInstance();
    virtual ~EventRegistrar();

    // A status outside 0 to 3 throws RWBoundsErr. 1 when added, 0 when already there.
    int registerEventListener(EventGroupListener* listener, int status);
    // 1 when removed, 0 when it was not there.
    int unregisterEventListener(EventGroupListener* listener, int status);
    // Appends the listeners of the status, in registration order, to `out`.
    void getInterestedParties(EventGroupListenerList& out, int status);

  private:
    EventRegistrar();
    static void checkStatus(int status);

    static EventRegistrar* _instance;
    static RWMutexLock _instanceLock;

    RWMutexLock _lock;
    std::array<EventGroupListenerList, 4> _listeners;
};

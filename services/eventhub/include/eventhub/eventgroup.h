// Event groups: the events one control manager released together, carried through the
// stages pre-processing, processing, post-processing and scavenging. Parties working on a
// group hold it (addRef) and let go (release); the last release moves the group to its
// next stage and tells its change subscriber.
#pragma once

#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"

class CvEvent;
class EventGroup;
class EventGroupChangeSubscriber;

class EventGroup : public RWTMonitor<RWMutexLock> {
  public:
    enum EventGroupStatus : int {
        EVENT_GROUP_STATUS_PRE_PROCESS = 0,
        EVENT_GROUP_STATUS_IN_PROCESS = 1,
        EVENT_GROUP_STATUS_POST_PROCESS = 2,
        EVENT_GROUP_STATUS_SCAVENGE = 3,
    };
    static const RWEString EVENT_GROUP_STATUS_PRE_PROCESS_TEXT;   // "Being pre-processed"
    static const RWEString EVENT_GROUP_STATUS_IN_PROCESS_TEXT;    // "Being processed"
    static const RWEString EVENT_GROUP_STATUS_POST_PROCESS_TEXT;  // "Being post-processed"
    static const RWEString EVENT_GROUP_STATUS_SCAVENGE_TEXT;      // "Being scavenged"

    EventGroup();
    explicit EventGroup(EventGroupStatus status);
    // A new group that tells `subscriber`, set without taking the group's monitor: its
    // maker may hold its own lock, which the group's last release takes after the group's.
    EventGroup(EventGroupStatus status, EventGroupChangeSubscriber* subscriber);
    EventGroup(const EventGroup&) = delete;
    EventGroup& operator=(const EventGroup&) = delete;
    // Destroys the events. Waits for a release still inside the monitor first.
    virtual ~EventGroup();

    // Ordering: event count, then the in-progress flag, then the events pairwise.
    virtual int compareTo(const EventGroup& other) const;
    virtual bool isEqual(const EventGroup& other) const { return compareTo(other) == 0; }

    // The events in order, owned by the group; filled by their maker before the group is
    // passed on, read by listeners.
    RWTPtrOrderedVector<CvEvent>& events() { return _events; }
    const RWTPtrOrderedVector<CvEvent>& events() const { return _events; }

    EventGroupStatus getStatus() const;
    // Not under the monitor; the previous status.
    EventGroupStatus setStatus(EventGroupStatus status);
    // The next stage (scavenging stays); not under the monitor; the previous status.
    EventGroupStatus promoteSelf();
    // The display text, "Unknown event group status" outside 0 to 3.
    static RWEString translateStatus(int status);

    void setChangeSubscriber(EventGroupChangeSubscriber* subscriber);
    int inProgress() const;
    void inProgress(int flag);
    // The new count.
    long addRef();
    // The new count; at 0 the group is promoted and its subscriber told, under the monitor.
    long release();
    // Tells the subscriber, if any, of the current status.
    void notify();

  private:
    RWTPtrOrderedVector<CvEvent> _events;
    EventGroupStatus _status;
    int _inProgress = 0;
    long _refCount = 0;
    EventGroupChangeSubscriber* _subscriber = nullptr;
};

class EventGroupChangeSubscriber {
  public:
    virtual ~EventGroupChangeSubscriber();
    // Called under the group's monitor: it must not call operations of the same group that
    // take the monitor.
    virtual void eventGroupProcessingDone(EventGroup& group, EventGroup::EventGroupStatus status) = 0;
};

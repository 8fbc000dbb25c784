#include "eventhub/eventgroup.h"

#include "gwmodel/events.h"

const RWEString EventGroup::EVENT_GROUP_STATUS_PRE_PROCESS_TEXT("Being pre-processed");
const RWEString EventGroup::EVENT_GROUP_STATUS_IN_PROCESS_TEXT("Being processed");
const RWEString EventGroup::EVENT_GROUP_STATUS_POST_PROCESS_TEXT("Being post-processed");
const RWEString EventGroup::EVENT_GROUP_STATUS_SCAVENGE_TEXT("Being scavenged");

EventGroupChangeSubscriber::~EventGroupChangeSubscriber() = default;

EventGroup::EventGroup() : _status(EVENT_GROUP_STATUS_PRE_PROCESS) {}

EventGroup::EventGroup(EventGroupStatus status) : _status(status) {}

EventGroup::EventGroup(EventGroupStatus status, EventGroupChangeSubscriber* subscriber)
    : _status(status), _subscriber(subscriber) {}

EventGroup::~EventGroup() {
    // The last release hands the group on (and so to the thread that destroys it) while
    // it still holds the monitor: wait until it has let go.
    { LockGuard guard(monitor()); }
    _events.clearAndDestroy();
}

int EventGroup::compareTo(const EventGroup& other) const {
    const long n = static_cast<long>(_events.entries());
    const long m = static_cast<long>(other._events.entries());
    if (n != m) return n < m ? -1 : 1;
    const int mine = inProgress();
    const int theirs = other.inProgress();
    if (mine != theirs) return mine - theirs;
    for (size_t i = 0; i < _events.entries(); ++i) {
        const int c = _events[i]->compareTo(other._events[i]);
        if (c != 0) return c;
    }
    return 0;
}

EventGroup::EventGroupStatus EventGroup::getStatus() const {
    LockGuard guard(monitor());
    return _status;
}

EventGroup::EventGroupStatus EventGroup::setStatus(EventGroupStatus status) {
    const EventGroupStatus previous = _status;
    _status = status;
    return previous;
}

EventGroup::EventGroupStatus EventGroup::promoteSelf() {
    const EventGroupStatus previous = _status;
    if (_status < EVENT_GROUP_STATUS_SCAVENGE) _status = static_cast<EventGroupStatus>(_status + 1);
    return previous;
}

RWEString EventGroup::translateStatus(int status) {
    switch (status) {
        case EVENT_GROUP_STATUS_PRE_PROCESS: return EVENT_GROUP_STATUS_PRE_PROCESS_TEXT;
        case EVENT_GROUP_STATUS_IN_PROCESS: return EVENT_GROUP_STATUS_IN_PROCESS_TEXT;
        case EVENT_GROUP_STATUS_POST_PROCESS: return EVENT_GROUP_STATUS_POST_PROCESS_TEXT;
        case EVENT_GROUP_STATUS_SCAVENGE: return EVENT_GROUP_STATUS_SCAVENGE_TEXT;
        default: return RWEString("Unknown event group status");
    }
}

void EventGroup::setChangeSubscriber(EventGroupChangeSubscriber* subscriber) {
    LockGuard guard(monitor());
    _subscriber = subscriber;
}

int EventGroup::inProgress() const {
    LockGuard guard(monitor());
    return _inProgress;
}

void EventGroup::inProgress(int flag) {
    LockGuard guard(monitor());
    _inProgress = flag;
}

long EventGroup::addRef() {
    LockGuard guard(monitor());
    return ++_refCount;
}

long EventGroup::release() {
    LockGuard guard(monitor());
    const long count = --_refCount;
    if (count == 0) {
        promoteSelf();
        notify();
    }
    return count;
}

void EventGroup::notify() {
    if (_subscriber) _subscriber->eventGroupProcessingDone(*this, _status);
}

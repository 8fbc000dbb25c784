#include "eventhub/eventregistrar.h"

#include <iostream>
#include <string>

#include "eventtrace.h"
#include "kit/exceptions.h"

using eventhub::addressText;
using eventhub::registrationTrace;

EventGroupListener::EventGroupListener() = default;

EventGroupListener::~EventGroupListener() = default;

RWBitVec EventGroupListener::getEventSelection(EventGroup& group) {
    return _matchMaker.getEventSelection(group);
}

void EventGroupListener::registerEvent(const RWCRegexp& expression) {
    _matchMaker.addEventMatcher(expression);
}

void EventGroupListener::registerEvent(const RWEString& pattern) {
    _matchMaker.addEventMatcher(pattern);
}

EventRegistrar* EventRegistrar::_instance = nullptr;
RWMutexLock EventRegistrar::_instanceLock;

EventRegistrar::EventRegistrar() = default;

EventRegistrar::~EventRegistrar() = default;

EventRegistrar& EventRegistrar::getInstance() {
    RWMutexLock::LockGuard guard(_instanceLock);
    if (!_instance) _instance = new EventRegistrar();  // kept for the life of the process
    return *_instance;
}

void EventRegistrar::checkStatus(int status) {
    if (status < 0 || status >= 4)
        throw RWBoundsErr("event group status " + std::to_string(status) + " out of range [0,4)");
}

int EventRegistrar::registerEventListener(EventGroupListener* listener, int status) {
    checkStatus(status);
    if (registrationTrace().level() >= 2)
        eventhub::trace("EventRegistrar::registerEventListener(..)", "Listener: " + addressText(listener));
    RWMutexLock::LockGuard guard(_lock);
    EventGroupListenerList& list = _listeners[static_cast<size_t>(status)];
    if (list.contains(listener)) {
        if (registrationTrace().level() >= 1)
            eventhub::trace("EventRegistrar::registerEventListener(..)",
                            "WARNING: listener already registered: " + addressText(listener), std::cerr);
        return 0;
    }
    list.append(listener);
    return 1;
}

int EventRegistrar::unregisterEventListener(EventGroupListener* listener, int status) {
    checkStatus(status);
    if (registrationTrace().level() >= 2)
        eventhub::trace("EventRegistrar::unregisterEventListener(..)", "Listener: " + addressText(listener));
    RWMutexLock::LockGuard guard(_lock);
    if (_listeners[static_cast<size_t>(status)].remove(listener)) return 1;
    if (registrationTrace().level() >= 2)
        eventhub::trace("EventRegistrar::unregisterListener(..)",
                        "listener " + addressText(listener) + " was not registered.");
    return 0;
}

void EventRegistrar::getInterestedParties(EventGroupListenerList& out, int status) {
    checkStatus(status);
    RWMutexLock::LockGuard guard(_lock);
    const EventGroupListenerList& list = _listeners[static_cast<size_t>(status)];
    for (size_t i = 0; i < list.entries(); ++i) out.append(list[i]);
}

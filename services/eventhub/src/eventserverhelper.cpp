#include "eventhub/eventserverhelper.h"

EventServerHelper::EventServerHelper(EventGroupQueue& queue, EventServerParams& params,
                                     EventRegistrar& registrar)
    : _queue(queue), _params(params), _registrar(registrar) {}

EventServerHelper::~EventServerHelper() = default;

void EventServerHelper::happy(bool flag) {
    LockGuard guard(monitor());
    happyUnsafe(flag);
}

void EventServerHelper::happyUnsafe(bool flag) {
    _happy = flag;
}

bool EventServerHelper::happy() const {
    LockGuard guard(monitor());
    return happyUnsafe();
}

bool EventServerHelper::happyUnsafe() const {
    return _happy;
}

void EventServerHelper::initialised(bool flag) {
    LockGuard guard(monitor());
    initialisedUnsafe(flag);
}

bool EventServerHelper::initialised() const {
    LockGuard guard(monitor());
    return initialisedUnsafe();
}

#include "eventhub/eventcontrol.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "eventtrace.h"
#include "sysutil/timeval.h"
#include "kitext/exception.h"
#include "kit/leadingnumber.h"

namespace {
const RWEString timeoutName("timeout");
const RWEString thresholdName("updateCountThreshold");
const RWEString delayName("interUpdateDelay");
}  // namespace

EventControlListener::~EventControlListener() = default;

// ---- EventControl ----

EventControl::EventControl(const RWEString& name, EventControlListener* listener)
    : _listener(listener), _name(name) {}

EventControl::EventControl(const EventControl& other)
    : RWTMonitor<RWMutexLock>(), _listener(other.getListener()), _name(other._name) {}

EventControl::~EventControl() = default;

EventControl& EventControl::operator=(const EventControl& other) {
    if (this == &other) return *this;
    unsigned count;
    EventControlListener* listener;
    {
        LockGuard guard(other.monitor());
        count = other._count;
        listener = other._listener;
    }
    LockGuard guard(monitor());
    _name = other._name;
    _listener = listener;
    _count = count;
    _ticket.store(other._ticket.load());
    return *this;
}

void EventControl::notifyEventInserted(unsigned instances) {
    LockGuard guard(monitor());
    _count += instances;
}

void EventControl::notifyEventDeleted() {
    LockGuard guard(monitor());
    if (_count != 0) --_count;
}

void EventControl::notifyReset(unsigned ticket) {
    LockGuard guard(monitor());
    resetUnlocked(ticket);
}

void EventControl::resetUnlocked(unsigned ticket) {
    _count = 0;
    _ticket.store(ticket);
}

bool EventControl::equals(const RWEString& name) const {
    return _name.compareTo(name, RWCString::exact) == 0;
}

void EventControl::setListener(EventControlListener* listener) {
    LockGuard guard(monitor());
    _listener = listener;
}

EventControlListener* EventControl::getListener() const {
    LockGuard guard(monitor());
    return _listener;
}

unsigned EventControl::getCount() const {
    LockGuard guard(monitor());
    return _count;
}

void EventControl::notifyListener() {
    if (_listener) _listener->notifyControlExpired(*this, _ticket.load());
}

// ---- EventUpdateCountThresholdControl ----

EventUpdateCountThresholdControl::EventUpdateCountThresholdControl(int threshold,
                                                                   EventControlListener* listener)
    : EventControl(thresholdName, listener), _threshold(threshold) {}

EventUpdateCountThresholdControl::EventUpdateCountThresholdControl(
    const EventUpdateCountThresholdControl& other)
    : EventControl(other), _threshold(other.getValue()) {}

EventUpdateCountThresholdControl& EventUpdateCountThresholdControl::operator=(
    const EventUpdateCountThresholdControl& other) {
    if (this == &other) return *this;
    const int threshold = other.getValue();
    {
        LockGuard guard(monitor());
        _threshold = threshold;
    }
    EventControl::operator=(other);
    return *this;
}

void EventUpdateCountThresholdControl::notifyEventInserted(unsigned instances) {
    LockGuard guard(monitor());
    _count += instances;
    if (_count >= static_cast<unsigned>(_threshold)) notifyListener();
}

bool EventUpdateCountThresholdControl::isImmediate() const {
    LockGuard guard(monitor());
    return _threshold == 1;
}

void EventUpdateCountThresholdControl::setValue(const RWEString& setting) {
    LockGuard guard(monitor());
    _threshold = rwLeadingInt(setting.data());
    if (_threshold < 1)
        throw CvException(RWEString::format(
            "EventUpdateCountThresholdControl::setValue(..), Error: Invalid value - %d specified for "
            "updateCountThreshold. Should be >= 1",
            _threshold));
}

EventControl* EventUpdateCountThresholdControl::clone() const {
    return new EventUpdateCountThresholdControl(*this);
}

int EventUpdateCountThresholdControl::getValue() const {
    LockGuard guard(monitor());
    return _threshold;
}

// ---- EventTimer ----

EventTimer::EventTimer(double interval, TimerListener* listener) : Timer(listener), _interval(interval) {
    checkValidity();
}

EventTimer::~EventTimer() {
    deRegisterSelf();
}

int EventTimer::checkValidity() {
    // Beyond what the time arithmetic holds the timer would fire at once instead of never.
    _valid = _interval >= 0.0 && _interval <= CVTimeVal::maxSeconds ? 1 : 0;
    if (!_valid && eventhub::timerTrace().level())
        eventhub::trace("EventTimer::checkValidity(..)",
                        RWEString::format("ERROR: Invalid interval specified %f. Interval should be >= 0 and <= %.0f",
                                          _interval, CVTimeVal::maxSeconds)
                            .data(),
                        std::cerr);
    return _valid;
}

int EventTimer::setInterval(double interval) {
    _interval = interval;
    return checkValidity();
}

void EventTimer::start() {
    if (!_valid || TimerServer::theTimerServer() == nullptr)
        throw CvException("EventTimer::start(..),ERROR: Failed to start timer");
    setNextTime();
    registerSelf();
}

void EventTimer::stop() {
    deRegisterSelf();
}

void EventTimer::setNextTime() {
    LockGuard guard(monitor());
    _nextTime = CVTimeVal::now();
    _nextTime.add(_interval);
}

void EventTimer::timerExpired() {
    if (listener()) listener()->expired(*this);
}

// ---- EventTimeoutControl ----

EventTimeoutControl::EventTimeoutControl(double seconds, EventControlListener* listener)
    : EventControl(timeoutName, listener), _value(seconds), _timer(seconds, this) {}

EventTimeoutControl::EventTimeoutControl(const EventTimeoutControl& other)
    : EventControl(other), TimerListener(), _value(other.getValue()), _timer(_value, this) {}

EventTimeoutControl::~EventTimeoutControl() {
    LockGuard guard(monitor());
    stopTimer();
}

void EventTimeoutControl::stopTimer() {
    _generation.fetch_add(1);
    _timer.stop();
    _running = false;
}

void EventTimeoutControl::notifyEventInserted(unsigned instances) {
    LockGuard guard(monitor());
    _count += instances;
    if (_value == 0.0) {
        notifyListener();
    } else if (!_running && _count >= 1) {
        _armedGeneration.store(_generation.load());
        _timer.start();
        _running = true;
    }
}

void EventTimeoutControl::notifyReset(unsigned ticket) {
    LockGuard guard(monitor());
    stopTimer();
    resetUnlocked(ticket);
}

bool EventTimeoutControl::isImmediate() const {
    LockGuard guard(monitor());
    return _value == 0.0;
}

void EventTimeoutControl::setValue(const RWEString& setting) {
    setValue(std::atof(setting.data()));
}

void EventTimeoutControl::setValue(const double& seconds) {
    LockGuard guard(monitor());
    if (_running) stopTimer();
    _value = seconds;
    if (!_timer.setInterval(seconds))
        throw CvException(RWEString("EventTimeoutControl::setValue(..),") +
                          RWEString::format("Failed to set timeout %f", seconds));
}

EventControl* EventTimeoutControl::clone() const {
    return new EventTimeoutControl(*this);
}

void EventTimeoutControl::expired(Timer&) {
    // The thread that stops the timer holds the monitor while the timer server waits for
    // this call to end; a stop moves the generation on, and then this expiry is stale.
    const unsigned generation = _armedGeneration.load();
    while (!monitor().tryAcquire()) {
        if (_generation.load() != generation) return;
        std::this_thread::yield();
    }
    std::unique_lock<RWMutexLock> guard(monitor(), std::adopt_lock);
    if (_generation.load() != generation) return;
    // The one-shot timer is no longer watched whatever the count.
    _running = false;
    if (_count == 0) return;
    notifyListener();
    _count = 0;
}

double EventTimeoutControl::getValue() const {
    LockGuard guard(monitor());
    return _value;
}

bool EventTimeoutControl::isRunning() const {
    LockGuard guard(monitor());
    return _running;
}

// ---- EventInterUpdateDelayControl ----

EventInterUpdateDelayControl::EventInterUpdateDelayControl(double seconds, EventControlListener* listener)
    : EventTimeoutControl(seconds, listener) {
    setName(delayName);
}

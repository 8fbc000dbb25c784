#include "eventhub/eventinputs.h"

#include <time.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "eventtrace.h"
#include "kit/time.h"
#include "sysutil/timers.h"
#include "tracelog/trace.h"

using eventhub::inputTrace;
using eventhub::trace;

// ---------------------------------------------------------------- threaded inputs

ThreadedEventInput::ThreadedEventInput(int descriptor, EventInputProcessor& processor)
    : EventInputDevice(processor), Dispatchable(&processor.selector()), _descriptor(descriptor) {}

ThreadedEventInput::~ThreadedEventInput() = default;

void ThreadedEventInput::requestTerminate() {
    RWMutexLock::LockGuard guard(_monitor);
    _terminateRequested = 1;
}

int ThreadedEventInput::terminateRequested() {
    RWMutexLock::LockGuard guard(_monitor);
    return _terminateRequested;
}

void ThreadedEventInput::terminate() {
    requestTerminate();
    // Not under the monitor: the thread reads the flag while it ends.
    RWThread t = thread();
    if (!t.isValid()) return;
    t.requestCancellation(10);
    t.join();
}

void ThreadedEventInput::awaitTermination() {
    RWThread t = thread();
    if (t.isValid()) t.join();
}

// ---------------------------------------------------------------- timed inputs

EventInputTimer::EventInputTimer(int descriptor, const RWEString& definition, EventInputProcessor& processor)
    : EventInputDevice(processor), Dispatchable(&processor.selector()), _descriptor(descriptor) {
    _timer = std::make_unique<CronTimer>(RWCString(definition.data()), this);
    if (_timer->isValid()) {
        processor.selector().enregister(static_cast<Dispatchable*>(this));
        return;
    }
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << "ERROR: Event Input TIME definition \"" << definition.data() << "\" is invalid." << std::endl;
}

EventInputTimer::~EventInputTimer() {
    unregister();
    // The timer goes first: its destruction waits for an expiry in flight.
    _timer.reset();
}

int EventInputTimer::isValid() { return _timer && _timer->isValid() ? 1 : 0; }

void EventInputTimer::addOutput(const RWEString& text) {
    if (text.isNull()) return;
    RWEString line(text);
    if (line.data()[line.length() - 1] != '\n') line.append("\n");
    RWMutexLock::LockGuard guard(_monitor);
    _outputs.push_back(line);
}

void EventInputTimer::expired(Timer&) {
    RWMutexLock::LockGuard guard(_monitor);
    if (inputTrace().level() >= 2) trace("EventInputTimer::timerExpired(...)", RWTime::now().asString().data());
    _expired.store(1);
}

int EventInputTimer::select(unsigned long milliseconds) const {
    const int flag = _expired.load();
    if (flag || milliseconds == 0) return flag;
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
    return _expired.load();
}

void EventInputTimer::readable() {
    RWMutexLock::LockGuard guard(_monitor);
    if (!_expired.load()) return;
    if (inputTrace().level() >= 2) trace("EventInputTimer::readable()", "sending strings");
    for (const RWEString& output : _outputs) {
        std::string text(output.data(), output.length());
        processUpdates(text.data());
    }
    _expired.store(0);
}

// ---------------------------------------------------------------- the processor

DSEventInputProcessor::DSEventInputProcessor(Dispatcher& dispatcher, int ioTimeout)
    : EventInputProcessor(dispatcher, ioTimeout) {}

DSEventInputProcessor::~DSEventInputProcessor() {
    // Each threaded input leaves the list (removeDevice) as it is destroyed.
    for (;;) {
        ThreadedEventInput* input = nullptr;
        {
            RWMutexLock::LockGuard guard(_threadedLock);
            if (_threaded.empty()) break;
            input = _threaded.front();
        }
        delete input;
        RWMutexLock::LockGuard guard(_threadedLock);
        // A concrete input that did not reach the device base's destructor is dropped here.
        _threaded.erase(std::remove(_threaded.begin(), _threaded.end(), input), _threaded.end());
    }
}

void DSEventInputProcessor::addThreadedInput(ThreadedEventInput* input) {
    if (!input) return;
    RWMutexLock::LockGuard guard(_threadedLock);
    _threaded.push_back(input);
}

void DSEventInputProcessor::requestTerminate() {
    RWMutexLock::LockGuard guard(_threadedLock);
    for (ThreadedEventInput* input : _threaded) input->requestTerminate();
}

void DSEventInputProcessor::forceTerminate() {
    std::vector<ThreadedEventInput*> copy;
    {
        RWMutexLock::LockGuard guard(_threadedLock);
        copy = _threaded;
    }
    for (ThreadedEventInput* input : copy) input->terminate();
}

void DSEventInputProcessor::removeDevice(EventDevice* device) {
    {
        RWMutexLock::LockGuard guard(_threadedLock);
        _threaded.erase(std::remove(_threaded.begin(), _threaded.end(), device), _threaded.end());
    }
    EventInputProcessor::removeDevice(device);
}

size_t DSEventInputProcessor::threadedInputs() const {
    RWMutexLock::LockGuard guard(_threadedLock);
    return _threaded.size();
}

#include "gwinputs/eventinternal.h"

#include <iostream>

#include "gwinputs/eventinputprocessor.h"
#include "gwmodel/events.h"
#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

int EventLocal::TRACEFLAG = 0;

namespace {

IntParameterNotify traceNotify(EventLocal::TRACEFLAG, "Trace.All", "Trace.EventLocal");

// The registered interface and the lock that keeps it alive while a submission uses it.
std::mutex& registrationLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
EventLocal* self_ = nullptr;

}  // namespace

EventLocal::EventLocal() {
    std::lock_guard<std::mutex> guard(registrationLock());
    self_ = this;
}

EventLocal::~EventLocal() { resign(); }

void EventLocal::resign() {
    std::lock_guard<std::mutex> guard(registrationLock());
    self_ = nullptr;
}

void EventLocal::submitEvent(const CvEvent& event) {
    {
        std::lock_guard<std::mutex> guard(registrationLock());
        if (self_) {
            self_->addEvent(event);
            return;
        }
    }
    if (TRACEFLAG != 0)
        CvTraceStatic::output("EventLocal::submitEvent(..)", "ERROR: Failed to submit event", std::cerr);
    if (TRACEFLAG >= 2) CvTraceStatic::output("EventLocal::submitEvent(..)", "ERROR: Missing EventLocal interface");
}

EventInputInternal::EventInputInternal(int identifier, EventInputProcessor& processor)
    : EventInputDevice(processor), Dispatchable(&processor.selector()), _identifier(identifier) {
    // Registered whatever the (negative) identifier: the owner polls it.
    processor.selector().enregister(static_cast<Dispatchable*>(this));
}

EventInputInternal::~EventInputInternal() {
    // No submission may reach the queue once it starts to go.
    resign();
    for (CvEvent* e : _queue) delete e;
    unregister();
}

void EventInputInternal::addEvent(const CvEvent& event) {
    CvEvent* copy = event.clone();
    std::lock_guard<std::mutex> guard(_queueLock);
    _queue.push_back(copy);
}

int EventInputInternal::select(unsigned long) const {
    std::lock_guard<std::mutex> guard(_queueLock);
    return static_cast<int>(_queue.size());
}

void EventInputInternal::readable() {
    RWTPtrOrderedVector<CvEvent> batch;
    {
        std::lock_guard<std::mutex> guard(_queueLock);
        for (CvEvent* e : _queue) batch.append(e);
        _queue.clear();
    }
    processUpdates(batch);
}

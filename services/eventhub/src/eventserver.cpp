#include "eventhub/eventserver.h"

#include <time.h>

#include <iostream>

#include "eventhub/eventdistributor.h"
#include "eventhub/eventinputmonitor.h"
#include "eventhub/eventoutputmonitor.h"
#include "eventhub/eventregistrar.h"
#include "eventhub/eventserverhooks.h"
#include "eventtrace.h"
#include "paramsets/configuration.h"
#include "paramsets/configmanager.h"
#include "sysutil/formfile.h"

using eventhub::serverTrace;
using eventhub::trace;

const RWEString EventServerPackageName("EventServer");

namespace {

void sleepSecond() {
    timespec t{1, 0};
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

EventServer::EventServer() : _registrar(EventRegistrar::getInstance()) {}

EventServer::~EventServer() {
    tidy();
    _informer.reset();
    // Groups left on the queue have nobody to take them any more.
    _queue.open();
    EventGroup* group = nullptr;
    while (_queue.tryRead(group)) delete group;
    _queue.close();
}

int EventServer::readEntry(FormFileEntry& entry) {
    if (serverTrace().level()) trace("EventServer::readEntry(..)", "");
    RWMutexLock::LockGuard guard(_monitor);
    if (!getEventInputMonitor()->readEntry(entry)) return 0;
    if (!getEventDistributor()->readEntry(entry)) return 0;
    if (!getEventOutputMonitor()->readEntry(entry)) return 0;
    if (GlobalCurrentConfig && GlobalCurrentConfig->parameterValueAsBoolean("Events.print")) printArgs();
    return 1;
}

int EventServer::initialise() {
    if (serverTrace().level()) trace("EventServer::initialise(..)", "");
    RWMutexLock::LockGuard guard(_monitor);
    if (_initialised) return 1;
    getEventInputMonitor()->initialise();
    getEventDistributor()->initialise();
    getEventOutputMonitor()->initialise();
    _initialised = true;
    return 1;
}

int EventServer::start() {
    if (serverTrace().level()) trace("EventServer::start(..)", "");
    return initialise();
}

int EventServer::terminate() {
    if (serverTrace().level()) trace("EventServer::terminate()", "");
    tidy();
    return 1;
}

void EventServer::tidy() {
    static const char* const where = "EventServer::tidy(..)";
    const bool tracing = serverTrace().level() != 0;
    RWMutexLock::LockGuard guard(_monitor);
    if (tracing) trace(where, "Tidying before exit...");
    std::unique_ptr<EventServerHelper>* helpers[] = {&_eventInputMonitor, &_eventDistributor, &_eventOutputMonitor};
    for (auto* helper : helpers)
        if (*helper) (*helper)->terminate();
    if (tracing) trace(where, "waiting for helpers to terminate");
    for (;;) {
        bool all = true;
        for (auto* helper : helpers)
            if (*helper && !(*helper)->canBeDestroyed()) {
                all = false;
                break;
            }
        if (all) break;
        sleepSecond();
    }
    if (tracing) trace(where, "deleting _eventInputMonitor");
    _eventInputMonitor.reset();
    if (tracing) trace(where, "deleting _eventDistributor");
    _eventDistributor.reset();
    if (tracing) trace(where, "deleting _eventOutputMonitor");
    _eventOutputMonitor.reset();
    if (tracing) trace(where, "closing event queue");
    _queue.close();
    _initialised = false;
    if (tracing) trace(where, "done");
}

EventServerHelper* EventServer::getEventInputMonitor() {
    if (!_eventInputMonitor) _eventInputMonitor = std::make_unique<EventInputMonitor>(_queue, _params, _registrar);
    return _eventInputMonitor.get();
}

EventServerHelper* EventServer::getEventDistributor() {
    if (!_eventDistributor) _eventDistributor = std::make_unique<EventDistributor>(_queue, _params, _registrar);
    return _eventDistributor.get();
}

EventServerHelper* EventServer::getEventOutputMonitor() {
    if (!_eventOutputMonitor) _eventOutputMonitor = std::make_unique<EventOutputMonitor>(_queue, _params, _registrar);
    return _eventOutputMonitor.get();
}

EventServerInformer* EventServer::getEventServerInformer() {
    RWMutexLock::LockGuard guard(_monitor);
    if (!_informer) {
        const EventServerHooks::InformerFactory factory = EventServerHooks::informerFactory();
        if (factory) _informer = factory(EventServerPackageName, _params);
    }
    return _informer.get();
}

void EventServer::printArgs() {
    std::cout << _params;
    std::cout << std::endl;
}

bool EventServer::isInitialised() const {
    RWMutexLock::LockGuard guard(_monitor);
    return _initialised;
}

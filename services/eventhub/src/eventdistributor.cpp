#include "eventhub/eventdistributor.h"

#include <iostream>
#include <string>

#include "eventhub/eventserverhooks.h"
#include "eventthread.h"
#include "eventtrace.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

using eventhub::addressText;
using eventhub::serverTrace;
using eventhub::trace;

namespace {

// Switches on the processing-thread count line; read once when the library loads.
CvEnvironment distributorTrace("CV_EVENTDISTRIBUTOR_TRACE");

// One hold on a group, dropped when the scope ends however it ends.
class GroupHold {
  public:
    explicit GroupHold(EventGroup& group) : _group(group) {}
    ~GroupHold() { _group.release(); }
    GroupHold(const GroupHold&) = delete;
    GroupHold& operator=(const GroupHold&) = delete;

  private:
    EventGroup& _group;
};

}  // namespace

EventDistributor::EventDistributor(EventGroupQueue& queue, EventServerParams& params,
                                   EventRegistrar& registrar)
    : EventServerHelper(queue, params, registrar), CvThreadManager("EventDistributor") {
    if (serverTrace().level() >= 2)
        trace("EventDistributor::EventDistributor(..)", "Instance: " + addressText(this));
}

EventDistributor::~EventDistributor() {
    if (serverTrace().level() >= 2)
        trace("EventDistributor::~EventDistributor(..)", "Instance: " + addressText(this));
    terminate();
}

int EventDistributor::readEntry(FormFileEntry&) {
    return 1;
}

void EventDistributor::initialise() {
    if (serverTrace().level() >= 2) trace("EventDistributor::initialise(..)", "EventDistributor::initialise(..)");
    LockGuard guard(monitor());
    if (initialisedUnsafe()) return;
    bool started = false;
    try {
        started = initialiseDistributorThread();
    } catch (...) {
        started = false;
    }
    if (started) {
        initialisedUnsafe(true);
        happyUnsafe(true);
    } else {
        happyUnsafe(false);
    }
}

bool EventDistributor::initialiseDistributorThread() {
    _thread = RWThreadFunction::make([this] { distributeEvents(); });
    // The thread's first look at happy waits for the monitor that initialise holds.
    eventhub::startAndWait(_thread);
    return true;
}

void EventDistributor::terminate() {
    if (serverTrace().level()) trace("EventDistributor::terminate(..)", "Terminating...");
    happy(false);
    terminateDistributorThread();
    cancelThreads(true);
    if (serverTrace().level()) trace("EventDistributor::terminate(..)", "Terminated.");
}

void EventDistributor::terminateDistributorThread() {
    static const char* const where = "EventDistributor::terminateDistributorThread()";
    RWThread thread;
    try {
        LockGuard guard(monitor());
        if (!_thread.isValid() || _thread.getExecutionState() == RW_THR_INITIAL) return;
        thread = _thread;
        thread.requestCancellation(10);
    } catch (const RWxmsg& e) {
        trace(where, e.why());
    } catch (...) {
        trace(where, "unrecognized exception");
    }
    // Not under the monitor: the thread takes it for its happy check.
    try {
        thread.join();
    } catch (const RWxmsg& e) {
        trace(where, e.why());
    } catch (...) {
        trace(where, "unrecognized exception");
    }
}

int EventDistributor::distributeEvents() {
    static const char* const where = "EventDistributor::distributeEvents(..)";
    if (serverTrace().level() >= 2) trace(where, "Instance: " + addressText(this));
    // A failure the thread cannot recover from ends it and asks for termination.
    auto failed = [](const char* text) {
        if (serverTrace().level()) trace(where, text, std::cerr);
        EventServerHooks::requestTerminate();
        if (serverTrace().level()) trace(where, "Terminating...");
        return 0;
    };
    try {
        while (happy()) {
            rwServiceCancellation();
            EventGroup* group = nullptr;
            const bool got = queue().read(group, 500);
            try {
                rwServiceCancellation();
            } catch (const RWCancellation&) {
                delete group;  // read, not yet handled
                throw;
            }
            if (!got) continue;
            if (group->getStatus() == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
                delete group;
                continue;
            }
            group->addRef();
            // Dropped however handling ends: on a failure only the distributor's own hold
            // goes, and the last holder's release moves the group on.
            GroupHold hold(*group);
            handleEventGroup(group);
        }
    } catch (const RWCancellation&) {
        if (serverTrace().level()) trace(where, "terminating on request");
        throw;
    } catch (const RWTHRClosedException&) {
        if (serverTrace().level()) trace(where, "event queue was closed");
        const bool askTerminate = happy();
        if (askTerminate) EventServerHooks::requestTerminate();
        if (serverTrace().level()) trace(where, "Terminating...");
        return askTerminate ? 0 : 1;
    } catch (const CvException& e) {
        return failed(e.asString().data());
    } catch (const RWxmsg& e) {
        return failed(e.why());
    } catch (...) {
        return failed("Unknown Error");
    }
    if (serverTrace().level()) trace(where, "Terminating...");
    return 1;
}

bool EventDistributor::handleEventGroup(EventGroup* group) {
    const EventGroup::EventGroupStatus status = group->getStatus();
    if (serverTrace().level() >= 2)
        trace("EventDistributor::handleEventGroup",
              std::string("EventGroupStatus = ") + EventGroup::translateStatus(status).data());
    EventGroupListenerList listeners;
    registrar().getInterestedParties(listeners, status);
    if (listeners.isEmpty()) return false;
    return dispatchEventGroup(listeners, *group);
}

bool EventDistributor::dispatchEventGroup(EventGroupListenerList& listeners, EventGroup& group) {
    bool given = false;
    for (size_t i = 0; i < listeners.entries(); ++i) {
        EventGroupListener* listener = listeners[i];
        const RWBitVec selection = listener->getEventSelection(group);
        if (selection.count() == 0) continue;
        queueProcessor(listener, group, selection);
        given = true;
    }
    return given;
}

void EventDistributor::queueProcessor(EventGroupListener* listener, EventGroup& group,
                                      const RWBitVec& selection) {
    if (serverTrace().level() >= 2)
        trace("EventDistributor::queueProcessor(..)", "EventGroup: " + addressText(&group));
    group.addRef();
    RWThread thread;
    try {
        thread = RWThreadFunction::make([this, listener, g = &group, selection] {
            processEventGroup(this, listener, g, selection);
        });
        eventhub::startAndWait(thread);
    } catch (...) {
        // The thread never started: its hold is the distributor's to drop.
        if (thread.getExecutionState() == RW_THR_INITIAL) group.release();
        throw;
    }
    addThread(thread);
    if (distributorTrace.isSet())
        trace("EventDistributor::cleanupEventProcessors(..)",
              "Number of Event Processing Threads: " + std::to_string(getThreadCount()));
}

void EventDistributor::processEventGroup(EventDistributor*, EventGroupListener* listener,
                                         EventGroup* group, RWBitVec selection) {
    static const char* const where = "EventDistributor::processEventGroup(..)";
    if (serverTrace().level() >= 2) trace(where, "EventGroup: " + addressText(group));
    GroupHold hold(*group);
    try {
        listener->processEventGroup(*group, selection);
    } catch (const RWCancellation&) {
        throw;
    } catch (const CvException& e) {
        trace(where, e.asString().data());
        EventServerHooks::requestTerminate();
    } catch (const RWxmsg& e) {
        trace(where, e.why());
        EventServerHooks::requestTerminate();
    } catch (...) {
        trace(where, "Unknown Message");
        EventServerHooks::requestTerminate();
    }
}

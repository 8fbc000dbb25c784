#include <algorithm>
#include <iostream>
#include <memory>

#include "eventhub/eventgroup.h"
#include "eventhub/eventoutput.h"
#include "eventtrace.h"
#include "gwinputs/messagefactory.h"
#include "gwmessages/messagekinds.h"
#include "gwmodel/events.h"
#include "kit/exceptions.h"
#include "kit/thread.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment handlerTraceSwitch("EVENT_SERVER_TRACE");
eventhub::TraceLevel handlerLevel("Trace.EventOutputHandler");

// 1 with EVENT_SERVER_TRACE set, else what "Trace.All", "Trace.EventServer" and
// "Trace.EventOutputHandler" say.
int traceLevel() {
    return std::max({handlerTraceSwitch ? 1 : 0, handlerLevel.level(), eventhub::serverTrace().level()});
}

// A message's XML text for a trace line: events carry names from files, pipes and peers, so
// the line shows an excerpt with the size.
RWEString xmlOf(const CvMessage& message) {
    RWEString text;
    message.asString(text, DataContent::XML);
    return kitext::loggedText(text);
}

}  // namespace

EventOutputHandler::EventOutputHandler(EventOutputProcessor& processor, int fd, int timeoutSeconds,
                                       size_t capacity)
    : EventOutputSocket(processor, fd, timeoutSeconds), _bound(capacity ? capacity : MAX_QUEUED_MESSAGES) {
    CvActiveObject::startup();
}

EventOutputHandler::~EventOutputHandler() {
    // A write waiting on a client that reads nothing wakes and fails, so the thread stops.
    shutdownConnection();
    shutdownConditional();
    std::lock_guard<std::mutex> lock(_handlerLock);
    CvMessage* m = nullptr;
    while (_queue.tryRead(m)) delete m;
    _queue.close();
}

int EventOutputHandler::isValid() {
    std::lock_guard<std::mutex> lock(_handlerLock);
    return EventOutputSocket::isValid() && !_overflowed.load() && isRunning() ? 1 : 0;
}

void EventOutputHandler::sendUpdates(EventGroup& group) {
    const auto& events = group.events();
    if (traceLevel() >= 2)
        eventhub::trace("EventOutputHandler::sendUpdates(char*)",
                        RWEString::format("# events - %d", static_cast<int>(events.entries())).data());
    // No selection before the connect request: nothing is queued for such a client.
    std::lock_guard<std::mutex> lock(_selectionLock);
    if (!isConnected()) return;
    const RWBitVec selection = matchMaker().getEventSelection(group);
    if (selection.count() == 0) return;
    for (size_t i = 0; i < selection.length(); ++i) {
        if (!selection(i)) continue;
        if (traceLevel() >= 2)
            eventhub::trace("EventOutputHandler::sendUpdates(char*)",
                            ("enqueueing event for sending - " + xmlOf(*events[i])).data());
        enqueueEvent(events[i]->clone());
    }
}

void EventOutputHandler::sendUpdates(char* text) {
    const RWEString t(text ? text : "");
    if (traceLevel() >= 2)
        eventhub::trace("EventOutputHandler::sendUpdates(char*)",
                        ("client is at - " + getClientInfo() + kitext::loggedText(t)).data());
    std::unique_ptr<CvEvent> event(CvEvent::buildMessage(t));
    if (!event) throw CvException("ERROR: Failed to create event from - " + kitext::loggedText(t));
    std::lock_guard<std::mutex> lock(_selectionLock);
    if (!isConnected() || !matchMaker().willAcceptEvent(event->getId())) return;
    if (traceLevel() >= 2)
        eventhub::trace("EventOutputHandler::sendUpdates(char*)",
                        ("enqueueing event for sending - " + xmlOf(*event)).data());
    enqueueEvent(event.release());
}

int EventOutputHandler::sendHeartbeat() {
    if (!isConnected()) return 0;
    CvHeartbeat* heartbeat = CvMessageFactory::makeHeartbeatMessage(getService(), getHostname());
    if (!heartbeat) throw CvException("ERROR: Failed to create heartbeat message");
    enqueueEvent(heartbeat);
    return 1;
}

int EventOutputHandler::sendHeartbeat(const CvMessage& message) {
    return EventOutputSocket::sendHeartbeat(message);
}

void EventOutputHandler::enqueueEvent(CvMessage* message) {
    std::unique_ptr<CvMessage> owned(message);
    if (!owned || _overflowed.load() || isShutDown()) return;
    if (_queue.entries() >= _bound) {
        // A client that reads nothing must not make the server grow without limit.
        if (!_overflowed.exchange(true)) {
            connectionLine("EventOutputHandler::enqueueEvent(..)",
                           RWEString::format("ERROR: Event client %s (%s) dropped: %d messages waiting",
                                             getClientInfo().data(), getOutputId().data(), static_cast<int>(_bound)),
                           true);
            shutdownConnection();
        }
        return;
    }
    try {
        _queue.write(owned.get());
        owned.release();
    } catch (const CvException& e) {
        connectionLine("EventOutputHandler::enqueueEvent(..)", e.why(), true);
    } catch (const RWxmsg& e) {
        if (traceLevel() > 0)
            eventhub::trace("EventOutputHandler::enqueueEvent(..)", std::string(e.why()) + " Failed to write event.");
    } catch (...) {
        if (traceLevel() > 0)
            eventhub::trace("EventOutputHandler::enqueueEvent(..)",
                            "ERROR: Failed to write event because of unknown exception.");
    }
}

void EventOutputHandler::acceptConnection(bool filterOnId, const RWEString& filter) {
    std::lock_guard<std::mutex> lock(_selectionLock);
    applySelection(filterOnId, filter);
    enqueueEvent(CvMessageFactory::makeConnectAcceptMessage(getOutputId()));
}

CvMessage* EventOutputHandler::getNextEvent(int millis) {
    for (;;) {
        CvMessage* m = nullptr;
        // A null one is the wake-up of a stop (run).
        if (_queue.read(m, static_cast<unsigned long>(millis)) && m) return m;
        serviceCancellation();
    }
}

void EventOutputHandler::run() {
    const std::string self = eventhub::addressText(this);
    if (traceLevel() > 0) eventhub::trace("EventOutputHandler::run(..)", self + " - starting");
    try {
        // A stop wakes the wait for the next message at once: the purge destroys handlers
        // one after another on the output monitor's thread, which accepts the clients too.
        RWCancellationWaker wake([this] {
            try {
                _queue.write(nullptr);
            } catch (...) {
                // A closed queue: its reader is woken already.
            }
        });
        serviceCancellation();
        for (;;) {
            std::unique_ptr<CvMessage> message(getNextEvent(500));
            const int kind = message->getMessageType();
            const bool detail = traceLevel() >= 2;
            if (kind == CvEvent::MESSAGE_TYPE) {
                if (detail)
                    eventhub::trace("EventOutputHandler::run(..)",
                                    ("Sending Event to " + getClientInfo() + xmlOf(*message)).data());
                if (!sendEventUpdate(*message))
                    throw CvException("ERROR: Failed to send event to client at - " + getClientInfo());
            } else if (dynamic_cast<CvConnectAccept*>(message.get())) {
                // Queued with the selection that marks the client connected, ahead of what it admits.
                if (detail)
                    eventhub::trace("EventOutputHandler::run(..)",
                                    ("Sending connect accept to " + getClientInfo() + xmlOf(*message)).data());
                if (!sendMessage(*message))
                    throw CvException("ERROR: Failed to send connect accept to client at - " + getClientInfo());
            } else if (kind == 1) {
                if (detail)
                    eventhub::trace("EventOutputHandler::run(..)",
                                    ("Sending heartbeat to " + getClientInfo() + xmlOf(*message)).data());
                if (!sendHeartbeat(*message))
                    throw CvException("ERROR: Failed to send heartbeat to client at - " + getClientInfo());
            } else {
                if (detail)
                    eventhub::trace("EventOutputHandler::run(..)",
                                    ("Sending message to " + getClientInfo() + xmlOf(*message)).data());
                if (!isConnected())
                    throw CvException("ERROR: No Connection. Failed to send message to client - " + getClientInfo());
                if (!sendMessage(*message))
                    throw CvException("ERROR: Failed to send message to client - " + getClientInfo());
            }
        }
    } catch (const CvException& e) {
        connectionLine("EventOutputHandler::run(..)", e.why(), true);
    } catch (const RWCancellation&) {
        if (traceLevel() > 0) eventhub::trace("EventOutputHandler::run(..)", "Exiting on request");
    } catch (const RWxmsg& e) {
        if (traceLevel() > 0) eventhub::trace("EventOutputHandler::run(..)", e.why());
    } catch (...) {
        connectionLine("EventOutputHandler::run(..)", "unknown exception", true);
    }
    if (traceLevel() > 0) eventhub::trace("EventOutputHandler::run(..)", self + " - completed");
}

#include "eventhub/eventoutputmonitor.h"

#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "eventhub/eventoutput.h"
#include "eventhub/eventpipedir.h"
#include "eventhub/eventserverhooks.h"
#include "eventthread.h"
#include "eventtrace.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"

using eventhub::serverTrace;
using eventhub::trace;

namespace {


// A configuration error: written to standard error when tracing.
void configError(const char* where, const std::string& text) { eventhub::errorTrace(serverTrace(), where, text); }

}  // namespace

const RWEString EventOutputMonitor::PIPEDIR_OUTPUT_IDENTIFIER("PIPEDIR");
const RWEString EventOutputMonitor::SERVICE_OUTPUT_IDENTIFIER("SERVICE");

EventOutputMonitor::EventOutputMonitor(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar)
    : EventServerHelper(queue, params, registrar), EventServerDispatcher(1000) {}

EventOutputMonitor::~EventOutputMonitor() {
    if (_thread.isValid() || _processor) terminate();
}

// ---- configuration ----

int EventOutputMonitor::readEntry(FormFileEntry& entry) {
    LockGuard guard(monitor());
    FormFileEntry* events = nullptr;
    for (int i = 0; i < entry.numberOfNodes() && !events; ++i)
        if (entry.entry(i)->name() == "EVENTS") events = entry.entry(i);
    if (!events) return 1;
    for (int i = 0; i < events->numberOfNodes(); ++i) {
        FormFileEntry* child = events->entry(i);
        if (child->name() != "OUTPUTS") continue;
        if (!readOutputEntries(*child)) return 0;
    }
    return 1;
}

int EventOutputMonitor::readOutputEntries(FormFileEntry& outputs) {
    for (int i = 0; i < outputs.numberOfNodes(); ++i)
        if (!readOutputEntry(*outputs.entry(i))) return 0;
    return 1;
}

int EventOutputMonitor::readOutputEntry(FormFileEntry& entry) {
    if (entry.name() == PIPEDIR_OUTPUT_IDENTIFIER) return readPipeDirectoryEntry(entry);
    if (entry.name() == SERVICE_OUTPUT_IDENTIFIER) return readServiceEntry(entry);
    configError("EventOutputMonitor::readOutputEntry",
                std::string("ERROR: unrecognised EVENTS/OUTPUTS entry:\n        ") +
                    (entry.numberOfStrings() ? entry.string(0).data() : ""));
    return 0;
}

int EventOutputMonitor::readPipeDirectoryEntry(FormFileEntry& entry) {
    static const char* const where = "EventOutputMonitor::readPipeDirectoryEntry()";
    if (!params().getPipeDirectory().isNull()) {
        configError(where, "ERROR: cannot specify more than one output directory");
        return 0;
    }
    const RWEString first(entry.string(0).data());
    if (entry.numberOfStrings() == 1) {
        params().setPipeDirectory(first);
        return 1;
    }
    configError(where, std::string("ERROR: EVENTS/OUTPUTS/DIRECTORY entry has invalid filename: ") + first.data());
    return 0;
}

int EventOutputMonitor::readServiceEntry(FormFileEntry& entry) {
    static const char* const where = "EventOutputMonitor::readServiceEntry";
    if (!params().getOutputPort().isNull()) {
        configError(where, "ERROR: cannot specifiy more than one output SERVICE");
        return 0;
    }
    const RWEString first(entry.string(0).data());
    if (entry.numberOfStrings() == 1) {
        FormFileEntry copy(entry);
        CU::expandParameters(copy, 1, "STRING");
        params().setOutputPort(CU::constructString(copy, 1, nullptr));
        return 1;
    }
    configError(where, std::string("ERROR: EVENTS/OUTPUTS/SERVICE entry has invalid service: ") + first.data());
    return 0;
}

// ---- start and stop ----

EventOutputProcessor* EventOutputMonitor::getEventOutputProcessor() {
    if (!_processor) {
        _processor = new EventOutputProcessor(params().getOutputPort(), *this, params().getIoTimeout(), 0);
        _processor->setMaxClients(params().getMaxClients());
    }
    return _processor;
}

void EventOutputMonitor::initialise() {
    if (serverTrace().level() >= 2) trace("EventOutputMonitor::initialise(..)", "");
    LockGuard guard(monitor());
    if (initialisedUnsafe()) return;
    happyUnsafe(true);
    EventOutputProcessor* processor = getEventOutputProcessor();
    initialiseServiceOutput(*processor);
    initialisePipeOutput(*processor);
    initialiseMonitorThread();
    if (!registrar().registerEventListener(this, EventGroup::EVENT_GROUP_STATUS_POST_PROCESS))
        throw CvException("EventOutputMonitor::initialise(..),ERROR: Failed to register events");
    registerEvent(RWEString(".*"));
    initialisedUnsafe(true);
}

void EventOutputMonitor::initialiseServiceOutput(EventOutputProcessor& processor) {
    const RWEString port = params().getOutputPort();
    const int fd = processor.listenFd();
    if (fd < 0 && !port.isNull() && !params().isReadOnly())
        throw CvException("EventOutputMonitor::initialise(..),Error: Unable to accept client connections.");
    if (!port.isNull() && fd >= 0 && serverTrace().level())
        trace("EventOutputMonitor::initialiseServiceOutput", std::string("Created service: ") + port.data());
}

void EventOutputMonitor::initialisePipeOutput(EventOutputProcessor& processor) {
    const RWEString directory = params().getPipeDirectory();
    if (directory.isNull()) return;
    auto device = std::make_unique<EventOutputPipeDirectory>(processor, directory);
    if (!device->isValid()) {
        device.reset();
        if (!params().isReadOnly())
            throw CvException("EventOutputMonitor::initialisePipeOutput(..),Unable to create output pipe directory device");
        return;
    }
    device.release();  // the processor owns its devices
    if (serverTrace().level())
        trace("EventOutputMonitor::initialisePipeOutput", std::string("Created output pipe dir: ") + directory.data());
}

void EventOutputMonitor::initialiseMonitorThread() {
    _thread = RWThreadFunction::make([this] { monitorOutputs(); });
    eventhub::startAndWait(_thread);
}

void EventOutputMonitor::terminate() {
    if (serverTrace().level()) trace("EventOutputMonitor::terminate(..)", "Terminating...");
    {
        LockGuard guard(monitor());
        happyUnsafe(false);
        if (initialisedUnsafe() &&
            !registrar().unregisterEventListener(this, EventGroup::EVENT_GROUP_STATUS_POST_PROCESS))
            trace("EventOutputMonitor::terminate(..)", "WARNING: Failed to unregister events", std::cerr);
    }
    // Not under the monitor: the thread takes it at each pass.
    stopMonitorThread();
    {
        LockGuard guard(monitor());
        delete _processor;
        _processor = nullptr;
        initialisedUnsafe(false);
    }
    if (serverTrace().level()) trace("EventOutputMonitor::terminate(..)", "terminated");
}

void EventOutputMonitor::stopMonitorThread() {
    static const char* const where = "EventOutputMonitor::stopMonitorThread()";
    if (!_thread.isValid()) return;
    try {
        _thread.requestCancellation(10);
        _thread.join();
    } catch (const RWxmsg& e) {
        trace(where, e.why(), std::cerr);
    } catch (...) {
        trace(where, "unrecognized exception", std::cerr);
    }
    _thread = RWThread();
}

// ---- the monitor thread ----

void EventOutputMonitor::monitorOutputs() {
    static const char* const where = "EventOutputMonitor::monitorOutputs(..)";
    if (serverTrace().level() >= 2) trace(where, "Starting...");
    try {
        while (happy()) {
            rwServiceCancellation();
            dispatch(1000);
            rwServiceCancellation();
            if (!checkOutputProcessor()) {
                trace(where, "ERROR: invalid event output processor");
                happy(false);
                // Events would stop reaching every output while the server runs on.
                if (!params().isReadOnly()) EventServerHooks::requestTerminate();
                break;
            }
            sendHeartbeat();
        }
    } catch (const RWCancellation&) {
        trace(where, "terminating on request", std::cerr);
    } catch (const CvException& e) {
        trace(where, e.why(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (const RWxmsg& e) {
        trace(where, e.why(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (...) {
        trace(where, "unknown exception", std::cerr);
        EventServerHooks::requestTerminate();
    }
    if (serverTrace().level() >= 2) trace(where, "completed");
}

bool EventOutputMonitor::checkOutputProcessor() {
    LockGuard guard(monitor());
    EventOutputProcessor* processor = getEventOutputProcessor();
    const int left = processor->purge();
    if (left == 0 && !params().getPipeDirectory().isNull()) return false;
    if (processor->listenFd() < 0 && !params().getOutputPort().isNull()) return false;
    return true;
}

void EventOutputMonitor::sendHeartbeat() {
    LockGuard guard(monitor());
    if (!happyUnsafe()) return;
    EventOutputProcessor* processor = getEventOutputProcessor();
    const time_t now = time(nullptr);
    const long since = now == static_cast<time_t>(-1) ? 0 : static_cast<long>(now - processor->lastHeartbeatTime());
    if (since < params().getHeartbeat()) return;
    if (serverTrace().level() >= 2)
        trace("EventOutputMonitor::sendHeartbeat(..)",
              RWEString::format("Sending Heartbeat to %d clients", processor->numDevices()).data());
    processor->sendHeartbeat();
}

void EventOutputMonitor::processEventGroup(EventGroup& group, const RWBitVec&) {
    LockGuard guard(monitor());
    if (happyUnsafe() && _processor) {
        _processor->sendUpdatesToClients(group);
        return;
    }
    trace("EventOutputMonitor::processEventGroup(..)",
          "Failed to process event group; EventOutputMonitor not initialised", std::cerr);
}

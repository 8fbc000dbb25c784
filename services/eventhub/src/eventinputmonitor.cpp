#include "eventhub/eventinputmonitor.h"

#include <climits>
#include <initializer_list>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "eventhub/eventcontrolmanager.h"
#include "eventhub/eventinputs.h"
#include "eventhub/eventserverhooks.h"
#include "eventthread.h"
#include "eventtrace.h"
#include "gwinputs/eventinternal.h"
#include "gwinputs/fileinputs.h"
#include "gwinputs/socketinput.h"
#include "gwmodel/events.h"
#include "kit/exceptions.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "paramsets/paramrefs.h"
#include "sysutil/formfile.h"
#include "sysutil/socketaddress.h"
#include "sysutil/timer.h"

using eventhub::addressText;
using eventhub::inputTrace;
using eventhub::trace;

namespace {


// The catch-all group: every name, with the parameters' controls.
const char* const kDefaultControls =
    "(PREPROCESS     (GROUP .*     (CONTROL timeout %d)     (CONTROL updateCountThreshold %d)"
    "     (CONTROL interUpdateDelay %d)))";

std::atomic<int> fakeDescriptor{INT_MAX};

// A line on the error stream when the trace level is non-zero.
void errorTrace(const char* where, const std::string& text) { eventhub::errorTrace(inputTrace(), where, text); }

std::string text(const RWCString& s) { return std::string(s.data(), s.length()); }

// The texts one after the other (appended: g++ -O3 warns wrongly on literal + string).
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
}

}  // namespace

const RWEString EventInputMonitor::FILE_INPUT_IDENTIFIER("FILE");
const RWEString EventInputMonitor::PIPE_INPUT_IDENTIFIER("PIPE");
const RWEString EventInputMonitor::SOCKET_INPUT_IDENTIFIER("SERVICE");
const RWEString EventInputMonitor::TIME_INPUT_IDENTIFIER("TIME");
const RWEString EventInputMonitor::DBMS_ALERT_INPUT_IDENTIFIER("DBMS_ALERTS");

int EventInputMonitor::nextFakeDescriptor() { return fakeDescriptor.fetch_sub(1); }

EventInputMonitor::EventInputMonitor(EventGroupQueue& queue, EventServerParams& params, EventRegistrar& registrar)
    : EventServerHelper(queue, params, registrar), EventServerDispatcher(1000) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::EventInputMonitor(..)", "");
    createDefaultEventControlManagers();
    _lookup.reserve(1024);
}

EventInputMonitor::~EventInputMonitor() {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::~EventInputMonitor(..)", "");
    terminate();
    std::unique_ptr<EventControlManager> managers;
    {
        LockGuard guard(monitor());
        clearEventControlManagerLookup();
        managers = std::move(_defaultManager);
    }
    // Outside the monitor: a manager's destruction waits for an expiry in delivery, which
    // may be on its way into processEventGroup.
    managers.reset();
}

void EventInputMonitor::createDefaultEventControlManagers() {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, kDefaultControls, params().getTimeout(), params().getUpdateCountThreshold(),
                  params().getInterUpdateDelay());
    FormFileEntry entry;
    if (!entry.readFromString(buffer))
        throw CvException("EventInputMonitor::createDefaultEventControlManagers(..),ERROR: bad default controls");
    _defaultManager.reset(EventControlManager::readEntry(entry, this, nullptr));
}

// ---- configuration ----

int EventInputMonitor::readEntry(FormFileEntry& entry) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::readEntry(..)", "");
    LockGuard guard(monitor());
    try {
        FormFileEntry* events = nullptr;
        for (int i = 0; i < entry.numberOfNodes() && !events; ++i)
            if (entry.entry(i)->name() == "EVENTS") events = entry.entry(i);
        if (!events || events->numberOfNodes() == 0) return 1;
        int result = 1;
        for (int i = 0; i < events->numberOfNodes(); ++i) {
            FormFileEntry* child = events->entry(i);
            if (child->name() == "INPUTS")
                result = readInputEntries(*child);
            else if (child->name() == "PREPROCESS")
                result = setupEventControls(*child);
            else
                continue;
            if (!result) return 0;
        }
        return result;
    } catch (const RWxmsg& e) {
        errorTrace("EventInputMonitor::readEntry(..)", e.why());
        return 0;
    }
}

int EventInputMonitor::readInputEntries(FormFileEntry& inputs) {
    for (int i = 0; i < inputs.numberOfNodes(); ++i)
        if (!readInputEntry(*inputs.entry(i))) return 0;
    return 1;
}

int EventInputMonitor::readInputEntry(FormFileEntry& entry) {
    const RWCString& name = entry.name();
    if (name == FILE_INPUT_IDENTIFIER) return readFileInputEntry(entry);
    if (name == PIPE_INPUT_IDENTIFIER) return readPipeInputEntry(entry);
    if (name == SOCKET_INPUT_IDENTIFIER) return readServiceInputEntry(entry);
    if (name == TIME_INPUT_IDENTIFIER) return readTimeInputEntry(entry);
    if (name == DBMS_ALERT_INPUT_IDENTIFIER) return readDbmsAlertInputEntry(entry);
    errorTrace("EventInputMonitor::readInputEntry()",
               join({"ERROR: unrecognised EVENTS/INPUTS entry:\n        ",
                     entry.numberOfStrings() ? text(entry.string(0)) : std::string()}));
    return 0;
}

namespace {

// A FILE or PIPE entry: one path, given once; false after the error line.
bool singlePathEntry(FormFileEntry& entry, const RWEString& current, const char* where,
                     const char* twice, const char* invalid, RWEString& path) {
    if (!current.isNull()) {
        errorTrace(where, twice);
        return false;
    }
    if (entry.numberOfStrings() != 1) {
        errorTrace(where, invalid);
        return false;
    }
    path = RWEString(entry.string(0).data());
    return true;
}

}  // namespace

int EventInputMonitor::readFileInputEntry(FormFileEntry& entry) {
    RWEString path;
    if (!singlePathEntry(entry, params().getInputFile(), "EventInputMonitor::readFileInputEntry()",
                         "ERROR: more than one event inputfile specified",
                         "ERROR: EVENTS/INPUTS/FILE entry has invalid filename", path))
        return 0;
    params().setInputFile(path);
    return 1;
}

int EventInputMonitor::readPipeInputEntry(FormFileEntry& entry) {
    RWEString path;
    if (!singlePathEntry(entry, params().getInputPipe(), "EventInputMonitor::readPipeInputEntry()",
                         "ERROR: more than one event input fifo path specified",
                         "ERROR: EVENTS/INPUTS/PIPE entry has invalid fifo path", path))
        return 0;
    params().setInputPipe(path);
    return 1;
}

int EventInputMonitor::readServiceInputEntry(FormFileEntry& entry) {
    if (entry.numberOfStrings() != 1) {
        errorTrace("EventInputMonitor::readServiceInputEntry()",
                   "ERROR: EVENTS/INPUTS/SOCKET entry has invalid service name");
        return 0;
    }
    RWEString list = params().getInputSockets();
    if (!list.isNull()) list.append(" ");
    list.append(entry.string(0).data());
    params().setInputSockets(list);
    return 1;
}

int EventInputMonitor::readTimeInputEntry(FormFileEntry& entry) {
    FormFileEntry copy(entry);
    CU::expandParameters(copy, 1, "STRING");
    const RWEString definition = CU::constructString(copy, 1, nullptr);
    if (!TimerServer::theTimerServer()) {
        // The timer would never fire: refuse rather than stay silent.
        trace("EventInputMonitor::readTimeInputEntry()",
              join({"ERROR: Event Input TIME \"", text(definition), "\" needs the timer server, which is not running"}),
              std::cerr);
        return 0;
    }
    auto* timer = new EventInputTimer(nextFakeDescriptor(), definition, *getEventInputProcessor());
    if (!timer->isValid()) {
        delete timer;
        return 0;
    }
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* send = entry.entry(i);
        if (send->name() != "SEND") continue;
        FormFileEntry sendCopy(*send);
        CU::expandParameters(sendCopy, 1, "STRING");
        const RWEString output = CU::constructString(sendCopy, 1, nullptr);
        if (!output.isNull()) timer->addOutput(output);
    }
    return 1;
}

int EventInputMonitor::readDbmsAlertInputEntry(FormFileEntry& entry) {
    const EventServerHooks::InputFactory factory = EventServerHooks::inputFactory(DBMS_ALERT_INPUT_IDENTIFIER);
    if (!factory) {
        trace("EventInputMonitor::readDbmsAlertInputEntry()", "ERROR: DBMS_ALERTS input not available in this process",
              std::cerr);
        return 0;
    }
    DSEventInputProcessor* processor = getEventInputProcessor();
    ThreadedEventInput* input = factory(nextFakeDescriptor(), *processor);
    if (!input) return 0;
    if (input->readEntry(entry) && input->isValid()) {
        processor->addThreadedInput(input);
        return 1;
    }
    delete input;
    return 0;
}

int EventInputMonitor::setupEventControls(FormFileEntry& preprocess) {
    return EventControlManager::readEntry(preprocess, this, _defaultManager.get()) != nullptr ? 1 : 0;
}

// ---- start and stop ----

DSEventInputProcessor* EventInputMonitor::getEventInputProcessor() {
    if (!_processor) _processor = new DSEventInputProcessor(*this, params().getIoTimeout());
    return _processor;
}

void EventInputMonitor::initialise() {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::initialise(..)", "");
    LockGuard guard(monitor());
    if (initialisedUnsafe()) return;
    if (!_defaultManager) throw CvException("EventInputMonitor::initialise(..),ERROR: No EventControlManager. Required");
    DSEventInputProcessor* processor = getEventInputProcessor();
    initialiseLocalInput(*processor);
    initialiseFileInput(*processor);
    initialisePipeInput(*processor);
    initialiseServiceInput(*processor);
    happyUnsafe(true);
    startWorkerThread();
    initialisedUnsafe(true);
}

void EventInputMonitor::initialiseLocalInput(DSEventInputProcessor& processor) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::initialiseLocalInput(..)", "");
    new EventInputInternal(nextFakeDescriptor(), processor);  // the processor owns it
}

void EventInputMonitor::initialiseFileInput(DSEventInputProcessor& processor) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::initialiseFileInput(..)", "");
    const RWEString file = params().getInputFile();
    if (file.isNull()) return;
    std::string path = text(file);
    auto* input = new EventInputFile(path.data(), params().getConnectAttempts(), params().getNapTime(), processor);
    input->setHeartbeatTimeout(0);
    if (!input->isValid() && !input->reconnectDevice()) {
        delete input;
        throw CvException("EventInputMonitor::initialiseFileInput(..),ERROR: EventFileInput is invalid");
    }
    if (inputTrace().level()) trace("EventInputMonitor::initializeFileInput()", join({"Input File: ", path}));
}

void EventInputMonitor::initialisePipeInput(DSEventInputProcessor& processor) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::initialisePipeInput(..)", "");
    const RWEString pipe = params().getInputPipe();
    if (pipe.isNull()) return;
    std::string path = text(pipe);
    auto* input = new EventInputPipe(path.data(), params().getConnectAttempts(), params().getNapTime(), processor, 0);
    input->setHeartbeatTimeout(0);
    if (!input->isValid() && !input->reconnectDevice()) {
        delete input;
        throw CvException("EventInputMonitor::initialisePipeInput(..),ERROR: EventInputPipe is invalid");
    }
    if (inputTrace().level()) trace("EventInputMonitor::initialisePipeInput()", join({"Input pipe: ", path}));
}

void EventInputMonitor::initialiseServiceInput(DSEventInputProcessor& processor) {
    if (inputTrace().level() >= 2) trace("EventInputMonitor::initialiseServiceInput(..)", "");
    const std::string list = text(params().getInputSockets());
    if (list.empty()) return;
    size_t at = 0;
    while (at < list.size()) {
        const size_t start = list.find_first_not_of(" \t\n", at);
        if (start == std::string::npos) break;
        size_t end = list.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = list.size();
        at = end;
        const std::string token = list.substr(start, end - start);
        SocketAddress address(token.c_str());
        if (!address.isValid())
            throw CvException(
                join({"EventInputMonitor::initialiseServiceInput(..),ERROR: Invalid format for socket address <", token,
                      ">"})
                    .c_str());
        std::string service = text(address.service());
        auto* input = new EventInputSocket(address, params().getConnectAttempts(), params().getNapTime(),
                                           service.data(), params().getIoTimeout(), processor, 0);
        input->setHeartbeatTimeout(params().getHeartbeatTimeout());
        if (!input->isValid() && !input->reconnectDevice()) {
            delete input;
            throw CvException("EventInputMonitor::initialiseServiceInput(..),ERROR: EventInputSocket is invalid");
        }
        if (inputTrace().level())
            trace("EventInputMonitor::initialiseServiceInput", join({"Input socket: ", text(address.address())}));
    }
}

void EventInputMonitor::startWorkerThread() {
    _thread = RWThreadFunction::make([this] { monitorInputs(); });
    eventhub::startAndWait(_thread);
}

void EventInputMonitor::terminate() {
    if (inputTrace().level()) trace("EventInputMonitor::terminate(..)", "Terminating...");
    {
        LockGuard guard(monitor());
        happyUnsafe(false);
    }
    // Not under the monitor: the worker reads the running flag under it at each pass.
    stopWorkerThread();
    DSEventInputProcessor* processor = nullptr;
    {
        LockGuard guard(monitor());
        processor = _processor;
        _processor = nullptr;
    }
    if (!processor) return;
    processor->requestTerminate();
    // Destroys the threaded inputs (each waits for its thread) and every other device.
    delete processor;
}

void EventInputMonitor::stopWorkerThread() {
    static const char* const where = "EventInputMonitor::stopWorkerThread(..)";
    if (!_thread.isValid()) return;
    try {
        _thread.requestCancellation(10);
        _thread.join();
    } catch (const RWCancellation&) {
        trace(where, "terminating on request", std::cerr);
    } catch (const CvException& e) {
        trace(where, e.asString().data(), std::cerr);
    } catch (const RWxmsg& e) {
        trace(where, e.why(), std::cerr);
    } catch (...) {
        trace(where, "unrecognized exception", std::cerr);
    }
    _thread = RWThread();
}

// ---- the worker ----

void EventInputMonitor::monitorInputs() {
    static const char* const where = "EventInputMonitor::monitorInputs()";
    if (inputTrace().level()) trace(where, "Info: Starting event monitoring");
    try {
        while (happy()) {
            rwServiceCancellation();
            RWESortedVector events(64);
            const int served = dispatch(1000);
            rwServiceCancellation();
            DSEventInputProcessor* processor = nullptr;
            {
                LockGuard guard(monitor());
                processor = _processor;
            }
            if (!processor) continue;
            if (served > 0) {
                processor->getUpdateList(events);
                if (events.entries() > 0) addEvents(events);
                // The managers own the events now.
                events.clear();
                processor->clear();
            }
            if (happy() && !processor->purge()) {
                if (inputTrace().level()) trace(where, "ERROR: Lost an input device. Quitting", std::cerr);
                EventServerHooks::requestTerminate();
            }
        }
    } catch (const RWCancellation&) {
        if (inputTrace().level()) trace(where, "terminating on request", std::cerr);
        throw;
    } catch (const CvException& e) {
        trace(where, kitext::loggedText(e.asString()).data(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (const RWxmsg& e) {
        trace(where, kitext::loggedText(e.why()).data(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (...) {
        trace(where, "Unknown exception", std::cerr);
        EventServerHooks::requestTerminate();
    }
    if (inputTrace().level()) trace(where, "completed");
}

int EventInputMonitor::addEvents(RWESortedVector& events) {
    const size_t count = events.entries();
    if (inputTrace().level() >= 2)
        trace("EventInputMonitor::addEvents(..)", join({"Number of Events: ", std::to_string(count)}));
    if (count == 0) return 1;
    int result = 1;
    for (size_t i = 0; i < count; ++i) {
        auto* event = static_cast<CvEvent*>(events.at(i));
        result = getEventControlManager(*event)->addEvent(event);
    }
    return result;
}

EventControlManager* EventInputMonitor::getEventControlManager(const CvEvent& event) {
    const RWEString id = event.getId();
    std::string name(id.data(), id.length());
    const auto it = _lookup.find(name);
    if (it != _lookup.end()) return it->second;
    EventControlManager* manager = _defaultManager->match(event);
    if (!manager) manager = _defaultManager.get();
    // Names from files, pipes and peers are unbounded: the cache starts again when full.
    if (_lookup.size() >= kLookupCapacity) _lookup.clear();
    _lookup.emplace(std::move(name), manager);
    return manager;
}

void EventInputMonitor::clearEventControlManagerLookup() { _lookup.clear(); }

// ---- released groups ----

void EventInputMonitor::processEventGroup(EventGroup& group, const RWBitVec&) {
    static const char* const where = "EventInputMonitor::processEventGroup(..)";
    if (inputTrace().level() >= 2) trace(where, join({"EventGroup: ", addressText(&group)}));
    try {
        putEventGroup(&group);
    } catch (const RWTHRClosedException&) {
        if (inputTrace().level()) trace(where, "event queue closed", std::cerr);
        if (happy()) EventServerHooks::requestTerminate();
    } catch (const CvException& e) {
        trace(where, kitext::loggedText(e.asString()).data(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (const RWxmsg& e) {
        trace(where, kitext::loggedText(e.why()).data(), std::cerr);
        EventServerHooks::requestTerminate();
    } catch (...) {
        trace(where, "Unknown exception.", std::cerr);
        EventServerHooks::requestTerminate();
    }
}

void EventInputMonitor::putEventGroup(EventGroup* group) { queue().write(group); }

#include "gwinputs/eventinputprocessor.h"

#include <iostream>
#include <vector>

#include "kit/collections.h"
#include "kit/sync.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment serverTrace("EVENT_SERVER_TRACE");
const CvEnvironment updateTrace("EVENT_UPDATE_TRACE");
int textUpdates = 0;
int eventUpdates = 0;

bool tracing() { return serverTrace.intValue() != 0 || updateTrace.intValue() != 0; }

void reportError(const char* message, const char* line) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << "EventInputProcessor::createInfo(..)" << message << line << std::endl;
}

}  // namespace

EventInputProcessor::EventInputProcessor(Dispatcher& dispatcher, int ioTimeout)
    : EventDeviceManager(dispatcher, ioTimeout), _infos(13) {}

EventInputProcessor::~EventInputProcessor() {
    EventInputProcessor::clear();
    // The devices call back into this processor as they go, so they go while it exists.
    EventDeviceManager::tidy();
}

void EventInputProcessor::updateReceived(char* text) {
    if (tracing()) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "EventInputProcessor: Received \"" << (text ? text : "") << "\" => " << ++textUpdates
                  << std::endl;
    }
    if (CvEvent* info = createInfo(text)) addInfo(info, nullptr);
}

void EventInputProcessor::updateReceived(const CvEvent* event) {
    if (tracing()) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "EventInputProcessor: (XML) Received \"" << static_cast<const void*>(event) << "\" => "
                  << ++eventUpdates << std::endl;
    }
    if (event) addInfo(const_cast<CvEvent*>(event), nullptr);
}

CvEvent* EventInputProcessor::createInfo(char* text) {
    const char* line = text ? text : "";
    CvEvent* event = CvEvent::buildMessage(line);
    if (!event) {
        reportError("ERROR: Failed to create event for - ", line);
        return nullptr;
    }
    if (!event->isValid()) {
        delete event;
        reportError("ERROR: Invalid event specified - ", line);
        return nullptr;
    }
    return event;
}

int EventInputProcessor::addInfo(CvEvent* info, RWHashTable* table) {
    RWHashTable& into = table ? *table : _infos;
    RWCollectable* member = into.insert(info);
    ++_updateCount;
    if (member != info) {
        // The first info of an event stays: its sequence number, force flag and extra word.
        static_cast<CvEvent*>(member)->updated(1);
        delete info;
        return 0;
    }
    if (tracing()) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "EventInputProcessor: New Update for \" " << static_cast<const void*>(info) << std::endl;
    }
    return 1;
}

void EventInputProcessor::getUpdateList(RWESortedVector& list) {
    // Room for all at once, appended, then one sort: a burst costs n log n, not n squared.
    list.reshape(list.entries() + _infos.entries());
    RWHashTableIterator next(_infos);
    while (RWCollectable* info = next()) list.append(static_cast<CvEvent*>(info)->clone());
    list.sort(RWESVquickSort, nullptr);
}

void EventInputProcessor::clear() {
    _infos.clearAndDestroy();
    _updateCount = 0;
}

int EventInputProcessor::purge() {
    int result = 1;
    const std::vector<RWCollectable*> copy = devices().items();
    for (RWCollectable* d : copy) {
        auto* device = static_cast<EventInputDevice*>(d);
        if (!device->heartbeatsValid() || (!device->isValid() && !device->reconnectDevice())) {
            delete device;
            result = 0;
        }
    }
    return result;
}

int EventInputProcessor::heartbeatsValid() {
    for (size_t i = 0; i < devices().entries(); ++i)
        if (!static_cast<EventInputDevice*>(devices().at(i))->heartbeatsValid()) return 0;
    return 1;
}

int EventInputProcessor::checkConnections() {
    int result = 1;
    const std::vector<RWCollectable*> copy = devices().items();
    for (RWCollectable* d : copy) {
        auto* device = static_cast<EventInputDevice*>(d);
        if (!device->isValid()) result = device->reconnectDevice() && result;
    }
    return result;
}

PackageUpdateInfo::PackageUpdateInfo(char* package, int force, char* extraText)
    : _extraText(extraText ? extraText : ""), _force(force) {
    setId(package ? package : "");
}

PackageUpdateInfo::PackageUpdateInfo(const PackageUpdateInfo& other) = default;

PackageUpdateInfo::~PackageUpdateInfo() = default;

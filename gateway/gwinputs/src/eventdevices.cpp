#include "gwinputs/eventdevices.h"

#include <atomic>
#include <iostream>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "gwmodel/events.h"
#include "kit/sync.h"
#include "kitext/incrementer.h"
#include "kitext/rwestring.h"
#include "kitext/tokenizer.h"
#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {

// The area's switch, watched like every other; the devices write no trace lines of their own.
ParameterTraceLevel devicesTrace("Trace.EventInputs");

std::atomic<size_t> pendingLimit{1024 * 1024};

}  // namespace

EventDevice::EventDevice(EventDeviceManager& manager, int add) : _manager(manager), _format(static_cast<DataContent::Format>(2)) {
    if (add) _manager.addDevice(this);
}

EventDevice::~EventDevice() { _manager.removeDevice(this); }

void EventDevice::setTimeout(int) {}

EventDeviceManager::EventDeviceManager(Dispatcher& dispatcher, int ioTimeout)
    : _ioTimeout(ioTimeout), _dispatcher(dispatcher), _devices(10) {}

EventDeviceManager::~EventDeviceManager() { EventDeviceManager::tidy(); }

void EventDeviceManager::addDevice(EventDevice* device) { _devices.insert(device); }

void EventDeviceManager::removeDevice(EventDevice* device) {
    for (size_t i = 0; i < _devices.entries(); ++i)
        if (_devices.at(i) == device) {
            _devices.removeAt(i);
            return;
        }
}

EventDevice* EventDeviceManager::device(int i) const {
    const std::vector<RWCollectable*>& all = _devices.items();
    return i >= 0 && static_cast<size_t>(i) < all.size() ? static_cast<EventDevice*>(all[static_cast<size_t>(i)])
                                                          : nullptr;
}

void EventDeviceManager::tidy() {
    // Each device leaves the list as it is destroyed: walk a copy.
    const std::vector<RWCollectable*> copy = _devices.items();
    for (RWCollectable* device : copy) delete device;
}

EventInputDevice::EventInputDevice(EventInputProcessor& processor)
    : EventDevice(processor, 0), _processor(processor) {
    _processor.addDevice(this);
}

EventInputDevice::~EventInputDevice() = default;

size_t EventInputDevice::maxPendingLine() { return pendingLimit.load(); }
void EventInputDevice::maxPendingLine(size_t bytes) { pendingLimit.store(bytes); }

void EventInputDevice::heartbeatReceived() { _lastHeartbeat = RWTime(); }

void EventInputDevice::processUpdates(char* text) {
    std::string working = std::move(_pendingText);
    _pendingText.clear();
    if (text) working += text;
    const size_t lastNewline = working.rfind('\n');
    if (lastNewline == std::string::npos) {
        // No complete line yet; a writer that never ends its line is cut off.
        if (_skippingLine) return;
        if (working.size() > maxPendingLine()) {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            std::cerr << "EventInputDevice::processUpdates(..)ERROR: Line longer than " << maxPendingLine()
                      << " bytes dropped" << std::endl;
            _skippingLine = true;
            return;
        }
        _pendingText = std::move(working);
        return;
    }
    if (lastNewline + 1 < working.size()) _pendingText = working.substr(lastNewline + 1);
    working.resize(lastNewline);
    if (_skippingLine) {
        // The dropped line ends at the first newline.
        const size_t end = working.find('\n');
        working = end == std::string::npos ? std::string() : working.substr(end + 1);
        _skippingLine = false;
    }
    RWETokenizer lines{RWEString(working.c_str(), working.size())};
    for (RWEString line = lines("\n"); !line.isNull(); line = lines("\n")) {
        line = line.stripWhiteSpace(RWCString::both);
        if (line.isNull()) continue;
        if (line == "_HEARTBEAT_") {
            heartbeatReceived();
            continue;
        }
        std::string copy(line.data(), line.length());
        _processor.updateReceived(copy.data());
    }
}

void EventInputDevice::processUpdates(RWTPtrOrderedVector<CvEvent>& events) {
    for (size_t i = 0; i < events.entries(); ++i) _processor.updateReceived(events.at(i));
}

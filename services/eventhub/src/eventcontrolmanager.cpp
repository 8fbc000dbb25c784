#include "eventhub/eventcontrolmanager.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "eventhub/eventmatch.h"
#include "eventhub/eventregistrar.h"
#include "eventtrace.h"
#include "gwmodel/events.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "kitext/exception.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "sysutil/formfile.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

using eventhub::addressText;
using eventhub::inputTrace;
using eventhub::trace;

const RWEString EventControlManager::IDENTIFIER_EVENT_UPDATE_TIME("timeout");
const RWEString EventControlManager::IDENTIFIER_EVENT_UPDATE_COUNT("updateCountThreshold");
const RWEString EventControlManager::IDENTIFIER_EVENT_PROCESSING_DELAY("interUpdateDelay");

namespace {

const RWCString groupTag("GROUP");
const RWCString controlTag("CONTROL");
const RWCString translateTag("TRANSLATE");

// The children of an entry with that name, in order.
std::vector<FormFileEntry*> childrenNamed(const FormFileEntry& entry, const RWCString& name) {
    std::vector<FormFileEntry*> found;
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* child = entry.entry(i);
        if (child && child->name() == name) found.push_back(child);
    }
    return found;
}

// Whole seconds from `from` to now; negative when the clock went back.
long long secondsSince(const RWTime& from) {
    return static_cast<long long>(RWTime::now().seconds()) - static_cast<long long>(from.seconds());
}

// One line to standard output under the process-wide output lock.
void printLine(const std::string& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cout << text << std::endl;
}

}  // namespace

EventControlManager::EventControlManager(const PatternList& patterns, EventGroupListener* listener)
    : _eventMatchMaker(std::make_unique<EventMatchMaker>()),
      _lastUpdateTime(RWTime::now()),
      _events(std::make_unique<RWEResizeSet>(13)),
      _eventListener(listener) {
    for (size_t i = 0; i < patterns.entries(); ++i) _eventMatchMaker->addEventMatcher(*patterns[i]);
}

EventControlManager::~EventControlManager() {
    // No report reaches this manager from here on; then the controls stop their timers.
    withdrawNotifications();
    _eventControls.clear();
    _interUpdateDelayControl.reset();
    _derivedControlManagers.clear();
    clearAndDestroyEvents();
}

// ---- Configuration ----

EventControlManager* EventControlManager::readEntry(FormFileEntry& entry, EventGroupListener* listener,
                                                    EventControlManager* parent) {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::readSpec(..)", "Parent EventControlManager: " + addressText(parent));
    return setupEventGroups(entry, listener, parent);
}

EventControlManager* EventControlManager::setupEventGroups(FormFileEntry& entry, EventGroupListener* listener,
                                                           EventControlManager* parent) {
    EventControlManager* last = nullptr;
    std::unique_ptr<EventControlManager> unparented;  // the last one made without a parent
    for (FormFileEntry* group : childrenNamed(entry, groupTag)) {
        std::vector<std::unique_ptr<RWEString>> copies;
        PatternList patterns;
        for (int i = 0; i < group->numberOfStrings(); ++i) {
            copies.push_back(std::make_unique<RWEString>(group->string(i)));
            patterns.append(copies.back().get());
        }
        EventControlManager* manager = newSpec(patterns, listener, parent);
        std::unique_ptr<EventControlManager> owned(parent ? nullptr : manager);
        if (!manager->isValid()) throw CvException("EventControlManager::setupEventGroups(..),ERROR: Setting up event groups");
        manager->setupEventControls(*group);
        // A configured group always has a delay control, of 0 seconds unless set.
        if (!manager->_interUpdateDelayControl) manager->setInterUpdateDelayControl("0");
        manager->setupEventTranslations(*group);
        setupEventGroups(*group, listener, manager);
        if (!parent) unparented = std::move(owned);
        last = manager;
    }
    return parent ? last : unparented.release();
}

EventControlManager* EventControlManager::newSpec(const PatternList& patterns, EventGroupListener* listener,
                                                  EventControlManager* parent) {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::newSpec(..)", "Parent EventControlManager = " + addressText(parent));
    auto manager = std::make_unique<EventControlManager>(patterns, listener);
    if (!parent) return manager.release();
    for (const auto& control : parent->_eventControls) manager->setEventControl(control.get());
    manager->setInterUpdateDelayControl(RWEString(parent->getInterUpdateDelay()));
    manager->setEventListener(parent->getEventListener());
    EventControlManager* made = manager.get();
    parent->addDerivedControlManager(manager.release());
    return made;
}

void EventControlManager::checkSetting(const RWEString& identifier, const RWEString& setting, bool whole) {
    const char* text = setting.data();
    char* end = nullptr;
    errno = 0;
    bool ok = *text != '\0' && !std::isspace(static_cast<unsigned char>(*text));
    if (ok && whole) {
        const long value = std::strtol(text, &end, 10);
        ok = *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
    } else if (ok) {
        const double value = std::strtod(text, &end);
        // A time-out the timers cannot hold would release at the first event, not never.
        ok = *end == '\0' && errno == 0 && std::isfinite(value) && value <= CVTimeVal::maxSeconds;
    }
    if (!ok)
        throw CvException("EventControlManager::setupEventControls,Invalid value for " + identifier + ": " + setting);
}

int EventControlManager::setupEventControls(FormFileEntry& group) {
    for (FormFileEntry* control : childrenNamed(group, controlTag)) {
        const RWEString identifier(control->string(0));
        const RWEString setting(control->string(1));
        if (rwEqualIgnoreCase(identifier.view(), IDENTIFIER_EVENT_UPDATE_TIME.view())) {
            checkSetting(identifier, setting, false);
            setTimeoutControl(setting);
        } else if (rwEqualIgnoreCase(identifier.view(), IDENTIFIER_EVENT_UPDATE_COUNT.view())) {
            checkSetting(identifier, setting, true);
            setUpdateCountThresholdControl(setting);
        } else if (rwEqualIgnoreCase(identifier.view(), IDENTIFIER_EVENT_PROCESSING_DELAY.view())) {
            checkSetting(identifier, setting, true);
            setInterUpdateDelayControl(setting);
        } else {
            if (inputTrace().level())
                trace("EventControlManager::setupEventControls",
                      "ERROR: Event Control Identifier not recognized: " + std::string(identifier.data()), std::cerr);
            throw CvException("EventControlManager::setupEventControls,Event Control Identifier not recognized: " +
                              identifier);
        }
    }
    setImmediateControl();
    return 1;
}

int EventControlManager::setupEventTranslations(FormFileEntry& group) {
    const auto entries = childrenNamed(group, translateTag);
    if (entries.empty()) return 1;
    _hasTranslations = true;
    int result = 1;
    for (FormFileEntry* entry : entries) result = _eventTranslator.addTranslation(*_eventMatchMaker, *entry);
    return result;
}

int EventControlManager::setEventControl(const EventControl* control) {
    if (EventControl* existing = findEventControl(control->getName())) {
        *existing = *control;
        existing->setListener(this);
    } else {
        std::unique_ptr<EventControl> copy(control->clone());
        copy->setListener(this);
        _eventControls.push_back(std::move(copy));
    }
    return 1;
}

int EventControlManager::setTimeoutControl(const RWEString& setting) {
    if (EventControl* existing = findEventControl(IDENTIFIER_EVENT_UPDATE_TIME))
        existing->setValue(setting);
    else
        _eventControls.push_back(std::make_unique<EventTimeoutControl>(std::atof(setting.data()), this));
    return 1;
}

int EventControlManager::setUpdateCountThresholdControl(const RWEString& setting) {
    if (EventControl* existing = findEventControl(IDENTIFIER_EVENT_UPDATE_COUNT))
        existing->setValue(setting);
    else
        _eventControls.push_back(std::make_unique<EventUpdateCountThresholdControl>(rwLeadingInt(setting.data()), this));
    return 1;
}

int EventControlManager::setInterUpdateDelayControl(const RWEString& setting) {
    _interUpdateDelay = rwLeadingInt(setting.data());
    if (_interUpdateDelayControl)
        _interUpdateDelayControl->setValue(RWEString(_interUpdateDelay));
    else
        _interUpdateDelayControl = std::make_unique<EventInterUpdateDelayControl>(_interUpdateDelay, this);
    // The first release is never held back.
    _lastUpdateTime = RWTime(RWTime::now().seconds() - static_cast<unsigned long>(_interUpdateDelay));
    return 1;
}

void EventControlManager::setImmediateControl() {
    for (const auto& control : _eventControls) {
        if (control->isImmediate()) {
            _immediateControl = control.get();
            return;
        }
    }
}

void EventControlManager::addDerivedControlManager(EventControlManager* manager) {
    _derivedControlManagers.emplace_back(manager);
}

// ---- Use ----

EventControlManager* EventControlManager::match(const CvEvent& event) {
    for (const auto& derived : _derivedControlManagers)
        if (EventControlManager* found = derived->match(event)) return found;
    return _eventMatchMaker->willAcceptEvent(event.getId()) ? this : nullptr;
}

int EventControlManager::addEvent(CvEvent* event) {
    if (!event) throw CvException("EventControlManager::addEvent(..),ERROR: no event");
    const int level = inputTrace().level();
    if (level >= 2) trace("EventControlManager::addEvent(..)", "Adding event: " + addressText(event));
    LockGuard guard(monitor());
    const int instances = event->getInstances();
    if (level >= 2) {
        RWMutexLock::LockGuard out(CvOutputStreamLock::lock());
        std::cout << "Adding Event to Control Manager" << std::endl;
        std::cout << "Event: " << addressText(event) << ";EventId: " << event->getId().data()
                  << ";EventControlManager: " << addressText(this) << std::endl;
    }
    int result;
    RWCollectable* held = _events->insert(event);
    if (held != event) {
        dynamic_cast<CvMessage&>(*held).updated(instances);
        delete event;
        result = 0;
    } else {
        if (level >= 2) printLine("EventControlManager:: New Update for " + addressText(event));
        result = 1;
    }
    notifyInsertedUnlocked(static_cast<unsigned>(instances));
    return result;
}

void EventControlManager::notifyEventInserted(unsigned instances) {
    LockGuard guard(monitor());
    notifyInsertedUnlocked(instances);
}

void EventControlManager::notifyInsertedUnlocked(unsigned instances) {
    static const char* const where = "EventControlManager::notifyEventInserted(..)";
    if (_groupInReserve) {
        if (inputTrace().level() >= 2) trace(where, "Group in reserve. No event insert notification");
        return;
    }
    if (inputTrace().level() >= 2) trace(where, "Group not in reserve. Event insert notification");
    if (_immediateControl) {
        _immediateControl->notifyEventInserted(instances);
        return;
    }
    for (const auto& control : _eventControls) control->notifyEventInserted(instances);
}

unsigned EventControlManager::currentTicket() const {
    RWMutexLock::LockGuard guard(_ticketLock);
    return _ticket;
}

unsigned EventControlManager::nextTicket() {
    RWMutexLock::LockGuard guard(_ticketLock);
    _ticket = (_ticket + 1) % _MAX_TICKET;
    return _ticket;
}

void EventControlManager::resetEventControls() {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::resetEventControls(..)", "EventControlManager: " + addressText(this));
    const unsigned ticket = nextTicket();
    if (_immediateControl) {
        _immediateControl->notifyReset(ticket);
        return;
    }
    for (const auto& control : _eventControls) control->notifyReset(ticket);
}

void EventControlManager::handleControlExpired(unsigned ticket, EventControl& control) {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::handleControlExpired(..)",
              "Event Control Manager: " + addressText(this) + ";Requested Ticket: " + std::to_string(ticket) +
                  ";Current Ticket: " + std::to_string(currentTicket()) + ";");
    LockGuard guard(monitor());
    if (ticket != currentTicket()) return;  // a report of an earlier cycle
    if (_groupInProcess) {
        if (inputTrace().level() >= 2)
            trace("EventControlManager::handleControlExpired(..)", "Setting group in reserve for " + addressText(this));
        _groupInReserve = true;
        resetEventControls();
        return;
    }
    if (&control == _interUpdateDelayControl.get()) {
        if (inputTrace().level() >= 2) trace("EventControlManager::handleControlExpired(..)", "interUpdateDelay expired");
        _interUpdateDelayActive = false;
        submitEventGroup();
        return;
    }
    resetEventControls();
    const long long elapsed = secondsSince(_lastUpdateTime);
    if (elapsed >= _interUpdateDelay)
        submitEventGroup();
    else
        activateInterUpdateDelay(static_cast<int>(_interUpdateDelay - elapsed));
}

void EventControlManager::activateInterUpdateDelay(int seconds) {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::activeInterUpdateDelay(..)",
              "EventControlManager: " + addressText(this) + ";Delay: " + std::to_string(seconds));
    if (!_interUpdateDelayControl) {
        submitEventGroup();
        return;
    }
    _groupInReserve = true;
    const unsigned ticket = currentTicket();
    _interUpdateDelayControl->notifyReset(ticket);
    _interUpdateDelayControl->setValue(RWEString(seconds));
    _interUpdateDelayActive = true;
    _interUpdateDelayControl->notifyEventInserted(1);
}

void EventControlManager::submitEventGroup() {
    static const char* const where = "EventControlManager::submitEventGroup(..)";
    RWESortedVector events(64);
    getEventList(events);
    if (_eventListener) {
        EventGroup* group = makeEventGroup(events);
        _groupInProcess = group;
        try {
            _eventListener->processEventGroup(*group, RWBitVec(1));
        } catch (...) {
            // Not handed on: the group and the events it took go.
            _groupInProcess = nullptr;
            delete group;
            clearEvents();
            _groupInReserve = false;
            throw;
        }
        if (inputTrace().level() >= 2) trace(where, "Setting group in process for " + addressText(this));
    } else {
        if (inputTrace().level()) trace(where, "WARNING: No Event Listener");
        events.clearAndDestroy();
    }
    clearEvents();
    _groupInReserve = false;
}

EventGroup* EventControlManager::makeEventGroup(RWESortedVector& events) {
    // Not through setChangeSubscriber: this manager's monitor is held, and the group's
    // monitor is always taken before it (the last release tells this manager).
    auto group = std::make_unique<EventGroup>(EventGroup::EVENT_GROUP_STATUS_PRE_PROCESS, this);
    if (_hasTranslations) {
        size_t i = 0;
        while (i < events.entries()) {
            auto* event = dynamic_cast<CvEvent*>(events.at(i));
            RWOrdered replacements;
            const int k = event ? _eventTranslator.translateEvent(*event, replacements) : 0;
            if (k <= 0) {
                ++i;
                continue;
            }
            delete events.removeAt(i);
            for (int j = 0; j < k; ++j) events.insertAt(i + static_cast<size_t>(j), replacements.at(static_cast<size_t>(j)));
            i += static_cast<size_t>(k);
        }
    }
    for (size_t i = 0; i < events.entries(); ++i) group->events().append(dynamic_cast<CvEvent*>(events.at(i)));
    return group.release();
}

void EventControlManager::eventGroupProcessingDone(EventGroup& group, EventGroup::EventGroupStatus status) {
    if (inputTrace().level() >= 2)
        trace("EventControlManager::eventGroupProcessingDone(..)", "EventGroup: " + addressText(&group));
    LockGuard guard(monitor());
    if (status == EventGroup::EVENT_GROUP_STATUS_POST_PROCESS) {
        _lastUpdateTime = RWTime::now();
    } else if (status == EventGroup::EVENT_GROUP_STATUS_SCAVENGE) {
        _groupInProcess = nullptr;
        if (_groupInReserve && !_interUpdateDelayActive) {
            const long long elapsed = secondsSince(_lastUpdateTime);
            if (elapsed < _interUpdateDelay)
                activateInterUpdateDelay(static_cast<int>(_interUpdateDelay - elapsed));
            else
                submitEventGroup();
        }
    }
    if (_eventListener) {
        if (inputTrace().level() >= 2)
            trace("EventControlManager::eventGroupProcessingDone", "resubmitting event group: " + addressText(&group));
        _eventListener->processEventGroup(group, RWBitVec(1));
    } else if (inputTrace().level()) {
        trace("EventControlManager::eventGroupProcessingDone", "WARNING: No Event Listener");
    }
}

bool EventControlManager::canBeDestroyed() {
    LockGuard guard(monitor());
    if (_groupInProcess) return false;
    for (const auto& derived : _derivedControlManagers)
        if (!derived->canBeDestroyed()) return false;
    return true;
}

bool EventControlManager::isValid() const {
    if (_eventMatchMaker) return _eventMatchMaker->isValid();
    if (inputTrace().level()) trace("EventControlManager::isValid(..)", "ERROR: Invalid EventMatchMaker", std::cerr);
    return false;
}

void EventControlManager::setEventListener(EventGroupListener* listener) {
    LockGuard guard(monitor());
    _eventListener = listener;
}

EventGroupListener* EventControlManager::getEventListener() const {
    LockGuard guard(monitor());
    return _eventListener;
}

bool EventControlManager::groupInReserve() const {
    LockGuard guard(monitor());
    return _groupInReserve;
}

void EventControlManager::groupInReserve(bool flag) {
    LockGuard guard(monitor());
    _groupInReserve = flag;
}

double EventControlManager::getInterUpdateDelay() const {
    return static_cast<double>(_interUpdateDelay);
}

EventControl* EventControlManager::findEventControl(const RWEString& name) const {
    for (const auto& control : _eventControls)
        if (control->equals(name)) return control.get();
    return nullptr;
}

void EventControlManager::getEventList(RWESortedVector& out) const {
    // Appended, then sorted once: a large held set costs n log n.
    out.reshape(out.entries() + _events->entries());
    RWHashTableIterator it(*_events);
    while (RWCollectable* event = it()) out.append(event);
    out.sort(RWESVquickSort, nullptr);
}

size_t EventControlManager::eventCount() const {
    LockGuard guard(monitor());
    return _events->entries();
}

void EventControlManager::clearEvents() {
    _events->clear();
}

void EventControlManager::clearAndDestroyEvents() {
    RWHashTableIterator it(*_events);
    while (RWCollectable* event = it()) delete event;
    _events->clear();
}

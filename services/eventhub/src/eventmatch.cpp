#include "eventhub/eventmatch.h"

#include <iostream>

#include "eventhub/eventgroup.h"
#include "eventtrace.h"
#include "gwmodel/events.h"

EventMatcher::~EventMatcher() = default;

RegExpEventMatcher::RegExpEventMatcher(const RWEString& pattern) : _regexp(pattern) {}

RegExpEventMatcher::RegExpEventMatcher(const RWCRegexp& expression) : _regexp(expression) {}

RegExpEventMatcher::~RegExpEventMatcher() = default;

bool RegExpEventMatcher::willAcceptEvent(const RWCString& name) const {
    return _regexp.status() == RWCRegexp::OK && _regexp.matchesWhole(name);
}

bool RegExpEventMatcher::isValid() const {
    if (_regexp.status() == RWCRegexp::OK) return true;
    if (eventhub::matcherTrace().level())
        eventhub::trace("RegExpEventMatcher::isValid(..)", "Invalid Regular Expression", std::cerr);
    return false;
}

EventMatchMaker::EventMatchMaker() = default;

EventMatchMaker::~EventMatchMaker() = default;

void EventMatchMaker::addEventMatcher(const RWCRegexp& expression) {
    auto matcher = std::make_unique<RegExpEventMatcher>(expression);
    LockGuard guard(monitor());
    _matchers.push_back(std::move(matcher));
}

void EventMatchMaker::addEventMatcher(const RWEString& pattern) {
    auto matcher = std::make_unique<RegExpEventMatcher>(pattern);
    LockGuard guard(monitor());
    _matchers.push_back(std::move(matcher));
}

RWBitVec EventMatchMaker::getEventSelection(const EventGroup& group) const {
    const auto& events = group.events();
    RWBitVec selection(events.entries());
    LockGuard guard(monitor());
    if (_matchers.empty()) return selection;
    for (size_t i = 0; i < events.entries(); ++i) {
        const RWEString id = events[i]->getId();
        for (const auto& m : _matchers) {
            if (m->willAcceptEvent(id)) {
                selection.setBit(i);
                break;
            }
        }
    }
    return selection;
}

bool EventMatchMaker::willAcceptEvent(const RWCString& name) const {
    LockGuard guard(monitor());
    for (const auto& m : _matchers)
        if (m->willAcceptEvent(name)) return true;
    return false;
}

bool EventMatchMaker::isValid() const {
    LockGuard guard(monitor());
    for (const auto& m : _matchers)
        if (!m->isValid()) return false;
    return true;
}

size_t EventMatchMaker::entries() const {
    LockGuard guard(monitor());
    return _matchers.size();
}

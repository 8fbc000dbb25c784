// Choosing events by name: a matcher accepts an event name when its regular expression
// (the kit's basic dialect, where "|", "(", ")", "{" and "}" are literal) matches the whole
// name. A pattern is compiled once, when its matcher is made; one that does not compile
// makes the matcher invalid, and an invalid matcher accepts nothing.
#pragma once

#include <memory>
#include <vector>

#include "kit/collections.h"
#include "kit/regexp.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"

class EventGroup;

class EventMatcher {
  public:
    virtual ~EventMatcher();
    virtual bool willAcceptEvent(const RWCString& name) const = 0;
    virtual bool isValid() const = 0;
};

class RegExpEventMatcher : public EventMatcher {
  public:
    explicit RegExpEventMatcher(const RWEString& pattern);
    explicit RegExpEventMatcher(const RWCRegexp& expression);
    ~RegExpEventMatcher() override;

    bool willAcceptEvent(const RWCString& name) const override;
    // False for a pattern that did not compile (written to standard error when tracing).
    bool isValid() const override;
    bool operator==(const RegExpEventMatcher& other) const { return this == &other; }

  private:
    RWCRegexp _regexp;
};

// An ordered list of owned matchers under the match maker's monitor.
class EventMatchMaker : public RWTMonitor<RWMutexLock> {
  public:
    EventMatchMaker();
    EventMatchMaker(const EventMatchMaker&) = delete;
    EventMatchMaker& operator=(const EventMatchMaker&) = delete;
    virtual ~EventMatchMaker();

    virtual void addEventMatcher(const RWCRegexp& expression);
    virtual void addEventMatcher(const RWEString& pattern);
    // One bit per event of the group, in order: set when a matcher accepts the event's id.
    virtual RWBitVec getEventSelection(const EventGroup& group) const;
    // Whether any matcher accepts the name.
    virtual bool willAcceptEvent(const RWCString& name) const;
    // Whether every matcher is valid (true with none).
    virtual bool isValid() const;

    size_t entries() const;

  private:
    std::vector<std::unique_ptr<EventMatcher>> _matchers;
};

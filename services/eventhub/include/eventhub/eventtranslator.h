// The translations of one configured group: each TRANSLATE entry names a source event and
// the events that replace it when a group is formed. Entries with the same source add up;
// a target equal to one already listed is dropped.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "kit/sync.h"

class CvEvent;
class EventGroup;
class EventMatchMaker;
class FormFileEntry;
class RWOrdered;

class EventTranslator : public RWTMonitor<RWMutexLock> {
  public:
    EventTranslator();
    EventTranslator(const EventTranslator&) = delete;
    EventTranslator& operator=(const EventTranslator&) = delete;
    virtual ~EventTranslator();

    // Adds one TRANSLATE entry: value 0 the source name, which the group's match maker
    // must accept, then the targets (XML event elements or plain event names). 1; failures
    // raise CvException and leave the source's earlier targets in place.
    int addTranslation(EventMatchMaker& matchMaker, FormFileEntry& entry);
    // Appends a copy of each target of the event's name, with the event's instance count,
    // to `out` (the caller owns the copies); answers their number.
    int translateEvent(const CvEvent& event, RWOrdered& out);

  private:
    std::unordered_map<std::string, std::unique_ptr<EventGroup>> _table;
};

// Service records between their library form and their wire form.
#pragma once

#include "nameservice.h"

#include "legacy/nameservice.h"

#include <string>
#include <vector>

namespace legacy {

// The wire form of a record. Its nested parts point into this object and into the record,
// so it is neither copied nor moved and lives no longer than the record.
class WireRecord {
  public:
    explicit WireRecord(const service_node* record);
    WireRecord(const WireRecord&) = delete;
    WireRecord& operator=(const WireRecord&) = delete;

    // Marks the record as a question of this process (its real user and group).
    ns_service_node& asker();

    ns_service_node node{};

  private:
    tlk_node _talker{};
    tagOfString _systems{};
    std::vector<char*> _systemNames;
    std::string _args;
    panel_node _panel{};
    tagOfDisplay _displays{};
    std::vector<display_node> _displayItems;
};

// Fills `record` (emptied first) with copies of everything in `wire`.
void fromWire(const ns_service_node& wire, service_node* record);
// A talker description from its wire form; null when memory runs out.
tlkinfo* tlkFromWire(const tlk_node& wire);

}  // namespace legacy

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

// The wire form of a zone list (tz_entry items), pointing into the list's entries; lives no
// longer than the list and is neither copied nor moved.
class ZoneWire {
  public:
    explicit ZoneWire(LST2* zones);
    ZoneWire(const ZoneWire&) = delete;
    ZoneWire& operator=(const ZoneWire&) = delete;

    tagOfCvcTime list{};

  private:
    std::vector<node_cvc_tz_info> _items;
    std::vector<std::vector<node_time_str>> _rules;
};

// Fills `record` (emptied first) with copies of everything in `wire`.
void fromWire(const ns_service_node& wire, service_node* record);
// A talker description from its wire form; null when memory runs out.
tlkinfo* tlkFromWire(const tlk_node& wire);
// A panel description from its wire form; null when memory runs out.
svc_panel* panelFromWire(const panel_node& wire);
// Appends the zone of a wire record (offset and daylight from its zone text, rules in
// chain order) to `zones`: 0, or -1 when memory runs out. A record without a system or a
// zone text is skipped (0), as such a line of "Timezones" is.
int zoneFromWire(LST2* zones, const node_cvc_tz_info& wire);
// Codes one wire value (called directly, never through the variadic xdrproc_t).
using WireCoder = bool_t (*)(XDR*, void*);
template <class T, bool_t (*Code)(XDR*, T*)>
bool_t wireCoder(XDR* xdrs, void* value) {
    return Code(xdrs, static_cast<T*>(value));
}
// A malloc'ed deep copy of the wire value `from` of `size` bytes, made by coding it and
// decoding it again, so the XDR freeing (and free) releases it; null when it cannot be
// coded within the bounds of a record.
void* wireDup(WireCoder code, const void* from, size_t size);
// Releases a value of wireDup (or of any decoding): its parts, then the value itself.
void wireFree(WireCoder code, void* value);
// Releases the parts of a wire value, not the value.
void wireEmpty(WireCoder code, void* value);

template <class T, bool_t (*Code)(XDR*, T*)>
T* wireDup(const T* from) {
    return static_cast<T*>(wireDup(wireCoder<T, Code>, from, sizeof(T)));
}
template <class T, bool_t (*Code)(XDR*, T*)>
void wireFree(T* value) {
    wireFree(wireCoder<T, Code>, value);
}

}  // namespace legacy

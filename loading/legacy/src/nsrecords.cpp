// The record helpers of the name service: copies between the wire records and the library
// records over the one conversion of each (WireRecord, ZoneWire and the fromWire family).
#include "legacy/nameservice.h"

#include "nameservice.h"
#include "nswire.h"

#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacy/timezone.h"

#include <cstdlib>
#include <cstring>

namespace {

using legacy::wireDup;
using legacy::wireFree;

// The wire form of a record that holds only `talker` or only `panel`.
service_node holder(const tlkinfo* talker, const svc_panel* panel) {
    service_node r{};
    r.talker = const_cast<tlkinfo*>(talker);
    r.panel = const_cast<svc_panel*>(panel);
    return r;
}

}  // namespace

ns_service_node* service2node(const service_node* record) {
    if (!record) return nullptr;
    legacy::WireRecord wire(record);
    return wireDup<ns_service_node, xdr_ns_service_node>(&wire.node);
}

service_node* svc_xdrdup(const ns_service_node* wire) {
    if (!wire) return nullptr;
    auto* r = static_cast<service_node*>(std::calloc(1, sizeof(service_node)));
    if (r) legacy::fromWire(*wire, r);
    return r;
}

void freeServiceNode(ns_service_node* wire) { wireFree<ns_service_node, xdr_ns_service_node>(wire); }

tlk_node* tlk_node_dup(const tlkinfo* talker) {
    if (!talker) return nullptr;
    service_node r = holder(talker, nullptr);
    legacy::WireRecord wire(&r);
    return wireDup<tlk_node, xdr_tlk_node>(wire.node.talker);
}

tlkinfo* tlknode2info(const tlk_node* wire) { return wire ? legacy::tlkFromWire(*wire) : nullptr; }

LST2* tlkxdrduplist(const tagOfTlk* wire) {
    if (!wire) return nullptr;
    LST2* list = lst2_create();
    for (u_int i = 0; list && i < wire->count; ++i) {
        tlkinfo* t = legacy::tlkFromWire(wire->items[i]);
        lst2_last(list);
        if (!t || lst2_add(list, t, 1) != 0) free_tlkinfo(t);
    }
    return list;
}

void free_tlknode(tlk_node* wire) { wireFree<tlk_node, xdr_tlk_node>(wire); }

panel_node* displayxdrdup(const svc_panel* panel) {
    if (!panel) return nullptr;
    service_node r = holder(nullptr, panel);
    legacy::WireRecord wire(&r);
    return wireDup<panel_node, xdr_panel_node>(wire.node.panel);
}

svc_panel* panelnode2alarm(const panel_node* wire) {
    return wire ? legacy::panelFromWire(*wire) : nullptr;
}

void freePanelNode(panel_node* wire) { wireFree<panel_node, xdr_panel_node>(wire); }

LST2* lst2xdrdup(const tagOfString* wire) {
    if (!wire) return nullptr;
    LST2* list = lst2_create();
    for (u_int i = 0; list && i < wire->count; ++i) {
        char* name = strdup(wire->items[i] ? wire->items[i] : "");
        lst2_last(list);
        if (!name || lst2_add(list, name, 1) != 0) std::free(name);
    }
    return list;
}

node_cvc_tz_info* bt2node(const tz_entry* zone) {
    if (!zone) return nullptr;
    // A one-entry list of the zone itself, so that one conversion serves both forms.
    LST2* one = lst2_create();
    if (!one || lst2_add(one, const_cast<tz_entry*>(zone), 1) != 0) {
        lst2_rm(one);
        return nullptr;
    }
    node_cvc_tz_info* node = nullptr;
    {
        legacy::ZoneWire wire(one);
        node = wireDup<node_cvc_tz_info, xdr_node_cvc_tz_info>(wire.list.items);
    }
    lst2_first(one);
    lst2_del(one);
    lst2_rm(one);
    return node;
}

tagOfCvcTime* bt_list2node(LST2* zones) {
    if (!zones) return nullptr;
    legacy::ZoneWire wire(zones);
    return wireDup<tagOfCvcTime, xdr_tagOfCvcTime>(&wire.list);
}

node_cvc_tz_info* bt_node_dup(const node_cvc_tz_info* wire) {
    return wireDup<node_cvc_tz_info, xdr_node_cvc_tz_info>(wire);
}

tagOfCvcTime* btxdrduplist(const tagOfCvcTime* wire) {
    return wireDup<tagOfCvcTime, xdr_tagOfCvcTime>(wire);
}

int bt_node_recover(LST2* zones, const node_cvc_tz_info* wire) {
    return wire ? legacy::zoneFromWire(zones, *wire) : -1;
}

LST2* btrecoverlist(const tagOfCvcTime* wire) {
    if (!wire) return nullptr;
    LST2* list = lst2_create();
    for (u_int i = 0; list && i < wire->count; ++i)
        if (legacy::zoneFromWire(list, wire->items[i]) != 0) {
            bt_free_list(&list);
            return nullptr;
        }
    return list;
}

void bt_node_free(node_cvc_tz_info* wire) {
    wireFree<node_cvc_tz_info, xdr_node_cvc_tz_info>(wire);
}

void bt_node_free_list(tagOfCvcTime* wire) { wireFree<tagOfCvcTime, xdr_tagOfCvcTime>(wire); }

void bt_node_dump(FILE* stream, const node_cvc_tz_info* z) {
    if (!stream || !z) return;
    // The texts as a zone entry holds them (512 bytes at most).
    std::fprintf(stream, "system %.512s tz_string %.512s tz_convert %d tz_daylight %d\n",
                 z->system ? z->system : "", z->zone ? z->zone : "", z->std_offset, z->daylight);
    if (const node_time_str* r = z->rules)
        std::fprintf(stream, "tz_change_info: year:%d smonth:%d ssunday:%demonth:%d esunday:%d\n",
                     r->year, r->smonth, r->sweek, r->emonth, r->eweek);
}

void bt_node_list_dump(FILE* stream, const tagOfCvcTime* wire) {
    for (u_int i = 0; wire && i < wire->count; ++i) bt_node_dump(stream, &wire->items[i]);
}

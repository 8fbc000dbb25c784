// Service records between their library form and their wire form.
#include "nswire.h"

#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/support.h"
#include "legacy/talkers.h"
#include "legacy/timezone.h"

#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char* text(const char* s) { return const_cast<char*>(s ? s : ""); }
char* dup(const char* s) { return s ? strdup(s) : nullptr; }

}  // namespace

namespace legacy {

WireRecord::WireRecord(const service_node* r) {
    node.kind = r->kind;
    node.status = r->status;
    node.name = text(r->name);
    node.host = text(r->host);
    node.root = text(r->root);
    node.text = text(r->text);
    node.count = r->count;
    node.uid = r->uid;
    node.gid = r->gid;
    node.mask = r->mask;
    node.pid = r->pid;
    if (const tlkinfo* t = r->talker) {
        _talker.name = text(t->name);
        _talker.flags = t->flags;
        _talker.term = text(t->term);
        _talker.type = t->type;
        for (void* p = lst2_first(t->systems); p; p = lst2_next(t->systems))
            _systemNames.push_back(static_cast<char*>(p));
        _systems.count = static_cast<u_int>(_systemNames.size());
        _systems.items = _systemNames.data();
        _talker.systems = &_systems;
        // Each argument followed by one blank.
        for (int i = 0; t->argv && i < t->argc; ++i) _args += std::string(t->argv[i]) + " ";
        _talker.args = _args.data();
        _talker.argc = t->argc;
        node.talker = &_talker;
    }
    if (const svc_panel* p = r->panel) {
        _panel.box = p->box;
        _panel.blink = p->blink;
        for (void* d = lst2_first(p->displays); d; d = lst2_next(p->displays)) {
            auto* a = static_cast<alrdsp_rec*>(d);
            _displayItems.push_back({a->name, a->access, a->error, a->values[0], a->values[1],
                                     a->values[2], a->values[3]});
        }
        _displays.count = static_cast<u_int>(_displayItems.size());
        _displays.items = _displayItems.data();
        _panel.displays = &_displays;
        node.panel = &_panel;
    }
}

ns_service_node& WireRecord::asker() {
    node.uid = static_cast<int>(getuid());
    node.gid = static_cast<int>(getgid());
    return node;
}

tlkinfo* tlkFromWire(const tlk_node& n) {
    auto* t = static_cast<tlkinfo*>(std::calloc(1, sizeof(tlkinfo)));
    if (!t) return nullptr;
    t->name = strdup(n.name ? n.name : "");
    t->flags = n.flags;
    t->term = n.term && *n.term ? strdup(n.term) : nullptr;
    t->type = n.type >= 0 && n.type <= TK_ERROR ? n.type : TK_ERROR;
    t->systems = lst2_create();
    if (n.systems && t->systems)
        for (u_int i = 0; i < n.systems->count; ++i) {
            lst2_last(t->systems);
            char* s = strdup(n.systems->items[i] ? n.systems->items[i] : "");
            if (!s || lst2_add(t->systems, s, 1) != 0) std::free(s);
        }
    // The arguments travel joined by blanks, each followed by one.
    if (n.args && *n.args) {
        t->argv = argv_make(n.args, nullptr);
        t->argc = t->argv ? argv_num() : 0;
    }
    return t;
}

void fromWire(const ns_service_node& w, service_node* r) {
    emptyService(r);
    r->kind = w.kind;
    r->status = w.status;
    r->name = dup(w.name);
    r->host = dup(w.host);
    r->root = dup(w.root);
    r->text = dup(w.text);
    r->count = w.count;
    r->uid = w.uid;
    r->gid = w.gid;
    r->mask = w.mask;
    r->pid = w.pid;
    if (w.talker) r->talker = tlkFromWire(*w.talker);
    if (w.panel) r->panel = panelFromWire(*w.panel);
}

svc_panel* panelFromWire(const panel_node& w) {
    auto* p = static_cast<svc_panel*>(std::calloc(1, sizeof(svc_panel)));
    if (!p) return nullptr;
    p->box = w.box;
    p->blink = w.blink;
    p->displays = lst2_create();
    const tagOfDisplay* list = w.displays;
    for (u_int i = 0; list && p->displays && i < list->count; ++i) {
        const display_node& d = list->items[i];
        auto* a = static_cast<alrdsp_rec*>(std::calloc(1, sizeof(alrdsp_rec)));
        if (!a) break;
        std::snprintf(a->name, sizeof a->name, "%s", d.name ? d.name : "");
        a->access = d.access;
        a->error = d.error;
        a->values[0] = d.value1;
        a->values[1] = d.value2;
        a->values[2] = d.value3;
        a->values[3] = d.value4;
        lst2_last(p->displays);
        if (lst2_add(p->displays, a, 1) != 0) std::free(a);
    }
    return p;
}

ZoneWire::ZoneWire(LST2* zones) {
    for (void* p = lst2_first(zones); p; p = lst2_next(zones)) {
        auto* e = static_cast<tz_entry*>(p);
        _rules.emplace_back();
        for (void* r = lst2_first(e->rules); r; r = lst2_next(e->rules)) {
            auto* c = static_cast<tz_change_info*>(r);
            _rules.back().push_back({nullptr, c->year, c->smonth, c->ssunday, c->emonth, c->esunday});
        }
        _items.push_back({e->system, e->tz_string, e->tz_convert, e->tz_daylight, nullptr});
    }
    // Chained only now: the vectors no longer move.
    for (size_t i = 0; i < _items.size(); ++i) {
        auto& chain = _rules[i];
        for (size_t k = 0; k + 1 < chain.size(); ++k) chain[k].next = &chain[k + 1];
        _items[i].rules = chain.empty() ? nullptr : chain.data();
    }
    list = {static_cast<u_int>(_items.size()), _items.data()};
}

int zoneFromWire(LST2* zones, const node_cvc_tz_info& w) {
    if (!zones) return -1;
    // Skipped like a line of "Timezones" without both names.
    if (!w.system || !*w.system || !w.zone || !*w.zone) return 0;
    tz_entry* e = zoneEntry(w.system, w.zone);
    if (!e) return -1;
    for (const node_time_str* r = w.rules; r; r = r->next) {
        auto* rule = static_cast<tz_change_info*>(std::malloc(sizeof(tz_change_info)));
        lst2_last(e->rules);
        if (!rule || lst2_add(e->rules, rule, 1) != 0) {
            std::free(rule);
            freeZone(e);
            return -1;
        }
        *rule = {r->year, r->smonth, r->sweek, r->emonth, r->eweek};
    }
    return appendZone(zones, e);
}

void* wireDup(WireCoder code, const void* from, size_t size) {
    if (!from) return nullptr;
    void* value = const_cast<void*>(from);
    // Coded into a buffer that grows up to the bound of a record.
    std::vector<char> buffer;
    u_int used = 0;
    for (size_t bytes = 4096;; bytes *= 2) {
        if (bytes > kMaxBody) return nullptr;
        buffer.assign(bytes, 0);
        XDR x;
        xdrmem_create(&x, buffer.data(), static_cast<u_int>(bytes), XDR_ENCODE);
        bool ok = code(&x, value);
        used = xdr_getpos(&x);
        xdr_destroy(&x);
        if (ok) break;
    }
    void* copy = std::calloc(1, size);
    if (!copy) return nullptr;
    XDR x;
    xdrmem_create(&x, buffer.data(), used, XDR_DECODE);
    bool ok = code(&x, copy);
    xdr_destroy(&x);
    if (!ok) {
        wireFree(code, copy);
        return nullptr;
    }
    return copy;
}

void wireEmpty(WireCoder code, void* value) {
    if (!value) return;
    XDR x{};
    x.x_op = XDR_FREE;
    code(&x, value);
}

void wireFree(WireCoder code, void* value) {
    wireEmpty(code, value);
    std::free(value);
}

}  // namespace legacy

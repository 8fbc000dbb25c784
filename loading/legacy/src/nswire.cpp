// Service records between their library form and their wire form.
#include "nswire.h"

#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/support.h"
#include "legacy/talkers.h"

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
    if (w.panel) {
        r->panel = static_cast<svc_panel*>(std::calloc(1, sizeof(svc_panel)));
        if (!r->panel) return;
        r->panel->box = w.panel->box;
        r->panel->blink = w.panel->blink;
        r->panel->displays = lst2_create();
        const tagOfDisplay* list = w.panel->displays;
        for (u_int i = 0; list && r->panel->displays && i < list->count; ++i) {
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
            lst2_last(r->panel->displays);
            if (lst2_add(r->panel->displays, a, 1) != 0) std::free(a);
        }
    }
}

}  // namespace legacy

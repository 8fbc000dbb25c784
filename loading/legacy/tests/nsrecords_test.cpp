// The record helpers of the name service: wire records to library records and back give
// the same bytes on the wire, the wire copies release cleanly (the tests run under
// AddressSanitizer with leak checks), and wire zones print as their library zones do.
#include "nameservice.h"

#include "legacy/lists.h"
#include "legacy/nameservice.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacy/timezone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The bytes a value gives on the wire.
template <class T>
std::vector<char> wire(bool_t (*code)(XDR*, T*), const T* value) {
    std::vector<char> buffer(1 << 20);
    XDR x;
    xdrmem_create(&x, buffer.data(), static_cast<u_int>(buffer.size()), XDR_ENCODE);
    EXPECT_TRUE(code(&x, const_cast<T*>(value)));
    buffer.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buffer;
}

char* s(const char* text) { return const_cast<char*>(text); }

// Wire parts shared by the cases.
char* systemNames[] = {s("sys1"), s("sys2"), s("sys3")};
tagOfString systems{3, systemNames};
tagOfString noSystems{0, nullptr};
tlk_node talker{s("tk1"), 3, s("vt100"), TK_EXCLUSIVE, &systems, s("/bin/talk -p 7 "), 3};
tlk_node bareTalker{s("tk2"), 0, s(""), 1, &noSystems, s(""), 0};
display_node displayItems[] = {{s("dsp1"), 1, 0, 1, 2, 3, 4}, {s("dsp2"), 255, 13, -1, 0, 7, 9}};
tagOfDisplay displays{2, displayItems};
tagOfDisplay noDisplays{0, nullptr};
panel_node panel{1, 0, &displays};
panel_node emptyPanel{0, 1, &noDisplays};

std::vector<std::string> names(LST2* list) {
    std::vector<std::string> out;
    for (void* p = lst2_first(list); p; p = lst2_next(list)) out.emplace_back(static_cast<char*>(p));
    return out;
}

TEST(NsRecords, ServicesGoToLibraryRecordsAndBackUnchanged) {
    struct Case {
        const char* what;
        ns_service_node node;
    } cases[] = {
        {"plain", {CVCNS_SYSTEMS, 0, s("sys1"), s("hostA"), s("/cvc"), s("text"), 2, 100, 200, 022, 4242, nullptr, nullptr}},
        {"empty texts", {CVCNS_DAEMONS, 7, s(""), s(""), s(""), s(""), 0, 0, 0, 0, 0, nullptr, nullptr}},
        {"talker", {CVCNS_TALKERS, 0, s("tk1"), s("hostB"), s("/r"), s(""), 1, 1, 1, 0, 9, nullptr, &talker}},
        {"talker without systems", {CVCNS_TALKDISPLAYS, 0, s("tk2"), s("h"), s("/r"), s(""), 1, 1, 1, 0, 9, nullptr, &bareTalker}},
        {"panel with displays", {CVCNS_PANELS, 0, s("pnl"), s("hostC"), s("/r"), s(""), 0, 5, 6, 0, 1, &panel, nullptr}},
        {"panel without displays", {CVCNS_PANELS, 0, s("pnl"), s("hostC"), s("/r"), s(""), 0, 5, 6, 0, 1, &emptyPanel, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service_node* record = svc_xdrdup(&c.node);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, c.node.name);
        EXPECT_EQ(record->pid, c.node.pid);
        EXPECT_EQ(record->talker != nullptr, c.node.talker != nullptr);
        EXPECT_EQ(record->panel != nullptr, c.node.panel != nullptr);
        ns_service_node* back = service2node(record);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(wire(xdr_ns_service_node, back), wire(xdr_ns_service_node, &c.node));
        freeServiceNode(back);
        freeService(record);
    }
}

TEST(NsRecords, TalkersKeepSystemsAndArguments) {
    tlkinfo* info = tlknode2info(&talker);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "tk1");
    EXPECT_STREQ(info->term, "vt100");
    EXPECT_EQ(names(info->systems), (std::vector<std::string>{"sys1", "sys2", "sys3"}));
    ASSERT_EQ(info->argc, 3);
    EXPECT_STREQ(info->argv[0], "/bin/talk");
    EXPECT_STREQ(info->argv[2], "7");
    tlk_node* back = tlk_node_dup(info);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(wire(xdr_tlk_node, back), wire(xdr_tlk_node, &talker));
    free_tlknode(back);
    free_tlkinfo(info);

    // A wire list gives the descriptions in its order.
    tlk_node items[] = {talker, bareTalker};
    tagOfTlk list{2, items};
    LST2* infos = tlkxdrduplist(&list);
    ASSERT_NE(infos, nullptr);
    int i = 0;
    for (void* p = lst2_first(infos); p; p = lst2_next(infos), ++i) {
        ASSERT_LT(i, 2);
        tlk_node* again = tlk_node_dup(static_cast<tlkinfo*>(p));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(wire(xdr_tlk_node, again), wire(xdr_tlk_node, &items[i]));
        free_tlknode(again);
    }
    EXPECT_EQ(i, 2);
    for (void* p = lst2_first(infos); p; p = lst2_first(infos)) {
        free_tlkinfo(static_cast<tlkinfo*>(p));
        lst2_del(infos);
    }
    lst2_rm(infos);
}

TEST(NsRecords, PanelsKeepFlagsAndDisplays) {
    for (const panel_node* node : {&panel, &emptyPanel}) {
        svc_panel* alarm = panelnode2alarm(node);
        ASSERT_NE(alarm, nullptr);
        EXPECT_EQ(alarm->box, node->box);
        EXPECT_EQ(alarm->blink, node->blink);
        u_int n = 0;
        for (void* p = lst2_first(alarm->displays); p; p = lst2_next(alarm->displays), ++n) {
            ASSERT_LT(n, node->displays->count);
            auto* d = static_cast<alrdsp_rec*>(p);
            const display_node& w = node->displays->items[n];
            EXPECT_STREQ(d->name, w.name);
            EXPECT_EQ(d->access, w.access);
            EXPECT_EQ(d->error, w.error);
            EXPECT_EQ(d->values[3], w.value4);
        }
        EXPECT_EQ(n, node->displays->count);
        panel_node* back = displayxdrdup(alarm);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(wire(xdr_panel_node, back), wire(xdr_panel_node, node));
        freePanelNode(back);
        freePanel(alarm);
    }
}

TEST(NsRecords, NameListsAreCopiedInOrder) {
    LST2* list = lst2xdrdup(&systems);
    EXPECT_EQ(names(list), (std::vector<std::string>{"sys1", "sys2", "sys3"}));
    free_simple_list(list);
    list = lst2xdrdup(&noSystems);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(names(list).empty());
    free_simple_list(list);
}

// Wire zones whose offsets and daylight flags agree with their zone texts.
node_time_str usRules[] = {{&usRules[1], 2026, 3, 2, 11, 1}, {&usRules[2], -3, 4, 1, 10, -1}, {nullptr, -2, 4, 1, 10, -1}};
node_time_str euRule{nullptr, -2, 3, -1, 10, -1};
node_cvc_tz_info zoneItems[] = {
    {s("sysA"), s("EST5EDT"), 18000, 1, usRules},
    {s("sysB"), s("CET-1CEST"), -3600, 1, &euRule},
    {s("sysC"), s("GMT0"), 0, 0, nullptr},
};
tagOfCvcTime zones{3, zoneItems};

TEST(NsRecords, ZoneListsWithRulesGoToLibraryZonesAndBackUnchanged) {
    LST2* list = btrecoverlist(&zones);
    ASSERT_NE(list, nullptr);
    int n = 0, rules = 0;
    for (void* p = lst2_first(list); p; p = lst2_next(list), ++n) {
        auto* e = static_cast<tz_entry*>(p);
        ASSERT_LT(n, 3);
        EXPECT_STREQ(e->system, zoneItems[n].system);
        EXPECT_EQ(e->tz_convert, zoneItems[n].std_offset);
        for (void* r = lst2_first(e->rules); r; r = lst2_next(e->rules)) ++rules;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(rules, 4);
    tagOfCvcTime* back = bt_list2node(list);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(wire(xdr_tagOfCvcTime, back), wire(xdr_tagOfCvcTime, &zones));
    tagOfCvcTime* twin = btxdrduplist(back);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(wire(xdr_tagOfCvcTime, twin), wire(xdr_tagOfCvcTime, &zones));
    bt_node_free_list(twin);
    bt_node_free_list(back);
    bt_free_list(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(NsRecords, SingleZonesGoToLibraryZonesAndBackUnchanged) {
    for (const node_cvc_tz_info& z : zoneItems) {
        SCOPED_TRACE(z.zone);
        LST2* list = lst2_create();
        ASSERT_EQ(bt_node_recover(list, &z), 0);
        auto* e = static_cast<tz_entry*>(lst2_first(list));
        ASSERT_NE(e, nullptr);
        node_cvc_tz_info* back = bt2node(e);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(wire(xdr_node_cvc_tz_info, back), wire(xdr_node_cvc_tz_info, &z));
        node_cvc_tz_info* twin = bt_node_dup(back);
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(wire(xdr_node_cvc_tz_info, twin), wire(xdr_node_cvc_tz_info, &z));
        bt_node_free(twin);
        bt_node_free(back);
        bt_free_list(&list);
    }
}

TEST(NsRecords, LibraryZonesFollowTheirZoneTextsAndSkipNamelessRecords) {
    struct Case {
        node_cvc_tz_info node;
        int entries;
        int offset;
        int daylight;
    } cases[] = {
        {{s("sysD"), s("PST8PDT"), 1, 0, nullptr}, 1, 28800, 1},
        {{s(""), s("EST5EDT"), 18000, 1, nullptr}, 0, 0, 0},
        {{s("sysE"), s(""), 0, 0, nullptr}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node.system) + "/" + c.node.zone);
        LST2* list = lst2_create();
        EXPECT_EQ(bt_node_recover(list, &c.node), 0);
        int n = 0;
        for (void* p = lst2_first(list); p; p = lst2_next(list), ++n) {
            auto* e = static_cast<tz_entry*>(p);
            EXPECT_EQ(e->tz_convert, c.offset);
            EXPECT_EQ(e->tz_daylight, c.daylight);
        }
        EXPECT_EQ(n, c.entries);
        bt_free_list(&list);
    }
    EXPECT_EQ(bt_node_recover(nullptr, &zoneItems[0]), -1);
}

std::string printed(void (*print)(FILE*, const void*), const void* value) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    print(stream, value);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST(NsRecords, WireZonesPrintAsTheirLibraryZones) {
    LST2* list = lst2_create();
    for (const char* line : {"sysA EST5EDT 2026:3/2:11/1 others:4/1:10/L", "sysB CET-1CEST all:3/L:10/L",
                             "sysC GMT0", "sysD JST-9"})
        ASSERT_EQ(tz_list_add(list, line), 0);
    tagOfCvcTime* node = bt_list2node(list);
    ASSERT_NE(node, nullptr);
    std::string expected = printed([](FILE* f, const void* v) { bt_list_dump(f, static_cast<LST2*>(const_cast<void*>(v))); }, list);
    EXPECT_NE(expected.find("system sysA tz_string EST5EDT tz_convert 18000 tz_daylight 1\n"
                            "tz_change_info: year:2026 smonth:3 ssunday:2emonth:11 esunday:1\n"),
              std::string::npos);
    EXPECT_EQ(printed([](FILE* f, const void* v) { bt_node_list_dump(f, static_cast<const tagOfCvcTime*>(v)); }, node),
              expected);
    int i = 0;
    for (void* p = lst2_first(list); p; p = lst2_next(list), ++i) {
        EXPECT_EQ(printed([](FILE* f, const void* v) { bt_node_dump(f, static_cast<const node_cvc_tz_info*>(v)); },
                          &node->items[i]),
                  printed([](FILE* f, const void* v) { bt_dump(f, static_cast<const tz_entry*>(v)); }, p));
    }
    EXPECT_EQ(i, 4);
    bt_node_free_list(node);
    bt_free_list(&list);
}

TEST(NsRecords, NullsAndRecordsThatCannotTravelGiveNothing) {
    EXPECT_EQ(service2node(nullptr), nullptr);
    EXPECT_EQ(svc_xdrdup(nullptr), nullptr);
    EXPECT_EQ(tlk_node_dup(nullptr), nullptr);
    EXPECT_EQ(tlknode2info(nullptr), nullptr);
    EXPECT_EQ(tlkxdrduplist(nullptr), nullptr);
    EXPECT_EQ(displayxdrdup(nullptr), nullptr);
    EXPECT_EQ(panelnode2alarm(nullptr), nullptr);
    EXPECT_EQ(lst2xdrdup(nullptr), nullptr);
    EXPECT_EQ(bt2node(nullptr), nullptr);
    EXPECT_EQ(bt_list2node(nullptr), nullptr);
    EXPECT_EQ(bt_node_dup(nullptr), nullptr);
    EXPECT_EQ(btxdrduplist(nullptr), nullptr);
    EXPECT_EQ(btrecoverlist(nullptr), nullptr);
    freeServiceNode(nullptr);
    free_tlknode(nullptr);
    freePanelNode(nullptr);
    bt_node_free(nullptr);
    bt_node_free_list(nullptr);
    bt_node_dump(stdout, nullptr);
    bt_node_list_dump(stdout, nullptr);

    // A text longer than a wire string may be is refused, leaving nothing behind.
    std::string longText(70000, 'x');
    service_node record{};
    record.kind = CVCNS_SYSTEMS;
    record.name = longText.data();
    EXPECT_EQ(service2node(&record), nullptr);
}

}  // namespace

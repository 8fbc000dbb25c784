// The remote day log reader and the name-service look-ups it rests on, against stand-in
// services started as child processes on known ports: local reading without a domain,
// remote reading equal to local reading, the fall-back after a failed call, and a domain
// whose only server does not answer.
#include "legacy/nameservice.h"
#include "legacy/remotereader.h"

#include "internal.h"
#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacyroot.h"
#include "rpcclient.h"

#include "testing/socket.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using tvtest::Child;
using tvtest::EnvVar;
using tvtest::readText;

namespace {

constexpr long kDay1 = 1599796800;  // 11 September 2020 0:00 EDT

int freePort(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int port = ntohs(tvtest::localAddress(fd).sin_port);
    ::close(fd);
    return port;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

using Record = std::tuple<std::string, std::string, long, long>;  // key, body, offset, time

struct Remote : LegacyRoot {
    int nsPort = freePort(SOCK_STREAM);
    int lrPort = freePort(SOCK_DGRAM);
    std::unique_ptr<EnvVar> ports;
    std::unique_ptr<Child> nameServer, logReader;

    void SetUp() override {
        LegacyRoot::SetUp();
        ::mkdir(root.file("systems/sys2").c_str(), 0755);
        // Two records on each of three days, written at those days' times.
        for (long t : {kDay1 + 3600, kDay1 + 7200, kDay1 + 86400 + 60, kDay1 + 86400 + 120,
                       kDay1 + 2 * 86400 + 5, kDay1 + 2 * 86400 + 9}) {
            fakeNow = t;
            ASSERT_EQ(lf_select("sys1", "tester", 1), 0);
            lf_newmsg();
            lf_puts(("record at " + std::to_string(t)).c_str());
            ASSERT_EQ(lf_flush(nullptr), 0);
        }
        lf_close();
        fakeNow = static_cast<long>(std::time(nullptr));
        root.write("nszones", "sys1 CST6CDT\nCVC GMT\n");
        ports = std::make_unique<EnvVar>(
            "CVC_RPC_PORTS", "0x22400001/1/tcp=" + std::to_string(nsPort) +
                                 ",0x22200001/2/udp=" + std::to_string(lrPort));
    }
    void TearDown() override {
        legacy::resetNameService();
        if (logReader) logReader->stop();
        if (nameServer) nameServer->stop();
        LegacyRoot::TearDown();
    }
    void startNameServer() {
        nameServer = std::make_unique<Child>(std::vector<std::string>{
            STANDIN_DIR "/legacyc_standin_nameservice", std::to_string(nsPort),
            root.file("nscalls"), root.file("nszones")});
        ASSERT_TRUE(nameServer->awaitText("READY", 20));
    }
    void startLogReader() {
        logReader = std::make_unique<Child>(std::vector<std::string>{
            STANDIN_DIR "/legacyc_standin_logreader", std::to_string(lrPort), root.file("child.pid")});
        ASSERT_TRUE(logReader->awaitText("READY", 20));
    }
    std::string calls() { return readText(root.file("nscalls")); }
    // Registers a service of `kind` on the loopback host.
    void registerOnLoopback(int kind, const char* name) {
        service_node reg{};
        reg.kind = kind;
        reg.name = strdup(name);
        reg.host = strdup("127.0.0.1");
        EXPECT_EQ(cvcns_register(&reg), 0);
        emptyService(&reg);
    }
    std::string statlog() { return readText(root.file("statlog")); }

    template <class Init, class Read, class Offset>
    std::vector<Record> readAll(Init init, Read read, Offset offset) {
        std::vector<Record> out;
        EXPECT_EQ(init("sys1", 1, kDay1, 2147483647L), 0);
        loghdr h{};
        while (char* body = read(&h)) {
            out.emplace_back(h.key, body, offset(), h.time);
            if (out.size() > 100) break;
        }
        return out;
    }
};

TEST_F(Remote, WithoutANameServerListEverythingIsLocalAndNoCallIsMade) {
    startNameServer();
    long first = 0, last = 0;
    EXPECT_EQ(rlr_firstlast("sys1", 1, &first, &last), 0);
    EXPECT_EQ(first, kDay1);
    EXPECT_EQ(last, 2147483647L);
    auto local = readAll(lr_init, lr_read, lr_cur_offset);
    auto viaRemote = readAll(rlr_init, rlr_read, rlr_cur_offset);
    EXPECT_EQ(local.size(), 6u);
    EXPECT_EQ(viaRemote, local);

    service_node s{};
    s.kind = CVCNS_SYSTEMS;
    s.name = strdup("sys1");
    EXPECT_EQ(cvcns_get_service(&s), 6);
    emptyService(&s);
    int count = 0;
    LST2* names = cvcns_get_selection_list(CVCNS_SYSTEMS, "", &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(static_cast<char*>(lst2_first(names)), "sys1");
    EXPECT_STREQ(static_cast<char*>(lst2_next(names)), "sys2");
    free_simple_list(names);
    EXPECT_EQ(calls(), "0\n");

    // A name that does not fit the wire record, and sources without logs.
    EXPECT_EQ(rlr_firstlast(std::string(80, 's').c_str(), 1, &first, &last), -2);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(rlr_firstlast("sys2", 1, &first, &last), -2);
    EXPECT_EQ(rlr_firstlast("nosuch", 1, &first, &last), -3);
    EnvVar noRoot("CVC", std::nullopt);
    EXPECT_EQ(rlr_firstlast("sys1", 1, &first, &last), -1);
}

TEST_F(Remote, ARemoteSourceReadsLikeTheLocalReaderAndFallsBackAfterAFailure) {
    startNameServer();
    startLogReader();
    root.write("DistNS", "# the domain's servers\n127.0.0.1\n");
    auto local = readAll(lr_init, lr_read, lr_cur_offset);
    ASSERT_EQ(local.size(), 6u);
    long seekLocal = lr_rseek(2, 0), curLocal = lr_curlrec();
    long tseekLocal = lr_tseek(kDay1 + 86400 + 100), keyLocal = lr_sseek(std::get<0>(local[4]).c_str());

    registerOnLoopback(CVCNS_SYSTEMS, "sys1");

    long first = 0, last = 0;
    ASSERT_EQ(rlr_firstlast("sys1", 1, &first, &last), 0);
    EXPECT_EQ(first, kDay1);
    EXPECT_EQ(last, 2147483647L);
    // The zone list now is the one the name server publishes.
    ASSERT_NE(bt_findtz("sys1"), nullptr);
    EXPECT_STREQ(bt_findtz("sys1")->tz_string, "CST6CDT");

    auto remote = readAll(rlr_init, rlr_read, rlr_cur_offset);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(rlr_numlrec(), 6);
    EXPECT_EQ(rlr_rseek(2, 0), seekLocal);
    EXPECT_EQ(rlr_curlrec(), curLocal);
    EXPECT_EQ(rlr_tseek(kDay1 + 86400 + 100), tseekLocal);
    EXPECT_EQ(rlr_sseek(std::get<0>(local[4]).c_str()), keyLocal);
    long now = 0;
    EXPECT_NEAR(rlr_time(&now), static_cast<long>(std::time(nullptr)), 5);

    // The child goes away after two reads: the third read fails and later calls are local.
    ASSERT_EQ(rlr_init("sys1", 1, kDay1, 2147483647L), 0);
    loghdr h{};
    ASSERT_NE(rlr_read(&h), nullptr);
    ASSERT_NE(rlr_read(&h), nullptr);
    pid_t child = std::stoi(readText(root.file("child.pid")));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_TRUE(tvtest::eventually([&] { return ::kill(child, 0) != 0; }));
    EXPECT_EQ(rlr_read(&h), nullptr);
    EXPECT_EQ(occurrences(statlog(), "an rpc: rlr_read_2: failed RPC: "), 1u);
    auto after = readAll(rlr_init, rlr_read, rlr_cur_offset);
    EXPECT_EQ(after, local);
    EXPECT_NE(calls(), "0\n");
}

TEST_F(Remote, ADomainWithoutAnAnsweringServerFallsBackToTheLocalTreeWarningOnce) {
    tvtest::DeadPort dead;
    EnvVar deadPorts("CVC_RPC_PORTS", "0x22400001/1/tcp=" + dead.text());
    root.write("DistNS", "127.0.0.1\n");
    EXPECT_EQ(cvcns_down(), 1);
    for (int i = 0; i < 2; ++i) {
        int count = 0;
        LST2* names = cvcns_get_selection_list(CVCNS_SYSTEMS, "", &count);
        EXPECT_EQ(count, 2);
        free_simple_list(names);
    }
    LST2* zones = cvcns_get_cvctime();
    ASSERT_NE(zones, nullptr);
    EXPECT_STREQ(static_cast<tz_entry*>(lst2_first(zones))->system, "sys1");
    bt_free_list(&zones);
    std::string log = statlog();
    EXPECT_EQ(occurrences(log, "cvcns_get_selection_list: Name Server not responding."), 1u);
    EXPECT_EQ(occurrences(log, "Name Server not responding."), 1u);
    EXPECT_EQ(occurrences(log, "Warning: Fallback to local services."), 1u);
    long first = 0, last = 0;
    EXPECT_EQ(rlr_firstlast("sys1", 1, &first, &last), 0);
    EXPECT_EQ(first, kDay1);
}

TEST_F(Remote, TalkerListsAndPublishedZonesComeFromTheNameServer) {
    startNameServer();
    root.write("DistNS", "127.0.0.1\n");
    registerOnLoopback(CVCNS_TALKERS, "tk1");

    int count = 0;
    LST2* talkers = cvcns_get_talkinfo_list(CVCNS_TALKERS, &count);
    ASSERT_EQ(count, 1);
    auto* t = static_cast<tlkinfo*>(lst2_first(talkers));
    EXPECT_STREQ(t->name, "tk1");
    EXPECT_EQ(t->type, TK_POOLED);
    EXPECT_STREQ(t->term, "vt100");
    ASSERT_EQ(t->argc, 2);
    EXPECT_STREQ(t->argv[0], "/bin/talk");
    EXPECT_STREQ(t->argv[1], "-x");
    EXPECT_STREQ(static_cast<char*>(lst2_first(t->systems)), "tk1");
    free_tlkinfo(t);
    lst2_del(talkers);
    lst2_rm(talkers);

    // A zone list with its rules published and read back.
    LST2* local = lst2_create();
    ASSERT_EQ(tz_list_add(local, "sys1 EST5EDT 2020:3/2:11/1 2021:4/1:10/L"), 0);
    ASSERT_EQ(tz_list_add(local, "CVC GMT"), 0);
    std::string before;
    {
        tvtest::ScratchDir dumps;
        FILE* f = std::fopen(dumps.file("a").c_str(), "w");
        bt_list_dump(f, local);
        std::fclose(f);
        before = readText(dumps.file("a"));
    }
    EXPECT_EQ(cvcns_set_cvctime("zones", local), 0);
    bt_free_list(&local);
    LST2* back = cvcns_get_cvctime();
    ASSERT_NE(back, nullptr);
    tvtest::ScratchDir dumps;
    FILE* f = std::fopen(dumps.file("b").c_str(), "w");
    bt_list_dump(f, back);
    std::fclose(f);
    EXPECT_EQ(readText(dumps.file("b")), before);
    auto* sys1 = static_cast<tz_entry*>(lst2_first(back));
    std::string rules;
    for (void* p = lst2_first(sys1->rules); p; p = lst2_next(sys1->rules)) {
        auto* r = static_cast<tz_change_info*>(p);
        for (int v : {r->year, r->smonth, r->ssunday, r->emonth, r->esunday}) rules += std::to_string(v) + " ";
    }
    EXPECT_EQ(rules, "2020 3 2 11 1 2021 4 1 10 -1 ");
    bt_free_list(&back);

    // A server that answers already: the second one stops with status 2.
    pid_t child = ::fork();
    if (child == 0) {
        localServerUp(0x22400001, 1, "tcp");
        _exit(0);
    }
    int status = tvtest::reapChild(child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(statlog().find("program 574619649, version 1 proto tcp is already running"),
              std::string::npos);
}

TEST_F(Remote, TalkerAndPanelDescriptionsTravelWithTheirServices) {
    startNameServer();
    root.write("DistNS", "127.0.0.1\n");
    auto* talker = static_cast<tlkinfo*>(std::calloc(1, sizeof(tlkinfo)));
    talker->name = strdup("td1");
    talker->flags = TK_HALF_DUPLEX;
    talker->type = TK_DISPLAY;
    talker->systems = lst2_create();
    lst2_add(talker->systems, strdup("sysB"), 1);
    lst2_add(talker->systems, strdup("sysA"), 1);
    talker->argv = argv_make("/bin/show", "-q", nullptr);
    talker->argc = 2;
    service_node reg{};
    reg.kind = CVCNS_TALKDISPLAYS;
    reg.name = strdup("td1");
    reg.host = strdup("127.0.0.1");
    reg.talker = talker;
    EXPECT_EQ(cvcns_register(&reg), 0);

    // The registry copy keeps the description too.
    char copyName[64];
    std::snprintf(copyName, sizeof copyName, ".registry/%d.%d", static_cast<int>(getpid()), CVCNS_TALKDISPLAYS);
    service_node* saved = load_svc(root.file(copyName).c_str());
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->talker, nullptr);
    EXPECT_EQ(saved->talker->argc, 2);
    EXPECT_STREQ(saved->talker->argv[1], "-q");
    service_node* twin = servicedup(saved);
    freeService(saved);
    ASSERT_NE(twin, nullptr);
    ASSERT_NE(twin->talker, nullptr);
    EXPECT_STREQ(static_cast<char*>(lst2_last(twin->talker->systems)), "sysA");
    freeService(twin);
    emptyService(&reg);

    char* first = nullptr;
    ASSERT_EQ(cvcns_get_talker_name("td1", &first), 0);
    EXPECT_STREQ(first, "sysB");
    std::free(first);
    tlkinfo* info = nullptr;
    ASSERT_EQ(cvcns_get_display_info("td1", &info), 0);
    EXPECT_EQ(info->type, TK_DISPLAY);
    EXPECT_EQ(info->flags, TK_HALF_DUPLEX);
    free_tlkinfo(info);
    EXPECT_EQ(cvcns_get_talker_name("nosuch", &first), -1);

    auto* panel = static_cast<svc_panel*>(std::calloc(1, sizeof(svc_panel)));
    panel->box = 1;
    panel->blink = 0;
    panel->displays = lst2_create();
    auto* d = static_cast<alrdsp_rec*>(std::calloc(1, sizeof(alrdsp_rec)));
    std::strcpy(d->name, "d1");
    d->access = 1;
    d->values[3] = 9;
    lst2_add(panel->displays, d, 1);
    reg.kind = CVCNS_PANELS;
    reg.name = strdup("pan1");
    reg.host = strdup("127.0.0.1");
    reg.panel = panel;
    EXPECT_EQ(cvcns_register(&reg), 0);
    emptyService(&reg);
    int count = 0, box = -1, blink = -1;
    LST2* displays = cvcns_get_panel_alrdsp("pan1", &count, &box, &blink);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(box, 1);
    EXPECT_EQ(blink, 0);
    auto* got = static_cast<alrdsp_rec*>(lst2_first(displays));
    EXPECT_STREQ(got->name, "d1");
    EXPECT_EQ(got->access, 1);
    EXPECT_EQ(got->values[3], 9);
    free_fn(displays);
}

TEST_F(Remote, AnUnreachableLogReaderIsReportedOncePerHostAndRefreshesAreOneWay) {
    startNameServer();
    root.write("DistNS", "127.0.0.1\n");
    registerOnLoopback(CVCNS_SYSTEMS, "sys1");
    long first = 0, last = 0;
    EXPECT_EQ(rlr_firstlast("sys1", 1, &first, &last), 8);
    EXPECT_EQ(rlr_firstlast("sys1", 1, &first, &last), 8);
    std::string log = statlog();
    EXPECT_EQ(occurrences(log, "clientManage failed reaching 127.0.0.1"), 1u);
    EXPECT_EQ(occurrences(log, "clntChild_create: error obtaining tcp port number "), 1u);
    EXPECT_EQ(occurrences(log, "clientManage: No program 0x22200001 on 127.0.0.1?"), 1u);
    // Each failure of another host (or program) than the last one is reported.
    const std::tuple<const char*, unsigned long, size_t> attempts[] = {
        {"no-such-host.invalid", 0x22200001, 1},
        {"no-such-host.invalid", 0x22200001, 1},
        {"127.0.0.1", 0x22200001, 2},
        {"127.0.0.1", 0x22200002, 1},
    };
    for (const auto& [host, program, times] : attempts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(clientManage(host, program, 2, 1), nullptr);
        char text[128];
        std::snprintf(text, sizeof text, "clientManage: No program 0x%lx on %s?", program, host);
        EXPECT_EQ(occurrences(statlog(), text), times);
    }
    // An unknown host is reported at every attempt.
    EXPECT_EQ(occurrences(statlog(), "Requested server no-such-host.invalid not found in hosts database"), 2u);
    // Later calls read locally.
    EXPECT_EQ(rlr_init("sys1", 1, kDay1, 2147483647L), 0);
    EXPECT_NE(rlr_read(nullptr), nullptr);

    EnvVar refresh("CVC_RPC_PORTS", "0x22400001/1/tcp=" + std::to_string(nsPort) +
                                        ",0x22300001/1/tcp=" + std::to_string(nsPort));
    std::string before = calls();
    EXPECT_EQ(refresh_host("", "127.0.0.1"), 0);
    EXPECT_TRUE(tvtest::eventually([&] { return calls() != before; }));
}

}  // namespace

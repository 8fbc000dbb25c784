// The name-service client's own files: the server list and the registry copies of
// registered services.
#include "legacy/nameservice.h"

#include "internal.h"
#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacyroot.h"

#include "testing/peer.h"
#include "testing/socket.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tvtest::Child;
using tvtest::EnvVar;
using tvtest::readText;

namespace {

struct NameService : LegacyRoot {
    void TearDown() override {
        legacy::resetNameService();
        LegacyRoot::TearDown();
    }
    std::string registryFile(int kind) const {
        return root.file(".registry/" + std::to_string(getpid()) + "." + std::to_string(kind));
    }
};

TEST_F(NameService, ARegistrationLeavesACopyThatReadsBackEqual) {
    service_node r{};
    r.kind = CVCNS_DISPLAYS;
    r.name = strdup("d1");
    r.text = strdup("some text");
    r.count = 7;
    EXPECT_EQ(cvcns_register(&r), 6);  // no domain: nobody answers, the copy is kept
    std::string path = registryFile(CVCNS_DISPLAYS);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(root.file(".registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    service_node* back = load_svc(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_STREQ(back->name, "d1");
    EXPECT_STREQ(back->host, myNodeName());
    EXPECT_STREQ(back->root, root.str().c_str());
    EXPECT_STREQ(back->text, "some text");
    EXPECT_EQ(back->count, 7);
    EXPECT_EQ(back->uid, static_cast<int>(getuid()));
    EXPECT_EQ(back->pid, static_cast<int>(getpid()));
    freeService(back);

    // A withdrawal removes the copy.
    r.status = 1;
    cvcns_register(&r);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    emptyService(&r);
}

TEST_F(NameService, ASymlinkPlantedAtTheCopysNameIsReplacedNotFollowed) {
    ::mkdir(root.file(".registry").c_str(), 0755);
    root.write("victim", "untouched");
    std::string path = registryFile(CVCNS_SYSTEMS);
    ASSERT_EQ(::symlink(root.file("victim").c_str(), path.c_str()), 0);
    service_node r{};
    r.kind = CVCNS_SYSTEMS;
    r.name = strdup("sys1");
    r.pid = static_cast<int>(getpid());
    EXPECT_EQ(save_svc(&r), 0);
    EXPECT_EQ(readText(root.file("victim")), "untouched");
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    service_node* back = load_svc(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "sys1");
    freeService(back);
    emptyService(&r);

    // Nothing to read from a file that is not a record.
    root.write("garbage", "xy");
    EXPECT_EQ(load_svc(root.file("garbage").c_str()), nullptr);
}

TEST_F(NameService, ServerNamesLongerThanASlotAreSkipped) {
    tvtest::DeadPort dead;
    EnvVar ports("CVC_RPC_PORTS", "0x22400001/1/tcp=" + dead.text());
    root.write("DistNS", "# servers\nabcdefghij more\n127.0.0.1\n");
    EXPECT_EQ(cvcns_is_local(), 0);
    EXPECT_EQ(cvcns_down(), 1);
    std::string log = readText(root.file("statlog"));
    EXPECT_NE(log.find("Name server abcdefghij is longer than 9 characters: skipped"),
              std::string::npos);
    EXPECT_EQ(log.find("not found in hosts database"), std::string::npos);
}

TEST_F(NameService, ArgumentVectorsAndDescriptionsAreCopiedWhole) {
    const std::vector<std::vector<std::string>> vectors = {{}, {"/bin/talk"}, {"/bin/talk", "-x", "sysA"}};
    for (const auto& words : vectors) {
        std::vector<char*> argv;
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        char* joined = argv2string(argv.data(), static_cast<int>(argv.size()));
        std::string expected;
        for (const auto& w : words) expected += w + " ";
        EXPECT_EQ(std::string(joined), expected);
        int argc = -1;
        char** back = args2argv(joined, &argc);
        ASSERT_EQ(argc, static_cast<int>(words.size()));
        for (int i = 0; i < argc; ++i) EXPECT_EQ(std::string(back[i]), words[i]);
        EXPECT_TRUE(back == nullptr || back[argc] == nullptr);
        std::free(back);
        std::free(joined);
    }

    auto* t = static_cast<tlkinfo*>(std::calloc(1, sizeof(tlkinfo)));
    t->name = strdup("tk1");
    t->flags = TK_HALF_DUPLEX;
    t->term = strdup("vt100");
    t->type = TK_POOLED;
    t->systems = lst2_create();
    lst2_add(t->systems, strdup("sysA"), 1);
    lst2_last(t->systems);
    lst2_add(t->systems, strdup("sysB"), 1);
    t->argv = argv_make("/bin/talk 'two words'", nullptr);
    t->argc = argv_num();
    tlkinfo* copy = tlkinfodup(t);
    free_tlkinfo(t);  // the copy owns everything it holds
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "tk1");
    EXPECT_EQ(copy->flags, TK_HALF_DUPLEX);
    EXPECT_STREQ(copy->term, "vt100");
    EXPECT_EQ(copy->type, TK_POOLED);
    EXPECT_STREQ(static_cast<char*>(lst2_first(copy->systems)), "sysA");
    EXPECT_STREQ(static_cast<char*>(lst2_next(copy->systems)), "sysB");
    ASSERT_EQ(copy->argc, 2);
    EXPECT_STREQ(copy->argv[1], "two words");
    EXPECT_EQ(copy->argv[2], nullptr);
    free_tlkinfo(copy);

    auto* panel = static_cast<svc_panel*>(std::calloc(1, sizeof(svc_panel)));
    panel->box = 1;
    panel->displays = lst2_create();
    for (const char* name : {"d1", "d2"}) {
        auto* d = static_cast<alrdsp_rec*>(std::calloc(1, sizeof(alrdsp_rec)));
        std::strcpy(d->name, name);
        d->values[2] = 5;
        lst2_last(panel->displays);
        lst2_add(panel->displays, d, 1);
    }
    svc_panel* twin = paneldup(panel);
    freePanel(panel);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->box, 1);
    EXPECT_EQ(twin->blink, 0);
    std::string names;
    for (void* p = lst2_first(twin->displays); p; p = lst2_next(twin->displays)) {
        names += static_cast<alrdsp_rec*>(p)->name;
        EXPECT_EQ(static_cast<alrdsp_rec*>(p)->values[2], 5);
    }
    EXPECT_EQ(names, "d1d2");
    freeDisplayList(twin->displays);
    twin->displays = nullptr;
    freePanel(twin);
}

int freePort(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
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

const std::string kServerA = "127.0.0.2", kServerB = "127.0.0.3";

// Two name servers on loopback addresses of their own, listed A then B, each with a TCP
// stand-in; the discovery's UDP answers come from a Python peer.
struct Discovery : NameService {
    int tcpPort = freePort(SOCK_STREAM);
    int udpPort = freePort(SOCK_DGRAM);
    std::unique_ptr<EnvVar> ports;
    std::map<std::string, std::unique_ptr<Child>> servers;
    std::unique_ptr<tvtest::PythonPeer> pinger;

    void SetUp() override {
        NameService::SetUp();
        root.write("nszones", "sys1 EST5EDT\n");
        root.write("DistNS", kServerA + "\n" + kServerB + "\n");
        ports = std::make_unique<EnvVar>("CVC_RPC_PORTS",
                                         "0x22400001/1/tcp=" + std::to_string(tcpPort) +
                                             ",0x22400001/1/udp=" + std::to_string(udpPort));
    }
    void TearDown() override {
        cvcnsQuickWindow = 50;
        pinger.reset();
        servers.clear();
        NameService::TearDown();
    }
    void startServer(const std::string& address) {
        auto& server = servers[address];
        server = std::make_unique<Child>(std::vector<std::string>{
            STANDIN_DIR "/legacyc_standin_nameservice", std::to_string(tcpPort),
            root.file("calls." + address), root.file("nszones"), address});
        ASSERT_TRUE(server->awaitText("READY", 20));
    }
    void stopServer(const std::string& address) { servers.erase(address); }
    // Answers of the discovery in this order once both servers have been asked.
    void startPinger(const std::vector<std::string>& replies) {
        pinger.reset();
        const char* source = std::getenv("TELVORA_SOURCE_DIR");
        std::vector<std::string> args{std::to_string(udpPort), "--listen", kServerA, kServerB};
        if (!replies.empty()) args.emplace_back("--reply");
        args.insert(args.end(), replies.begin(), replies.end());
        pinger = std::make_unique<tvtest::PythonPeer>(
            std::string(source ? source : ".") + "/loading/legacy/tests/nsping_peer.py", args);
        ASSERT_TRUE(pinger->awaitText("READY", 20));
    }
    int calls(const std::string& address) {
        return std::stoi(readText(root.file("calls." + address)));
    }
    // A look-up of a service nobody registered: the stand-ins answer status 1.
    int ask() {
        service_node s{};
        s.kind = CVCNS_SYSTEMS;
        s.name = strdup("sys1");
        int result = cvcns_get_service(&s);
        emptyService(&s);
        return result;
    }
    std::string statlog() { return readText(root.file("statlog")); }
};

TEST_F(Discovery, TheFirstListedServerToAnswerIsAskedFirst) {
    startServer(kServerA);
    startServer(kServerB);
    // The answers come at once: the long wait only bounds a discovery that nobody answers.
    cvcnsQuickWindow = 10000;
    struct Case {
        std::vector<std::string> replies;
        std::string asked;
        size_t unlisted;
    };
    const Case cases[] = {
        {{kServerB, kServerA}, kServerB, 0},
        {{kServerA, kServerB}, kServerA, 0},
        // Servers of another domain answer first: reported once, never chosen.
        {{"127.0.0.9", "127.0.0.8", kServerB, kServerA}, kServerB, 1},
        // An error answer does not count.
        {{"!" + kServerA, kServerB, kServerA}, kServerB, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replies.front());
        legacy::resetNameService();
        startPinger(c.replies);
        size_t logStart = statlog().size();
        int a = calls(kServerA), b = calls(kServerB);
        EXPECT_EQ(ask(), 1);
        EXPECT_EQ(ask(), 1);
        EXPECT_EQ(calls(kServerA) - a, c.asked == kServerA ? 2 : 0);
        EXPECT_EQ(calls(kServerB) - b, c.asked == kServerB ? 2 : 0);
        std::string log = statlog().substr(logStart);
        EXPECT_EQ(occurrences(log, " not listed in DistNS. Multiple domains?"), c.unlisted);
        if (c.unlisted) {
            EXPECT_NE(log.find("cvcns_svc at 127.0.0.9 "), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Fastest CVC name server"), std::string::npos);
    }
}

TEST_F(Discovery, AFailingFastestServerIsForgottenAndEveryServerIsAsked) {
    startServer(kServerA);
    startServer(kServerB);
    cvcnsQuickWindow = 10000;
    startPinger({kServerB, kServerA});
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerB), 1);
    // The fastest goes away: the same question goes to the first listed server, and so
    // do the later ones.
    stopServer(kServerB);
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerA), 1);
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerA), 2);
    EXPECT_EQ(statlog().find("Fastest CVC name server"), std::string::npos);

    // A fastest server that answers the discovery but takes no connection.
    legacy::resetNameService();
    startPinger({kServerB, kServerA});
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerA), 3);
    EXPECT_EQ(occurrences(statlog(), "Fastest CVC name server 127.0.0.3 not responding."), 1u);

    // Nobody left: the warnings; a server back again is announced.
    stopServer(kServerA);
    EXPECT_EQ(ask(), 6);
    EXPECT_EQ(ask(), 6);
    startServer(kServerA);
    EXPECT_EQ(ask(), 1);
    std::string log = statlog();
    EXPECT_EQ(occurrences(log, "cvcns_get_service: Name Server not responding."), 1u);
    EXPECT_EQ(occurrences(log, "Warning: Fallback to local services."), 1u);
    EXPECT_EQ(occurrences(log, "Established new connection to CVC name_svc ."), 1u);
}

TEST_F(Discovery, WithoutAnswersEveryServerIsConnected) {
    startServer(kServerA);
    startServer(kServerB);
    root.write("DistNS", "\n" + kServerA + "\n" + kServerB + "\n");
    startPinger({});  // asked, never answers
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerA), 1);
    EXPECT_EQ(calls(kServerB), 0);
    stopServer(kServerA);
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(calls(kServerB), 1);
    EXPECT_TRUE(pinger->awaitText("CALL " + kServerB, 20));
    // The line without a name is a slot without a server.
    std::string log = statlog();
    EXPECT_EQ(occurrences(log, "Empty name server slot 0"), 1u);
    EXPECT_EQ(log.find("Name Server not responding"), std::string::npos);
    EXPECT_EQ(log.find("not listed in DistNS"), std::string::npos);
}

}  // namespace

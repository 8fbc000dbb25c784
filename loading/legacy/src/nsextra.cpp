// The name-service client's talker lists and zone publishing, and the helpers of servers.
#include "legacy/nameservice.h"

#include "internal.h"
#include "nameservice.h"
#include "nswire.h"
#include "rpcclient.h"

#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacy/timezone.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const cvcmsg_t utilMessages[] = {{1, "ERROR from rpcgen code in server %s: %s"},
                                 {4, "program %d, version %d proto %s is already running"},
                                 {7, "Exit in %s"},
                                 {0, nullptr}};

}  // namespace

LST2* cvcns_get_talkinfo_list(int kind, int* count) {
    if (count) *count = -1;
    if (cvcns_is_local() != 0) return nullptr;
    service_node question{};
    question.kind = kind;
    legacy::WireRecord wire(&question);
    ns_service_node& ask = wire.asker();
    tagOfTlk reply{};
    if (!legacy::queryNameServers(NS_GET_TALKERS, reinterpret_cast<xdrproc_t>(xdr_ns_service_node),
                                  &ask, reinterpret_cast<xdrproc_t>(xdr_tagOfTlk), &reply,
                                  sizeof reply, "cvcns_get_talkinfo_list"))
        return nullptr;
    LST2* list = tlkxdrduplist(&reply);
    int got = 0;
    for (void* p = lst2_first(list); p; p = lst2_next(list)) ++got;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfTlk), reinterpret_cast<char*>(&reply));
    if (count) *count = list ? got : -1;
    return list;
}

int cvcns_set_cvctime(const char* text, LST2* zones) {
    legacy::ZoneWire wire(zones);
    char empty[] = "";
    std::string node = myNodeName();
    timeset_node arg{text ? const_cast<char*>(text) : empty, node.data(), &wire.list};
    if (!legacy::updateNameServers(NS_SET_CVCTIME, reinterpret_cast<xdrproc_t>(xdr_timeset_node), &arg,
                                   "cvcns_set_cvctime"))
        return -1;
    return 0;
}

void localServerUp(unsigned long program, unsigned long version, const char* protocol) {
    bool tcp = protocol && std::strcmp(protocol, "tcp") == 0;
    sockaddr_in self{};
    legacy::resolveHost("127.0.0.1", &self);
    unsigned short port = legacy::rpcPort(self, program, version, tcp);
    if (!port) return;
    CLIENT* client = legacy::rpcClient(self, program, version, tcp, port, nullptr);
    if (!client) return;
    timeval wait{3, 0};
    clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
    enum clnt_stat status = clnt_call(client, NULLPROC, reinterpret_cast<xdrproc_t>(legacy::xdrNothing),
                                      nullptr, reinterpret_cast<xdrproc_t>(legacy::xdrNothing),
                                      nullptr, wait);
    clnt_destroy(client);
    if (status != RPC_SUCCESS) return;
    cvcprintf("nsutil", 4, utilMessages, static_cast<int>(program), static_cast<int>(version),
              protocol ? protocol : "");
    cvcprintf("nsutil", 7, utilMessages, "localServerUp");
    std::exit(2);
}

void cvc_daemon() {
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fputs("cannot fork\n", stderr);
        std::exit(1);
    }
    if (pid > 0) std::exit(0);
    struct rlimit limit{};
    long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<long>(limit.rlim_cur)
                    : 1024;
    for (long fd = 0; fd < last; ++fd) ::close(static_cast<int>(fd));
    ::setsid();
}

void msgout(const char* text) {
    cvcprintf("nsutil", 1, utilMessages, myNodeName(), text ? text : "");
}

void _msgout(const char* text) { msgout(text); }

void dumpTalker(const tlkinfo* t) {
    if (!t) {
        std::printf("Missing TALKER_INFO!!\n");
        return;
    }
    int type = t->type;
    if (type > TK_ERROR || type < 0) {
        std::printf("Suppress bad talker type %d\n", type);
        type = TK_ERROR;
    }
    std::printf("tlk_name:%s tlk_flags:%d tlk_term:%s tlk_type:%s\n", t->name ? t->name : "",
                t->flags, t->term ? t->term : "", tlkTypes[type]);
    std::printf("tlk_argc: %d\n", t->argc);
    std::printf("tlk_argv: ");
    for (int i = 0; t->argv && i < t->argc; ++i) std::printf("%s ", t->argv[i]);
    std::printf("\n");
    if (!t->systems || !lst2_first(t->systems)) {
        std::printf("No_Systems_List\n\n");
        return;
    }
    std::printf("Systems:");
    for (void* p = lst2_first(t->systems); p; p = lst2_next(t->systems))
        std::printf(" %s", static_cast<char*>(p));
    std::printf("\n\n");
}

namespace {

// A look-up of one service: 0 and the record, else the look-up's failure.
int lookUp(int kind, const char* name, service_node* record) {
    *record = service_node{};
    record->kind = kind;
    record->name = name ? strdup(name) : nullptr;
    return cvcns_get_service(record);
}

}  // namespace

int cvcns_get_talker_name(const char* name, char** out) {
    service_node r;
    int result = lookUp(CVCNS_TALKDISPLAYS, name, &r) == 0 && r.talker ? 0 : -1;
    const char* first = result == 0 ? static_cast<const char*>(lst2_first(r.talker->systems)) : nullptr;
    if (!first) result = -1;
    else if (out) *out = strdup(first);
    emptyService(&r);
    return result;
}

int cvcns_get_display_info(const char* name, tlkinfo** out) {
    service_node r;
    if (lookUp(CVCNS_TALKDISPLAYS, name, &r) != 0 || !r.talker) {
        emptyService(&r);
        return -1;
    }
    if (out) {
        *out = r.talker;
        r.talker = nullptr;
    }
    emptyService(&r);
    return 0;
}

LST2* cvcns_get_panel_alrdsp(const char* panel, int* count, int* flag1, int* flag2) {
    if (cvcns_is_local() == 0) {
        service_node r;
        if (lookUp(CVCNS_PANELS, panel, &r) == 0 && r.panel) {
            LST2* displays = r.panel->displays;
            r.panel->displays = nullptr;
            if (flag1) *flag1 = r.panel->box;
            if (flag2) *flag2 = r.panel->blink;
            int n = 0;
            for (void* p = lst2_first(displays); p; p = lst2_next(displays)) ++n;
            if (count) *count = n;
            emptyService(&r);
            return displays;
        }
        emptyService(&r);
    }
    return get_panel_alrdsp_lst(panel, count, flag1, flag2);
}

namespace {

// One allocation, pointers then strings, as argv_make makes it.
char** copyArgv(char* const* argv, int argc) {
    if (!argv || argc <= 0) return nullptr;
    size_t bytes = (static_cast<size_t>(argc) + 1) * sizeof(char*);
    for (int i = 0; i < argc; ++i) bytes += std::strlen(argv[i] ? argv[i] : "") + 1;
    auto** vec = static_cast<char**>(std::malloc(bytes));
    if (!vec) return nullptr;
    char* store = reinterpret_cast<char*>(vec + argc + 1);
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        size_t n = std::strlen(a) + 1;
        vec[i] = store;
        std::memcpy(store, a, n);
        store += n;
    }
    vec[argc] = nullptr;
    return vec;
}

}  // namespace

char* argv2string(char* const* argv, int argc) {
    std::string joined;
    for (int i = 0; argv && i < argc && argv[i]; ++i) joined.append(argv[i]).append(" ");
    return strdup(joined.c_str());
}

char** args2argv(const char* text, int* argc) {
    char** argv = text && *text ? argv_make(text, nullptr) : nullptr;
    if (argc) *argc = argv ? argv_num() : 0;
    return argv;
}

tlkinfo* tlkinfodup(const tlkinfo* t) {
    if (!t) return nullptr;
    auto* copy = static_cast<tlkinfo*>(std::calloc(1, sizeof(tlkinfo)));
    if (!copy) return nullptr;
    copy->name = t->name ? strdup(t->name) : nullptr;
    copy->flags = t->flags;
    copy->term = t->term ? strdup(t->term) : nullptr;
    copy->type = t->type;
    copy->systems = lst2_create();
    for (void* p = lst2_first(t->systems); p && copy->systems; p = lst2_next(t->systems)) {
        char* name = strdup(static_cast<char*>(p));
        lst2_last(copy->systems);
        if (!name || lst2_add(copy->systems, name, 1) != 0) std::free(name);
    }
    copy->argv = copyArgv(t->argv, t->argc);
    copy->argc = copy->argv ? t->argc : 0;
    return copy;
}

svc_panel* paneldup(const svc_panel* p) {
    if (!p) return nullptr;
    auto* copy = static_cast<svc_panel*>(std::calloc(1, sizeof(svc_panel)));
    if (!copy) return nullptr;
    copy->box = p->box;
    copy->blink = p->blink;
    copy->displays = lst2_create();
    for (void* d = lst2_first(p->displays); d && copy->displays; d = lst2_next(p->displays)) {
        auto* a = static_cast<alrdsp_rec*>(std::malloc(sizeof(alrdsp_rec)));
        if (!a) break;
        *a = *static_cast<alrdsp_rec*>(d);
        lst2_last(copy->displays);
        if (lst2_add(copy->displays, a, 1) != 0) std::free(a);
    }
    return copy;
}

void freeDisplayList(LST2* displays) { free_fn(displays); }

void freePanel(svc_panel* p) {
    if (!p) return;
    free_fn(p->displays);
    std::free(p);
}

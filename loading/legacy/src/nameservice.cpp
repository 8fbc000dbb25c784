// The name-service client: server list, connections with fail-over, queries with local
// fall-backs, registrations with their registry copies, and host refreshes.
#include "legacy/nameservice.h"

#include "internal.h"
#include "nameservice.h"
#include "nswire.h"
#include "rpcclient.h"

#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/talkers.h"
#include "legacy/timezone.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

const char* const serviceName[9] = {"Character Stream", "Message Stream", "Daemons",
                                    "Systems",          "Displays",       "Panels",
                                    "Talkers",          "Talker Displays", "Environments"};

int cvcnsQuickWindow = 50;

namespace {

const cvcmsg_t nsMessages[] = {
    {1, "Failure opening %s:%s"},
    {2, "Empty name server slot %d"},
    {3, "Failure creating handle to CVC name server on %s"},
    {4, "%s: Name Server not responding."},
    {5, "Warning: Fallback to local services."},
    {6, "%s: Failure %d in cvcns_get_service."},
    {7, "Requested server %s not found in hosts database"},
    {8, "CVC name server %s at address %s"},
    {9, "Fastest CVC name server %s not responding."},
    {10, "loadNameServerNames: %d server names loaded"},
    {11, "Creating handles to ALL Name Servers."},
    {12, "broadcast failure %s"},
    {13, "queryServers: trying %s for name service %d"},
    {14, "cvcns_svc at %s %s not listed in DistNS. Multiple domains?"},
    {15, "Established new connection to CVC name_svc %s."},
    {16, "Name server %s is longer than 9 characters: skipped"},
    {17, "Skip  Registry %d.%d for %s, name_svc error %d"},
    {0, nullptr}};

const cvcmsg_t utilMessages[] = {
    {1, "ERROR from rpcgen code in server %s: %s"},
    {2, "RPC error %d refresh_hosts:server %s, respondTo %s "},
    {3, "program %d, version %d proto %s not mapped."},
    {4, "program %d, version %d proto %s is already running"},
    {5, "Failure opening %s to %s service"},
    {6, "Failure creating XDRS for %s service"},
    {7, "Exit in %s"},
    {0, nullptr}};

constexpr size_t kSlotName = 9;  // server names are kept in slots of 10 characters

struct Server {
    std::string name;  // empty: a line without a name
    sockaddr_in addr{};
    bool resolved = false;
    CLIENT* client = nullptr;
    bool emptyReported = false;
};

void drop(Server& s);

struct State {
    // Handles still open at exit are closed (the process may end in exit()).
    ~State() {
        for (Server& s : servers) drop(s);
    }
    std::string root;
    bool rootSaved = false;
    std::vector<Server> servers;
    bool loaded = false;
    int target = -1;
    bool warned = false;
    bool discovered = false;
    int fastest = -1;
    bool unlistedReported = false;
    bool serviceLost = false;  // cvcns_get_service found no server answering
} state;

const std::string& savedRoot() {
    if (!state.rootSaved) cvcns_init();
    return state.root;
}

std::string listPath() { return savedRoot() + "/DistNS"; }

void loadServerNames() {
    if (state.loaded) return;
    state.loaded = true;
    std::string path = listPath();
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) {
        cvcprintf("cvcns", 1, nsMessages, path.c_str(), std::strerror(errno));
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#') continue;
        size_t b = std::strspn(line, " \t\n");
        size_t n = std::strcspn(line + b, " \t\n");
        std::string name(line + b, n);
        // A cut name would reach a different host.
        if (name.size() > kSlotName) {
            cvcprintf("cvcns", 16, nsMessages, name.c_str());
            continue;
        }
        Server s;
        s.name = name;
        if (!name.empty()) {
            s.resolved = legacy::resolveHost(name.c_str(), &s.addr);
            if (!s.resolved) cvcprintf("cvcns", 7, nsMessages, name.c_str());
        }
        state.servers.push_back(s);
    }
    std::fclose(f);
}

void connect(size_t i) {
    Server& s = state.servers[i];
    if (s.name.empty() && !s.emptyReported) {
        s.emptyReported = true;
        cvcprintf("cvcns", 2, nsMessages, static_cast<int>(i));
    }
    if (s.client || !s.resolved) return;
    s.client = legacy::rpcClient(s.addr, CVCNS, CVCNS_V1, true, 0, nullptr);
}

void drop(Server& s) {
    if (s.client) clnt_destroy(s.client);
    s.client = nullptr;
}

void connectAll() {
    for (size_t i = 0; i < state.servers.size(); ++i) connect(i);
}

// The update target, or every listed server without a handle.
void connectTargets() {
    loadServerNames();
    if (state.target >= 0) connect(static_cast<size_t>(state.target));
    else connectAll();
}

// The discovery: procedure 0 of the name servers as UDP datagrams to every listed server's
// own address and UDP port (CVC_RPC_PORTS, then its port mapper), instead of a subnet
// broadcast through the port mappers. The first answer from a listed server's address
// within the window names the fastest server; -1 when none answers.
int discover() {
    std::vector<std::pair<sockaddr_in, size_t>> targets;
    for (size_t i = 0; i < state.servers.size(); ++i) {
        const Server& s = state.servers[i];
        if (!s.resolved) continue;
        unsigned short port = legacy::rpcPort(s.addr, CVCNS, CVCNS_V1, false);
        if (!port) continue;
        sockaddr_in to = s.addr;
        to.sin_port = htons(port);
        targets.emplace_back(to, i);
    }
    if (targets.empty()) return -1;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::string why = std::string(clnt_sperrno(RPC_CANTSEND)) + "; " + std::strerror(errno);
        cvcprintf("cvcns", 12, nsMessages, why.c_str());
        return -1;
    }
    static uint32_t sequence = 0;
    auto xid = static_cast<uint32_t>(getpid()) * 2654435761u ^
               static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               ++sequence;
    std::vector<unsigned char> call = legacy::nullCall(xid, CVCNS, CVCNS_V1);
    bool sendReported = false;
    size_t sent = 0;
    for (const auto& [to, index] : targets) {
        if (::sendto(fd, call.data(), call.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(call.size())) {
            ++sent;
        } else if (!sendReported) {
            sendReported = true;
            std::string why = std::string(clnt_sperrno(RPC_CANTSEND)) + "; " +
                              state.servers[index].name + ": " + std::strerror(errno);
            cvcprintf("cvcns", 12, nsMessages, why.c_str());
        }
    }
    int fastest = -1;
    bool unlisted = false;
    in_addr unlistedAddr{};
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(cvcnsQuickWindow > 0 ? cvcnsQuickWindow : 0);
    while (sent > 0 && fastest < 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        unsigned char reply[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) continue;
        if (!legacy::nullAnswered(reply, static_cast<size_t>(n), xid)) continue;
        for (size_t i = 0; i < state.servers.size() && fastest < 0; ++i)
            if (state.servers[i].resolved &&
                state.servers[i].addr.sin_addr.s_addr == from.sin_addr.s_addr)
                fastest = static_cast<int>(i);
        if (fastest < 0 && !unlisted) {
            unlisted = true;
            unlistedAddr = from.sin_addr;
        }
    }
    ::close(fd);
    // Named after the window: a slow reverse look-up must not eat it.
    if (unlisted && !state.unlistedReported) {
        state.unlistedReported = true;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &unlistedAddr, address, sizeof address);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = unlistedAddr;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                          NI_NAMEREQD) != 0)
            std::strcpy(host, "(unknown)");
        cvcprintf("cvcns", 14, nsMessages, address, host);
    }
    return fastest;
}

// Once per process: the fastest server by discovery.
void chooseQueryServer() {
    loadServerNames();
    if (state.discovered) return;
    state.discovered = true;
    state.fastest = discover();
}

// The handles queries need: the fastest server's, else every server's.
void connectForQueries() {
    chooseQueryServer();
    if (state.fastest >= 0) {
        Server& s = state.servers[static_cast<size_t>(state.fastest)];
        connect(static_cast<size_t>(state.fastest));
        if (s.client) return;
        cvcprintf("cvcns", 9, nsMessages, s.name.c_str());
        state.fastest = -1;
    }
    connectAll();
}

bool inDomain() { return cvcns_is_local() == 0; }

void notResponding(const char* operation) {
    if (state.warned) return;
    state.warned = true;
    cvcprintf("cvcns", 4, nsMessages, operation);
    cvcprintf("cvcns", 5, nsMessages);
}

// The first server that answers `proc`, starting at the fastest; false when none does.
// A failing fastest server is forgotten and the search starts again at the first of all.
// `result` is zeroed before each call and holds the decoded reply (free with xdr_free) on
// success.
bool queryServers(u_long proc, xdrproc_t xargs, void* args, xdrproc_t xresult, void* result,
                  size_t resultSize) {
    connectForQueries();
    size_t i = state.fastest >= 0 ? static_cast<size_t>(state.fastest) : 0;
    while (i < state.servers.size()) {
        Server& s = state.servers[i];
        if (s.client) {
            std::memset(result, 0, resultSize);
            if (clnt_call(s.client, proc, xargs, static_cast<char*>(args), xresult,
                          static_cast<char*>(result), legacy::rpcWait()) == RPC_SUCCESS)
                return true;
            xdr_free(xresult, static_cast<char*>(result));
            drop(s);
            if (static_cast<int>(i) == state.fastest) {
                state.fastest = -1;
                connectAll();
                i = 0;
                continue;
            }
        }
        ++i;
    }
    return false;
}

// Sends `proc` to the update targets; false when none answers.
bool setServers(u_long proc, xdrproc_t xargs, void* args, xdrproc_t xresult, void* result,
                size_t resultSize) {
    connectTargets();
    bool any = false;
    std::vector<char> reply(resultSize + 1);  // never empty: memset on its data
    for (size_t i = 0; i < state.servers.size(); ++i) {
        Server& s = state.servers[i];
        if (!s.client || (state.target >= 0 && static_cast<size_t>(state.target) != i)) continue;
        std::memset(reply.data(), 0, resultSize);
        if (clnt_call(s.client, proc, xargs, static_cast<char*>(args), xresult, reply.data(),
                      legacy::rpcWait()) == RPC_SUCCESS) {
            if (result) {
                if (any) xdr_free(xresult, static_cast<char*>(result));
                std::memcpy(result, reply.data(), resultSize);
            } else {
                xdr_free(xresult, reply.data());
            }
            any = true;
        } else {
            drop(s);
        }
    }
    return any;
}

char* text(const char* s) { return const_cast<char*>(s ? s : ""); }

char* dup(const char* s) { return s ? strdup(s) : nullptr; }

LST2* localList(int kind, int* count) {
    LST2* entries = nullptr;
    int n = 0;
    if (kind == CVCNS_SYSTEMS) entries = get_system_lst(&n);
    else if (kind == CVCNS_DISPLAYS) entries = get_alrdsp_lst(&n);
    else if (kind == CVCNS_PANELS) entries = get_panel_lst(&n);
    LST2* names = lst2_create();
    int got = 0;
    if (entries) {
        for (void* p = lst2_first(entries); p && names; p = lst2_next(entries)) {
            lst2_last(names);
            char* name = strdup(static_cast<fn_entry*>(p)->name);
            if (name && lst2_add(names, name, 1) == 0) ++got;
            else std::free(name);
        }
        free_fn(entries);
    }
    if (count) *count = got;
    return names;
}

std::string registryDir() { return savedRoot() + "/.registry"; }

std::string registryFile(const service_node* r) {
    char name[64];
    std::snprintf(name, sizeof name, "/%d.%d", r->pid, r->kind);
    return registryDir() + name;
}

}  // namespace

namespace legacy {
bool queryNameServers(unsigned long proc, xdrproc_t xargs, void* args, xdrproc_t xresult,
                      void* result, size_t resultSize, const char* operation) {
    if (cvcns_is_local() != 0) return false;
    if (queryServers(proc, xargs, args, xresult, result, resultSize)) return true;
    notResponding(operation);
    return false;
}

bool updateNameServers(unsigned long proc, xdrproc_t xargs, void* args, const char* operation) {
    if (cvcns_is_local() == 0 &&
        setServers(proc, xargs, args, reinterpret_cast<xdrproc_t>(xdrNothing), nullptr, 0))
        return true;
    cvcprintf("cvcns", 4, nsMessages, operation);
    return false;
}

void resetNameService() {
    for (Server& s : state.servers) drop(s);
    state.servers.clear();
    state.root.clear();
    state.rootSaved = false;
    state.loaded = false;
    state.target = -1;
    state.warned = false;
    state.discovered = false;
    state.fastest = -1;
    state.unlistedReported = false;
    state.serviceLost = false;
}
}  // namespace legacy

void cvcns_init() {
    const char* root = cvc_getenv("CVC");
    state.rootSaved = true;
    if (!root) {
        std::fputs("$CVC/$CVC not defined!!\n", stderr);
        state.root.clear();
        return;
    }
    state.root = root;
}

const char* getSavedCVC() { return savedRoot().c_str(); }

void restoreCVC() {
    if (!savedRoot().empty()) ::setenv("CVC", savedRoot().c_str(), 1);
}

int cvcns_is_local() {
    if (savedRoot().empty()) return 1;
    return ::access(listPath().c_str(), R_OK) == 0 ? 0 : 1;
}

int cvcns_down() {
    if (!inDomain()) return 1;
    connectForQueries();
    for (const Server& s : state.servers)
        if (s.client) return 0;
    return 1;
}

void cvcns_servers(const char* name) {
    loadServerNames();
    state.target = -1;
    if (name && *name)
        for (size_t i = 0; i < state.servers.size(); ++i)
            if (state.servers[i].name == name) state.target = static_cast<int>(i);
    connectTargets();
}

int cvcns_get_service(service_node* record) {
    if (!record || !inDomain()) return 6;
    legacy::WireRecord wire(record);
    ns_service_node& ask = wire.asker();
    ns_service_node reply{};
    if (!legacy::queryNameServers(NS_GET_SERVICE, reinterpret_cast<xdrproc_t>(xdr_ns_service_node),
                                  &ask, reinterpret_cast<xdrproc_t>(xdr_ns_service_node), &reply,
                                  sizeof reply, "cvcns_get_service")) {
        state.serviceLost = true;
        return 6;
    }
    // A server answers again after the warning.
    if (state.serviceLost) {
        state.serviceLost = false;
        cvcprintf("cvcns", 15, nsMessages, "");
    }
    int result = 0;
    if (!reply.host || !*reply.host) result = reply.status != 0 ? reply.status : 6;
    else legacy::fromWire(reply, record);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ns_service_node), reinterpret_cast<char*>(&reply));
    return result;
}

int cvcns_putenv(int kind, const char* name, service_node* record) {
    if (!record || !name) return 6;
    emptyService(record);
    record->kind = kind;
    record->name = strdup(name);
    int result = cvcns_get_service(record);
    if (result != 0) return result;
    if (record->host && std::strcmp(record->host, myNodeName()) == 0) {
        if (record->root) ::setenv("CVC", record->root, 1);
        return 1;
    }
    return 0;
}

int cvcns_is_service_local(int kind, const char* name) {
    service_node r{};
    int result = cvcns_putenv(kind, name, &r);
    emptyService(&r);
    return result != 0;
}

int cvcns_access(int kind, const char* name, int* out) {
    int ok = 0;
    if (inDomain() && !cvcns_down()) {
        service_node r{};
        r.kind = kind;
        r.name = dup(name);
        ok = cvcns_get_service(&r) == 0;
        emptyService(&r);
    } else if (kind == CVCNS_SYSTEMS) {
        ok = chk_system_access(name, nullptr);
    } else if (kind == CVCNS_DISPLAYS) {
        ok = chk_alrdsp_access(name, nullptr);
    } else if (kind == CVCNS_PANELS) {
        ok = panel_access(name);
    }
    if (out) *out = ok ? 0 : 1;
    return ok ? 1 : 0;
}

LST2* cvcns_get_selection_list(int kind, const char* selection, int* count) {
    if (inDomain()) {
        service_node r{};
        r.kind = kind;
        r.text = const_cast<char*>(selection);
        legacy::WireRecord wire(&r);
        ns_service_node& ask = wire.asker();
        tagOfString reply{};
        if (legacy::queryNameServers(NS_GET_LIST, reinterpret_cast<xdrproc_t>(xdr_ns_service_node),
                                     &ask, reinterpret_cast<xdrproc_t>(xdr_tagOfString), &reply,
                                     sizeof reply, "cvcns_get_selection_list")) {
            LST2* names = lst2_create();
            int got = 0;
            for (u_int i = 0; names && i < reply.count; ++i) {
                lst2_last(names);
                if (lst2_add(names, reply.items[i], 1) == 0) {
                    reply.items[i] = nullptr;  // now the list's
                    ++got;
                }
            }
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfString), reinterpret_cast<char*>(&reply));
            if (count) *count = got;
            return names;
        }
    }
    return localList(kind, count);
}

// Items of both are plain malloc'ed blocks.
void free_simple_list(LST2* list) { free_fn(list); }

LST2* cvcns_get_cvctime() {
    if (inDomain()) {
        tagOfCvcTime reply{};
        if (legacy::queryNameServers(NS_GET_CVCTIME, reinterpret_cast<xdrproc_t>(legacy::xdrNothing),
                                     nullptr, reinterpret_cast<xdrproc_t>(xdr_tagOfCvcTime), &reply,
                                     sizeof reply, "cvcns_get_cvctime")) {
            LST2* list = btrecoverlist(&reply);
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfCvcTime), reinterpret_cast<char*>(&reply));
            return list;
        }
    }
    return legacy::localZoneList();
}

int cvcns_set_environ(const char* a, const char* b, const char* c) {
    environ_node e{text(a), text(b), text(c)};
    return legacy::updateNameServers(NS_SET_ENVIRON, reinterpret_cast<xdrproc_t>(xdr_environ_node),
                                     &e, "cvcns_set_environ")
               ? 0
               : -1;
}

int cvcns_set_service(service_node* record) {
    if (!record) return 6;
    legacy::WireRecord wire(record);
    ns_service_node& w = wire.node;
    int result = 0;
    if (!inDomain() ||
        !setServers(NS_SET_SERVICE, reinterpret_cast<xdrproc_t>(xdr_ns_service_node), &w,
                    reinterpret_cast<xdrproc_t>(xdr_int), &result, sizeof result)) {
        cvcprintf("cvcns", 4, nsMessages, "cvcns_set_service");
        return 6;
    }
    return result;
}

int cvcns_set_svc(service_node* record) { return cvcns_set_service(record); }

int cvcns_register(service_node* record) {
    if (!record) return 6;
    if (savedRoot().empty()) return 2;
    if (!record->host || !*record->host) {
        std::free(record->host);
        record->host = strdup(myNodeName());
    }
    if (!record->root || !*record->root) {
        std::free(record->root);
        record->root = strdup(savedRoot().c_str());
    }
    if (geteuid() != 0 || !getpwuid(static_cast<uid_t>(record->uid)) ||
        !getgrgid(static_cast<gid_t>(record->gid))) {
        record->uid = static_cast<int>(getuid());
        record->gid = static_cast<int>(getgid());
        mode_t mask = ::umask(0);
        ::umask(mask);
        record->mask = static_cast<int>(~mask & 0777);
    }
    if (!record->pid) record->pid = static_cast<int>(getpid());
    int result = cvcns_set_service(record);
    if (record->status == 0) {
        if (result == 0 || result == 4 || result == 6) save_svc(record);
        else cvcprintf("cvcns", 17, nsMessages, record->pid, record->kind, text(record->name), result);
    } else if (record->status == 1) {
        unlink_svc(record);
    }
    return result;
}

int save_svc(const service_node* record) {
    if (!record || savedRoot().empty()) return 2;
    std::string dir = registryDir();
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Error creating %s directory.\n", dir.c_str());
        return 2;
    }
    struct stat ds;
    if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
        std::fprintf(stderr, "Error creating %s directory.\n", dir.c_str());
        return 2;
    }
    // A fresh file put in place by rename: a name planted in the folder is replaced, never
    // followed.
    std::string path = registryFile(record);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        cvcprintf("nsutil", 5, utilMessages, path.c_str(), "save");
        return -1;
    }
    (void)::fchmod(fd, 0644);
    FILE* f = ::fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        ::unlink(temp.c_str());
        cvcprintf("nsutil", 6, utilMessages, "save");
        return -1;
    }
    XDR xdrs;
    xdrstdio_create(&xdrs, f, XDR_ENCODE);
    legacy::WireRecord wire(record);
    bool ok = xdr_ns_service_node(&xdrs, &wire.node);
    xdr_destroy(&xdrs);
    ok = std::fclose(f) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        cvcprintf("nsutil", 6, utilMessages, "save");
        return -1;
    }
    return 0;
}

service_node* load_svc(const char* path) {
    if (!path) return nullptr;
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* f = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        cvcprintf("nsutil", 5, utilMessages, path, "load");
        return nullptr;
    }
    XDR xdrs;
    xdrstdio_create(&xdrs, f, XDR_DECODE);
    ns_service_node w{};
    service_node* record = nullptr;
    if (xdr_ns_service_node(&xdrs, &w)) {
        record = static_cast<service_node*>(std::calloc(1, sizeof(service_node)));
        if (record) legacy::fromWire(w, record);
    } else {
        cvcprintf("nsutil", 6, utilMessages, "load");
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ns_service_node), reinterpret_cast<char*>(&w));
    xdr_destroy(&xdrs);
    std::fclose(f);
    return record;
}

int unlink_svc(const service_node* record) {
    if (!record || savedRoot().empty()) return 2;
    return ::unlink(registryFile(record).c_str());
}

int refresh_host(const char* host, const char* server) {
    sockaddr_in addr{};
    std::string error;
    CLIENT* client = legacy::resolveHost(server, &addr)
                         ? legacy::rpcClient(addr, HOSTREFRESH, HOSTREFRESH_V1, true, 0, &error)
                         : nullptr;
    if (!client) {
        clnt_pcreateerror(server ? server : "");
        return RPC_CANTSEND;
    }
    char* target = text(host);
    // One-way: the handle's own wait is set to zero as well (it overrides the call's).
    timeval none{0, 0};
    clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char*>(&none));
    enum clnt_stat status =
        clnt_call(client, REFRESH_HOSTS, reinterpret_cast<xdrproc_t>(xdr_hosttext),
                  reinterpret_cast<char*>(&target), reinterpret_cast<xdrproc_t>(legacy::xdrNothing), nullptr, none);
    if (status != RPC_SUCCESS && status != RPC_TIMEDOUT) {
        cvcprintf("nsutil", 2, utilMessages, static_cast<int>(status), server,
                  host && *host ? host : "all");
        clnt_perror(client, server);
    }
    clnt_destroy(client);
    return status == RPC_TIMEDOUT ? RPC_SUCCESS : status;
}

void emptyService(service_node* r) {
    if (!r) return;
    std::free(r->name);
    std::free(r->host);
    std::free(r->root);
    std::free(r->text);
    free_tlkinfo(r->talker);
    if (r->panel) free_fn(r->panel->displays);
    std::free(r->panel);
    *r = service_node{};
}

void empty_svc(service_node* r) { emptyService(r); }

void freeService(service_node* r) {
    emptyService(r);
    std::free(r);
}

void free_svc(service_node* r) { freeService(r); }

service_node* servicedup(const service_node* r) {
    if (!r) return nullptr;
    auto* copy = static_cast<service_node*>(std::calloc(1, sizeof(service_node)));
    if (!copy) return nullptr;
    // Through the wire form, which copies every part.
    legacy::WireRecord wire(r);
    legacy::fromWire(wire.node, copy);
    return copy;
}

const char* myNodeName() {
    static struct utsname u;
    if (::uname(&u) != 0) return "";
    return u.nodename;
}

int cvc_true() { return 1; }

// The remote day log reader: rlr_firstlast picks local or remote reading of a source; remote
// calls go to a per-client child of the log-reader service and, after any failure, back to
// the local reader.
#include "legacy/remotereader.h"

#include "internal.h"
#include "logreader.h"
#include "rpcclient.h"

#include "legacy/nameservice.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

const cvcmsg_t browseMessages[] = {{1, "clientManage failed reaching %s"},
                                   {2, "an rpc: %s: failed %s"},
                                   {3, "clnt_call %s passed"},
                                   {0, nullptr}};

const cvcmsg_t childMessages[] = {
    {1, "Requested server %s not found in hosts database"},
    {2, "serverHost %s at address %s"},
    {3, "new_child_1 returns port %d"},
    {4, "clientManage: No program 0x%x on %s?"},
    {5, "clntChild_create: error obtaining tcp port number %s"},
    {6, "clntChild_create: error resolving uid %d on server %s"},
    {8, "clntChild_create: Failure in clnttcp_create %s"},
    {9, "clientManage: created a tcp transport"},
    {0, nullptr}};

constexpr size_t kNameLimit = sizeof(initnode::name);  // with its NUL
constexpr int kSlots = 4;

struct Slot {
    CLIENT* client = nullptr;
    std::string host;  // at most 63 characters
};

struct State {
    bool local = true;
    bool zonesRefreshed = false;
    bool exitHook = false;
    std::string lastUnreachable;
    readOut last{};
    bool haveLast = false;
    Slot slots[kSlots];
    // The repetition guard of the child creation messages.
    unsigned long failedProgram = 0;
    std::string failedHost;
    // The last "No program" message of clientManage.
    unsigned long unmanagedProgram = 0;
    std::string unmanagedHost;
} state;

Slot& child() { return state.slots[0]; }

void releaseLast() {
    if (state.haveLast) xdr_free(reinterpret_cast<xdrproc_t>(xdr_readOut),
                                 reinterpret_cast<char*>(&state.last));
    state.last = readOut{};
    state.haveLast = false;
}

void dropSlot(Slot& s) {
    if (s.client) clnt_destroy(s.client);
    s.client = nullptr;
    s.host.clear();
}

void atExit() {
    releaseLast();
    for (Slot& s : state.slots) dropSlot(s);
}

bool guardRepeats(unsigned long program, const std::string& host) {
    if (state.failedProgram == program && state.failedHost == host) return true;
    state.failedProgram = program;
    state.failedHost = host;
    return false;
}

bool isRemote() { return !state.local && child().client; }

// One call on the child; on failure the handle goes (later calls read locally) and, with
// `what`, message 2 is written.
bool call(u_long proc, xdrproc_t xargs, const void* args, xdrproc_t xresult, void* result,
          const char* what) {
    enum clnt_stat status = clnt_call(child().client, proc, xargs,
                                      static_cast<char*>(const_cast<void*>(args)), xresult,
                                      static_cast<char*>(result), legacy::rpcWait());
    if (status == RPC_SUCCESS) return true;
    if (what) cvcprintf("browse_client", 2, browseMessages, what, legacy::rpcText(status).c_str());
    dropSlot(child());
    return false;
}

long callLong(u_long proc, xdrproc_t xargs, const void* args, long failure) {
    int result = 0;
    if (!call(proc, xargs, args, reinterpret_cast<xdrproc_t>(xdr_int), &result, nullptr))
        return failure;
    return result;
}

const xdrproc_t kVoid = reinterpret_cast<xdrproc_t>(legacy::xdrNothing);
const xdrproc_t kInt = reinterpret_cast<xdrproc_t>(xdr_int);

// The oldest day of "YYMMDD.log" (".Log" for displays) by four-digit year, month, day.
bool oldestDay(const std::string& dir, int kind, int* year, int* month, int* day) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    const char* ext = kind ? ".log" : ".Log";
    long best = -1;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (std::strlen(n) != 10 || std::strcmp(n + 6, ext) != 0) continue;
        bool digits = true;
        for (int i = 0; i < 6; ++i) digits = digits && n[i] >= '0' && n[i] <= '9';
        if (!digits) continue;
        int y = y2m_2to4((n[0] - '0') * 10 + (n[1] - '0'));
        int m = (n[2] - '0') * 10 + (n[3] - '0');
        int dd = (n[4] - '0') * 10 + (n[5] - '0');
        long order = (static_cast<long>(y) * 100 + m) * 100 + dd;
        if (best < 0 || order < best) {
            best = order;
            *year = y;
            *month = m;
            *day = dd;
        }
    }
    ::closedir(d);
    return best >= 0;
}

}  // namespace

CLIENT* clntChild_create(const char* host, unsigned long program, unsigned long version) {
    sockaddr_in addr{};
    if (!legacy::resolveHost(host, &addr)) {
        cvcprintf("concurrent_client", 1, childMessages, host);
        return nullptr;
    }
    std::string error;
    CLIENT* udp = legacy::rpcClient(addr, program, version, false, 0, &error);
    if (!udp) {
        if (!guardRepeats(program, host))
            cvcprintf("concurrent_client", 5, childMessages, error.c_str());
        return nullptr;
    }
    int uid = static_cast<int>(getuid());
    int port = -1;
    enum clnt_stat status = clnt_call(udp, NEW_CHILD, kInt, reinterpret_cast<char*>(&uid), kInt,
                                      reinterpret_cast<char*>(&port), legacy::rpcWait());
    clnt_destroy(udp);
    if (status != RPC_SUCCESS) {
        if (!guardRepeats(program, host))
            cvcprintf("concurrent_client", 5, childMessages, legacy::rpcText(status).c_str());
        return nullptr;
    }
    if (port == -1) {
        if (!guardRepeats(program, host)) cvcprintf("concurrent_client", 6, childMessages, uid, host);
        return nullptr;
    }
    CLIENT* tcp = legacy::rpcClient(addr, program, version, true,
                                    static_cast<unsigned short>(port & 0xffff), &error);
    if (!tcp) {
        if (!guardRepeats(program, host))
            cvcprintf("concurrent_client", 8, childMessages, error.c_str());
        return nullptr;
    }
    if (state.failedHost == host) {
        state.failedHost.clear();
        state.failedProgram = 0;
    }
    return tcp;
}

CLIENT* clientManage(const char* host, unsigned long program, unsigned long version, int slot) {
    if (!host || !*host || slot < 0 || slot >= kSlots) return nullptr;
    Slot& s = state.slots[slot];
    std::string name = std::string(host).substr(0, 63);
    if (s.client && s.host == name) return s.client;
    dropSlot(s);
    s.client = clntChild_create(name.c_str(), program, version);
    if (!s.client) {
        if (state.unmanagedProgram != program || state.unmanagedHost != name) {
            state.unmanagedProgram = program;
            state.unmanagedHost = name;
            cvcprintf("concurrent_client", 4, childMessages, static_cast<unsigned>(program),
                      name.c_str());
        }
        return nullptr;
    }
    if (state.unmanagedHost == name) {
        state.unmanagedHost.clear();
        state.unmanagedProgram = 0;
    }
    s.host = name;
    return s.client;
}

int rlr_local_firstlast(const char* name, int kind, long* first, long* last) {
    if (first) *first = -1;
    std::string root = legacy::root();
    if (root.empty()) return -1;
    if (!name) return -2;
    std::string source = name;
    std::string plain = source.substr(0, source.find('@'));
    if (!legacy::safeName(plain.c_str())) return -3;
    std::string dir = root + (kind ? "/systems/" : "/alarms/displays/") + plain;
    if (::access(dir.c_str(), R_OK | X_OK) != 0) return -3;
    int year = 0, month = 0, day = 0;
    if (!oldestDay(dir, kind, &year, &month, &day)) return -2;
    long start = cvcmaketime(month, day, year, 0, 0, 0, nullptr, name);
    if (first) *first = start;
    if (last) *last = 2147483647L;
    return 0;
}

int rlr_firstlast(const char* name, int kind, long* first, long* last) {
    if (first) *first = -1;
    // Such a name cannot travel in an initnode, and a cut one would read another source.
    if (!name || std::strlen(name) >= kNameLimit) return -2;
    if (cvcns_is_local() != 0 || cvcns_down()) {
        state.local = true;
        return rlr_local_firstlast(name, kind, first, last);
    }
    service_node service{};
    int looked = cvcns_putenv(kind ? CVCNS_SYSTEMS : CVCNS_DISPLAYS, name, &service);
    state.local = looked != 0;
    if (!state.local) {
        if (!state.zonesRefreshed) {
            state.zonesRefreshed = true;
            bt_drop_list();
        }
        rcvctime(name);
    }
    if (state.local) {
        emptyService(&service);
        std::string plain(name);
        return rlr_local_firstlast(plain.substr(0, plain.find('@')).c_str(), kind, first, last);
    }
    std::string host = service.host ? service.host : "";
    emptyService(&service);
    if (!clientManage(host.c_str(), LOGREADER, LOGREADER_V2, 0)) {
        if (host != state.lastUnreachable) {
            state.lastUnreachable = host;
            cvcprintf("browse_client", 1, browseMessages, host.c_str());
        }
        return 8;
    }
    if (!state.exitHook) {
        state.exitHook = true;
        std::atexit(atExit);
    }
    if (state.lastUnreachable == host) state.lastUnreachable.clear();
    fstlstArg arg{const_cast<char*>(name), kind};
    fstlstResult result{};
    if (!call(RLR_FIRSTLAST, reinterpret_cast<xdrproc_t>(xdr_fstlstArg), &arg,
              reinterpret_cast<xdrproc_t>(xdr_fstlstResult), &result, "rlr_firstlast_2"))
        return 8;
    if (first) *first = result.first;
    if (last) *last = result.last;
    return result.result;
}

int rlr_init(const char* name, int kind, long start, long end) {
    if (!isRemote()) return lr_init(name, kind, start, end);
    if (!name || std::strlen(name) >= kNameLimit) return -2;
    initnode node{};
    std::memcpy(node.name, name, std::strlen(name));
    node.kind = kind;
    node.start = static_cast<int>(start);
    node.end = static_cast<int>(end);
    int result = 0;
    if (!call(RLR_INIT, reinterpret_cast<xdrproc_t>(xdr_initnode), &node, kInt, &result,
              "rlr_init_2"))
        return 8;
    return result;
}

char* rlr_read(loghdr* header) {
    if (!isRemote()) return lr_read(header);
    releaseLast();
    int want = header != nullptr;
    if (!call(RLR_READ, kInt, &want, reinterpret_cast<xdrproc_t>(xdr_readOut), &state.last,
              "rlr_read_2")) {
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_readOut), reinterpret_cast<char*>(&state.last));
        state.last = readOut{};
        return nullptr;
    }
    state.haveLast = true;
    u_int n = state.last.body.body_len;
    char* body = state.last.body.body_val;
    if (n == 0 || !body) return nullptr;
    // The body is used as a C string: one without its final NUL is refused.
    if (body[n - 1] != '\0') {
        cvcprintf("browse_client", 2, browseMessages, "rlr_read_2",
                  legacy::rpcText(RPC_CANTDECODERES).c_str());
        releaseLast();
        dropSlot(child());
        return nullptr;
    }
    if (header) *header = state.last.header;
    return body;
}

long rlr_numlrec() { return isRemote() ? callLong(RLR_NUMLREC, kVoid, nullptr, -1) : lr_numlrec(); }
long rlr_curlrec() { return isRemote() ? callLong(RLR_CURLREC, kVoid, nullptr, -1) : lr_curlrec(); }
long rlr_cur_offset() {
    return isRemote() ? callLong(RLR_CUR_OFFSET, kVoid, nullptr, -1) : lr_cur_offset();
}

long rlr_rseek(long n, int how) {
    if (!isRemote()) return lr_rseek(n, how);
    rsnode node{static_cast<int>(n), how};
    return callLong(RLR_RSEEK, reinterpret_cast<xdrproc_t>(xdr_rsnode), &node, -3);
}

long rlr_sseek(const char* key) {
    if (!isRemote()) return lr_sseek(key);
    char* text = const_cast<char*>(key ? key : "");
    return callLong(RLR_SSEEK, reinterpret_cast<xdrproc_t>(xdr_keytext), &text, -1);
}

long rlr_tseek(long t) {
    if (!isRemote()) return lr_tseek(t);
    int when = static_cast<int>(t);
    return callLong(RLR_TSEEK, kInt, &when, -1);
}

long rlr_time(long* out) {
    long now = -1;
    if (isRemote()) now = callLong(RLR_TIME, kVoid, nullptr, -1);
    if (now == -1) now = static_cast<long>(std::time(nullptr));
    if (out) *out = now;
    return now;
}

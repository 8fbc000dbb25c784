// A stand-in of a name server for the tests: `legacyc_standin_nameservice PORT COUNTFILE
// ZONEFILE [ADDRESS]` serves procedures 0-7 (and the host refresh) over TCP on
// ADDRESS:PORT (default 127.0.0.1) from a
// table kept in memory: registrations (procedure 4) fill it, look-ups and name lists
// answer from it, the zone list is ZONEFILE's "name zone" lines until a list is published
// (procedure 2), and talker look-ups (procedure 7) describe every registered service of the
// kind as a Pooled talker serving the system of its name, run by "/bin/talk -x". Every call
// counts; the count is kept in COUNTFILE. Prints "READY" once it listens.
#include "nameservice.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

void cvcns_1(struct svc_req*, SVCXPRT*);
void hostrefresh_1(struct svc_req*, SVCXPRT*);

namespace {

// Registered records, kept in their wire form.
std::map<std::pair<int, std::string>, std::vector<char>> table;
const char* countFile = nullptr;
const char* zoneFile = nullptr;
long calls = 0;
struct Zone {
    std::string system, zone;
    std::vector<node_time_str> rules;
};
std::vector<Zone> published;
bool havePublished = false;

void count() {
    ++calls;
    std::string temp = std::string(countFile) + ".tmp";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fprintf(f, "%ld\n", calls);
        std::fclose(f);
        std::rename(temp.c_str(), countFile);
    }
}

char* copy(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

extern "C" {

void* ns_ping_1_svc(void*, struct svc_req*) {
    static char none;
    count();
    return &none;
}

void* ns_set_environ_1_svc(environ_node*, struct svc_req*) {
    static char none;
    count();
    return &none;
}

void* ns_set_cvctime_1_svc(timeset_node* t, struct svc_req*) {
    static char none;
    count();
    published.clear();
    havePublished = true;
    for (u_int i = 0; t->zones && i < t->zones->count; ++i) {
        const node_cvc_tz_info& z = t->zones->items[i];
        Zone copy{z.system, z.zone, {}};
        for (const node_time_str* r = z.rules; r; r = r->next) copy.rules.push_back(*r);
        published.push_back(copy);
    }
    return &none;
}

tagOfCvcTime* ns_get_cvctime_1_svc(void*, struct svc_req*) {
    static tagOfCvcTime out;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfCvcTime), reinterpret_cast<char*>(&out));
    out = tagOfCvcTime{};
    count();
    std::vector<Zone> zones = published;
    if (!havePublished) {
        std::ifstream in(zoneFile);
        std::string name, zone;
        while (in >> name >> zone) zones.push_back(Zone{name, zone, {}});
    }
    out.count = static_cast<u_int>(zones.size());
    out.items = static_cast<node_cvc_tz_info*>(std::calloc(zones.size() + 1, sizeof(node_cvc_tz_info)));
    for (size_t i = 0; i < zones.size(); ++i) {
        out.items[i].system = copy(zones[i].system);
        out.items[i].zone = copy(zones[i].zone);
        node_time_str** link = &out.items[i].rules;
        for (const node_time_str& r : zones[i].rules) {
            *link = static_cast<node_time_str*>(std::calloc(1, sizeof(node_time_str)));
            **link = r;
            (*link)->next = nullptr;
            link = &(*link)->next;
        }
    }
    return &out;
}

int* ns_set_service_1_svc(ns_service_node* s, struct svc_req*) {
    static int result;
    count();
    result = 0;
    if (s->status == 1) {
        table.erase({s->kind, s->name});
        return &result;
    }
    std::vector<char> bytes(1 << 20);
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_ENCODE);
    if (!xdr_ns_service_node(&x, s)) result = 1;
    bytes.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    if (result == 0) table[{s->kind, s->name}] = bytes;
    return &result;
}

ns_service_node* ns_get_service_1_svc(ns_service_node* s, struct svc_req*) {
    static ns_service_node out;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ns_service_node), reinterpret_cast<char*>(&out));
    out = ns_service_node{};
    count();
    auto it = table.find({s->kind, s->name});
    if (it == table.end()) {
        out.kind = s->kind;
        out.name = copy(s->name);
        out.text = copy("");
        out.status = 1;
        out.host = copy("");
        out.root = copy("");
    } else {
        XDR x;
        xdrmem_create(&x, it->second.data(), static_cast<u_int>(it->second.size()), XDR_DECODE);
        xdr_ns_service_node(&x, &out);
        xdr_destroy(&x);
    }
    return &out;
}

tagOfString* ns_get_list_1_svc(ns_service_node* s, struct svc_req*) {
    static tagOfString out;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfString), reinterpret_cast<char*>(&out));
    out = tagOfString{};
    count();
    std::vector<std::string> names;
    for (const auto& [key, record] : table)
        if (key.first == s->kind) names.push_back(key.second);
    out.items = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
    out.count = static_cast<u_int>(names.size());
    for (size_t i = 0; i < names.size(); ++i) out.items[i] = copy(names[i]);
    return &out;
}

tagOfTlk* ns_get_talkers_1_svc(ns_service_node* s, struct svc_req*) {
    static tagOfTlk out;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_tagOfTlk), reinterpret_cast<char*>(&out));
    out = tagOfTlk{};
    count();
    std::vector<std::string> names;
    for (const auto& [key, record] : table)
        if (key.first == s->kind) names.push_back(key.second);
    out.count = static_cast<u_int>(names.size());
    out.items = static_cast<tlk_node*>(std::calloc(names.size() + 1, sizeof(tlk_node)));
    for (size_t i = 0; i < names.size(); ++i) {
        tlk_node& t = out.items[i];
        t.name = copy(names[i]);
        t.flags = 1;
        t.term = copy("vt100");
        t.type = 2;
        t.systems = static_cast<tagOfString*>(std::calloc(1, sizeof(tagOfString)));
        t.systems->count = 1;
        t.systems->items = static_cast<char**>(std::calloc(1, sizeof(char*)));
        t.systems->items[0] = copy(names[i]);
        t.args = copy("/bin/talk -x ");
        t.argc = 2;
    }
    return &out;
}

void* refresh_hosts_1_svc(hosttext*, struct svc_req*) {
    static char none;
    count();
    return &none;
}
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT COUNTFILE ZONEFILE [ADDRESS]\n", argv[0]);
        return 2;
    }
    countFile = argv[2];
    zoneFile = argv[3];
    calls = -1;
    count();  // the file says 0 from the start
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (argc == 5 && ::inet_pton(AF_INET, argv[4], &a.sin_addr) != 1) {
        std::fprintf(stderr, "bad address %s\n", argv[4]);
        return 2;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        return 2;
    }
    ::listen(fd, 16);  // the RPC library listens only on sockets it binds itself
    SVCXPRT* tcp = svctcp_create(fd, 0, 0);
    if (!tcp || !svc_register(tcp, CVCNS, CVCNS_V1, cvcns_1, 0) ||
        !svc_register(tcp, HOSTREFRESH, HOSTREFRESH_V1, hostrefresh_1, 0))
        return 3;
    std::printf("READY\n");
    std::fflush(stdout);
    svc_run();
    return 0;
}

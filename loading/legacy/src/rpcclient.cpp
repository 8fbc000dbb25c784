// Resolution of the legacy services' ports and client creation.
#include "rpcclient.h"

#include "legacy/nameservice.h"
#include "legacy/support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <rpc/pmap_clnt.h>
#include <string_view>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Parses "0x22200001/2/udp=40111"-style entries; 0 when none matches.
int portFromSetting(unsigned long program, unsigned long version, const char* protocol) {
    const char* setting = std::getenv("CVC_RPC_PORTS");
    if (!setting || !protocol) return 0;
    std::string_view rest(setting);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string entry(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        char proto[8] = {};
        unsigned long prog = 0, vers = 0;
        unsigned port = 0;
        int used = 0;
        const char* text = entry.c_str();
        while (*text == ' ') ++text;
        if (std::sscanf(text, "%lx/%lu/%7[a-z]=%u%n", &prog, &vers, proto, &port, &used) != 4)
            continue;
        if (text[used] != '\0' && text[used] != ' ') continue;
        if (prog == program && vers == version && std::strcmp(proto, protocol) == 0 &&
            port > 0 && port < 65536)
            return static_cast<int>(port);
    }
    return 0;
}

}  // namespace

int cvc_rpc_port(unsigned long program, unsigned long version, const char* protocol,
                 const char* host) {
    int port = portFromSetting(program, version, protocol);
    if (port || !host || !protocol) return port;
    sockaddr_in addr{};
    if (!legacy::resolveHost(host, &addr)) return 0;
    bool tcp = std::strcmp(protocol, "tcp") == 0;
    if (!tcp && std::strcmp(protocol, "udp") != 0) return 0;
    return legacy::rpcPort(addr, program, version, tcp);
}

namespace legacy {

bool resolveHost(const char* host, sockaddr_in* out) {
    if (!host || !*host) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    if (::inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    out->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

unsigned short rpcPort(const sockaddr_in& addr, unsigned long program, unsigned long version,
                       bool tcp) {
    int port = portFromSetting(program, version, tcp ? "tcp" : "udp");
    if (port) return static_cast<unsigned short>(port);
    sockaddr_in mapper = addr;
    return ::pmap_getport(&mapper, program, version, tcp ? IPPROTO_TCP : IPPROTO_UDP);
}

CLIENT* rpcClient(sockaddr_in addr, unsigned long program, unsigned long version, bool tcp,
                  unsigned short port, std::string* error) {
    if (!port) port = rpcPort(addr, program, version, tcp);
    if (!port) {
        rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
        if (error) *error = ::clnt_spcreateerror("");
        return nullptr;
    }
    addr.sin_port = htons(port);
    int sock = RPC_ANYSOCK;
    CLIENT* client = tcp ? ::clnttcp_create(&addr, program, version, &sock, 0, 0)
                         : ::clntudp_create(&addr, program, version, rpcWait(), &sock);
    if (!client) {
        if (error) *error = ::clnt_spcreateerror("");
        return nullptr;
    }
    timeval wait = rpcWait();
    clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
    // The descriptor goes with the handle and never into programs this process starts.
    int fd = -1;
    if (clnt_control(client, CLGET_FD, reinterpret_cast<char*>(&fd)) && fd >= 0)
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return client;
}

std::string rpcText(enum clnt_stat status) { return ::clnt_sperrno(status); }

namespace {

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

uint32_t get32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::vector<unsigned char> nullCall(uint32_t xid, unsigned long program, unsigned long version) {
    std::vector<unsigned char> call;
    // xid, CALL, RPC version 2, program, version, procedure 0, no credential, no verifier
    for (uint32_t word : {xid, 0u, 2u, static_cast<uint32_t>(program), static_cast<uint32_t>(version),
                          0u, 0u, 0u, 0u, 0u})
        put32(call, word);
    return call;
}

bool nullAnswered(const unsigned char* p, size_t n, uint32_t xid) {
    // xid, REPLY, MSG_ACCEPTED, verifier flavour and length
    if (!p || n < 24 || get32(p) != xid || get32(p + 4) != 1 || get32(p + 8) != 0) return false;
    uint32_t verifier = get32(p + 16);
    if (verifier > 400) return false;
    size_t at = 20 + ((verifier + 3) & ~3u);
    return n >= at + 4 && get32(p + at) == 0;  // SUCCESS
}

}  // namespace legacy

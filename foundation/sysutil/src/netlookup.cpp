#include "sysutil/netlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace netlookup {

int tcpService(const char* name) {
    if (!name || !*name) return -1;
    servent entry{};
    servent* found = nullptr;
    char work[1024];
    if (getservbyname_r(name, "tcp", &entry, work, sizeof work, &found) != 0 || !found) return -1;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

int ipv4Address(const char* host, uint32_t& networkOrder) {
    if (!host) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return -1;
    sockaddr_in a{};
    std::memcpy(&a, list->ai_addr, sizeof a);
    freeaddrinfo(list);
    networkOrder = a.sin_addr.s_addr;
    return 0;
}

}  // namespace netlookup

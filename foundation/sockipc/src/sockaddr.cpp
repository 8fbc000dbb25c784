#include "sockipc/sockaddr.h"

#include <cstring>

CV_sockaddr_in::CV_sockaddr_in() : sockaddr_in() {
    std::memset(this, 0, sizeof(sockaddr_in));
}

CV_sockaddr_in::CV_sockaddr_in(unsigned address, unsigned short port) : CV_sockaddr_in() {
    sin_addr.s_addr = address;
    sin_port = port;
}

CV_sockaddr_in::CV_sockaddr_in(sockaddr_in a) : sockaddr_in(a) {}

RWEString CV_sockaddr_in::addressAsString() const {
    const auto* b = reinterpret_cast<const unsigned char*>(&sin_addr.s_addr);
    return RWEString::format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

#include "sockipc/peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kitext/peerplaces.h"

namespace sockipc {

namespace {

// An address of either family as the diagnostics' request wants it: the family, the port
// and four words of address (an IPv4 one in the first word). An IPv4 address mapped into
// IPv6 is taken as the IPv4 one, as the kernel keeps such sockets.
struct DiagAddress {
    int family = AF_UNSPEC;
    uint16_t port = 0;
    uint32_t words[4] = {};
};

DiagAddress diagAddress(const sockaddr* address) {
    DiagAddress out;
    if (address == nullptr) return out;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        out.family = AF_INET;
        out.port = v4->sin_port;
        std::memcpy(out.words, &v4->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        out.port = v6->sin6_port;
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(out.words, v6->sin6_addr.s6_addr + 12, 4);
        } else {
            out.family = AF_INET6;
            std::memcpy(out.words, v6->sin6_addr.s6_addr, 16);
        }
    }
    return out;
}

// Closes the netlink socket on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            ::inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace

long tcpSocketOwner(const sockaddr* local, const sockaddr* remote) {
    const DiagAddress here = diagAddress(local), there = diagAddress(remote);
    if (here.family == AF_UNSPEC || here.family != there.family) return -1;

    Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0) return -1;
    timeval wait{1, 0};
    ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<uint8_t>(here.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = here.port;
    message.request.id.idiag_dport = there.port;
    std::memcpy(message.request.id.idiag_src, here.words, sizeof here.words);
    std::memcpy(message.request.id.idiag_dst, there.words, sizeof there.words);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return -1;

    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(netlink.fd, answer, sizeof answer, 0);
    if (got <= 0) return -1;
    auto left = static_cast<unsigned>(got);
    for (auto* reply = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(reply, left);
         reply = NLMSG_NEXT(reply, left)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return -1;  // an error answer: no such socket
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        // A socket that no process holds any more (closed, or in TIME_WAIT) has no inode,
        // and the kernel gives it uid 0: its owner is not known.
        if (found->idiag_inode == 0) return -1;
        return static_cast<long>(found->idiag_uid);
    }
    return -1;
}

PeerIdentity peerIdentity(int fd) {
    PeerIdentity peer;
    sockaddr_storage mine{}, theirs{};
    socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) {
        peer.key = "address ?";
        return peer;
    }
    peer.address = addressText(theirs);
    peer.loopback = isLoopback(theirs);
    if (peer.loopback &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) == 0)
        // The peer's socket is bound to its address and connected to ours.
        peer.uid = tcpSocketOwner(reinterpret_cast<const sockaddr*>(&theirs),
                                  reinterpret_cast<const sockaddr*>(&mine));
    peer.key = kitext::peerKey(peer.uid, peer.address, peer.loopback);
    return peer;
}

}  // namespace sockipc

// The identity of a connection's peer: a loopback client is known by the user that owns
// its socket, whichever address family the two ends use; the kernel's answer is checked
// against a client run as another user.
#include "sockipc/peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/program.h"

namespace {

// A listening socket on a loopback address of `family` (AF_INET6 listens dual-stack).
struct Listener {
    int fd = -1;
    int family;
    uint16_t port = 0;
    explicit Listener(int f) : family(f) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t length;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(a);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        } else {
            int no = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_any;
            length = sizeof v6;
        }
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), length), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    }
    ~Listener() { ::close(fd); }
};

// A client socket of `family` connected to `host` at `port`, bound first to the IPv4
// address `from` when one is given.
int connectTo(int family, const char* host, uint16_t port, const char* from = nullptr) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(a);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &v4.sin_addr);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host, &v6.sin6_addr);
        length = sizeof v6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Case {
    int listenFamily;
    int clientFamily;
    const char* host;
    const char* address;  // the peer's address as the identity gives it
};

TEST(PeerIdentity, ALoopbackClientIsKnownByTheOwnerOfItsSocket) {
    const std::vector<Case> cases{{AF_INET, AF_INET, "127.0.0.1", "127.0.0.1"},
                                  {AF_INET6, AF_INET, "127.0.0.1", "127.0.0.1"},
                                  {AF_INET6, AF_INET6, "::ffff:127.0.0.1", "127.0.0.1"},
                                  {AF_INET6, AF_INET6, "::1", "::1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.listenFamily == AF_INET ? " to v4" : " to v6"));
        Listener listener(c.listenFamily);
        const int client = connectTo(c.clientFamily, c.host, listener.port);
        ASSERT_GE(client, 0);
        const int served = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        const sockipc::PeerIdentity peer = sockipc::peerIdentity(served);
        EXPECT_TRUE(peer.loopback);
        EXPECT_EQ(peer.uid, static_cast<long>(::geteuid()));
        EXPECT_EQ(peer.key, "uid " + std::to_string(::geteuid()));
        EXPECT_EQ(peer.address, c.address);
        ::close(served);
        ::close(client);
    }
}

// A client of another user, connecting from a child that took that user's ids, is told
// apart from the server's own user.
TEST(PeerIdentity, AnotherUsersClientIsKnownByThatUser) {
    if (!tvtest::canRunAsOtherUser()) GTEST_SKIP() << "needs root to run a client as another user";
    Listener listener(AF_INET);
    // One pipe each way: the child must not read back its own byte.
    int ready[2], looked[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(looked), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(static_cast<gid_t>(tvtest::kOtherUid)) != 0 ||
            ::setuid(static_cast<uid_t>(tvtest::kOtherUid)) != 0)
            ::_exit(2);
        const int fd = connectTo(AF_INET, "127.0.0.1", listener.port);
        char done = 0;
        (void)!::write(ready[1], "x", 1);
        (void)!::read(looked[0], &done, 1);  // held open until the parent has looked
        ::_exit(fd >= 0 ? 0 : 3);
    }
    ::close(ready[1]);
    ::close(looked[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const int served = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);
    const sockipc::PeerIdentity peer = sockipc::peerIdentity(served);
    EXPECT_EQ(peer.uid, tvtest::kOtherUid);
    EXPECT_EQ(peer.key, "uid " + std::to_string(tvtest::kOtherUid));
    (void)!::write(looked[1], "x", 1);
    ::close(served);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    ::close(looked[1]);
}

// A client that has closed its socket before the server asks: no process holds the
// socket any more (the kernel tells uid 0 for such), so its user is not known, and it is
// never taken for the superuser's. Whatever loopback address it came from, all such
// clients are one peer: one user cannot make each of its connections a peer of its own by
// using another address of 127/8 for each.
TEST(PeerIdentity, LoopbackClientsThatClosedTheirSocketsAreOnePeer) {
    Listener listener(AF_INET);
    for (const char* from : {"127.0.0.1", "127.5.6.7", "127.200.1.9"}) {
        SCOPED_TRACE(from);
        const int client = connectTo(AF_INET, "127.0.0.1", listener.port, from);
        ASSERT_GE(client, 0);
        const int served = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(served, 0);
        ::close(client);
        char byte = 0;
        ASSERT_EQ(::recv(served, &byte, 1, 0), 0);  // its end has come: the socket is the kernel's alone
        const sockipc::PeerIdentity peer = sockipc::peerIdentity(served);
        EXPECT_EQ(peer.uid, -1);
        EXPECT_EQ(peer.key, "loopback");
        EXPECT_EQ(peer.address, from);
        EXPECT_TRUE(peer.loopback);
        ::close(served);
    }
}

TEST(PeerIdentity, ASocketTheKernelDoesNotKnowHasNoOwner) {
    sockaddr_in here{}, there{};
    here.sin_family = there.sin_family = AF_INET;
    here.sin_addr.s_addr = there.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    here.sin_port = htons(1);
    there.sin_port = htons(2);
    EXPECT_EQ(sockipc::tcpSocketOwner(reinterpret_cast<sockaddr*>(&here),
                                      reinterpret_cast<sockaddr*>(&there)),
              -1);
    // A descriptor that is no socket has no peer: known by no address, never an owner.
    const sockipc::PeerIdentity none = sockipc::peerIdentity(-1);
    EXPECT_EQ(none.uid, -1);
    EXPECT_FALSE(none.loopback);
}

}  // namespace

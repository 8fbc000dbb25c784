// The sockets of the kernel's TCP tables and the processes that hold them, over real
// loopback connections of this process: IPv4, IPv6, and an IPv4 client of an IPv6
// listener (the server sees it at a mapped address, its own row is in the IPv4 table).
#include "procmgr/procnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A descriptor closed with the object.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// "socket:[inode]" of the descriptor, as /proc/<pid>/fd shows it.
std::string socketName(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return "socket:[" + std::to_string(st.st_ino) + "]";
}

struct Loopback {
    const char* name;
    int listenFamily;
    const char* listenAddress;
    int clientFamily;
    const char* clientAddress;
};

sockaddr_storage addressOf(int family, const char* text, uint16_t port) {
    sockaddr_storage a{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(a);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    }
    return a;
}

socklen_t lengthOf(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// For its life no descriptor can be opened: the soft file limit is the lowest free number.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (lowest >= 0) ::close(lowest);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved); }

  private:
    rlimit saved{};
};

TEST(ProcNet, TheOtherEndOfALoopbackConnectionIsFoundAndHeldByItsProcessOnly) {
    const Loopback cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
        {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
        {"IPv4 client of an IPv6 listener", AF_INET6, "::ffff:127.0.0.1", AF_INET, "127.0.0.1"},
    };
    for (const Loopback& c : cases) {
        SCOPED_TRACE(c.name);
        Fd listener(::socket(c.listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(listener.fd, 0);
        if (c.listenFamily == AF_INET6) {
            const int off = 0;
            ASSERT_EQ(::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
        }
        sockaddr_storage where = addressOf(c.listenFamily, c.listenAddress, 0);
        ASSERT_EQ(
            ::bind(listener.fd, reinterpret_cast<sockaddr*>(&where), lengthOf(c.listenFamily)), 0)
            << std::strerror(errno);
        ASSERT_EQ(::listen(listener.fd, 4), 0);
        socklen_t length = sizeof where;
        ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&where), &length), 0);
        const uint16_t port =
            ntohs(c.listenFamily == AF_INET ? reinterpret_cast<sockaddr_in&>(where).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(where).sin6_port);

        Fd client(::socket(c.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage to = addressOf(c.clientFamily, c.clientAddress, port);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), lengthOf(c.clientFamily)),
                  0)
            << std::strerror(errno);
        Fd served(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(served.fd, 0);

        const std::set<std::string> peer = procmgr::peerSockets(served.fd);
        EXPECT_EQ(peer, std::set<std::string>{socketName(client.fd)});
        EXPECT_EQ(procmgr::peerSockets(client.fd), std::set<std::string>{socketName(served.fd)});
        EXPECT_TRUE(procmgr::holdsSocket(::getpid(), peer));
        EXPECT_FALSE(procmgr::holdsSocket(::getppid(), peer)) << "another process";
        EXPECT_FALSE(procmgr::holdsSocket(0, peer));
        EXPECT_FALSE(procmgr::holdsSocket(-1, peer));
        EXPECT_FALSE(procmgr::holdsSocket(::getpid(), {})) << "no socket";
        // With no descriptor to look with, the check says it could not look.
        {
            bool unreadPeer = false, unreadHolder = false, found = false, held = false;
            {
                const NoFreeDescriptor none;
                found = !procmgr::peerSockets(served.fd, &unreadPeer).empty();
                held = procmgr::holdsSocket(::getpid(), peer, &unreadHolder);
            }
            EXPECT_FALSE(found);
            EXPECT_TRUE(unreadPeer);
            EXPECT_FALSE(held);
            EXPECT_TRUE(unreadHolder);
            bool unread = false;
            EXPECT_EQ(procmgr::peerSockets(served.fd, &unread), peer);
            EXPECT_TRUE(procmgr::holdsSocket(::getpid(), peer, &unread));
            EXPECT_FALSE(unread);
        }
        // The listener's own socket is listed by its port and found in this process.
        EXPECT_EQ(procmgr::socketHolders(procmgr::tcpSockets([&](const procmgr::TcpSocketRow& row) {
                      return "socket:[" + row.inode + "]" == socketName(listener.fd);
                  })),
                  std::vector<long>{::getpid()});
    }
}

TEST(ProcNet, ADescriptorThatIsNoConnectedSocketHasNoOtherEnd) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    Fd in(pipeEnds[0]), out(pipeEnds[1]);
    EXPECT_TRUE(procmgr::peerSockets(in.fd).empty());
    Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(procmgr::peerSockets(unconnected.fd).empty());
    EXPECT_TRUE(procmgr::peerSockets(-1).empty());
}

}  // namespace

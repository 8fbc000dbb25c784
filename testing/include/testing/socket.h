// Sockets for the tests: connected pairs, a reserved port without a listener,
// and raw writes and reads on the far end of a connection.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tvtest {

// A connected stream pair; both ends are closed with the object unless released.
struct Pair {
    int near = -1;
    int far = -1;
    explicit Pair(int type = SOCK_STREAM) {
        int fds[2];
        if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~Pair() {
        if (near >= 0) ::close(near);
        if (far >= 0) ::close(far);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    // Hands the near end to an object that closes it.
    int releaseNear() {
        const int fd = near;
        near = -1;
        return fd;
    }
    void closeFar() {
        ::close(far);
        far = -1;
    }
    void send(const std::string& bytes) const { (void)!::write(far, bytes.data(), bytes.size()); }
    // What the far end has received so far, waiting at most 10 s for the first byte.
    std::string received() const {
        std::string out;
        pollfd p{far, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(far, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// The local address a socket is bound to.
inline sockaddr_in localAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

// A loopback port that is bound but not listening: connections to it are refused.
// The port stays reserved while the object lives.
struct DeadPort {
    int fd;
    int port = 0;
    DeadPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port = ntohs(localAddress(fd).sin_port);
    }
    ~DeadPort() { ::close(fd); }
    std::string text() const { return std::to_string(port); }
};

// A loopback port of `type` (SOCK_STREAM or SOCK_DGRAM) for a test's server that binds it
// later: free now, and outside the range the system gives to the source ports of outgoing
// connections (/proc/sys/net/ipv4/ip_local_port_range), so that no connection of the machine
// takes it meanwhile (a port the system chose would come from that range); 0 when none could
// be had. A server that can bind port 0 and report the port it got needs none of this.
inline int serverPort(int type = SOCK_STREAM) {
    int low = 32768, high = 60999;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        std::fclose(range);
    }
    // Above the well-known services, below or above the range.
    const int first = 10000, below = std::max(0, low - first), above = std::max(0, 65535 - high);
    static std::mt19937 pick{std::random_device{}()};
    for (int attempt = 0; attempt < 500 && below + above > 0; ++attempt) {
        const int at = std::uniform_int_distribution<int>(0, below + above - 1)(pick);
        const int port = at < below ? first + at : high + 1 + (at - below);
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

// A loopback TCP port nobody uses now, outside the system's range for outgoing connections
// (serverPort); 0 when none could be had.
inline int freeTcpPort() { return serverPort(SOCK_STREAM); }

inline bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace tvtest

// Sockets for the tests: connected pairs, a reserved port without a listener,
// and raw writes and reads on the far end of a connection.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback TCP port nobody listens on now (bound to port 0, read, closed); 0 when none
// could be had. Another process may take it before the caller binds it.
inline int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = ntohs(localAddress(fd).sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

inline bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace tvtest

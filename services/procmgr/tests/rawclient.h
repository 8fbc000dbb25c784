// A raw loopback client of the process manager's listening socket for the tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pmwire.h"

namespace pmtest {

// A client of the listening socket that writes frames and reads what arrives.
class RawClient {
  public:
    explicit RawClient(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    void send(const std::string& text) {
        const std::string bytes = pmwire::frame(text);
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The whole frames that have arrived (waiting at most `millis` for the first byte).
    std::vector<std::string> frames(int millis = 0) {
        pending += readable(millis);
        std::string rest;
        std::vector<std::string> out = pmwire::frames(pending, &rest);
        pending = rest;
        return out;
    }
    // Whether the far end has closed the connection (what came before is kept).
    bool closedByPeer(int millis = 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return false;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buf, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int fd;

  private:
    std::string readable(int millis) {
        std::string out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, millis) <= 0) return out;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    std::string pending;
};

}  // namespace pmtest

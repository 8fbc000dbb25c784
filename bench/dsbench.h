// The client side of the data-server benchmarks: loopback connections and text frames.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dsbench {

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool readFully(int fd, char* buffer, size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got <= 0) return false;
        buffer += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline void sendFrame(int fd, const std::string& text) {
    std::string frame(8, '\0');
    frame[0] = 4;
    const uint32_t length = htonl(static_cast<uint32_t>(text.size()));
    std::memcpy(&frame[4], &length, 4);
    frame += text;
    (void)!::write(fd, frame.data(), frame.size());
}

// Reads one frame and throws its payload away; its length.
inline size_t discardFrame(int fd) {
    char header[8];
    if (!readFully(fd, header, 8)) return 0;
    uint32_t length;
    std::memcpy(&length, header + 4, 4);
    length = ntohl(length);
    static thread_local std::vector<char> sink(1 << 20);
    size_t left = length;
    while (left > 0) {
        const ssize_t got = ::read(fd, sink.data(), std::min(left, sink.size()));
        if (got <= 0) return 0;
        left -= static_cast<size_t>(got);
    }
    return length;
}

}  // namespace dsbench

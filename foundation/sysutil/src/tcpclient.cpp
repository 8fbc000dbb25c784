#include "sysutil/tcpclient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sysutil/netlookup.h"
#include "kit/leadingnumber.h"

namespace {
std::atomic<int> maxText{256 * 1024 * 1024};
}

int Client::maxStringLength() {
    return maxText.load();
}
void Client::maxStringLength(int bytes) {
    maxText.store(bytes);
}

Client::Client() = default;

Client::Client(const char* port, const char* host) : _fd(conn(port, host)) {}

Client::~Client() {
    closeFd();
}

void Client::closeFd() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

int Client::getport(const char* port) {
    if (!port) return -1;
    int n = rwLeadingInt(port);
    if (n == 0) n = netlookup::tcpService(port);
    return n >= 1 && n <= 65535 ? n : -1;
}

int Client::conn(const char* port, const char* host) {
    const int p = getport(port);
    if (p < 0) return -1;
    uint32_t address = 0;
    if (netlookup::ipv4Address(host, address) != 0) return -2;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -3;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = address;
    int r;
    do {
        r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        ::close(s);
        return -4;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

int Client::sit(long seconds) {
    if (_fd < 0) return -1;
    using clock = std::chrono::steady_clock;
    // Clamped to about three years, safe from clock arithmetic overflow.
    const long wait = seconds < 0 ? 0 : seconds > 100'000'000 ? 100'000'000 : seconds;
    const auto deadline = clock::now() + std::chrono::seconds(wait);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{_fd, POLLIN, 0};
        const int r = ::poll(&p, 1,
                             static_cast<int>(left < 0         ? 0
                                              : left > INT_MAX ? INT_MAX
                                                               : left));
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int Client::transfer(char* bytes, int count, bool sending) {
    if (_fd < 0) return -1;
    if (count < 1) return 0;
    int done = 0;
    while (done < count) {
        const auto left = static_cast<size_t>(count - done);
        const ssize_t n = sending ? ::send(_fd, bytes + done, left, MSG_NOSIGNAL)
                                  : ::read(_fd, bytes + done, left);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of data, a failure, or nothing written.
            closeFd();
            return -1;
        }
    }
    return count;
}

int Client::get(void* buffer, int count) {
    return transfer(static_cast<char*>(buffer), count, false);
}

int Client::put(const void* buffer, int count) {
    return transfer(const_cast<char*>(static_cast<const char*>(buffer)), count, true);
}

int Client::put(char c) {
    return put(&c, 1);
}

int Client::put(int value) {
    const auto u = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u >> 24),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    return put(b, 4);
}

int Client::put(const char* text) {
    const size_t n = text ? std::char_traits<char>::length(text) : 0;
    if (n > static_cast<size_t>(INT_MAX)) return -1;
    const int len = static_cast<int>(n);
    if (put(len) < 0) return -1;
    return len ? put(static_cast<const void*>(text), len) : 0;
}

char Client::getch() {
    char c = 0;
    return get(&c, 1) == 1 ? c : 0;
}

int Client::getint() {
    unsigned char b[4];
    if (get(b, 4) != 4) return 0;
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | uint32_t{b[3]});
}

char* Client::getstring() {
    if (_fd < 0) return nullptr;
    const int len = getint();
    if (_fd < 0) return nullptr;
    if (len < 0 || len > maxStringLength()) {
        closeFd();
        return nullptr;
    }
    std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(len) + 1]);
    if (!text) {
        closeFd();
        return nullptr;
    }
    if (len > 0 && get(text.get(), len) != len) return nullptr;
    text[static_cast<size_t>(len)] = '\0';
    return text.release();
}

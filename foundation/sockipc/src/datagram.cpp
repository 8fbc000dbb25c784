#include "sockipc/datagram.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "sockutil.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

constexpr size_t kReceiveBuffer = 4096;
constexpr size_t kMaxRecord = 65535;
constexpr unsigned kMaxValue = 255;

void tooLong() {
    cvWriteLine(std::cerr, "Error: CVDatagram::setValue data too long");
}

}  // namespace

// ---- DatagramPacket ----

DatagramPacket::DatagramPacket() {
    _peer.sin_family = AF_INET;
}

DatagramPacket::~DatagramPacket() = default;

bool DatagramPacket::operator==(const DatagramPacket& o) const {
    return _payload.size() == o._payload.size() && _peer.sin_port == o._peer.sin_port &&
           _peer.sin_family == o._peer.sin_family &&
           _peer.sin_addr.s_addr == o._peer.sin_addr.s_addr && _payload == o._payload;
}

void DatagramPacket::setData(const char* bytes, int length) {
    if (!bytes || length <= 0)
        _payload.clear();
    else
        _payload.assign(bytes, static_cast<size_t>(length));
}

void DatagramPacket::setData(const RWEString& text) {
    _payload.assign(text.data(), text.length());
}

void DatagramPacket::setAddress(RWEString host) {
    SocketBase::gethost(host.data(), _peer);
}

void DatagramPacket::setAddress(unsigned address) {
    _peer.setAddress(htonl(address));
}

unsigned DatagramPacket::getAddress() const {
    return ntohl(_peer.getAddress());
}

RWEString DatagramPacket::addressAsString() const {
    return _peer.addressAsString();
}

void DatagramPacket::setPort(RWEString service) {
    const int p = SocketBase::getport(service.data());
    if (p >= 0) setPort(static_cast<unsigned short>(p));
}

void DatagramPacket::setPort(unsigned short port) {
    _peer.setPort(htons(port));
}

unsigned short DatagramPacket::getPort() const {
    return ntohs(_peer.getPort());
}

sockaddr* DatagramPacket::sockAddrPtr() {
    return reinterpret_cast<sockaddr*>(&_peer);
}

const sockaddr* DatagramPacket::sockAddrPtr() const {
    return reinterpret_cast<const sockaddr*>(&_peer);
}

// ---- UDPSocket ----

UDPSocket::UDPSocket() {
    if (setup(0) >= 0) setnonblocking();
}

UDPSocket::UDPSocket(const RWEString& service) {
    const int port = getport(service.data());
    if (port >= 1) setup(static_cast<unsigned short>(port));
}

UDPSocket::~UDPSocket() {
    close();
}

int UDPSocket::setup(unsigned short port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        CvTraceStatic::output("UDPSocket::setup()",
                              (std::string("error creating socket: ") + cvErrnoText(err)).c_str(),
                              std::cerr);
        fd = -1;
        return -1;
    }
    closeOnExec(fd);
    setSockOpt(SO_BROADCAST, 1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const RWEString local = SocketSettings::bindAddress();
    int r = -1;
    int err = EADDRNOTAVAIL;
    if (local.isNull() || gethost(local.data(), a) == 0) {
        a.sin_port = htons(port);
        r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        err = errno;
    }
    if (r < 0) {
        CvTraceStatic::output(
            "UDPSocket::setup()",
            (RWEString::format("error on port %d: ", port) + cvErrnoText(err)).data(), std::cerr);
        close();
    }
    return fd;
}

DatagramPacket UDPSocket::receive() const {
    DatagramPacket packet;
    char buf[kReceiveBuffer];
    socklen_t len = packet.sockAddrSize();
    ssize_t n;
    do {
        n = ::recvfrom(fd, buf, sizeof buf, 0, packet.sockAddrPtr(), &len);
    } while (n < 0 && errno == EINTR);
    if (n < 1) {
        const int err = n < 0 ? errno : 0;
        CvTraceStatic::output("UDPSocket::receive()",
                              (std::string("error: ") + cvErrnoText(err)).c_str(), std::cerr);
        packet.setData(nullptr, 0);
        return packet;
    }
    packet.setData(buf, static_cast<int>(n));
    return packet;
}

int UDPSocket::send(const DatagramPacket& packet) const {
    const std::string& bytes = packet.data();
    ssize_t n;
    do {
        n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, packet.sockAddrPtr(),
                     packet.sockAddrSize());
    } while (n < 0 && errno == EINTR);
    return n >= 0 && static_cast<size_t>(n) == bytes.size() ? 1 : 0;
}

// ---- CVDatagram ----

CVDatagram::CVDatagram() {
    setValid();
}

CVDatagram::CVDatagram(const DatagramPacket& packet) : DatagramPacket(packet) {}

CVDatagram::CVDatagram(const CVDatagram& other) : RWTMonitor<RWMutexLock>(), DatagramPacket() {
    LockGuard guard(other.monitor());
    DatagramPacket::operator=(other);
}

CVDatagram& CVDatagram::operator=(const CVDatagram& other) {
    if (this == &other) return *this;
    DatagramPacket copy;
    {
        LockGuard guard(other.monitor());
        copy = other;
    }
    LockGuard guard(monitor());
    DatagramPacket::operator=(copy);
    return *this;
}

CVDatagram::~CVDatagram() = default;

int CVDatagram::isValid() const {
    LockGuard guard(monitor());
    if (_payload.size() < 2) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(_payload.data());
    return (size_t{p[0]} << 8 | p[1]) == _payload.size() ? 1 : 0;
}

int CVDatagram::find(unsigned char key, size_t& at, unsigned& length) const {
    const auto* p = reinterpret_cast<const unsigned char*>(_payload.data());
    const size_t n = _payload.size();
    size_t i = 2;
    while (i + 2 <= n) {
        const unsigned char k = p[i];
        const unsigned len = p[i + 1];
        if (i + 2 + len > n) return 0;
        if (k == key) {
            at = i;
            length = len;
            return 1;
        }
        i += 2 + len;
    }
    return 0;
}

int CVDatagram::getValueNoLock(unsigned char key, const void*& bytes, unsigned& length) const {
    size_t at = 0;
    unsigned len = 0;
    if (!find(key, at, len)) return 0;
    bytes = _payload.data() + at + 2;
    length = len;
    return 1;
}

int CVDatagram::getValue(unsigned char key, const void*& bytes, unsigned& length) const {
    LockGuard guard(monitor());
    return getValueNoLock(key, bytes, length);
}

int CVDatagram::getValue(unsigned char key, unsigned char& value) const {
    LockGuard guard(monitor());
    const void* bytes = nullptr;
    unsigned len = 0;
    if (!getValueNoLock(key, bytes, len) || len != 1) return 0;
    value = *static_cast<const unsigned char*>(bytes);
    return 1;
}

int CVDatagram::getValue(unsigned char key, int& value) const {
    LockGuard guard(monitor());
    const void* bytes = nullptr;
    unsigned len = 0;
    if (!getValueNoLock(key, bytes, len) || len != 4) return 0;
    const auto* b = static_cast<const unsigned char*>(bytes);
    value = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                 (uint32_t{b[2]} << 8) | uint32_t{b[3]});
    return 1;
}

int CVDatagram::getValue(unsigned char key, RWEString& value) const {
    LockGuard guard(monitor());
    const void* bytes = nullptr;
    unsigned len = 0;
    if (!getValueNoLock(key, bytes, len)) return 0;
    value = RWEString(static_cast<const char*>(bytes), len);
    return 1;
}

int CVDatagram::setValue(unsigned char key, const void* bytes, unsigned length) {
    if (length > kMaxValue) {
        tooLong();
        return 0;
    }
    if (!bytes && length) return 0;
    LockGuard guard(monitor());
    size_t at = 0;
    unsigned old = 0;
    const bool found = find(key, at, old);
    const size_t base = _payload.size() < 2 ? 2 : _payload.size();
    const size_t newSize = found ? base - old + length : base + 2 + length;
    if (newSize > kMaxRecord) {
        tooLong();
        return 0;
    }
    const char* value = static_cast<const char*>(bytes);
    if (found) {
        _payload[at + 1] = static_cast<char>(length);
        _payload.replace(at + 2, old, value ? value : "", length);
    } else {
        if (_payload.size() < 2) _payload.assign(2, '\0');
        _payload += static_cast<char>(key);
        _payload += static_cast<char>(length);
        if (value) _payload.append(value, length);
    }
    refreshHeader();
    return 1;
}

int CVDatagram::setValue(unsigned char key, const RWEString& text) {
    return setValue(key, text.data(), static_cast<unsigned>(text.length()));
}

int CVDatagram::removeValue(unsigned char key) {
    LockGuard guard(monitor());
    size_t at = 0;
    unsigned len = 0;
    const int found = find(key, at, len);
    if (found) _payload.erase(at, 2 + len);
    refreshHeader();
    return found;
}

void CVDatagram::setValid() {
    LockGuard guard(monitor());
    refreshHeader();
}

void CVDatagram::refreshHeader() {
    if (_payload.size() < 2) _payload.assign(2, '\0');
    const size_t n = _payload.size();
    _payload[0] = static_cast<char>((n >> 8) & 0xFF);
    _payload[1] = static_cast<char>(n & 0xFF);
}

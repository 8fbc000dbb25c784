#include "sysutil/socketaddress.h"

#include <ostream>

SocketAddress::SocketAddress(const char* text) {
    address(RWEString(text ? text : ""));
}

SocketAddress::SocketAddress(const char* service, const char* host) {
    RWEString text(service ? service : "");
    text += "@";
    if (host) text += host;
    address(text);
}

SocketAddress::SocketAddress(const SocketAddress& other) {
    address(other.address());
}

SocketAddress& SocketAddress::operator=(const SocketAddress& other) {
    if (this != &other) address(other.address());
    return *this;
}

SocketAddress::~SocketAddress() = default;

int SocketAddress::address(RWEString text) {
    _valid = 0;
    if (text.isNull()) return 0;
    const size_t at = text.first('@');
    if (at == RW_NPOS) return buildAddress();
    _service = RWEString(text.data(), at);
    if (at + 1 < text.length()) _host = RWEString(text.data() + at + 1, text.length() - at - 1);
    return buildAddress();
}

int SocketAddress::service(RWEString s) {
    _service = s;
    return buildAddress();
}

int SocketAddress::host(RWEString h) {
    _host = h;
    return buildAddress();
}

int SocketAddress::validateAddress() {
    _valid = !_service.isNull() && !_host.isNull();
    return _valid;
}

int SocketAddress::buildAddress() {
    _address = "";
    if (validateAddress()) _address = _service + "@" + _host;
    return _valid;
}

std::ostream& operator<<(std::ostream& os, const SocketAddress& a) {
    return os << a.address();
}

#include "sysutil/ipaddress.h"

#include <cstdlib>
#include <cstring>

#include "kit/regexp.h"
#include "kit/leadingnumber.h"

namespace {

// Compiled once and never destroyed: read-only, shared by every thread.
const RWCRegexp& wholePattern() {
    static const RWCRegexp* re = new RWCRegexp(CvIPv4Address::PATTERN);
    return *re;
}

const RWCRegexp& bytePattern() {
    static const RWCRegexp* re = new RWCRegexp(CvIPv4Address::BYTE_PATTERN);
    return *re;
}

// The number of leading one bits of one byte.
int leadingOnes(unsigned char b) {
    int n = 0;
    for (unsigned char bit = 0x80; bit && (b & bit); bit = static_cast<unsigned char>(bit >> 1))
        ++n;
    return n;
}

}  // namespace

const char* const CvIPv4Address::PATTERN =
    "^[0-9]?[0-9]?[0-9]\\.[0-9]?[0-9]?[0-9]\\.[0-9]?[0-9]?[0-9]\\.[0-9]?[0-9]?[0-9]$";
const char* const CvIPv4Address::BYTE_PATTERN = "[0-9]?[0-9]?[0-9]";

CvIPAddress::~CvIPAddress() = default;

CvIPv4Address::CvIPv4Address(const RWEString text) {
    fromString(text);
}

CvIPv4Address::CvIPv4Address(const unsigned char* bytes) : _valid(1) {
    std::memcpy(_bytes, bytes, BYTES);
}

CvIPv4Address::CvIPv4Address(const unsigned value) {
    fromInt(value);
}

CvIPv4Address::CvIPv4Address(const CvIPv4Address& other)
    : CvIPAddress(other), _valid(other._valid) {
    if (other._valid) std::memcpy(_bytes, other._bytes, BYTES);
}

CvIPv4Address& CvIPv4Address::operator=(const CvIPv4Address& other) {
    _valid = other._valid;
    if (other._valid) std::memcpy(_bytes, other._bytes, BYTES);
    return *this;
}

CvIPv4Address::~CvIPv4Address() = default;

void CvIPv4Address::fromString(const RWEString text) {
    _valid = bytesFromString(_bytes, text);
}

void CvIPv4Address::fromInt(unsigned value) {
    for (int i = 0; i < BYTES; ++i)
        _bytes[i] = static_cast<unsigned char>(value >> (8 * (BYTES - 1 - i)));
    _valid = 1;
}

unsigned CvIPv4Address::toInt() const {
    unsigned v = 0;
    for (int i = 0; i < BYTES; ++i) v = (v << 8) | _bytes[i];
    return v;
}

RWEString CvIPv4Address::toString() const {
    return stringFromBytes(_bytes);
}

RWEString CvIPv4Address::stringFromBytes(const unsigned char* bytes) {
    return RWEString::format("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int CvIPv4Address::bytesFromString(unsigned char* bytes, const RWEString text) {
    if (!wholePattern().matchesWhole(text)) return 0;
    size_t p = 0;
    for (int i = 0; i < BYTES; ++i) {
        size_t len = 0;
        const size_t at = bytePattern().index(text, &len, p);
        if (at == RW_NPOS || len == 0) return 0;
        const int n = rwLeadingInt(RWCString(text.data() + at, len).data());
        if (n > 255) return 0;
        bytes[i] = static_cast<unsigned char>(n);
        p = at + len + 1;
    }
    return 1;
}

char CvIPv4Address::netClass() const {
    const unsigned char b = _bytes[0];
    if (b < 128) return CLASS_A;
    if (b < 192) return CLASS_B;
    if (b < 224) return CLASS_C;
    if (b < 240) return CLASS_D;
    return CLASS_E;
}

int CvIPv4Address::isPrivate() const {
    if (_bytes[0] == 10) return 1;
    if (_bytes[0] == 172 && _bytes[1] >= 16 && _bytes[1] <= 31) return 1;
    return _bytes[0] == 192 && _bytes[1] == 168;
}

int CvIPv4Address::isLoopback() const {
    return _bytes[0] == 127;
}

int CvIPv4Address::isBroadcast() const {
    for (unsigned char b : _bytes)
        if (b == ALL_BITS_SET) return 1;
    return 0;
}

int CvIPv4Address::isUnknown() const {
    for (unsigned char b : _bytes)
        if (b == 0) return 1;
    return 0;
}

RWEString CvIPv4Address::version() const {
    return "4";
}

unsigned char CvIPv4Address::byteAt(int index) const {
    return index >= 0 && index < BYTES ? _bytes[index] : 0;
}

CvIPAddress* CvIPv4Address::clone() const {
    return new CvIPv4Address(*this);
}

CvIPv4Netmask::CvIPv4Netmask(const RWEString text) {
    _valid = bytesFromString(_bytes, text) && validMask(_bytes);
}

CvIPv4Netmask::CvIPv4Netmask(const CvIPv4Address& address) {
    switch (address.netClass()) {
        case CLASS_A:
            setBits(8);
            break;
        case CLASS_B:
            setBits(16);
            break;
        case CLASS_C:
            setBits(24);
            break;
        default:
            _valid = 0;
            break;
    }
}

CvIPv4Netmask::CvIPv4Netmask(const CvIPv4Address& a, const CvIPv4Address& b) {
    bool matching = true;
    for (int i = 0; i < BYTES; ++i) {
        if (!matching) {
            _bytes[i] = 0;
            continue;
        }
        const auto x = static_cast<unsigned char>(~(a.byteAt(i) ^ b.byteAt(i)));
        if (x == 0xFF) {
            _bytes[i] = 0xFF;
            continue;
        }
        // The leading one bits of x; everything from its first zero bit on is cleared.
        const int ones = leadingOnes(x);
        _bytes[i] = static_cast<unsigned char>(0xFF << (8 - ones));
        matching = false;
    }
    _valid = 1;
}

CvIPv4Netmask::CvIPv4Netmask(int bits) {
    if (bits >= 0 && bits <= BITS)
        setBits(bits);
    else
        _valid = 0;
}

CvIPv4Netmask::CvIPv4Netmask(const CvIPv4Netmask& other) = default;

CvIPv4Netmask& CvIPv4Netmask::operator=(const CvIPv4Netmask& other) {
    CvIPv4Address::operator=(other);
    return *this;
}

CvIPv4Netmask::~CvIPv4Netmask() = default;

void CvIPv4Netmask::setBits(int n) {
    if (n < 0 || n > BITS) {
        _valid = 0;
        return;
    }
    const int full = n / 8;
    for (int i = 0; i < BYTES; ++i) _bytes[i] = i < full ? 0xFF : 0;
    if (n % 8) _bytes[full] = static_cast<unsigned char>(0xFF << (8 - n % 8));
    _valid = 1;
}

int CvIPv4Netmask::bits() {
    if (!_valid) return 0;
    int n = 0;
    for (unsigned char b : _bytes) {
        if (b == 0) break;
        n += b == 0xFF ? 8 : leadingOnes(b);
    }
    return n;
}

int CvIPv4Netmask::validMask(const unsigned char* bytes) {
    bool zeros = false;
    for (int i = 0; i < BYTES; ++i) {
        for (unsigned char bit = 0x80; bit; bit = static_cast<unsigned char>(bit >> 1)) {
            const bool one = bytes[i] & bit;
            if (one && zeros) return 0;
            if (!one) zeros = true;
        }
    }
    return 1;
}

CvIPv4Address CvIPv4Netmask::apply(const CvIPv4Address a, const CvIPv4Address b) {
    unsigned char out[BYTES];
    for (int i = 0; i < BYTES; ++i)
        out[i] = static_cast<unsigned char>((_bytes[i] & a.byteAt(i)) | (~_bytes[i] & b.byteAt(i)));
    return CvIPv4Address(out);
}

CvIPv4Address CvIPv4Netmask::apply(const CvIPv4Address a) {
    return apply(a, CvIPv4Address(0u));
}

CvIPAddress* CvIPv4Netmask::clone() const {
    return new CvIPv4Netmask(*this);
}

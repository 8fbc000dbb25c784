#include "sysutil/digester.h"

#include <cstdio>

namespace {

// The seed of every digest; changing it invalidates every stored digest.
constexpr char kDigestSeed[] = "Telvora form-file digest";

unsigned rotateLeft(unsigned v, unsigned bits) {
    bits &= 31u;
    return bits ? (v << bits) | (v >> (32u - bits)) : v;
}

}  // namespace

Digester::Digester() : _state(RWCString::hash(kDigestSeed, sizeof kDigestSeed - 1)) {}

Digester::~Digester() = default;

void Digester::accumulate(const RWCString& text) {
    const unsigned h = text.hash(RWCString::exact);
    _state ^= rotateLeft(h, h % 32u);
}

void Digester::accumulate(int n) {
    const auto v = static_cast<unsigned>(n);
    _state ^= rotateLeft(v, v & 31u);
}

RWCString Digester::digestString() const {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "0x%08X", _state);
    return RWCString(text, static_cast<size_t>(n));
}

#include "sysutil/xdrutil.h"

#include <cstdint>

int XDRUtil::xdrtoint(int* value, const char* buffer) {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer);
    const uint32_t u =
        (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    *value = static_cast<int32_t>(u);
    return 1;
}

int XDRUtil::inttoxdr(const int* value, char* buffer) {
    const auto u = static_cast<uint32_t>(*value);
    buffer[0] = static_cast<char>(u >> 24);
    buffer[1] = static_cast<char>(u >> 16);
    buffer[2] = static_cast<char>(u >> 8);
    buffer[3] = static_cast<char>(u);
    return 1;
}

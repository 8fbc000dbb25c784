// Decimal text read as C atoi reads it, but clamped to the int range instead of overflowing.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>

inline int clampedAtoi(const char* text) {
    if (!text) return 0;
    const int saved = errno;
    const long long v = std::strtoll(text, nullptr, 10);  // saturates at the long long range
    errno = saved;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

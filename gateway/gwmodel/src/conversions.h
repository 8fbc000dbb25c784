// Number conversions of cells and values: truncation toward zero that saturates at the
// int limits (NaN gives 0), and the leading number of a text as atoi and atof read it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include "kit/leadingnumber.h"

namespace gwmodel {

inline int toInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(d);
}

// Time cell seconds (unsigned 32 bits) of a double: truncated toward zero, saturated at
// the largest; a number below one second, or NaN, gives 0 (the null time).
inline uint32_t toSeconds(double d) {
    if (std::isnan(d) || d < 1.0) return 0;
    if (d >= 4294967295.0) return 4294967295U;
    return static_cast<uint32_t>(d);
}

inline double leadingDouble(const char* text) {
    return text ? std::atof(text) : 0.0;
}

}  // namespace gwmodel

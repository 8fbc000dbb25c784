// Number conversions of cells and values: truncation toward zero that saturates at the
// int limits (NaN gives 0), and the leading number of a text as atoi and atof read it.
#pragma once

#include <cmath>
#include <cstdlib>

namespace gwmodel {

inline int toInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(d);
}

// atoi without its overflow: the leading integer saturated at the int limits.
inline int leadingInt(const char* text) {
    if (!text) return 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > 2147483647LL) return 2147483647;
    if (v < -2147483648LL) return -2147483647 - 1;
    return static_cast<int>(v);
}

inline double leadingDouble(const char* text) {
    return text ? std::atof(text) : 0.0;
}

}  // namespace gwmodel

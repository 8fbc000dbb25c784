// Helpers shared by the value kinds.
#pragma once

#include <cstdint>

#include "formula/literals.h"

// An integer result where it fits (above the integer markers), else a double, as integer
// arithmetic of the old model answers.
inline CvValueBody* intOrDouble(double x) {
    if (!(x <= 2147483647.0 && x >= -2147483644.0)) return new CvExpDoubleAttr(x);
    return new CvExpIntAttr(static_cast<int>(x));
}

inline CvValueBody* intOrDouble(int64_t x) {
    if (x > 2147483647LL || x < -2147483644LL) return new CvExpDoubleAttr(static_cast<double>(x));
    return new CvExpIntAttr(static_cast<int>(x));
}

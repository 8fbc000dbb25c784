// Decimal text read as C atoi reads it, but clamped to the int range instead of overflowing.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include "kit/leadingnumber.h"

inline int clampedAtoi(const char* text) {
    return rwLeadingInt(text);
}

// The byte order of texts that names, ids and string keys follow: bytes unsigned, and
// on a common prefix the shorter text first.
#pragma once

#include <cstddef>
#include <cstring>

#include "kit/cstring.h"

namespace gwmodel {

// -1, 0 or 1.
inline int byteCompare(const char* a, size_t aLength, const char* b, size_t bLength) {
    const size_t n = aLength < bLength ? aLength : bLength;
    if (n) {
        if (const int c = std::memcmp(a, b, n)) return c < 0 ? -1 : 1;
    }
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

inline int byteCompare(const RWCString& a, const RWCString& b) {
    return byteCompare(a.data(), a.length(), b.data(), b.length());
}

}  // namespace gwmodel

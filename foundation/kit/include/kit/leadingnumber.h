// The one reader of a leading decimal integer in a text.
//
// The number is read as the C library's strtol reads it in base 10: white space skipped,
// an optional sign, then the digits; whatever follows is left alone ("12abc" is 12, " -5"
// is -5, "abc" and "" hold no number). The rule for overflow is one: a number beyond the
// range [low, high] the caller gives is reported (`inRange` false) and its value is the
// nearest limit. Callers then either keep that value (saturating) or refuse the text.
#pragma once

#include <climits>
#include <cstddef>

struct RWLeadingInteger {
    long long value = 0;  // the number, or the nearest limit of [low, high]; 0 without digits
    bool found = false;   // at least one digit was read
    bool inRange = true;  // false when the number lay beyond [low, high]
    size_t length = 0;    // characters read (blanks, sign and digits); 0 without digits

    // A number that is there and within the range.
    bool valid() const { return found && inRange; }
};

// A null text holds no number.
RWLeadingInteger rwLeadingInteger(const char* text, long long low = INT_MIN,
                                  long long high = INT_MAX);

// atoi without its undefined overflow: the leading integer saturated at the int limits (0
// without digits); `fits` tells whether it was within them.
inline int rwLeadingInt(const char* text, bool* fits = nullptr) {
    const RWLeadingInteger n = rwLeadingInteger(text);
    if (fits) *fits = n.inRange;
    return static_cast<int>(n.value);
}

// atol without its overflow: saturated at the long limits.
inline long rwLeadingLong(const char* text) {
    return static_cast<long>(rwLeadingInteger(text, LONG_MIN, LONG_MAX).value);
}

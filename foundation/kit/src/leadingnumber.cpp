#include "kit/leadingnumber.h"

RWLeadingInteger rwLeadingInteger(const char* text, long long low, long long high) {
    RWLeadingInteger n;
    if (!text) return n;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The magnitude grows up to 2^63 (the size of LLONG_MIN); beyond that only the digits
    // are read on, so any number of them is read without overflowing.
    const unsigned long long cap = static_cast<unsigned long long>(LLONG_MAX) + 1;
    unsigned long long magnitude = 0;
    bool over = false;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (over) continue;
        if (magnitude > (cap - d) / 10)
            over = true;
        else
            magnitude = magnitude * 10 + d;
    }
    if (p == digits) return n;
    n.found = true;
    n.length = static_cast<size_t>(p - text);
    const bool beyond = over || (!negative && magnitude == cap);  // past the long long range
    long long v = 0;
    if (!beyond)
        v = negative ? (magnitude == cap ? LLONG_MIN : -static_cast<long long>(magnitude))
                     : static_cast<long long>(magnitude);
    if (beyond || v < low || v > high) {
        n.inRange = false;
        n.value = beyond ? (negative ? low : high) : (v < low ? low : high);
        return n;
    }
    n.value = v;
    return n;
}

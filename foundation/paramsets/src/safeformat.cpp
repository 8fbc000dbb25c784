#include "safeformat.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace paramsets {
namespace {

// One conversion with the literal text around it.
struct Conversion {
    std::string before;
    std::string after;
    std::string flags;
    int width = -1;
    int precision = -1;
    char kind = 0;
};

bool readNumber(const char*& p, int& out) {
    long v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > kMaxFieldWidth) return false;
        ++p;
    }
    out = static_cast<int>(v);
    return p != start;
}

// Parses `format`; `kinds` are the conversion characters allowed, `flagSet` the flags.
bool parse(const char* format, const char* kinds, const char* flagSet, bool longAllowed,
           Conversion& c) {
    if (!format) return false;
    bool found = false;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            (found ? c.after : c.before) += *p++;
            continue;
        }
        ++p;
        if (*p == '%') {
            (found ? c.after : c.before) += '%';
            ++p;
            continue;
        }
        if (found) return false;  // a second conversion
        while (*p && std::strchr(flagSet, *p)) c.flags += *p++;
        if (*p >= '0' && *p <= '9' && !readNumber(p, c.width)) return false;
        if (*p == '.') {
            ++p;
            c.precision = 0;
            if (*p >= '0' && *p <= '9' && !readNumber(p, c.precision)) return false;
        }
        if (*p == 'l' && longAllowed) ++p;
        if (!*p || !std::strchr(kinds, *p)) return false;
        c.kind = *p++;
        found = true;
    }
    return found;
}

// The literal text around the conversion with the converted field in its place.
std::string joined(const Conversion& c, const std::string& field) {
    std::string text = c.before;
    text += field;
    text += c.after;
    return text;
}

}  // namespace

bool formatText(const char* format, const RWCString& value, RWEString& out) {
    Conversion c;
    if (!parse(format, "s", "-", false, c)) return false;
    std::string field(value.view());
    if (c.precision >= 0 && field.size() > static_cast<size_t>(c.precision))
        field.resize(static_cast<size_t>(c.precision));
    if (c.width > 0 && field.size() < static_cast<size_t>(c.width)) {
        const size_t pad = static_cast<size_t>(c.width) - field.size();
        if (c.flags.empty())
            field.insert(0, pad, ' ');
        else
            field.append(pad, ' ');
    }
    out = RWEString(joined(c, field));
    return true;
}

bool formatReal(const char* format, double value, RWEString& out) {
    Conversion c;
    if (!parse(format, "eEfFgGaA", "-+ #0", true, c)) return false;
    std::string spec(1, '%');
    spec += c.flags;
    if (c.width >= 0) spec += std::to_string(c.width);
    if (c.precision >= 0) {
        spec += '.';
        spec += std::to_string(c.precision);
    }
    spec += c.kind;
    const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n < 0) return false;
    std::string field(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(field.data(), field.size(), spec.c_str(), value);
    field.resize(static_cast<size_t>(n));
    out = RWEString(joined(c, field));
    return true;
}

}  // namespace paramsets

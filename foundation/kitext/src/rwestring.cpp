#include "kitext/rwestring.h"

#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "kit/exceptions.h"
#include "tracelog/logstream.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

RWEString RWEString::_nullString;
const char* RWEString::formatInt = "%d";
const char* RWEString::formatDouble = "%1.14G";

namespace {

// The text of formatDouble as it starts; a program may point formatDouble elsewhere.
constexpr const char* kDefaultDouble = "%1.14G";

constexpr unsigned char kScrambleOffset = 0x2b;

// The printf expansion of fmt; first into a stack buffer of `Stack` bytes, and into a
// heap buffer of the reported length when that was too small.
template <size_t Stack>
std::string expand(const char* fmt, va_list ap) {
    char buf[Stack];
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 2, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The ".0" rule: the default double format marks integral results as doubles.
void pointZero(std::string& s, const char* fmt) {
    if (fmt == RWEString::formatDouble && s.size() < 253 &&
        s.find_first_of(".E") == std::string::npos)
        s += ".0";
}

// A marker is "%", a digit 1-9 and optionally one more digit; returns its length at
// position i (0 when none).
inline size_t markerAt(const std::string& s, size_t i) {
    if (s[i] != '%' || i + 1 >= s.size() || s[i + 1] < '1' || s[i + 1] > '9') return 0;
    return (i + 2 < s.size() && s[i + 2] >= '0' && s[i + 2] <= '9') ? 3 : 2;
}

}  // namespace

RWEString::RWEString(int value, const char* fmt) {
    // "%d" without printf: to_chars writes the same decimal digits, in any locale.
    if (fmt != nullptr && std::strcmp(fmt, "%d") == 0) {
        char buf[16];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        if (ec == std::errc()) {
            str().assign(buf, end);
            return;
        }
    }
    appendFormat(fmt, value);
}
RWEString::RWEString(double value, const char* fmt) {
    // The default format without printf: to_chars with precision 14 gives the digits of
    // printf's %.14g in the C locale, so a finite value under a '.' radix takes that path.
    if (fmt == formatDouble && std::strcmp(fmt, kDefaultDouble) == 0 && std::isfinite(value) &&
        std::strcmp(nl_langinfo(RADIXCHAR), ".") == 0) {
        char buf[40];
        // An integral value below 1e14 is its integer's digits (%.14G writes neither a
        // fraction nor an exponent there); the integer conversion costs a fraction of the
        // general one. -0 keeps its sign through the general one.
        const bool integral = std::fabs(value) < 1e14 && value == std::trunc(value) && !(value == 0 && std::signbit(value));
        const auto [end, ec] =
            integral ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value))
                     : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 14);
        if (ec == std::errc()) {
            std::string text(buf, end);
            for (char& c : text)
                if (c == 'e') c = 'E';
            pointZero(text, fmt);
            str() = std::move(text);
            return;
        }
    }
    appendFormat(fmt, value);
}

RWEString RWEString::format(const char* fmt, ...) {
    if (!fmt || !*fmt) return _nullString;
    va_list ap;
    va_start(ap, fmt);
    std::string s = expand<2048>(fmt, ap);
    va_end(ap);
    return RWEString(std::move(s));
}

namespace {
// The expansion for the member operations, with the ".0" rule applied.
std::string expandMember(const char* fmt, va_list ap) {
    std::string s = expand<256>(fmt ? fmt : "", ap);
    pointZero(s, fmt);
    return s;
}
}  // namespace

void RWEString::assignFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = expandMember(fmt, ap);
    va_end(ap);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    str() = std::move(s);
}

void RWEString::appendFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = expandMember(fmt, ap);
    va_end(ap);
    str().reserve(length() + s.size());
    str() += s;
}

RWEString RWEString::firstArg() const {
    const std::string& s = str();
    for (size_t i = 0; i < s.size(); ++i)
        if (size_t n = markerAt(s, i)) return RWEString(s.substr(i, n));
    return RWEString();
}

RWEString RWEString::lowestArg() const {
    const std::string& s = str();
    std::string_view best;
    for (size_t i = 0; i < s.size();) {
        const size_t n = markerAt(s, i);
        if (!n) {
            ++i;
            continue;
        }
        std::string_view m(s.data() + i, n);
        if (best.empty() || (m.size() <= best.size() && m < best)) best = m;
        i += n;
    }
    return RWEString(best);
}

RWEString& RWEString::doArg(const RWEString& arg) {
    const RWEString marker = lowestArg();
    if (marker.isNull())
        append(arg);
    else
        replaceAll(marker, arg);
    return *this;
}

void RWEString::replaceAll(const RWEString& pattern, const RWEString& replacement) {
    if (pattern.isNull()) return;
    std::string& s = str();
    const std::string& pat = pattern.str();
    const std::string& rep = replacement.str();
    std::string out;
    size_t from = 0;
    for (size_t p = s.find(pat); p != std::string::npos; p = s.find(pat, from)) {
        out.append(s, from, p - from);
        out += rep;
        from = p + pat.size();
    }
    if (from == 0 && out.empty()) return;  // no occurrence
    out.append(s, from, std::string::npos);
    s = std::move(out);
}

RWEString RWEString::stripWhiteSpace(RWCString::stripType type) const {
    if (type != leading && type != trailing && type != both) return *this;
    const std::string& s = str();
    size_t b = 0, e = s.size();
    auto ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    if (type & leading)
        while (b < e && ws(s[b])) ++b;
    if (type & trailing)
        while (e > b && ws(s[e - 1])) --e;
    return RWEString(s.substr(b, e - b));
}

RWEString RWEString::unescape() const {
    const std::string& s = str();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (i + 1 >= s.size()) throw RWBoundsErr("RWEString::unescape: lone trailing backslash");
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return RWEString(std::move(out));
}

RWEString RWEString::quote(const RWEString& q) const {
    return RWEString(q.str() + str() + q.str());
}

RWEString RWEString::reduce(const RWEString& chars) const {
    const std::string& set = chars.str();
    std::string out;
    for (char c : str())
        if (set.find(c) == std::string::npos) out += c;
    return RWEString(std::move(out));
}

void RWEString::transposeInPlace(char from, char to) {
    for (char& c : str())
        if (c == from) c = to;
}

RWEString RWEString::transpose(char from, char to) const {
    RWEString r(*this);
    r.transposeInPlace(from, to);
    return r;
}

RWEString& RWEString::reverse() {
    std::string& s = str();
    std::reverse(s.begin(), s.end());
    return *this;
}

void RWEString::endWithNewline() {
    if (!isNull() && str().back() != '\n') str() += '\n';
}

int RWEString::numberof(const char c) const {
    int n = 0;
    for (char b : str()) {
        if (b == '\0') break;
        if (b == c) ++n;
    }
    return n;
}

int RWEString::numberofwords() const {
    RWCTokenizer next(*this);
    int n = 0;
    while (!next().isNull()) ++n;
    return n;
}

void RWEString::encrypt() {
    for (char& c : str()) c = static_cast<char>(static_cast<unsigned char>(c) + kScrambleOffset);
}

void RWEString::decrypt() {
    for (char& c : str()) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleOffset);
}

unsigned rweStringHash(const RWEString& s) {
    return s.hash(RWCString::exact);
}

int checkString(const char* name, const RWEString& s) {
    if (s.capacity() == s.length()) return 1;
    cvWriteLine(std::cerr, "String capacity mismatch (" + std::string(name ? name : "") +
                               "): " + std::to_string(s.capacity()) + ", " +
                               std::to_string(s.length()) + " = " + s.str());
    return 0;
}

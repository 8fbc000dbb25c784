#include "kit/cstring.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "kit/exceptions.h"
#include "kit/ignorecase.h"

namespace {

inline unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
inline unsigned char upperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

int compareBytes(std::string_view a, std::string_view b, RWCString::caseCompare cmp) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (cmp == RWCString::ignoreCase) {
            x = lowerAscii(x);
            y = lowerAscii(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

[[noreturn]] void indexError(size_t i, size_t len) {
    throw RWBoundsErr("RWCString: index " + std::to_string(i) + " out of range [0," +
                      std::to_string(len) + ")");
}

void checkRange(size_t start, size_t len, size_t size) {
    if (start > size || len > size - start) {
        throw RWBoundsErr("RWCString: sub-string (" + std::to_string(start) + "," +
                          std::to_string(len) + ") out of range [0," + std::to_string(size) + ")");
    }
}

}  // namespace

template <class I>
long long RWCString::checkIndex(I i) {
    if (i < 0) throw RWBoundsErr("RWCString: negative index");
    return static_cast<long long>(i);
}
template long long RWCString::checkIndex<int>(int);
template long long RWCString::checkIndex<long>(long);

RWCString::RWCString(const RWCSubString& ss) : s_(ss.view()) {}
RWCString::RWCString(const RWCConstSubString& ss) : s_(ss.view()) {}

RWCString& RWCString::operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
}
RWCString& RWCString::operator=(const std::string& s) {
    s_ = s;
    return *this;
}

size_t RWCString::capacity(size_t n) {
    s_.reserve(n);
    return s_.capacity();
}

bool RWCString::isAscii() const {
    return std::all_of(s_.begin(), s_.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void RWCString::assertElement(size_t i) const {
    if (i >= s_.size()) indexError(i, s_.size());
}

char& RWCString::operator[](size_t i) {
    assertElement(i);
    return s_[i];
}
char RWCString::operator[](size_t i) const {
    assertElement(i);
    return s_[i];
}

RWCSubString RWCString::operator()(size_t start, size_t len) {
    checkRange(start, len, s_.size());
    return RWCSubString(*this, start, len);
}
RWCConstSubString RWCString::operator()(size_t start, size_t len) const {
    checkRange(start, len, s_.size());
    return RWCConstSubString(*this, start, len);
}

namespace {
std::pair<size_t, size_t> stripBounds(const std::string& s, RWCString::stripType st, char c) {
    size_t b = 0, e = s.size();
    if (st & RWCString::leading)
        while (b < e && s[b] == c) ++b;
    if (st & RWCString::trailing)
        while (e > b && s[e - 1] == c) --e;
    return {b, e - b};
}
}  // namespace

RWCSubString RWCString::strip(stripType st, char c) {
    auto [b, n] = stripBounds(s_, st, c);
    return RWCSubString(*this, b, n);
}
RWCConstSubString RWCString::strip(stripType st, char c) const {
    auto [b, n] = stripBounds(s_, st, c);
    return RWCConstSubString(*this, b, n);
}

size_t RWCString::index(const char* pat, size_t patlen, size_t start, caseCompare cmp) const {
    if (!pat) patlen = 0;
    if (start > s_.size() || patlen > s_.size() - start) return RW_NPOS;
    if (cmp == exact) {
        size_t p = s_.find(pat ? pat : "", start, patlen);
        return p == std::string::npos ? RW_NPOS : p;
    }
    for (size_t i = start; i + patlen <= s_.size(); ++i) {
        size_t k = 0;
        while (k < patlen && lowerAscii(static_cast<unsigned char>(s_[i + k])) ==
                                 lowerAscii(static_cast<unsigned char>(pat[k])))
            ++k;
        if (k == patlen) return i;
    }
    return RW_NPOS;
}
size_t RWCString::index(const char* pat, size_t start, caseCompare cmp) const {
    return index(pat, pat ? std::strlen(pat) : 0, start, cmp);
}
size_t RWCString::index(const RWCString& pat, size_t start, caseCompare cmp) const {
    return index(pat.data(), pat.length(), start, cmp);
}
bool RWCString::contains(const char* pat, caseCompare cmp) const {
    return index(pat, 0, cmp) != RW_NPOS;
}
bool RWCString::contains(const RWCString& pat, caseCompare cmp) const {
    return index(pat, 0, cmp) != RW_NPOS;
}
size_t RWCString::first(char c) const {
    return first(c, 0);
}
size_t RWCString::first(char c, size_t start) const {
    size_t p = s_.find(c, start);
    return p == std::string::npos ? RW_NPOS : p;
}
size_t RWCString::first(const char* chars) const {
    size_t p = s_.find_first_of(chars ? chars : "");
    return p == std::string::npos ? RW_NPOS : p;
}
size_t RWCString::last(char c) const {
    size_t p = s_.rfind(c);
    return p == std::string::npos ? RW_NPOS : p;
}
size_t RWCString::occurrencesOf(char c) const {
    return static_cast<size_t>(std::count(s_.begin(), s_.end(), c));
}

RWCString& RWCString::toLower() {
    for (char& c : s_) c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    return *this;
}
RWCString& RWCString::toUpper() {
    for (char& c : s_) c = static_cast<char>(upperAscii(static_cast<unsigned char>(c)));
    return *this;
}
RWCString& RWCString::append(const char* s) {
    if (s) s_ += s;
    return *this;
}
RWCString& RWCString::append(const char* s, size_t n) {
    if (s) s_.append(s, n);
    return *this;
}
RWCString& RWCString::prepend(const char* s) {
    return insert(0, s);
}
RWCString& RWCString::prepend(const RWCString& s) {
    return insert(0, s);
}
RWCString& RWCString::insert(size_t pos, const char* s) {
    checkRange(pos, 0, s_.size());
    s_.insert(pos, s ? s : "");
    return *this;
}
RWCString& RWCString::insert(size_t pos, const RWCString& s) {
    checkRange(pos, 0, s_.size());
    s_.insert(pos, s.s_);
    return *this;
}
RWCString& RWCString::replace(size_t pos, size_t n, const char* s) {
    checkRange(pos, n, s_.size());
    s_.replace(pos, n, s ? s : "");
    return *this;
}
RWCString& RWCString::replace(size_t pos, size_t n, const RWCString& s) {
    checkRange(pos, n, s_.size());
    s_.replace(pos, n, s.s_);
    return *this;
}
RWCString& RWCString::remove(size_t pos) {
    checkRange(pos, 0, s_.size());
    s_.erase(pos);
    return *this;
}
RWCString& RWCString::remove(size_t pos, size_t n) {
    checkRange(pos, n, s_.size());
    s_.erase(pos, n);
    return *this;
}

int rwCompareIgnoreCase(std::string_view a, std::string_view b) {
    return compareBytes(a, b, RWCString::ignoreCase);
}

int RWCString::compareTo(const char* s, caseCompare cmp) const {
    return compareBytes(s_, s ? std::string_view(s) : std::string_view(), cmp);
}
int RWCString::compareTo(const RWCString& s, caseCompare cmp) const {
    return compareBytes(s_, s.s_, cmp);
}

unsigned RWCString::hash(const char* data, size_t len, caseCompare cmp) {
    // FNV-1a, 32 bits.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (cmp == ignoreCase) c = lowerAscii(c);
        h ^= c;
        h *= 16777619u;
    }
    return h;
}
unsigned RWCString::hash(caseCompare cmp) const {
    return hash(s_.data(), s_.size(), cmp);
}

std::istream& RWCString::readToDelim(std::istream& is, char delim) {
    s_.clear();
    std::getline(is, s_, delim);
    return is;
}

std::istream& RWCString::readLine(std::istream& is, bool skipWhite) {
    if (skipWhite) is >> std::ws;
    return readToDelim(is, '\n');
}

std::istream& RWCString::readFile(std::istream& is) {
    s_.assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
    return is;
}

std::string_view RWCSubString::view() const {
    if (isNull()) return {};
    return std::string_view(str_->str()).substr(begin_, extent_);
}
RWCSubString& RWCSubString::operator=(const char* s) {
    if (!isNull()) {
        std::string_view v = s ? std::string_view(s) : std::string_view();
        str_->str().replace(begin_, extent_, v);
        extent_ = v.size();
    }
    return *this;
}
RWCSubString& RWCSubString::operator=(const RWCString& s) {
    if (!isNull()) {
        str_->str().replace(begin_, extent_, s.str());
        extent_ = s.length();
    }
    return *this;
}
RWCSubString& RWCSubString::operator=(const RWCSubString& s) {
    return *this = RWCString(s);
}
void RWCSubString::toLower() {
    if (isNull()) return;
    for (size_t i = begin_; i < begin_ + extent_; ++i)
        str_->str()[i] = static_cast<char>(lowerAscii(static_cast<unsigned char>(str_->str()[i])));
}
void RWCSubString::toUpper() {
    if (isNull()) return;
    for (size_t i = begin_; i < begin_ + extent_; ++i)
        str_->str()[i] = static_cast<char>(upperAscii(static_cast<unsigned char>(str_->str()[i])));
}
std::string_view RWCConstSubString::view() const {
    if (isNull()) return {};
    return std::string_view(str_->str()).substr(begin_, extent_);
}

bool operator==(const RWCString& a, const RWCString& b) {
    return a.str() == b.str();
}
bool operator==(const RWCString& a, const char* b) {
    return a.str() == (b ? b : "");
}
bool operator==(const RWCSubString& a, const char* b) {
    return a.view() == (b ? b : "");
}
bool operator==(const RWCConstSubString& a, const char* b) {
    return a.view() == (b ? b : "");
}

RWCString operator+(const RWCString& a, const RWCString& b) {
    return RWCString(a.str() + b.str());
}
RWCString operator+(const RWCString& a, const char* b) {
    return RWCString(a.str() + (b ? b : ""));
}
RWCString operator+(const char* a, const RWCString& b) {
    return RWCString(std::string(a ? a : "") + b.str());
}

RWCString toLower(const RWCString& s) {
    RWCString r(s);
    return r.toLower();
}
RWCString toUpper(const RWCString& s) {
    RWCString r(s);
    return r.toUpper();
}
RWCString strip(const RWCString& s, RWCString::stripType st, char c) {
    return s.strip(st, c);
}

std::ostream& operator<<(std::ostream& os, const RWCString& s) {
    return os.write(s.data(), static_cast<std::streamsize>(s.length()));
}
std::ostream& operator<<(std::ostream& os, const RWCSubString& s) {
    auto v = s.view();
    return os.write(v.data(), static_cast<std::streamsize>(v.size()));
}
std::ostream& operator<<(std::ostream& os, const RWCConstSubString& s) {
    auto v = s.view();
    return os.write(v.data(), static_cast<std::streamsize>(v.size()));
}
std::istream& operator>>(std::istream& is, RWCString& s) {
    return is >> s.str();
}

RWCString RWCTokenizer::operator()() {
    static const char kDefault[] = {' ', '\t', '\n', '\0'};
    return (*this)(kDefault, sizeof kDefault);
}
RWCString RWCTokenizer::operator()(const char* separators) {
    return (*this)(separators, separators ? std::strlen(separators) : 0);
}
RWCString RWCTokenizer::operator()(const char* separators, size_t count) {
    const std::string& s = str_.str();
    std::string_view seps(separators ? separators : "", separators ? count : 0);
    if (seps.empty()) {
        RWCString rest(s.substr(std::min(place_, s.size())));
        place_ = s.size();
        return rest;
    }
    auto isSep = [&](char c) { return seps.find(c) != std::string_view::npos; };
    while (place_ < s.size() && isSep(s[place_])) ++place_;
    size_t b = place_;
    while (place_ < s.size() && !isSep(s[place_])) ++place_;
    return RWCString(s.data() + b, place_ - b);
}

#include "sysutil/plainstring.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "kit/sync.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"
#include "kit/leadingnumber.h"

namespace {

std::unique_ptr<char[]> copyOf(const char* text, size_t length) {
    std::unique_ptr<char[]> buf(new char[length + 1]);
    if (length) std::memcpy(buf.get(), text, length);
    buf[length] = '\0';
    return buf;
}

}  // namespace

void String::outOfBounds(long index, int length) {
    cvWriteLine(std::cerr, "\nString Array Out of Bounds!! index: " + std::to_string(index) +
                               " String length (0-" + std::to_string(length) + ")");
}

String::String() : _data(copyOf("", 0)) {
    _tokenPos = _data.get();
}

String::String(const char* s) {
    take(s ? s : "", s ? static_cast<int>(std::strlen(s)) : 0);
}

String::String(const String& other) {
    take(other.data(), other._length);
}

String::String(const Substring& sub) {
    take(sub.text(), static_cast<int>(std::strlen(sub.text())));
}

String::String(int n) {
    if (n < 0) n = 0;
    _data.reset(new char[static_cast<size_t>(n) + 1]());
    _length = n;
    _tokenPos = _data.get();
}

String::~String() = default;

void String::take(const char* text, int length) {
    // Built before the old buffer goes: text may point into it.
    auto buf = copyOf(text, static_cast<size_t>(length));
    _data = std::move(buf);
    _length = length;
    _tokenPos = _data.get();
}

String& String::operator=(const String& other) {
    if (this != &other) take(other.data(), other._length);
    return *this;
}

String& String::operator=(const char* s) {
    if (s) take(s, static_cast<int>(std::strlen(s)));
    return *this;
}

String& String::operator=(const Substring& sub) {
    take(sub.text(), static_cast<int>(std::strlen(sub.text())));
    return *this;
}

void String::appendText(const char* s) {
    // The old text counts up to its first zero byte, as a C string would.
    std::string joined(data());
    joined += s;
    take(joined.data(), static_cast<int>(joined.size()));
}

String& String::append(const String& s) {
    if (&s != this && s._length > 0) appendText(s.data());
    return *this;
}

String& String::append(const char* s) {
    if (s && *s) appendText(s);
    return *this;
}

String& String::operator+=(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    appendText(buf);
    return *this;
}

String& String::operator+=(double d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%6.2lf", d);
    appendText(buf);
    return *this;
}

String& String::operator+=(char c) {
    if (c) {
        const char buf[2] = {c, '\0'};
        appendText(buf);
    }
    return *this;
}

String& String::tab(int n) {
    appendText(" ");
    if (n == 0) return *this;
    // In 64 bits: the magnitude of INT_MIN is no int. A multiple that the int length
    // cannot reach gets no padding.
    const int64_t step = n < 0 ? -int64_t{n} : int64_t{n};
    const int64_t pad = (step - _length % step) % step;
    if (pad > 0 && _length + pad <= INT_MAX)
        appendText(std::string(static_cast<size_t>(pad), ' ').c_str());
    return *this;
}

int String::numberofwords() const {
    int words = 0;
    bool inWord = false;
    for (const char* p = data(); *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\n';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return words;
}

int String::numberof(char c) const {
    int n = 0;
    for (int i = 0; i < _length; ++i)
        if (_data[static_cast<size_t>(i)] == c) ++n;
    return n;
}

char* String::strtok(char separator) {
    char* p = _tokenPos;
    if (*p == '\0') return p;
    char* q = p;
    while (*q && *q != separator) ++q;
    if (*q == separator) {
        *q = '\0';
        _tokenPos = q + 1;
    } else {
        _tokenPos = q;
    }
    return p;
}

void String::reset() {
    _tokenPos = _data.get();
}

char String::operator()() {
    if (_cursor >= _length) {
        _cursor = 0;
        return '\0';
    }
    return _data[static_cast<size_t>(_cursor++)];
}

char& String::operator[](int i) {
    if (i < 0 || i > _length) {
        outOfBounds(i, _length);
        thread_local char scratch;
        scratch = '\0';
        return scratch;
    }
    return _data[static_cast<size_t>(i)];
}

Substring String::operator()(unsigned start, unsigned count) {
    return Substring(*this, start, count);
}

void String::toUpper() {
    for (int i = 0; i < _length; ++i) {
        char& c = _data[static_cast<size_t>(i)];
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

void String::toLower() {
    for (int i = 0; i < _length; ++i) {
        char& c = _data[static_cast<size_t>(i)];
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

int String::operator==(const String& s) const {
    return std::strcmp(data(), s.data()) == 0;
}
int String::operator==(const char* s) const {
    return std::strcmp(data(), s ? s : "") == 0;
}
int String::operator!=(const String& s) const {
    return std::strcmp(data(), s.data());
}
int String::operator!=(const char* s) const {
    return std::strcmp(data(), s ? s : "");
}

String operator+(const String& a, const String& b) {
    String out(a);
    // A copy, so appending b works even when b is a.
    const String tail(b);
    out.append(tail);
    return out;
}

std::ostream& operator<<(std::ostream& os, const String& s) {
    return os << s.data();
}

std::istream& operator>>(std::istream& is, String& s) {
    std::string line;
    std::istream::sentry ok(is, true);
    if (!ok) return is;
    std::streambuf* sb = is.rdbuf();
    bool any = false;
    for (;;) {
        const int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            is.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            if (!any) return is;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (line.size() < 1023) line += static_cast<char>(c);
    }
    s = line.c_str();
    return is;
}

int atoi(const String& s, int& ok) {
    ok = 1;
    for (const char* p = s.data(); *p; ++p) {
        if (*p < '0' || *p > '9') {
            ok = 0;
            return 0;
        }
    }
    return rwLeadingInt(s.data());
}

Substring::Substring(const String& s, unsigned start, unsigned count) {
    if (start > static_cast<unsigned>(s.length())) {
        String::outOfBounds(static_cast<long>(start), s.length());
        _text = copyOf("", 0);
        return;
    }
    const unsigned avail = static_cast<unsigned>(s.length()) - start;
    _text = copyOf(s.data() + start, count < avail ? count : avail);
}

Substring::Substring(const Substring& other)
    : _text(copyOf(other.text(), std::strlen(other.text()))) {}

Substring& Substring::operator=(const Substring& other) {
    if (this != &other) _text = copyOf(other.text(), std::strlen(other.text()));
    return *this;
}

Substring::~Substring() = default;

int Substring::operator==(const String& s) const {
    return std::strcmp(text(), s.data()) == 0;
}

Stringlist::Stringlist(const Stringlist& other) : Olist() {
    for (Olink* l = other.head(); l; l = liveAfter(l)) add(static_cast<String*>(l->item)->data());
}

Stringlist& Stringlist::operator=(const Stringlist& other) {
    if (this == &other) return *this;
    clear();
    for (Olink* l = other.head(); l; l = liveAfter(l)) add(static_cast<String*>(l->item)->data());
    return *this;
}

Stringlist::~Stringlist() {
    clear();
}

void Stringlist::add(const char* s) {
    append(new String(s));
}

void Stringlist::subtract(const char* s) {
    for (Olink* l = head(); l; l = liveAfter(l)) {
        auto* str = static_cast<String*>(l->item);
        if (*str == s) {
            remove(str);
            delete str;
            return;
        }
    }
}

int Stringlist::inlist(const char* s) const {
    for (Olink* l = head(); l; l = liveAfter(l))
        if (*static_cast<String*>(l->item) == s) return 1;
    return 0;
}

void Stringlist::clear() {
    for (Olink* l = head(); l; l = liveAfter(l)) {
        delete static_cast<String*>(l->item);
        l->item = nullptr;
    }
    removeall(0);
}

namespace {
int ascending(void* a, void* b) {
    return std::strcmp(static_cast<String*>(a)->data(), static_cast<String*>(b)->data()) > 0;
}
int descending(void* a, void* b) {
    return std::strcmp(static_cast<String*>(a)->data(), static_cast<String*>(b)->data()) < 0;
}
}  // namespace

void Stringlist::sort(int descendingOrder) {
    Olist::sort(descendingOrder ? descending : ascending);
}

char** Stringlist::vector() const {
    char** out = new char*[static_cast<size_t>(count())];
    int i = 0;
    for (Olink* l = head(); l; l = liveAfter(l))
        out[i++] = const_cast<char*>(static_cast<String*>(l->item)->data());
    return out;
}

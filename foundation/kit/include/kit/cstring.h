// RWCString: the kit's byte string. Lengths and positions count bytes, embedded NUL
// bytes are allowed, comparisons are unsigned byte compares and case folding is ASCII
// only. The hash is FNV-1a over 32 bits; it is fixed for good, since digests and
// stored codes depend on it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "kit/defs.h"

class RWCSubString;
class RWCConstSubString;

class RWCString {
  public:
    enum caseCompare { exact, ignoreCase };
    enum stripType { leading = 1, trailing = 2, both = 3 };

    RWCString() = default;
    RWCString(const char* s) : s_(s ? s : "") {}  // NOLINT: implicit by design
    RWCString(const char* s, size_t n) : s_(s ? s : "", s ? n : 0) {}
    RWCString(char c) : s_(1, c) {}  // NOLINT
    RWCString(char c, size_t n) : s_(n, c) {}
    RWCString(const std::string& s) : s_(s) {}        // NOLINT
    RWCString(std::string&& s) : s_(std::move(s)) {}  // NOLINT
    explicit RWCString(std::string_view s) : s_(s) {}
    RWCString(const RWCSubString& ss);       // NOLINT
    RWCString(const RWCConstSubString& ss);  // NOLINT

    RWCString& operator=(const char* s);
    RWCString& operator=(const std::string& s);

    size_t length() const { return s_.size(); }
    const char* data() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }  // NOLINT
    bool isNull() const { return s_.empty(); }
    size_t capacity() const { return s_.capacity(); }
    size_t capacity(size_t n);
    bool isAscii() const;

    // Element access, bounds-checked (RWBoundsErr).
    char& operator[](size_t i);
    char operator[](size_t i) const;
    char& operator[](int i) { return (*this)[static_cast<size_t>(checkIndex(i))]; }
    char operator[](int i) const { return (*this)[static_cast<size_t>(checkIndex(i))]; }
    char& operator[](unsigned i) { return (*this)[static_cast<size_t>(i)]; }
    char operator[](unsigned i) const { return (*this)[static_cast<size_t>(i)]; }
    char& operator[](long i) { return (*this)[static_cast<size_t>(checkIndex(i))]; }
    char operator[](long i) const { return (*this)[static_cast<size_t>(checkIndex(i))]; }
    char& operator()(size_t i) { return (*this)[i]; }
    char operator()(size_t i) const { return (*this)[i]; }
    void assertElement(size_t i) const;

    // Sub-strings. An out-of-range request raises RWBoundsErr.
    RWCSubString operator()(size_t start, size_t len);
    RWCConstSubString operator()(size_t start, size_t len) const;
    RWCSubString strip(stripType s = trailing, char c = ' ');
    RWCConstSubString strip(stripType s = trailing, char c = ' ') const;

    // Searching. Positions are RW_NPOS when not found.
    size_t index(const char* pat, size_t start = 0, caseCompare cmp = exact) const;
    size_t index(const RWCString& pat, size_t start = 0, caseCompare cmp = exact) const;
    size_t index(const char* pat, size_t patlen, size_t start, caseCompare cmp) const;
    bool contains(const char* pat, caseCompare cmp = exact) const;
    bool contains(const RWCString& pat, caseCompare cmp = exact) const;
    size_t first(char c) const;
    size_t first(char c, size_t start) const;
    size_t first(const char* chars) const;
    size_t last(char c) const;
    size_t occurrencesOf(char c) const;

    // Changes in place.
    RWCString& toLower();
    RWCString& toUpper();
    RWCString& append(const char* s);
    RWCString& append(const char* s, size_t n);
    RWCString& append(const RWCString& s) {
        s_ += s.s_;
        return *this;
    }
    RWCString& append(char c, size_t rep = 1) {
        s_.append(rep, c);
        return *this;
    }
    RWCString& prepend(const char* s);
    RWCString& prepend(const RWCString& s);
    RWCString& insert(size_t pos, const char* s);
    RWCString& insert(size_t pos, const RWCString& s);
    RWCString& replace(size_t pos, size_t n, const char* s);
    RWCString& replace(size_t pos, size_t n, const RWCString& s);
    RWCString& remove(size_t pos);
    RWCString& remove(size_t pos, size_t n);
    void resize(size_t n) { s_.resize(n, ' '); }
    RWCString& operator+=(const char* s) { return append(s); }
    RWCString& operator+=(const RWCString& s) { return append(s); }
    RWCString& operator+=(char c) {
        s_.push_back(c);
        return *this;
    }

    int compareTo(const char* s, caseCompare cmp = exact) const;
    int compareTo(const RWCString& s, caseCompare cmp = exact) const;
    unsigned hash(caseCompare cmp = exact) const;
    static unsigned hash(const RWCString& s) { return s.hash(exact); }
    static unsigned hash(const char* data, size_t len, caseCompare cmp = exact);

    // Reading. readLine: a line ends at '\n', which is not kept; with skipWhite, leading
    // white space (line ends included) is skipped first.
    std::istream& readLine(std::istream& is, bool skipWhite = true);
    std::istream& readToDelim(std::istream& is, char delim = '\n');
    std::istream& readFile(std::istream& is);

    std::string& str() { return s_; }
    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }

  private:
    template <class I>
    static long long checkIndex(I i);
    std::string s_;
};

// A view of part of a string that can be assigned to, replacing that part.
// The null sub-string has start RW_NPOS and length 0.
class RWCSubString {
  public:
    RWCSubString(RWCString& s, size_t start, size_t len) : str_(&s), begin_(start), extent_(len) {}
    RWCSubString& operator=(const char* s);
    RWCSubString& operator=(const RWCString& s);
    RWCSubString& operator=(const RWCSubString& s);
    RWCSubString(const RWCSubString&) = default;

    size_t length() const { return extent_; }
    size_t start() const { return begin_; }
    bool isNull() const { return begin_ == RW_NPOS; }
    std::string_view view() const;
    void toLower();
    void toUpper();

  private:
    RWCString* str_;
    size_t begin_;
    size_t extent_;
};

class RWCConstSubString {
  public:
    RWCConstSubString(const RWCString& s, size_t start, size_t len)
        : str_(&s), begin_(start), extent_(len) {}
    size_t length() const { return extent_; }
    size_t start() const { return begin_; }
    bool isNull() const { return begin_ == RW_NPOS; }
    std::string_view view() const;

  private:
    const RWCString* str_;
    size_t begin_;
    size_t extent_;
};

bool operator==(const RWCString& a, const RWCString& b);
bool operator==(const RWCString& a, const char* b);
inline bool operator==(const char* a, const RWCString& b) {
    return b == a;
}
inline bool operator!=(const RWCString& a, const RWCString& b) {
    return !(a == b);
}
inline bool operator!=(const RWCString& a, const char* b) {
    return !(a == b);
}
inline bool operator!=(const char* a, const RWCString& b) {
    return !(b == a);
}
inline bool operator<(const RWCString& a, const RWCString& b) {
    return a.compareTo(b) < 0;
}
inline bool operator>(const RWCString& a, const RWCString& b) {
    return a.compareTo(b) > 0;
}
inline bool operator<=(const RWCString& a, const RWCString& b) {
    return a.compareTo(b) <= 0;
}
inline bool operator>=(const RWCString& a, const RWCString& b) {
    return a.compareTo(b) >= 0;
}
bool operator==(const RWCSubString& a, const char* b);
bool operator==(const RWCConstSubString& a, const char* b);

RWCString operator+(const RWCString& a, const RWCString& b);
RWCString operator+(const RWCString& a, const char* b);
RWCString operator+(const char* a, const RWCString& b);

RWCString toLower(const RWCString& s);
RWCString toUpper(const RWCString& s);
RWCString strip(const RWCString& s, RWCString::stripType st = RWCString::trailing, char c = ' ');

std::ostream& operator<<(std::ostream& os, const RWCString& s);
std::ostream& operator<<(std::ostream& os, const RWCSubString& s);
std::ostream& operator<<(std::ostream& os, const RWCConstSubString& s);
// Reads one white-space delimited word.
std::istream& operator>>(std::istream& is, RWCString& s);

// Splits a string into tokens. Each call skips leading separators and returns the run
// up to the next separator, which stays in the rest of the text. An empty separator set
// returns the whole rest. At the end the result is empty.
class RWCTokenizer {
  public:
    explicit RWCTokenizer(const RWCString& s) : str_(s) {}
    RWCString operator()();  // blank, tab, newline and NUL
    RWCString operator()(const char* separators);
    RWCString operator()(const char* separators, size_t count);

  private:
    RWCString str_;
    size_t place_ = 0;
};

// RWCRegexp: the kit's basic regular expressions. Ordinary characters, ".", bracket
// sets (ranges, leading "^" negation, backslash escapes inside), "*", "+" and "?" on the
// previous atom, "^" at the start and "$" at the end as anchors, and "\c" escapes. There
// is no alternation, grouping or interval: "|", "(", ")", "{" and "}" are literal.
// A search finds the leftmost match at or after the start, longest at that position.
// "." and negated sets match a newline too; "^" matches only at the start of the text,
// never at a later start position.
#pragma once

#include <cstddef>
#include <memory>

#include "kit/cstring.h"

class RWCRegexp {
  public:
    enum statVal { OK = 0, ILLEGAL, NOMEMORY, TOOLONG };
    // Longer patterns are refused (TOOLONG): patterns may come from data, and the cost of
    // a search grows with the pattern.
    static constexpr size_t maxPatternLength = 4096;

    RWCRegexp(const char* pattern);       // NOLINT: implicit as in the kit
    RWCRegexp(const RWCString& pattern);  // NOLINT
    RWCRegexp(const RWCRegexp&);
    RWCRegexp& operator=(const RWCRegexp&);
    RWCRegexp& operator=(const char* pattern);
    RWCRegexp& operator=(const RWCString& pattern);
    ~RWCRegexp();

    statVal status() const;
    const RWCString& pattern() const { return pattern_; }

    // Position of the leftmost match at or after start, or RW_NPOS; its length goes to
    // *len when len is given. A start beyond the end finds nothing.
    size_t index(const RWCString& text, size_t* len = nullptr, size_t start = 0) const;
    size_t index(const char* text, size_t textLen, size_t* len, size_t start) const;

    // The whole text matches (leftmost match at 0 spanning the text).
    bool matchesWhole(const RWCString& text) const;

    struct Compiled;

  private:
    void compile();
    RWCString pattern_;
    std::shared_ptr<const Compiled> re_;
};

// RWTRegex<char>: the kit's extended regular expressions (POSIX extended syntax):
// alternation "|", grouping "( )", intervals "{m}", "{m,}", "{m,n}", besides what the basic
// dialect has; "\|" and the other escapes stand for the character, except glibc's word
// escapes: "\b", "\B", "\<", "\>" (word edges), "\w", "\W", "\s", "\S". Back-references ("\1")
// are refused (ILLEGAL), and so are stacked repeats ("a**"), groups nested deeper than 32
// and any form outside the syntax above. Searches answer the
// leftmost match, longest at that position, in
// time linear in the text.
template <class charT>
class RWTRegex;

template <>
class RWTRegex<char> {
  public:
    enum statVal { OK = 0, ILLEGAL, NOMEMORY, TOOLONG };
    static constexpr size_t maxPatternLength = RWCRegexp::maxPatternLength;
    // Repeats copy what they repeat when compiled: a pattern that would grow past this many
    // atoms ("(a{100}){100}", "b++++...") is refused (TOOLONG).
    static constexpr double maxExpansion = 20000;
    // Copies that may match nothing cost the compiler in the square of their number: a
    // pattern with more ("a{,8000}", "(a?){4000}") is refused (TOOLONG).
    static constexpr double maxOptional = 1000;

    RWTRegex(const char* pattern);       // NOLINT: implicit as in the kit
    RWTRegex(const RWCString& pattern);  // NOLINT
    RWTRegex(const RWTRegex&);
    RWTRegex& operator=(const RWTRegex&);
    ~RWTRegex();

    statVal status() const;
    const RWCString& pattern() const { return pattern_; }

    // Position of the leftmost match at or after start, or RW_NPOS; its length to *len.
    size_t index(const RWCString& text, size_t* len = nullptr, size_t start = 0) const;
    size_t index(const char* text, size_t textLen, size_t* len, size_t start) const;
    // The length of the longest match that begins exactly at pos, or RW_NPOS.
    size_t matchAt(const RWCString& text, size_t pos) const;
    bool matchesWhole(const RWCString& text) const;

    struct Compiled;

  private:
    RWCString pattern_;
    std::shared_ptr<const Compiled> re_;
};

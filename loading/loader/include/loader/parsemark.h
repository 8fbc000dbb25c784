// ParseMark: a position of the loader's input (a signed and an unsigned 32-bit value whose
// meaning the input stream decides), and the three token patterns of parser scripts:
// ParsePattern (exact text), ParseRegexPattern (a regular expression spanning the token)
// and ParseNumberPattern (three or more decimal digits).
#pragma once

#include <cstdint>
#include <memory>

#include "kit/collectable.h"
#include "kit/regexp.h"
#include "kit/vstream.h"
#include "kitext/rwestring.h"

class ParseMark : public RWCollectable {
    RWDECLARE_COLLECTABLE(ParseMark)

  public:
    static constexpr RWClassID classId = 6;

    ParseMark() = default;
    ParseMark(unsigned int second, long first)
        : _first(static_cast<std::int32_t>(first)), _second(second) {}
    ParseMark(const ParseMark&) = default;
    ParseMark& operator=(const ParseMark&) = default;
    ~ParseMark() override = default;

    std::int32_t first() const { return _first; }
    std::uint32_t second() const { return _second; }

    // The signed values first, then the unsigned ones: -1, 0 or 1.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

    unsigned binaryStoreSize() const override { return 8; }
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    void saveGuts(RWFile& f) const override;
    void restoreGuts(RWFile& f) override;

  private:
    std::int32_t _first = 0;
    std::uint32_t _second = 0;
};

// A mark restored through the collectable factory; null when the stream holds nil or
// another class (the caller owns the mark).
RWvistream& operator>>(RWvistream& s, ParseMark*& mark);
RWFile& operator>>(RWFile& f, ParseMark*& mark);

class ParsePattern : public RWCollectableString {
  public:
    explicit ParsePattern(const char* pattern) : RWCollectableString(pattern ? pattern : "") {}
    // True when the token is the pattern text, byte for byte.
    virtual int matches(const RWEString& token);
};

class ParseRegexPattern : public ParsePattern {
  public:
    // Compiled once here (an invalid pattern matches nothing).
    explicit ParseRegexPattern(const char* pattern);
    bool isValid() const;
    // True when the first match in the token is the whole token.
    int matches(const RWEString& token) override;

  private:
    std::unique_ptr<RWCRegexp> _regexp;
};

class ParseNumberPattern : public ParsePattern {
  public:
    explicit ParseNumberPattern(const char* pattern) : ParsePattern(pattern) {}
    // True for three or more characters, all decimal digits; the pattern text plays no part.
    int matches(const RWEString& token) override;
};

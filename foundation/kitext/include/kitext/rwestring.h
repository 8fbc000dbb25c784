// RWEString: the string of every interface, the kit string with printf formatting,
// numbered arguments ("%1".."%99", filled by successive doArg calls) and text tools.
#pragma once

#include "kit/cstring.h"

class RWEString : public RWCString {
  public:
    using RWCString::RWCString;
    RWEString() = default;
    RWEString(const RWCString& s) : RWCString(s) {}        // NOLINT
    RWEString(RWCString&& s) : RWCString(std::move(s)) {}  // NOLINT
    RWEString(char c) : RWCString(c) {}                    // NOLINT
    // The text of a number in a printf format. With the default double format
    // (the very pointer in formatDouble) integral results get ".0".
    RWEString(int value, const char* fmt = RWEString::formatInt);        // NOLINT
    RWEString(double value, const char* fmt = RWEString::formatDouble);  // NOLINT

    static RWEString _nullString;
    static const char* formatInt;     // "%d"
    static const char* formatDouble;  // "%1.14G"

    // printf expansion; a null or empty format gives the empty string. No ".0" rule.
    static RWEString format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // Replaces the content with the expansion, cut at its first NUL byte.
    void assignFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Appends the whole expansion, NUL bytes included.
    void appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    RWEString firstArg() const;
    RWEString lowestArg() const;
    // Substitutes `arg` for every occurrence of the lowest marker, or appends it when no
    // marker is left.
    RWEString& doArg(const RWEString& arg);

    RWEString stripWhiteSpace(RWCString::stripType type) const;
    // Resolves backslash escapes (\n, \r, \t; any other byte stands for itself).
    // A lone trailing backslash raises RWBoundsErr.
    RWEString unescape() const;
    RWEString quote(const RWEString& q) const;
    RWEString reduce(const RWEString& chars) const;
    void replaceAll(const RWEString& pattern, const RWEString& replacement);
    void transposeInPlace(char from, char to);
    RWEString transpose(char from, char to) const;
    RWEString& reverse();
    void endWithNewline();
    int numberof(const char c) const;
    int numberofwords() const;

    // Byte scrambling by a fixed offset. This is obfuscation, not encryption: nothing
    // may rely on it to protect a password or any other secret.
    void encrypt();
    void decrypt();
};

unsigned rweStringHash(const RWEString& s);
int checkString(const char* name, const RWEString& s);

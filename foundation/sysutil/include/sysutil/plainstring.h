// String, Substring and Stringlist: the utility library's own plain strings. A String
// keeps exactly length + 1 bytes (zero-terminated, never null) and re-allocates on every
// change. Out-of-range indexes write a message to standard error and never fault.
#pragma once

#include <iosfwd>
#include <memory>

#include "sysutil/olist.h"

class Substring;

class String {
  public:
    String();
    String(const char* s);  // NOLINT: implicit as the callers use it
    String(const String& other);
    String(const Substring& sub);  // NOLINT
    // n zero characters; a negative n gives the empty text.
    explicit String(int n);
    ~String();

    String& operator=(const String& other);
    String& operator=(const char* s);  // null leaves the text unchanged
    String& operator=(const Substring& sub);

    // Appends; the length is then the strlen of the new text.
    String& append(const String& s);
    String& append(const char* s);
    String& operator+=(int n);     // "%d"
    String& operator+=(double d);  // "%6.2lf"
    String& operator+=(char c);    // a zero character appends nothing
    // One blank, then blanks up to a multiple of n; n == 0 appends the one blank only.
    String& tab(int n);

    int length() const { return _length; }
    const char* data() const { return _data.get(); }

    int numberofwords() const;
    int numberof(char c) const;
    // The next token up to `separator`, written into the text; the end of the text gives
    // an empty token, never null.
    char* strtok(char separator);
    void reset();
    // The character at the cursor; at the end the zero character, and the cursor rewinds.
    char operator()();
    // 0 <= i <= length; otherwise a message and a scratch character.
    char& operator[](int i);
    Substring operator()(unsigned start, unsigned count);
    void toUpper();
    void toLower();

    int operator==(const String& s) const;
    int operator==(const char* s) const;
    // The strcmp result: non-zero when the texts differ.
    int operator!=(const String& s) const;
    int operator!=(const char* s) const;

  private:
    friend class Substring;
    void take(const char* text, int length);
    void appendText(const char* s);
    static void outOfBounds(long index, int length);

    int _length = 0;
    int _cursor = 0;
    std::unique_ptr<char[]> _data;
    char* _tokenPos = nullptr;
};

String operator+(const String& a, const String& b);
std::ostream& operator<<(std::ostream& os, const String& s);
// One line of at most 1023 characters; the newline is consumed, the rest of a longer
// line is skipped.
std::istream& operator>>(std::istream& is, String& s);
// ok := 0 and 0 unless every character is a decimal digit; otherwise the C atoi.
int atoi(const String& s, int& ok);

class Substring {
  public:
    // At most `count` characters of `s` from `start`; a start beyond the text gives a
    // message and the empty text.
    Substring(const String& s, unsigned start, unsigned count);
    Substring(const Substring& other);
    Substring& operator=(const Substring& other);
    virtual ~Substring();

    const char* text() const { return _text.get(); }
    int operator==(const String& s) const;

  private:
    std::unique_ptr<char[]> _text;
};

// An Olist of String objects that the list owns.
class Stringlist : public Olist {
  public:
    Stringlist() = default;
    Stringlist(const Stringlist& other);
    Stringlist& operator=(const Stringlist& other);
    ~Stringlist() override;

    void add(const char* s);
    // Removes and destroys the first string equal to s.
    void subtract(const char* s);
    int inlist(const char* s) const;
    void clear();
    void sort(int descending);
    void sort(int (*compare)(void*, void*)) { Olist::sort(compare); }
    // A new array (the caller deletes it with delete[]) of one pointer per string, to the
    // strings' own texts; no null entry at the end.
    char** vector() const;
    String* at(int i) const { return static_cast<String*>((*this)[i]); }
};

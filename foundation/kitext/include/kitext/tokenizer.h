// The system's tokenizers:
//  RWETokenizer         runs of non-delimiter characters of a kit string, with typed
//                       reads, a position and a short rewind history;
//  Tokenizer            fields of an RWEString at one separator given per call, empty
//                       fields kept unless runs of separators are skipped;
//  CvTokenizer          the field tokenizer interface;
//  CvStringTokenizer    a CvTokenizer over a string, with a substitute character that
//                       stands for the separator inside fields;
//  CvMappedFileTokenizer a CvTokenizer over a memory-mapped file, read line by line.
#pragma once

#include <cstddef>

#include "kitext/rwestring.h"

class RWETokenizer {
  public:
    explicit RWETokenizer(const RWCString& text) : text_(text) {}
    virtual ~RWETokenizer();

    // The next token, or the null sub-string (start RW_NPOS) at the end.
    RWCSubString operator()(const char* delimiters);
    RWCSubString operator()();  // blank, tab and newline
    int nextInt(const char* delimiters);
    double nextDouble(const char* delimiters);

    // Steps over one character when it is one of `chars`; returns 1 then, else 0.
    int advance(const char* chars);
    // Undoes the last recorded step (a token or a location change).
    void rewind();
    int location() const { return static_cast<int>(cursor_); }
    void location(unsigned pos);
    bool atEnd() const { return cursor_ >= text_.length(); }
    const RWCString string() const { return text_; }

  private:
    enum { historySize = 10 };
    void record(long step);

    RWCString text_;
    size_t cursor_ = 0;
    long history_[historySize] = {};
    int historyCount_ = 0;
};

class Tokenizer {
  public:
    Tokenizer(const RWEString& text, int skipRepeats) : text_(text), skipRepeats_(skipRepeats) {}

    // The next field up to `separator`; empty fields are kept unless skipRepeats. The call
    // that finds nothing left sets done and returns an empty string.
    RWEString next(const char separator);
    int done() const { return done_; }

  private:
    RWEString text_;
    size_t cursor_ = 0;
    int done_ = 0;
    int first_ = 1;
    int skipRepeats_;
};

class CvTokenizer {
  public:
    virtual ~CvTokenizer();
    virtual RWEString next() = 0;
    virtual int end() = 0;
};

class CvStringTokenizer : public CvTokenizer {
  public:
    CvStringTokenizer(const RWEString& text, char separator, int skipRepeats, char substitute)
        : tokenizer_(text, skipRepeats), separator_(separator), substitute_(substitute) {}
    ~CvStringTokenizer() override;

    // The next field, with every substitute character turned back into the separator.
    RWEString next() override;
    int end() override { return tokenizer_.done(); }

  private:
    Tokenizer tokenizer_;
    char separator_;
    char substitute_;
};

// Reads a file through a read-only private mapping, field by field within a line:
//   while (!t.end()) { do f = t.next(); while (!t.endOfLine()); t.nextLine(); }
// A leading separator gives an empty first field on every line. An empty file has no
// lines: end() is true at once.
class CvMappedFileTokenizer : public CvTokenizer {
  public:
    // Throws CvException when the file cannot be opened, its status read or mapped.
    CvMappedFileTokenizer(const RWEString& path, char separator, int skipRepeats);
    ~CvMappedFileTokenizer() override;
    CvMappedFileTokenizer(const CvMappedFileTokenizer&) = delete;
    CvMappedFileTokenizer& operator=(const CvMappedFileTokenizer&) = delete;

    // 1 when the file was opened and mapped (or is empty).
    int good() const { return good_; }
    RWEString next() override;
    bool endOfLine() const { return endOfLine_ != 0; }
    void nextLine();
    int end() override { return done_; }

  private:
    enum ByteClass : unsigned char { ordinary = 0, separatorClass = 1, lineEnd = 3, nul = 7 };
    bool endsLine(unsigned char c) const { return (classes_[c] & 6) != 0; }

    RWEString path_;
    const char* data_ = nullptr;
    size_t pos_ = 0;
    size_t size_ = 0;
    unsigned char endOfLine_ = 0;
    unsigned char lineStart_ = 1;
    int done_ = 0;
    int skipRepeats_;
    int good_ = 0;
    char separator_;
    unsigned char classes_[256] = {};
};

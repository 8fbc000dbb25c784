// Conversion of text between character sets through the platform converter (iconv).
// The pair "NONE" -> "NONE" passes bytes through unchanged.
#pragma once

#include <memory>

#include "kitext/rwestring.h"

class CvEncodingImpl {
  public:
    virtual ~CvEncodingImpl();
    virtual bool valid() = 0;
    virtual void resetstate() = 0;
    // The converted text of `length` bytes (-1: up to the terminating NUL).
    virtual RWEString doTranslate(const char* text, int length);
    // One conversion step; advances the pointers and counts. Returns -1 on failure with
    // the error number recorded in _errno.
    virtual long translate(const char** in, unsigned* inLeft, char** out, unsigned* outLeft);

    // The implementation for a pair of set names, or null when there is none.
    static std::unique_ptr<CvEncodingImpl> create(const RWEString& from, const RWEString& to);

    int lastError() const { return _errno; }

  protected:
    // Returns the converter to its initial state and writes any pending shift sequence.
    virtual long flush(char** out, unsigned* outLeft);
    int _errno = 0;
};

class CvEncodingNone : public CvEncodingImpl {
  public:
    bool valid() override { return true; }
    void resetstate() override {}
    RWEString doTranslate(const char* text, int length) override;
};

class CvICONVEncoding : public CvEncodingImpl {
  public:
    CvICONVEncoding(const RWEString& from, const RWEString& to);
    ~CvICONVEncoding() override;
    bool valid() override;
    void resetstate() override;
    long translate(const char** in, unsigned* inLeft, char** out, unsigned* outLeft) override;

    // The platform's name of a character set ("8859-1" is "ISO-8859-1" here).
    static const RWEString& synonym(const RWEString& name);

  protected:
    long flush(char** out, unsigned* outLeft) override;

  private:
    void* _cd;  // iconv_t
};

class CvEncoding {
  public:
    static const RWEString UTF_8;       // "UTF-8"
    static const RWEString ISO_8859_1;  // "8859-1"
    static const RWEString NONE;        // "NONE"

    CvEncoding(const RWEString& from, const RWEString& to);
    ~CvEncoding();
    CvEncoding(const CvEncoding&) = delete;
    CvEncoding& operator=(const CvEncoding&) = delete;

    void set(const RWEString& from, const RWEString& to);
    bool valid();
    RWEString translate(const char* text, int length);
    RWEString translate(const RWEString& text);

  private:
    std::unique_ptr<CvEncodingImpl> _impl;
};

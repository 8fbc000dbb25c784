// DoubleValue: a floating-point value that may be null; DataContent: the words of the
// data-set text formats and content kinds.
#pragma once

#include "kitext/rwestring.h"

class DoubleValue {
  public:
    DoubleValue() = default;                        // null
    DoubleValue(double v) : value_(v), null_(0) {}  // NOLINT: implicit by design
    DoubleValue(int v) : value_(v), null_(0) {}     // NOLINT
    DoubleValue& operator=(double v) {
        value_ = v;
        null_ = 0;
        return *this;
    }

    bool isNull() const { return null_ != 0; }
    // Raise CvException on a null value.
    double value() const;
    operator double() const { return value(); }  // NOLINT
    // "%9.6lf", or "<null>" right-aligned in 9 characters.
    RWEString asString() const;

  private:
    double value_ = 0.0;
    int null_ = 1;
};

// Null when either operand is null.
DoubleValue operator+(const DoubleValue& a, const DoubleValue& b);
DoubleValue operator-(const DoubleValue& a, const DoubleValue& b);
DoubleValue operator*(const DoubleValue& a, const DoubleValue& b);
DoubleValue operator/(const DoubleValue& a, const DoubleValue& b);

class DataContent {
  public:
    enum Format : int { XML = 0, FFE = 1 };
    enum Content : int { SCHEMA = 1, DATA = 2, BOTH = 3 };

    // "FFE" in any case gives FFE; everything else XML.
    static Format formatFromString(const RWEString& text);
    static const RWEString& stringFromFormat(Format format);
    // "SCHEMA" or "DATA" in any case; everything else BOTH.
    static Content contentFromString(const RWEString& text);
    static const RWEString& stringFromContent(Content content);

    static const RWEString _xmlFormatString_;
    static const RWEString _ffeFormatString_;
    static const RWEString _bothContentString_;
    static const RWEString _schemaContentString_;
    static const RWEString _dataContentString_;
};

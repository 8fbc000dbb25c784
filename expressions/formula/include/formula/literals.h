// The literal value bodies: integer, double, string, date and time, and the two shared
// truth bodies. Their operators read the other operand only through its getters.
//
// Integer ADD, SUB, MUL and negation switch to a DOUBLE result where the int range would
// overflow; integer DIV always gives a DOUBLE. Division by zero gives null with a warning
// line (silenced by CV_QUIETDIVZERO). Date and time arithmetic that would leave the
// representable range gives the invalid date or time.
#pragma once

#include <typeinfo>

#include "formula/value.h"

class CvExpIntAttr : public CvLiteralValue {
  public:
    explicit CvExpIntAttr(int value) : _value(value) {}
    CvExpIntAttr(const CvExpIntAttr& other) = default;
    ~CvExpIntAttr() override;

    int value() const { return _value; }

    unsigned hash() const override { return static_cast<unsigned>(_value); }
    int getInt() const override { return _value; }
    float getFloat() const override { return static_cast<float>(_value); }
    double getDouble() const override { return _value; }
    long getLong() const override { return _value; }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    int unbox(CvScalar& out) const override;
    void valueAsString(RWEString& out) const override;
    void appendValueAsString(RWEString& out) const override;
    AttributeType type() const override { return INT; }
    int isNumeric() const override { return 1; }

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* AND(const CvValueBody* other) const override;
    CvValueBody* OR(const CvValueBody* other) const override;
    CvValueBody* negate() const override;
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    CvValueBody* DIV(const CvValueBody* other) const override;
    CvValueBody* MOD(const CvValueBody* other) const override;
    CvValueBody* POW(const CvValueBody* other) const override;

  private:
    int _value;
};

// A truth body: INT 1 or 0, never counted, never freed.
class CvExpBooleanAttr : public CvExpIntAttr {
  public:
    explicit CvExpBooleanAttr(int value);
    ~CvExpBooleanAttr() override;
    void addReference() override {}
    int removeReference() override { return 1; }
    int unbox(CvScalar& out) const override;
};

class CvExpDoubleAttr : public CvLiteralValue {
  public:
    explicit CvExpDoubleAttr(double value) : _value(value) {}
    CvExpDoubleAttr(const CvExpDoubleAttr& other) = default;
    ~CvExpDoubleAttr() override;

    double value() const { return _value; }

    unsigned hash() const override;
    int getInt() const override;
    float getFloat() const override;
    double getDouble() const override { return _value; }
    long getLong() const override { return getInt(); }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    int unbox(CvScalar& out) const override;
    void valueAsString(RWEString& out) const override;
    void appendValueAsString(RWEString& out) const override;
    AttributeType type() const override { return DOUBLE; }
    int isNumeric() const override { return 1; }
    void doubleVal(double value) override { _value = value; }

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    // Equality within equalityTolerance(); with a NaN every comparison is false.
    CvValueBody* EQ(const CvValueBody* other) const override;
    CvValueBody* NE(const CvValueBody* other) const override;
    CvValueBody* GT(const CvValueBody* other) const override;
    CvValueBody* LT(const CvValueBody* other) const override;
    CvValueBody* LE(const CvValueBody* other) const override;
    CvValueBody* GE(const CvValueBody* other) const override;
    CvValueBody* negate() const override;
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;
    CvValueBody* MUL(const CvValueBody* other) const override;
    CvValueBody* DIV(const CvValueBody* other) const override;
    CvValueBody* POW(const CvValueBody* other) const override;

  private:
    double _value;
};

class CvExpStringAttr : public CvLiteralValue {
  public:
    explicit CvExpStringAttr(const RWEString& value) : _value(value) {}
    CvExpStringAttr(const CvExpStringAttr& other) = default;
    ~CvExpStringAttr() override;

    const RWEString& value() const { return _value; }

    unsigned hash() const override;
    int getInt() const override;
    float getFloat() const override;
    double getDouble() const override;
    long getLong() const override { return getInt(); }
    RWDate getDate() const override;
    RWTime getTime() const override;
    RWEString getString() const override { return _value; }
    RWEString getKey() const override { return _value; }
    CvValueBody* getLiteral() const override;
    void valueAsString(RWEString& out) const override { out = _value; }
    void appendValueAsString(RWEString& out) const override { out.append(_value); }
    AttributeType type() const override { return STRING; }
    int isNumeric() const override { return 0; }
    void stringVal(const RWEString& text) override { _value = text; }
    void stringVal(const char* text) override;

    using CvValueBody::compareTo;
    // Byte-wise, bytes unsigned; on a common prefix the shorter text is less.
    int compareTo(const CvValueBody* other) const override;
    // Concatenation with the other's text.
    CvValueBody* ADD(const CvValueBody* other) const override;

  private:
    RWEString _value;
};

// A calendar date (day number; 0 is the invalid date).
class CvExpDateAttr : public CvLiteralValue {
  public:
    explicit CvExpDateAttr(const RWDate& value) : _value(value) {}
    CvExpDateAttr(const CvExpDateAttr& other) = default;
    ~CvExpDateAttr() override;

    const RWDate& value() const { return _value; }
    void refreshDate();  // today

    unsigned hash() const override { return static_cast<unsigned>(_value.julian()); }
    int getInt() const override;
    float getFloat() const override;
    double getDouble() const override { return getFloat(); }
    long getLong() const override { return getInt(); }
    RWDate getDate() const override { return _value; }
    RWTime getTime() const override;
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    int unbox(CvScalar& out) const override;
    void valueAsString(RWEString& out) const override;
    void appendValueAsString(RWEString& out) const override;
    AttributeType type() const override { return DATE; }
    int isNumeric() const override { return 0; }

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    // Plus days.
    CvValueBody* ADD(const CvValueBody* other) const override;
    // Minus days, or the INT difference in days from another DATE.
    CvValueBody* SUB(const CvValueBody* other) const override;

  private:
    RWDate _value;
};

// A date and time of day (kit seconds; 0 is the invalid time).
class CvExpTimeAttr : public CvLiteralValue {
  public:
    // The text form of valueAsString, in the local zone.
    static const char* const DATEFORMAT;  // "%Y/%m/%d %H:%M:%S"

    explicit CvExpTimeAttr(const RWTime& value) : _value(value) {}
    CvExpTimeAttr(const CvExpTimeAttr& other) = default;
    ~CvExpTimeAttr() override;

    const RWTime& value() const { return _value; }
    void refreshTime();  // now

    unsigned hash() const override;
    int getInt() const override;
    float getFloat() const override { return static_cast<float>(getInt()); }
    double getDouble() const override { return getFloat(); }
    long getLong() const override { return getInt(); }
    RWDate getDate() const override { return RWDate(_value); }
    RWTime getTime() const override { return _value; }
    RWEString getString() const override;
    RWEString getKey() const override;
    CvValueBody* getLiteral() const override;
    int unbox(CvScalar& out) const override;
    void valueAsString(RWEString& out) const override;
    void appendValueAsString(RWEString& out) const override;
    AttributeType type() const override { return TIME; }
    int isNumeric() const override { return 0; }

    using CvValueBody::compareTo;
    int compareTo(const CvValueBody* other) const override;
    // Plus and minus seconds.
    CvValueBody* ADD(const CvValueBody* other) const override;
    CvValueBody* SUB(const CvValueBody* other) const override;

  private:
    RWTime _value;
};

// Values built from text by type code.
class CvExpAttrFactory {
  public:
    CvExpAttrFactory() = default;
    ~CvExpAttrFactory() = default;

    // INT and LONG: the leading integer of the text, or a DOUBLE of the text when that
    // integer lies outside the int range; FLOAT and DOUBLE: the leading number; DATE
    // and TIME: the text read by GetDate (null when unreadable); STRING: the text. Null
    // for every other code.
    static CvValue create(AttributeType type, RWEString text);
    // The value of an integer literal text: INT when its leading integer fits, else a
    // DOUBLE of the whole text.
    static CvValue integer(const char* text);
};

// The number of an exact literal INT, truth or DOUBLE body: Int with `i` set, Double with
// `d` set, or Boxed for any other body. The classes are recognised by the address of their
// type information (unique for each class: their key functions are in this library), so
// that a call site reading bodies of several kinds does not go through one virtual call
// whose target keeps changing.
inline __attribute__((always_inline)) CvScalar::Kind literalNumber(const CvValueBody& b, int& i,
                                                                   double& d) {
    const std::type_info* type = &typeid(b);
    if (type == &typeid(CvExpDoubleAttr)) {
        d = static_cast<const CvExpDoubleAttr&>(b).value();
        return CvScalar::Double;
    }
    if (type == &typeid(CvExpIntAttr) || type == &typeid(CvExpBooleanAttr)) {
        i = static_cast<const CvExpIntAttr&>(b).value();
        return CvScalar::Int;
    }
    return CvScalar::Boxed;
}

// The literal numbers without a virtual call (literalNumber); any other body unboxes
// itself.
inline __attribute__((always_inline)) void CvScalar::borrow(const CvValueBody* b) {
    body = b;
    if (!b) {
        kind = Null;
        return;
    }
    kind = literalNumber(*b, i, d);
    if (kind == Boxed && !b->unbox(*this)) kind = b->isNull() ? Null : Boxed;
}

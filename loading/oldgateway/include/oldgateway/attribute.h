// Attribute values of the old gateway: the abstract Attribute and the text, integer and
// double kinds (dates and times in attdatetime.h, relations in attrelation.h).
//
// Every kind has four states: ordinary, null, invalid and both. The integer, double,
// date and time kinds keep the state inside the value slot as a marker value; the text
// kinds keep one state byte beside the text (in a marker state the text is the marker's
// one character, so a text that merely consists of that character stays ordinary).
// Values hold no definition: each operation that checks or needs defaults is handed one,
// and checks are recorded on the definition's recordStatus().
//
// Arithmetic answers new literal bodies of the expression engine (CvExpIntAttr, ...),
// owned by the caller, or null for no result; comparisons answer 1, 0, or -1 when the kind
// does not support them.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "oldgateway/attributedef.h"

class Repository;

class Attribute : public Attr {
  public:
    Attribute() = default;
    Attribute(const Attribute& other) = default;
    ~Attribute() override;

    const char* getAttrName() const override { return "invalid request"; }
    int isNumeric() override { return 0; }
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    virtual Attribute& operator+=(Attribute& other);
    virtual Attribute& operator-=(Attribute& other);
    virtual int type() const { return 0; }
    virtual explicit operator int() const;
    virtual explicit operator double() const;
    virtual explicit operator RWEString() const;
    virtual Attribute* operator[](int i);
    virtual int entries() const { return 0; }
    virtual int repetitions() const { return 0; }
    virtual RWEString relationId(int i) const;
    virtual int relationIdEntries() const { return 0; }
    virtual void stringVal(AttributeDef& def, const char* text) = 0;
    virtual void stringVal(AttributeDef& def, const RWEString& text);
    virtual void doubleVal(AttributeDef& def, double value);
    virtual void intVal(AttributeDef& def, int value);
    virtual int addRelation(const RWEString& key);
    virtual int removeRelation(const RWEString& key);
    virtual int addAttribute(const Attribute* value);
    virtual int removeAttribute(int i);
    virtual int removeAttribute(Attribute* value);
    virtual void clear(AttributeDef&) {}
    virtual void setParent(Attribute* parent);
    using Attr::isNull;
    virtual bool valid() const = 0;
    virtual void valid(int v) = 0;
    virtual void isNull(int v) = 0;
    virtual void checkValueAgainstPermitted(AttributeDef&) {}
    virtual void setEqualTo(const Attribute& other, AttributeDef* def);
    // Writes itself through the repository's write for its kind.
    virtual void valueIntoRepository(AttributeDef& def, Repository& repository) = 0;

    // The text form (valueAsString into a new text).
    RWEString valueAsString() const;
    using Attr::valueAsString;
    // "<indent blanks><name>: <text>\n".
    void dump(std::ostream& out, const AttributeDef& def, int indent) const;
    // Same expression type.
    bool operator==(const Attribute& other) const {
        return getAttrType() == other.getAttrType();
    }

    // The separator characters of data lines (ATTRIBUTE_SEPARATOR, else a tab).
    static const RWEString& separator();
    // CV_QUIETDIVZERO.
    static bool quietDivision();

  protected:
    // The next data-line token (separator characters of separator() skipped).
    static RWEString nextToken(RWETokenizer& tokens);
    static void record(AttributeDef& def, Status::ErrorCode code, const RWEString& message,
                       const char* function);
    // "<Kind>::compareTo() - trying to compare a <id> against an <Kind>() collectable".
    int mismatch(const char* kind, const RWCollectable* other, bool isEqual) const;
    static void divisionByZero(const char* text);
};

std::ostream& operator<<(std::ostream& out, const Attribute& value);

// The state byte of the text kinds.
enum class TextState : uint8_t { ordinary = 0, null = 1, invalid = 2, both = 3 };

// A text with its state byte, the storage of the text kinds: in a marker state the text is
// the marker's one character; valid(v) and isNull(v) follow the four-state table (the reset
// value is the empty text).
class MarkedText {
  public:
    const RWEString& text() const { return _text; }
    RWEString& text() { return _text; }
    TextState state() const { return _state; }
    bool isNull() const { return _state == TextState::null || _state == TextState::both; }
    bool valid() const { return _state != TextState::invalid && _state != TextState::both; }
    void set(const RWEString& text) {
        _text = text;
        _state = TextState::ordinary;
    }
    void valid(int v);
    void isNull(int v);
    // The text, or the null text for a marker state or an empty text.
    void print(RWEString& out) const;

  private:
    void mark(TextState s);
    RWEString _text;
    TextState _state = TextState::ordinary;
};

class AttString : public Attribute {
    RWDECLARE_COLLECTABLE(AttString)

  public:
    AttString() = default;
    AttString(const AttString& other) = default;
    AttString(RWETokenizer& tokens, AttributeDef* def);
    // Read from a readable repository (else invalid), then checked.
    AttString(Repository& repository, AttributeDef* def);
    explicit AttString(AttributeDef* def);
    ~AttString() override;
    AttString& operator=(const AttString& other);

    bool isNull() const override;
    const char* getString() override { return _value.text().data(); }
    RWEString& getEString() override { return _value.text(); }
    void valueAsString(RWEString& out) const override;
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttString(*this); }
    AttrType getAttrType() const override { return AttrType::STRING; }
    int EQ(Attr& other) override;
    int NE(Attr& other) override;
    int GT(Attr& other) override;
    int LT(Attr& other) override;
    int LE(Attr& other) override;
    int GE(Attr& other) override;
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }
    CvValueBody* ADD(Attr& other) override;
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    Attribute& operator+=(Attribute& other) override;
    int type() const override { return ATT_TYPE_STRING; }
    explicit operator RWEString() const override { return Attribute::valueAsString(); }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    void clear(AttributeDef& def) override;
    bool valid() const override;
    void valid(int v) override;
    void isNull(int v) override;
    void checkValueAgainstPermitted(AttributeDef& def) override;
    void checkValueAgainstRegexp(AttributeDef& def);
    void checkValueAgainstEnum(AttributeDef& def);
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    bool operator==(const AttString& other) const;
    bool operator!=(const AttString& other) const { return !(*this == other); }

    TextState state() const { return _value.state(); }
    // Whole-match test of a text against a pattern text: the pattern compiled once per
    // text (a small cache per thread); a pattern that does not compile compares plainly
    // under collation.
    static bool wholeMatch(const RWEString& value, const char* pattern);

  private:
    MarkedText _value;
};

class AttInt : public Attribute {
    RWDECLARE_COLLECTABLE(AttInt)

  public:
    static constexpr int32_t _nullValue = -2147483647;
    static constexpr int32_t _invalidValue = -2147483646;
    static constexpr int32_t _bothValue = -2147483645;

    AttInt() = default;
    AttInt(const AttInt& other) = default;
    AttInt(RWETokenizer& tokens, AttributeDef* def);
    // Read from a readable repository (else invalid), then checked.
    AttInt(Repository& repository, AttributeDef* def);
    explicit AttInt(AttributeDef* def);
    ~AttInt() override;
    AttInt& operator=(const AttInt& other);

    bool isNull() const override { return _value == _nullValue || _value == _bothValue; }
    int getInt() override { return _value; }
    float getFloat() override { return static_cast<float>(_value); }
    double getDouble() override { return _value; }
    long getLong() override { return _value; }
    void valueAsString(RWEString& out) const override;
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttInt(*this); }
    AttrType getAttrType() const override { return AttrType::INT; }
    int isNumeric() override { return 1; }
    int EQ(Attr& other) override { return _value == other.getInt(); }
    int NE(Attr& other) override { return _value != other.getInt(); }
    int GT(Attr& other) override { return _value > other.getInt(); }
    int LT(Attr& other) override { return _value < other.getInt(); }
    int LE(Attr& other) override { return _value <= other.getInt(); }
    int GE(Attr& other) override { return _value >= other.getInt(); }
    int AND(Attr& other) override { return _value != 0 && other.getInt() != 0; }
    int OR(Attr& other) override { return _value != 0 || other.getInt() != 0; }
    CvValueBody* negate() override;
    CvValueBody* ADD(Attr& other) override;
    CvValueBody* SUB(Attr& other) override;
    CvValueBody* MUL(Attr& other) override;
    CvValueBody* DIV(Attr& other) override;
    CvValueBody* MOD(Attr& other) override;
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    Attribute& operator+=(Attribute& other) override;
    Attribute& operator-=(Attribute& other) override;
    int type() const override { return ATT_TYPE_INT; }
    explicit operator int() const override { return _value; }
    explicit operator RWEString() const override { return RWEString::format("%d", _value); }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    void intVal(AttributeDef& def, int value) override;
    bool valid() const override { return _value != _invalidValue && _value != _bothValue; }
    void valid(int v) override;
    void isNull(int v) override;
    void checkValueAgainstPermitted(AttributeDef& def) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    bool operator==(const AttInt& other) const { return _value == other._value; }
    bool operator!=(const AttInt& other) const { return !(*this == other); }

    // The leading integer of a text as the C library reads it ("12abc" is 12, " 5" is
    // 5); false for no number, a number beyond the int range, or a marker value.
    static bool readInt(const char* text, int& out);

  private:
    int32_t _value = 0;
};

class AttDouble : public Attribute {
    RWDECLARE_COLLECTABLE(AttDouble)

  public:
    // Half, a quarter and an eighth of the largest double.
    static const double _nullValue;
    static const double _invalidValue;
    static const double _bothValue;
    // One of the three marker values (no number a text may give).
    static bool isMarker(double value);

    AttDouble() = default;
    AttDouble(const AttDouble& other) = default;
    AttDouble(RWETokenizer& tokens, AttributeDef* def);
    // Read from a readable repository (else invalid), then checked.
    AttDouble(Repository& repository, AttributeDef* def);
    explicit AttDouble(AttributeDef* def);
    ~AttDouble() override;
    AttDouble& operator=(const AttDouble& other);

    bool isNull() const override { return _value == _nullValue || _value == _bothValue; }
    int getInt() override;
    float getFloat() override { return static_cast<float>(_value); }
    double getDouble() override { return _value; }
    long getLong() override { return getInt(); }
    void valueAsString(RWEString& out) const override;
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttDouble(*this); }
    AttrType getAttrType() const override { return AttrType::DOUBLE; }
    int isNumeric() override { return 1; }
    int EQ(Attr& other) override;
    int NE(Attr& other) override { return !EQ(other); }
    int GT(Attr& other) override { return _value > other.getDouble(); }
    int LT(Attr& other) override { return _value < other.getDouble(); }
    int LE(Attr& other) override { return _value <= other.getDouble(); }
    int GE(Attr& other) override { return _value >= other.getDouble(); }
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }
    CvValueBody* negate() override;
    CvValueBody* ADD(Attr& other) override;
    CvValueBody* SUB(Attr& other) override;
    CvValueBody* MUL(Attr& other) override;
    CvValueBody* DIV(Attr& other) override;
    CvValueBody* POW(Attr& other) override;
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    Attribute& operator+=(Attribute& other) override;
    Attribute& operator-=(Attribute& other) override;
    int type() const override { return ATT_TYPE_FLOAT; }
    explicit operator double() const override { return _value; }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    void doubleVal(AttributeDef& def, double value) override;
    bool valid() const override { return _value != _invalidValue && _value != _bothValue; }
    void valid(int v) override;
    void isNull(int v) override;
    void checkValueAgainstPermitted(AttributeDef& def) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    bool operator==(const AttDouble& other) const;
    bool operator!=(const AttDouble& other) const { return !(*this == other); }

  private:
    double _value = 0.0;
};

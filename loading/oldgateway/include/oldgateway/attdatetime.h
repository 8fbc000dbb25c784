// Date and time values: AttDate (a Julian day number) and AttTime (seconds since
// 1 January 1901 00:00:00 UTC), printed and read with the kit's global locale in the local
// zone. Both keep their state in the value: null 4294967294, invalid 4294967293, both
// 4294967292; 0 is no date or time.
#pragma once

#include <cstdint>

#include "oldgateway/attribute.h"

class AttDate : public Attribute {
    RWDECLARE_COLLECTABLE(AttDate)

  public:
    static constexpr uint32_t _nullValue = 4294967294U;
    static constexpr uint32_t _invalidValue = 4294967293U;
    static constexpr uint32_t _bothValue = 4294967292U;

    AttDate() : _value(0UL) {}
    AttDate(const AttDate& other) = default;
    AttDate(RWETokenizer& tokens, AttributeDef* def);
    AttDate(Repository& repository, AttributeDef* def);
    explicit AttDate(AttributeDef* def);
    ~AttDate() override;
    AttDate& operator=(const AttDate& other);

    bool isNull() const override { return day() == _nullValue || day() == _bothValue; }
    int getInt() override { return static_cast<int>(day()); }
    long getLong() override { return static_cast<long>(day()); }
    float getFloat() override { return static_cast<float>(day()); }
    double getDouble() override { return day(); }
    RWDate& getDate() override { return _value; }
    void valueAsString(RWEString& out) const override;
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttDate(*this); }
    AttrType getAttrType() const override { return AttrType::DATE; }
    int EQ(Attr& other) override { return day() == other.getDate().julian(); }
    int NE(Attr& other) override { return day() != other.getDate().julian(); }
    int GT(Attr& other) override { return day() > other.getDate().julian(); }
    int LT(Attr& other) override { return day() < other.getDate().julian(); }
    int LE(Attr& other) override { return day() <= other.getDate().julian(); }
    int GE(Attr& other) override { return day() >= other.getDate().julian(); }
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }
    CvValueBody* ADD(Attr& other) override;
    CvValueBody* SUB(Attr& other) override;
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    Attribute& operator+=(Attribute& other) override;
    Attribute& operator-=(Attribute& other) override;
    int type() const override { return ATT_TYPE_DATE; }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    void dateVal(AttributeDef& def, const RWDate& date);
    explicit operator RWDate() const { return _value; }
    void clear(AttributeDef& def) override;
    bool valid() const override { return day() != _invalidValue && day() != _bothValue; }
    void valid(int v) override;
    void isNull(int v) override;
    void checkValueAgainstPermitted(AttributeDef& def) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    bool operator==(const AttDate& other) const { return day() == other.day(); }

    // The date of a text under the global locale; with a gateway format (GATEWAY_DATE
    // set), an 8-character text read as year/month/day too. No date (0) otherwise.
    static RWDate strToRWDate(const char* text, const char* gatewayFormat);
    // GATEWAY_DATE's value, or null when it is not set.
    static const char* gatewayFormat();

  private:
    uint32_t day() const { return static_cast<uint32_t>(_value.julian()); }
    RWDate _value;
};

class AttTime : public Attribute {
    RWDECLARE_COLLECTABLE(AttTime)

  public:
    static constexpr uint32_t _nullValue = 4294967294U;
    static constexpr uint32_t _invalidValue = 4294967293U;
    static constexpr uint32_t _bothValue = 4294967292U;

    AttTime() : _value(0UL) {}
    AttTime(const AttTime& other) = default;
    AttTime(RWETokenizer& tokens, AttributeDef* def);
    AttTime(Repository& repository, AttributeDef* def);
    explicit AttTime(AttributeDef* def);
    ~AttTime() override;
    AttTime& operator=(const AttTime& other);

    bool isNull() const override { return sec() == _nullValue || sec() == _bothValue; }
    int getInt() override { return static_cast<int>(static_cast<uint32_t>(sec())); }
    long getLong() override { return static_cast<long>(sec()); }
    float getFloat() override { return static_cast<float>(sec()); }
    double getDouble() override { return static_cast<double>(sec()); }
    RWTime& getTime() override { return _value; }
    void valueAsString(RWEString& out) const override;
    using Attribute::valueAsString;
    Attr* clone() const override { return new AttTime(*this); }
    AttrType getAttrType() const override { return AttrType::TIME; }
    int EQ(Attr& other) override { return sec() == other.getTime().seconds(); }
    int NE(Attr& other) override { return sec() != other.getTime().seconds(); }
    int GT(Attr& other) override { return sec() > other.getTime().seconds(); }
    int LT(Attr& other) override { return sec() < other.getTime().seconds(); }
    int LE(Attr& other) override { return sec() <= other.getTime().seconds(); }
    int GE(Attr& other) override { return sec() >= other.getTime().seconds(); }
    int AND(Attr&) override { return -1; }
    int OR(Attr&) override { return -1; }
    CvValueBody* ADD(Attr& other) override;
    CvValueBody* SUB(Attr& other) override;
    int valueCompareTo(const RWCollectable* other) const override;
    bool valueIsEqual(const RWCollectable* other) const override;

    Attribute& operator+=(Attribute& other) override;
    Attribute& operator-=(Attribute& other) override;
    int type() const override { return ATT_TYPE_TIME; }
    using Attribute::stringVal;
    void stringVal(AttributeDef& def, const char* text) override;
    void timeVal(AttributeDef& def, const RWTime& time);
    void setTime(AttributeDef& def, const RWEString& text);
    explicit operator RWTime() const { return _value; }
    void clear(AttributeDef& def) override;
    bool valid() const override { return sec() != _invalidValue && sec() != _bothValue; }
    void valid(int v) override;
    void isNull(int v) override;
    void checkValueAgainstPermitted(AttributeDef& def) override;
    void setEqualTo(const Attribute& other, AttributeDef* def) override;
    void valueIntoRepository(AttributeDef& def, Repository& repository) override;
    bool operator==(const AttTime& other) const { return sec() == other.sec(); }

    // A time of day (today), or a date prefix followed by a time of day; no time (0)
    // when neither reads.
    static RWTime timeFromString(const RWEString& text);

  private:
    unsigned long sec() const { return _value.seconds(); }
    RWTime _value;
};

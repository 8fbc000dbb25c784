#include "oldgateway/attdatetime.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <iostream>

#include "formula/literals.h"
#include "settings.h"
#include "valuesupport.h"

RWDEFINE_NAMED_COLLECTABLE(AttDate, 0x7010, "AttDate")
RWDEFINE_NAMED_COLLECTABLE(AttTime, 0x7011, "AttTime")

namespace {

// Day numbers and seconds that a date or time result may hold: above 0 (no date or time)
// and below the markers.
constexpr int64_t lastOrdinary = 4294967291LL;

bool ordinaryNumber(int64_t n) {
    return n >= 1 && n <= lastOrdinary;
}

// A time of day read under the global locale, on `date` in the local zone.
RWTime timeOfDay(const RWDate& date, const RWEString& text) {
    std::tm tm{};
    if (!date.isValid() || !RWLocale::global().stringToTime(text, &tm)) return RWTime(0UL);
    return RWTime(date, static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec));
}

RWEString dateText(const RWDate& d) {
    const uint32_t n = static_cast<uint32_t>(d.julian());
    if (n == 0 || n >= AttDate::_bothValue) return AttributeDef::_nullAsString();
    return d.asString('x');
}

RWEString timeText(const RWTime& t) {
    const unsigned long n = t.seconds();
    if (n == 0 || (n >= AttTime::_bothValue && n <= AttTime::_nullValue))
        return AttributeDef::_nullAsString();
    return t.asString();
}

}  // namespace

// --- AttDate -----------------------------------------------------------------------------

const char* AttDate::gatewayFormat() {
    const GatewaySettings& s = gatewaySettings();
    return s.gatewayDate ? s.gatewayDateFormat.data() : nullptr;
}

RWDate AttDate::strToRWDate(const char* text, const char* gatewayFormat) {
    if (!text || !*text) return RWDate(0UL);
    const RWEString t(text);
    RWDate d(t, RWLocale::global());
    if (d.isValid()) return d;
    if (gatewayFormat && t.length() == 8) {
        static const int order[] = {3, 4, 2, 6, 7, 5, 0, 1};
        RWEString swapped;
        for (int i : order) swapped += t[static_cast<size_t>(i)];
        d = RWDate(swapped, RWLocale::global());
        if (d.isValid()) return d;
    }
    return RWDate(0UL);
}

AttDate::AttDate(RWETokenizer& tokens, AttributeDef* def) : _value(0UL) {
    const RWEString token = nextToken(tokens);
    if (token.isNull()) {
        _value = RWDate(static_cast<unsigned long>(_invalidValue));
        return;
    }
    _value = strToRWDate(token.data(), gatewayFormat());
    if (def) checkValueAgainstPermitted(*def);
}

AttDate::AttDate(AttributeDef* def) : _value(0UL) {
    if (!def || !def->defaultValueApplies()) return;
    def->defaultValue(_value);
    checkValueAgainstPermitted(*def);
}

AttDate::~AttDate() = default;

AttDate& AttDate::operator=(const AttDate& other) {
    setEqualTo(other, nullptr);
    return *this;
}

namespace {
const SlotMarkers<RWDate> dateMarkers{RWDate(AttDate::_nullValue), RWDate(AttDate::_invalidValue),
                                      RWDate(AttDate::_bothValue)};
const SlotMarkers<RWTime> timeMarkers{RWTime(AttTime::_nullValue), RWTime(AttTime::_invalidValue),
                                      RWTime(AttTime::_bothValue)};
}  // namespace

void AttDate::valid(int v) {
    dateMarkers.setValid(_value, v, [] { return RWDate(); });
}

void AttDate::isNull(int v) {
    dateMarkers.setNull(_value, v, [] { return RWDate(); });
}

void AttDate::valueAsString(RWEString& out) const {
    out = dateText(_value);
}

void AttDate::stringVal(AttributeDef& def, const char* text) {
    if (!text || !*text) {
        valid(0);
        record(def, Status::ERROR, RWEString("Cannot set AttDate, ") + def.name() + ", from NULL string.",
               "AttDate::stringVal( const char* )");
        return;
    }
    const RWDate d = strToRWDate(text, gatewayFormat());
    if (!d.isValid()) {
        valid(0);
        record(def, Status::ERROR,
               RWEString("Cannot set AttDate, ") + def.name() + ", from string, " + text + ".",
               "AttDate::stringVal( const char* )");
        return;
    }
    _value = d;
}

void AttDate::dateVal(AttributeDef& def, const RWDate& date) {
    _value = date;
    isNull(0);
    checkValueAgainstPermitted(def);
}

void AttDate::clear(AttributeDef& def) {
    _value = RWDate(0UL);
    checkValueAgainstPermitted(def);
}

void AttDate::checkValueAgainstPermitted(AttributeDef& def) {
    // Null and invalid values are not checked: their markers are no dates.
    if (!def.rangeApplies() || isNull() || !valid()) return;
    if (_value < def.lowerDate()) {
        record(def, Status::WARNING,
               RWEString("Value of AttDate attribute, ") + def.name() + ", increased from " +
                   dateText(_value) + " to lower limit " + dateText(def.lowerDate()) + ".",
               "AttDate::checkValueAgainstPermitted()");
        _value = def.lowerDate();
    } else if (_value > def.upperDate()) {
        record(def, Status::WARNING,
               RWEString("Value of AttDate attribute, ") + def.name() + ", reduced from " +
                   dateText(_value) + " to upper limit " + dateText(def.upperDate()) + ".",
               "AttDate::checkValueAgainstPermitted()");
        _value = def.upperDate();
    }
}

void AttDate::setEqualTo(const Attribute& other, AttributeDef* def) {
    if (&other == this || other.type() != type()) return;
    _value = static_cast<const AttDate&>(other)._value;
    if (def) checkValueAgainstPermitted(*def);
}

CvValueBody* AttDate::ADD(Attr& other) {
    const int64_t r = static_cast<int64_t>(day()) + other.getInt();
    if (!ordinaryNumber(r)) return nullptr;
    return new CvExpDateAttr(RWDate(static_cast<unsigned long>(r)));
}

CvValueBody* AttDate::SUB(Attr& other) {
    if (other.getAttrType() == AttrType::DATE)
        return intOrDouble(static_cast<int64_t>(day()) -
                           static_cast<int64_t>(other.getDate().julian()));
    const int64_t r = static_cast<int64_t>(day()) - other.getInt();
    if (!ordinaryNumber(r)) return nullptr;
    return new CvExpDateAttr(RWDate(static_cast<unsigned long>(r)));
}

Attribute& AttDate::operator+=(Attribute& other) {
    _value += other.getLong();
    return *this;
}

Attribute& AttDate::operator-=(Attribute& other) {
    _value -= other.getLong();
    return *this;
}

int AttDate::valueCompareTo(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) return mismatch("AttDate", other, false);
    return _value.compareTo(static_cast<const AttDate*>(other)->_value);
}

bool AttDate::valueIsEqual(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) {
        mismatch("AttDate", other, true);
        return false;
    }
    return _value == static_cast<const AttDate*>(other)->_value;
}

// --- AttTime -----------------------------------------------------------------------------

RWTime AttTime::timeFromString(const RWEString& text) {
    if (text.isNull()) return RWTime(0UL);
    RWTime t = timeOfDay(RWDate(), text);
    if (t.isValid()) return t;
    const char* format = AttDate::gatewayFormat();
    for (size_t i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c)) continue;
        const RWEString prefix(text.data(), i);
        RWDate d(prefix, RWLocale::global());
        if (!d.isValid() && format && c == ' ' && i == 8)
            d = AttDate::strToRWDate(prefix.data(), format);
        if (!d.isValid()) continue;
        return timeOfDay(d, RWEString(text.data() + i + 1));
    }
    return RWTime(0UL);
}

AttTime::AttTime(RWETokenizer& tokens, AttributeDef* def) : _value(0UL) {
    const RWEString token = nextToken(tokens);
    if (token.isNull()) {
        _value = RWTime(static_cast<unsigned long>(_invalidValue));
        return;
    }
    if (def)
        setTime(*def, token);
    else
        _value = timeFromString(token);
}

AttTime::AttTime(AttributeDef* def) : _value(0UL) {
    if (!def || !def->defaultValueApplies()) return;
    def->defaultValue(_value);
    checkValueAgainstPermitted(*def);
}

AttTime::~AttTime() = default;

AttTime& AttTime::operator=(const AttTime& other) {
    setEqualTo(other, nullptr);
    return *this;
}

void AttTime::valid(int v) {
    timeMarkers.setValid(_value, v, [] { return RWTime(); });
}

void AttTime::isNull(int v) {
    timeMarkers.setNull(_value, v, [] { return RWTime(); });
}

void AttTime::valueAsString(RWEString& out) const {
    out = timeText(_value);
}

void AttTime::setTime(AttributeDef& def, const RWEString& text) {
    const RWTime t = timeFromString(text);
    if (strcoll(text.data(), AttributeDef::_nullAsString().data()) == 0)
        isNull(1);
    else if (t.isValid())
        timeVal(def, t);
    else
        valid(0);
}

void AttTime::stringVal(AttributeDef& def, const char* text) {
    if (!text || !*text) {
        valid(0);
        record(def, Status::ERROR, RWEString("Cannot set AttTime, ") + def.name() + ", from NULL string.",
               "AttTime::stringVal( const char* )");
        return;
    }
    setTime(def, RWEString(text));
    if (!valid())
        record(def, Status::ERROR,
               RWEString("Cannot set AttTime, ") + def.name() + ", from string, " + text + ".",
               "AttTime::stringVal( const char* )");
}

void AttTime::timeVal(AttributeDef& def, const RWTime& time) {
    _value = time;
    isNull(0);
    checkValueAgainstPermitted(def);
}

void AttTime::clear(AttributeDef& def) {
    _value = RWTime(0UL);
    checkValueAgainstPermitted(def);
}

void AttTime::checkValueAgainstPermitted(AttributeDef& def) {
    if (!def.rangeApplies() || isNull() || !valid()) return;
    if (_value < def.lowerTime()) {
        record(def, Status::WARNING,
               RWEString("Value of AttTime attribute, ") + def.name() + ", increased from " +
                   timeText(_value) + " to lower limit " + timeText(def.lowerTime()) + ".",
               "AttTime::checkValueAgainstPermitted()");
        _value = def.lowerTime();
    } else if (_value > def.upperTime()) {
        record(def, Status::WARNING,
               RWEString("Value of AttTime attribute, ") + def.name() + ", reduced from " +
                   timeText(_value) + " to upper limit " + timeText(def.upperTime()) + ".",
               "AttTime::checkValueAgainstPermitted()");
        _value = def.upperTime();
    }
}

void AttTime::setEqualTo(const Attribute& other, AttributeDef* def) {
    if (&other == this || other.type() != type()) return;
    _value = static_cast<const AttTime&>(other)._value;
    if (def) checkValueAgainstPermitted(*def);
}

namespace {
// The seconds of the other operand: a time's own (unsigned) count, else its integer.
int64_t secondsOf(Attr& other) {
    if (other.getAttrType() == AttrType::TIME)
        return static_cast<int64_t>(other.getTime().seconds());
    return other.getInt();
}
}  // namespace

CvValueBody* AttTime::ADD(Attr& other) {
    const int64_t r = static_cast<int64_t>(sec()) + secondsOf(other);
    if (!ordinaryNumber(r)) return nullptr;
    return new CvExpTimeAttr(RWTime(static_cast<unsigned long>(r)));
}

CvValueBody* AttTime::SUB(Attr& other) {
    const int64_t r = static_cast<int64_t>(sec()) - secondsOf(other);
    if (!ordinaryNumber(r)) return nullptr;
    return new CvExpTimeAttr(RWTime(static_cast<unsigned long>(r)));
}

Attribute& AttTime::operator+=(Attribute& other) {
    _value += other.getLong();
    return *this;
}

Attribute& AttTime::operator-=(Attribute& other) {
    _value -= other.getLong();
    return *this;
}

int AttTime::valueCompareTo(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) return mismatch("AttTime", other, false);
    return _value.compareTo(static_cast<const AttTime*>(other)->_value);
}

bool AttTime::valueIsEqual(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) {
        mismatch("AttTime", other, true);
        return false;
    }
    return _value == static_cast<const AttTime*>(other)->_value;
}

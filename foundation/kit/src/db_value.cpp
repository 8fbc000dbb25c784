// Database values, columns and schemas, and the reading of the server's text forms.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "db_impl.h"

namespace {

bool parseDouble(std::string_view s, double& v) {
    if (s.empty()) return false;
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, v);
    return r.ec == std::errc() && r.ptr == end;
}

template <class T>
bool parseInteger(std::string_view s, T& v) {
    if (s == "t" || s == "f") {
        v = s == "t" ? 1 : 0;
        return true;
    }
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end && !s.empty()) return true;
    double d;
    if (!parseDouble(s, d) || !std::isfinite(d)) return false;
    // Decimal texts (numeric columns) truncate toward zero when the result fits.
    const double t = std::trunc(d);
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double low = std::numeric_limits<T>::is_signed ? -limit : 0.0;
    if (t < low || t >= limit) return false;
    v = static_cast<T>(t);
    return true;
}

template <class T>
std::string numberText(T v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

namespace rwdb {

bool parseNumber(std::string_view text, int& v) {
    return parseInteger(text, v);
}
bool parseNumber(std::string_view text, unsigned& v) {
    return parseInteger(text, v);
}
bool parseNumber(std::string_view text, long& v) {
    return parseInteger(text, v);
}
bool parseNumber(std::string_view text, unsigned long& v) {
    return parseInteger(text, v);
}
bool parseNumber(std::string_view text, double& v) {
    return parseDouble(text, v);
}

bool parseDateTime(std::string_view s, RWDateTime& v) {
    size_t i = 0;
    auto digits = [&](int least, int most, int& out) {
        int n = 0;
        long value = 0;
        while (i < s.size() && n < most && std::isdigit(static_cast<unsigned char>(s[i]))) {
            value = value * 10 + (s[i++] - '0');
            ++n;
        }
        out = static_cast<int>(value);
        return n >= least;
    };
    auto expect = [&](char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    };
    int year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
    if (!digits(4, 6, year) || !expect('-') || !digits(2, 2, month) || !expect('-') ||
        !digits(2, 2, day))
        return false;
    bool hasOffset = false;
    long east = 0;
    if (i < s.size()) {
        if (!expect(' ') && !expect('T')) return false;
        if (!digits(2, 2, hour) || !expect(':') || !digits(2, 2, minute) || !expect(':') ||
            !digits(2, 2, second))
            return false;
        if (expect('.')) {
            int scale = 100, fraction = 0;
            for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, scale /= 10)
                fraction += (s[i] - '0') * scale;
            ms = fraction;
        }
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            const int sign = s[i++] == '-' ? -1 : 1;
            int oh = 0, om = 0, os = 0;
            if (!digits(2, 2, oh)) return false;
            if (expect(':') && !digits(2, 2, om)) return false;
            if (expect(':') && !digits(2, 2, os)) return false;
            east = sign * (oh * 3600L + om * 60L + os);
            hasOffset = true;
        }
        if (i != s.size()) return false;
    }
    const RWDate date(static_cast<unsigned>(day), static_cast<unsigned>(month),
                      static_cast<unsigned>(year));
    if (!date.isValid() || hour > 24 || minute > 59 || second > 60) return false;
    const auto h = static_cast<unsigned>(hour), mi = static_cast<unsigned>(minute),
               se = static_cast<unsigned>(second), milli = static_cast<unsigned>(ms);
    if (hasOffset) {
        v = RWDateTime(date, h, mi, se, milli, RWZoneSimple(-east, RWCString()));
    } else {
        v = RWDateTime(date, h, mi, se, milli, RWZone::local());
    }
    return v.isValid();
}

RWCString dateTimeText(const RWDateTime& v) {
    if (!v.isValid()) return RWCString();
    std::tm tm{};
    v.extract(&tm, RWZone::local());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, v.milliSecond());
    return RWCString(buf);
}

std::string sessionTimeZone() {
    const RWZone& zone = RWZone::local();
    if (!zone.daylightObserved()) {
        const long west = zone.timeZoneOffset();
        const long a = std::labs(west);
        char buf[64];
        // POSIX form: the name shows the offset east, the rule counts west.
        std::snprintf(buf, sizeof buf, "<%c%02ld%02ld>%c%02ld:%02ld:%02ld", west <= 0 ? '+' : '-',
                      a / 3600, a / 60 % 60, west < 0 ? '-' : '+', a / 3600, a / 60 % 60, a % 60);
        return buf;
    }
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz || *tz == ':') return {};
    for (const char* p = tz; *p; ++p)
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == '\\') return {};
    return tz;
}

const char* boundText(const RWDBValue& v) {
    if (v.isNull()) return nullptr;
    const RWCString& text = Access::text(v);
    if (text.isNull() && v.type() == RWDBValue::String && RWDBManager::emptyStringIsNull())
        return nullptr;
    return text.data();
}

RWDBValue::ValueType typeOfOid(unsigned oid, char category) {
    switch (oid) {
        case 16:    // bool, as "t" or "f"
        case 18:    // char
        case 19:    // name
        case 25:    // text
        case 705:   // unknown
        case 1042:  // bpchar
        case 1043:  // varchar
        case 1083:  // time
        case 1266:  // timetz
            return RWDBValue::String;
        case 17:
            return RWDBValue::Blob;
        case 20:
            return RWDBValue::Long;
        case 21:
            return RWDBValue::Short;
        case 23:
            return RWDBValue::Int;
        case 26:  // oid
            return RWDBValue::UnsignedInt;
        case 700:
            return RWDBValue::Float;
        case 701:
            return RWDBValue::Double;
        case 1082:
            return RWDBValue::Date;
        case 1114:
        case 1184:
            return RWDBValue::DateTime;
        case 1186:
            return RWDBValue::Duration;
        case 1700:
            return RWDBValue::Decimal;
        case 2278:  // void
            return RWDBValue::NoType;
        default:
            break;
    }
    switch (category) {
        case 'S':  // strings, such as orafce's varchar2
        case 'B':
        case 0:  // a result column of a type without a kit counterpart: read as text
            return RWDBValue::String;
        case 'N':
            return RWDBValue::Decimal;
        case 'D':
            return RWDBValue::DateTime;
        case 'T':
            return RWDBValue::Duration;
        default:
            return RWDBValue::UserDefined;
    }
}

}  // namespace rwdb

// ---- RWDBValue

RWDBValue::RWDBValue(int v) : type_(Int), null_(false), text_(numberText(v)) {}
RWDBValue::RWDBValue(unsigned v) : type_(UnsignedInt), null_(false), text_(numberText(v)) {}
RWDBValue::RWDBValue(long v) : type_(Long), null_(false), text_(numberText(v)) {}
RWDBValue::RWDBValue(unsigned long v) : type_(UnsignedLong), null_(false), text_(numberText(v)) {}
RWDBValue::RWDBValue(double v) : type_(Double), null_(false), text_(numberText(v)) {}
RWDBValue::RWDBValue(const char* v) : type_(String), null_(false), text_(v) {}
RWDBValue::RWDBValue(const RWCString& v) : type_(String), null_(false), text_(v) {}
RWDBValue::RWDBValue(const RWDBDateTime& v)
    : type_(DateTime), null_(!v.isValid()), text_(rwdb::dateTimeText(v.toRWDateTime())) {}
RWDBValue::RWDBValue(ValueType type, const RWCString& text, bool isNull)
    : type_(type), null_(isNull), text_(isNull ? RWCString() : text) {}

namespace {
template <class T>
T converted(bool null, const RWCString& text) {
    T v{};
    if (!null && !rwdb::parseNumber(text.view(), v)) v = T{};
    return v;
}
}  // namespace

int RWDBValue::asInt() const {
    return converted<int>(null_, text_);
}
unsigned RWDBValue::asUnsignedInt() const {
    return converted<unsigned>(null_, text_);
}
long RWDBValue::asLong() const {
    return converted<long>(null_, text_);
}
unsigned long RWDBValue::asUnsignedLong() const {
    return converted<unsigned long>(null_, text_);
}
double RWDBValue::asDouble() const {
    return converted<double>(null_, text_);
}
unsigned char RWDBValue::asUnsignedChar() const {
    if (type_ == Char || type_ == UnsignedChar || type_ == String)
        return text_.isNull() ? 0 : static_cast<unsigned char>(text_.str()[0]);
    return static_cast<unsigned char>(converted<unsigned>(null_, text_));
}
RWCString RWDBValue::asString() const {
    return text_;
}
RWDBDateTime RWDBValue::asDateTime() const {
    if (null_) return RWDBDateTime();
    RWDateTime dt(RWDateTime::invalid);
    rwdb::parseDateTime(text_.view(), dt);
    return RWDBDateTime(dt);
}
RWDate RWDBValue::asDate() const {
    return asDateTime().toRWDate();
}

// ---- RWDBDateTime

RWDate RWDBDateTime::toRWDate(const RWZone& zone) const {
    if (!dt_.isValid()) return RWDate(0UL);
    std::tm tm{};
    dt_.extract(&tm, zone);
    return RWDate(static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_mon + 1),
                  static_cast<unsigned>(tm.tm_year + 1900));
}

RWCString RWDBDateTime::asString(const char* format, const RWZone& zone,
                                 const RWLocale& locale) const {
    return dt_.isValid() ? dt_.asString(format, zone, locale) : RWCString();
}

// ---- RWDBColumn

RWDBColumn::RWDBColumn() : RWDBColumn(RWCString()) {}

RWDBColumn::RWDBColumn(const RWCString& name, RWDBValue::ValueType type, long storageLength,
                       ParamType paramType)
    : name_(name),
      type_(type),
      storageLength_(storageLength),
      paramType_(paramType),
      status_(rwdb::okStatus()) {}

bool RWDBColumn::isValid() const {
    return status_.isValid();
}
RWDBColumn& RWDBColumn::name(const RWCString& n) {
    name_ = n;
    return *this;
}
RWDBColumn& RWDBColumn::type(RWDBValue::ValueType t) {
    type_ = t;
    return *this;
}
RWDBColumn& RWDBColumn::storageLength(long n) {
    storageLength_ = n;
    return *this;
}
RWDBColumn& RWDBColumn::paramType(ParamType p) {
    paramType_ = p;
    return *this;
}
RWDBColumn& RWDBColumn::nullAllowed(bool b) {
    nullAllowed_ = b;
    return *this;
}
RWDBColumn& RWDBColumn::precision(int p) {
    precision_ = p;
    return *this;
}
RWDBColumn& RWDBColumn::scale(int s) {
    scale_ = s;
    return *this;
}
RWDBColumn& RWDBColumn::nativeType(long oid) {
    nativeType_ = oid;
    return *this;
}
RWDBColumn& RWDBColumn::status(const RWDBStatus& s) {
    status_ = s;
    return *this;
}

// ---- RWDBSchema

RWDBSchema::RWDBSchema() : status_(rwdb::okStatus()) {}

RWDBColumn RWDBSchema::column(size_t i) const {
    if (i < columns_.size()) return columns_[i];
    RWDBColumn c;
    c.status(RWDBStatus(RWDBStatus::invalidPosition, "no column at position " + std::to_string(i) +
                                                         " of " + std::to_string(columns_.size())));
    return c;
}

size_t RWDBSchema::index(const RWCString& name) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name().compareTo(name, RWCString::ignoreCase) == 0) return i;
    return RW_NPOS;
}

RWDBSchema& RWDBSchema::appendColumn(const RWDBColumn& c) {
    columns_.push_back(c);
    return *this;
}

RWCString RWDBSchema::asString() const {
    RWCString s;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) s += ", ";
        s += columns_[i].name();
    }
    return s;
}

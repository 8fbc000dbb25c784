// Database values, columns and schemas, and the reading of the server's text forms.
#include <charconv>
#include <cmath>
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

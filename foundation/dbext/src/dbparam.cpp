#include "dbext/dbparam.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "tracelog/trace.h"
#include "valuekinds.h"

namespace {

CvEnvironment traceParam("CV_TRACE_DBPARAM");

const RWEString unknownName("UNKNOWN");
const RWEString intName("INT");
const RWEString floatName("FLOAT");
const RWEString dateName("DATE");
const RWEString dateTimeName("DATETIME");
const RWEString stringName("STRING");

const char dateFormat[] = "%Y/%m/%d";
const char dateTimeFormat[] = "%Y/%m/%d %H:%M:%S";

// The text without the blanks around it.
RWEString trimmed(const RWEString& text) {
    const char* s = text.data();
    size_t begin = 0;
    size_t end = text.length();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return RWEString(s + begin, end - begin);
}

[[noreturn]] void refuse(const RWEString& text, const char* what) {
    throw CvException("\"" + text + "\" is " + what);
}

// A whole decimal integer within [low, high]. An empty text is 0, as it always was; a text
// that is not a number, or one out of range, is refused rather than cut.
long long checkedInteger(const RWEString& text, long long low, long long high, const char* type) {
    const RWEString t = trimmed(text);
    if (t.isNull()) return 0;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.data(), &end, 10);
    if (end == t.data() || *end != '\0') refuse(text, "not a number");
    if (errno == ERANGE || v < low || v > high)
        refuse(text, (RWCString("out of range for ") + type).data());
    return v;
}

}  // namespace

// ---- checked numeric texts

int RWEFromString<int>::fromString(const RWEString& text) const {
    return static_cast<int>(checkedInteger(text, std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max(), "int"));
}
long RWEFromString<long>::fromString(const RWEString& text) const {
    return static_cast<long>(checkedInteger(text, std::numeric_limits<long>::min(),
                                            std::numeric_limits<long>::max(), "long"));
}
double RWEFromString<double>::fromString(const RWEString& text) const {
    const RWEString t = trimmed(text);
    if (t.isNull()) return 0;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.data(), &end);
    if (end == t.data() || *end != '\0' || std::isnan(v)) refuse(text, "not a number");
    // Underflow to zero or a subnormal is a rounding; overflow would change the value.
    if (std::isinf(v)) refuse(text, "out of range for double");
    return v;
}

namespace {

template <template <class> class P>
DbParam* make(RWDBValue::ValueType type, const char* function) {
    DbParam* p = nullptr;
    const char* made = nullptr;
    switch (groupOf(type)) {
        case KindGroup::narrowInteger:
            p = new P<int>;
            made = "int";
            break;
        case KindGroup::wideInteger:  // a long keeps every value (bigint columns are long)
            p = new P<long>;
            made = "long";
            break;
        case KindGroup::floating:
            p = new P<double>;
            made = "double";
            break;
        case KindGroup::date:
        case KindGroup::dateTime:
            p = new P<RWDBDateTime>;
            made = "RWDBDateTime";
            break;
        case KindGroup::string:
        case KindGroup::blob:
            p = new P<RWCString>;
            made = "RWCString";
            break;
        default:
            return nullptr;
    }
    if (traceParam) CvTraceStatic::output(function, made);
    return p;
}

}  // namespace

// ---- DbParam

DbParam::~DbParam() = default;

void DbParam::valueFromString(const RWEString& value, const RWEString&) {
    valueFromString(value);
}

void DbParam::addToProc(RWDBStoredProc&) {}

void DbParam::addToQuery(RWDBOSql&) {}

void DbParam::addNull(RWDBStoredProc& proc) const {
    proc << rwdbNull;
}

const RWEString& DbParam::typeToString(RWDBValue::ValueType type) {
    switch (groupOf(type)) {
        case KindGroup::narrowInteger:
        case KindGroup::wideInteger:
            return intName;
        case KindGroup::floating:
            return floatName;
        case KindGroup::date:
            return dateName;
        case KindGroup::dateTime:
            return dateTimeName;
        case KindGroup::string:
        case KindGroup::blob:
            return stringName;
        default:
            return unknownName;
    }
}

RWDBValue::ValueType DbParam::typeFromString(const RWEString& name) {
    auto is = [&](const char* text) { return name.compareTo(text, RWCString::ignoreCase) == 0; };
    if (is("string")) return RWDBValue::String;
    if (is("int") || is("integer")) return RWDBValue::Int;
    if (is("float") || is("real") || is("double")) return RWDBValue::Double;
    if (is("date")) return RWDBValue::Date;
    if (is("time") || is("datetime")) return RWDBValue::DateTime;
    return RWDBValue::NoType;
}

DbParam* DbParam::createType(RWDBValue::ValueType type) {
    return make<DbTypeParam>(type, "DbParam::CreateType()");
}

DbParam* DbParam::createType(const RWDBColumn& column) {
    DbParam* p = createType(column.type());
    if (p && (column.paramType() == RWDBColumn::outParameter ||
              column.paramType() == RWDBColumn::inOutParameter))
        p->setOutput(true);
    return p;
}

DbParam* DbParam::createOSql(RWDBValue::ValueType type) {
    return make<DbOSqlParam>(type, "DbParam::CreateOSql()");
}

// ---- DbTypeParam<T>, DbOSqlParam<T>

template <class T>
RWEString DbTypeParam<T>::valueAsString() const {
    return RWEToString<T>().toString(value);
}

template <class T>
void DbTypeParam<T>::valueFromString(const RWEString& text) {
    value = RWEFromString<T>().fromString(text);
}

template <class T>
void DbTypeParam<T>::valueFromString(const RWEString& text, const RWEString&) {
    valueFromString(text);
}

template <class T>
void DbTypeParam<T>::addToProc(RWDBStoredProc& proc) {
    if (isOutput()) {
        proc << &value;
    } else {
        proc << value;
    }
}

template <class T>
void DbOSqlParam<T>::addToQuery(RWDBOSql& statement) {
    statement << _buffer;
}

template class DbTypeParam<int>;
template class DbTypeParam<long>;
template class DbTypeParam<double>;
template class DbTypeParam<RWDBDateTime>;
template class DbTypeParam<RWCString>;
template class DbOSqlParam<int>;
template class DbOSqlParam<long>;
template class DbOSqlParam<double>;
template class DbOSqlParam<RWDBDateTime>;
template class DbOSqlParam<RWCString>;

// ---- RWEToString

RWEString RWEToString<char>::toString(const char& c) const {
    return RWEString(c);
}
RWEString RWEToString<int>::toString(const int& v) const {
    return RWEString::format("%d", v);
}
RWEString RWEToString<unsigned>::toString(const unsigned& v) const {
    return RWEString::format("%u", v);
}
RWEString RWEToString<long>::toString(const long& v) const {
    return RWEString::format("%ld", v);
}
RWEString RWEToString<unsigned long>::toString(const unsigned long& v) const {
    return RWEString::format("%lu", v);
}
RWEString RWEToString<double>::toString(const double& v) const {
    return RWEString::format("%1.14G", v);
}
RWEString RWEToString<RWCString>::toString(const RWCString& v) const {
    return v;
}
RWEString RWEToString<RWEString>::toString(const RWEString& v) const {
    return v;
}
RWEString RWEToString<RWDate>::toString(const RWDate& v) const {
    return v.isValid() ? RWEString(v.asString(dateFormat, RWLocale::global())) : RWEString();
}
RWEString RWEToString<RWTime>::toString(const RWTime& v) const {
    return v.isValid() ? RWEString(v.asString(dateTimeFormat, RWZone::local(), RWLocale::global()))
                       : RWEString();
}
RWEString RWEToString<RWDateTime>::toString(const RWDateTime& v) const {
    if (!v.isValid() && !v.isNull()) return RWEString();
    return v.asString(dateTimeFormat, RWZone::local(), RWLocale::global());
}
RWEString RWEToString<RWDBDateTime>::toString(const RWDBDateTime& v) const {
    return v.isValid() ? RWEString(v.asString(dateTimeFormat, RWZone::local(), RWLocale::global()))
                       : RWEString();
}

RWEString RWEToString<RWDBValue>::toString(const RWDBValue& v) const {
    switch (v.type()) {
        case RWDBValue::Char:
        case RWDBValue::Tiny:
        case RWDBValue::Short:
        case RWDBValue::Int:
            return RWEToString<int>().toString(v.asInt());
        case RWDBValue::UnsignedChar:
        case RWDBValue::UnsignedTiny:
            return RWEToString<char>().toString(static_cast<char>(v.asUnsignedChar()));
        case RWDBValue::UnsignedShort:
        case RWDBValue::UnsignedInt:
            return RWEToString<unsigned>().toString(v.asUnsignedInt());
        case RWDBValue::Long:
        case RWDBValue::LongLong:
            return RWEToString<long>().toString(v.asLong());
        case RWDBValue::UnsignedLong:
        case RWDBValue::UnsignedLongLong:
            return RWEToString<unsigned long>().toString(v.asUnsignedLong());
        case RWDBValue::Float:
        case RWDBValue::Double:
            return RWEToString<double>().toString(v.asDouble());
        case RWDBValue::Date:
            return RWEToString<RWDate>().toString(v.asDate());
        case RWDBValue::DateTime:
            return RWEToString<RWDateTime>().toString(v.asDateTime().toRWDateTime());
        // The database's own text of a decimal keeps every digit; durations are ISO 8601.
        case RWDBValue::Decimal:
        case RWDBValue::Duration:
        case RWDBValue::String:
        case RWDBValue::WString:
        case RWDBValue::MBString:
            return v.asString();
        default:
            return RWEString();
    }
}

// ---- RWEFromString

RWCString RWEFromString<RWCString>::fromString(const RWEString& text) const {
    return text;
}
RWDate RWEFromString<RWDate>::fromString(const RWEString& text) const {
    return RWDBDateTime(CvStringToDate::cv::datetime(text)).toRWDate(RWZone::local());
}
RWTime RWEFromString<RWTime>::fromString(const RWEString& text) const {
    return CvStringToDate::cv::time(text).toRWTime();
}
RWDateTime RWEFromString<RWDateTime>::fromString(const RWEString& text) const {
    return CvStringToDate::cv::datetime(text);
}
RWDBDateTime RWEFromString<RWDBDateTime>::fromString(const RWEString& text) const {
    // An empty text is the null date-time; one the reader cannot read is refused, not
    // sent as a null.
    if (trimmed(text).isNull()) return RWDBDateTime();
    const RWDateTime dt = CvStringToDate::cv::datetime(text);
    if (!dt.isValid()) refuse(text, "not a readable date-time");
    return RWDBDateTime(dt);
}

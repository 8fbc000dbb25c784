#include "formula/literals.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <typeinfo>

#include "kit/leadingnumber.h"
#include "kitext/getdate.h"
#include "valuesupport.h"

using cvformula::toInt;

namespace {

// An integer operator's result: INT, or DOUBLE where the int range would overflow.
CvValueBody* intOrDouble(double r) {
    if (!cvformula::fitsIntResult(r)) return new CvExpDoubleAttr(r);
    return new CvExpIntAttr(static_cast<int>(r));
}

void zeroDivisorWarning(const char* text) {
    if (!CvValueBody::quietDivZero()) cvformula::warningLine(text);
}

// Byte-wise order (bytes unsigned); on a common prefix the shorter text is less.
int byteCompare(const RWCString& a, const RWCString& b) {
    const size_t n = std::min(a.length(), b.length());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// A date moved by days, a time by seconds; the invalid one outside the representable range.
CvValueBody* shiftedDate(const RWDate& date, int64_t days) {
    const uint32_t day = cvformula::shiftedDay(static_cast<uint32_t>(date.julian()), days);
    return new CvExpDateAttr(RWDate(static_cast<unsigned long>(day)));
}

CvValueBody* shiftedTime(const RWTime& time, int64_t seconds) {
    return new CvExpTimeAttr(RWTime(cvformula::shiftedSeconds(time.seconds(), seconds)));
}

// A second count as the signed 32-bit int that the getters answer.
int secondsAsInt(const RWTime& t) {
    return static_cast<int>(static_cast<uint32_t>(t.seconds()));
}

}  // namespace

// --- INT ---------------------------------------------------------------------------------

CvExpIntAttr::~CvExpIntAttr() = default;

RWDate CvExpIntAttr::getDate() const {
    return RWDate();
}

RWTime CvExpIntAttr::getTime() const {
    return RWTime();
}

RWEString CvExpIntAttr::getString() const {
    return RWEString(_value, RWEString::formatInt);
}

RWEString CvExpIntAttr::getKey() const {
    return RWEString();
}

CvValueBody* CvExpIntAttr::getLiteral() const {
    return new CvExpIntAttr(_value);
}

void CvExpIntAttr::valueAsString(RWEString& out) const {
    out = getString();
}

void CvExpIntAttr::appendValueAsString(RWEString& out) const {
    out.appendFormat("%d", _value);
}

int CvExpIntAttr::unbox(CvScalar& out) const {
    if (typeid(*this) != typeid(CvExpIntAttr)) return 0;
    out.setInt(_value);
    return 1;
}

int CvExpIntAttr::compareTo(const CvValueBody* other) const {
    return threeWay(_value, other->getInt());
}

CvValueBody* CvExpIntAttr::EQ(const CvValueBody* other) const {
    return truth(_value == other->getInt());
}
CvValueBody* CvExpIntAttr::NE(const CvValueBody* other) const {
    return truth(_value != other->getInt());
}
CvValueBody* CvExpIntAttr::GT(const CvValueBody* other) const {
    return truth(_value > other->getInt());
}
CvValueBody* CvExpIntAttr::LT(const CvValueBody* other) const {
    return truth(_value < other->getInt());
}
CvValueBody* CvExpIntAttr::LE(const CvValueBody* other) const {
    return truth(_value <= other->getInt());
}
CvValueBody* CvExpIntAttr::GE(const CvValueBody* other) const {
    return truth(_value >= other->getInt());
}

CvValueBody* CvExpIntAttr::AND(const CvValueBody* other) const {
    if (_value == 0) return truth(false);
    return truth(other->getInt() != 0);
}

CvValueBody* CvExpIntAttr::OR(const CvValueBody* other) const {
    if (_value != 0) return truth(true);
    return truth(other->getInt() != 0);
}

CvValueBody* CvExpIntAttr::negate() const {
    // -(-2147483648) has no int: it becomes a double, as overflowing sums do.
    if (_value == INT_MIN) return new CvExpDoubleAttr(2147483648.0);
    return new CvExpIntAttr(-_value);
}

CvValueBody* CvExpIntAttr::ADD(const CvValueBody* other) const {
    return intOrDouble(other->getDouble() + _value);
}

CvValueBody* CvExpIntAttr::SUB(const CvValueBody* other) const {
    return intOrDouble(_value - other->getDouble());
}

CvValueBody* CvExpIntAttr::MUL(const CvValueBody* other) const {
    return intOrDouble(other->getDouble() * _value);
}

CvValueBody* CvExpIntAttr::DIV(const CvValueBody* other) const {
    const int b = other->getInt();
    if (b == 0) {
        zeroDivisorWarning("Expression Warning: Attempted Division By Zero");
        return nullptr;
    }
    return new CvExpDoubleAttr(static_cast<double>(_value) / b);
}

CvValueBody* CvExpIntAttr::MOD(const CvValueBody* other) const {
    const int b = other->getInt();
    if (b == 0) {
        zeroDivisorWarning("Expression Warning: Attempted % (MOD) By Zero");
        return nullptr;
    }
    if (b == -1) return new CvExpIntAttr(0);  // -2147483648 % -1 has no int
    return new CvExpIntAttr(_value % b);
}

CvValueBody* CvExpIntAttr::POW(const CvValueBody* other) const {
    return new CvExpIntAttr(toInt(std::pow(static_cast<double>(_value), other->getInt())));
}

CvExpBooleanAttr::CvExpBooleanAttr(int value) : CvExpIntAttr(value) {
    count_.store(1, std::memory_order_relaxed);
}

CvExpBooleanAttr::~CvExpBooleanAttr() = default;

int CvExpBooleanAttr::unbox(CvScalar& out) const {
    out.setInt(value());
    return 1;
}

// --- DOUBLE ------------------------------------------------------------------------------

CvExpDoubleAttr::~CvExpDoubleAttr() = default;

unsigned CvExpDoubleAttr::hash() const {
    return cvformula::hashOfDouble(_value);
}

int CvExpDoubleAttr::getInt() const {
    return toInt(_value);
}

float CvExpDoubleAttr::getFloat() const {
    return cvformula::toFloat(_value);
}

RWDate CvExpDoubleAttr::getDate() const {
    return RWDate(0UL);
}

RWTime CvExpDoubleAttr::getTime() const {
    return RWTime(0UL);
}

RWEString CvExpDoubleAttr::getString() const {
    return RWEString(_value);
}

RWEString CvExpDoubleAttr::getKey() const {
    return RWEString();
}

CvValueBody* CvExpDoubleAttr::getLiteral() const {
    return new CvExpDoubleAttr(_value);
}

void CvExpDoubleAttr::valueAsString(RWEString& out) const {
    out = RWEString(_value);
}

void CvExpDoubleAttr::appendValueAsString(RWEString& out) const {
    out.append(RWEString(_value));
}

int CvExpDoubleAttr::unbox(CvScalar& out) const {
    if (typeid(*this) != typeid(CvExpDoubleAttr)) return 0;
    out.setDouble(_value);
    return 1;
}

int CvExpDoubleAttr::compareTo(const CvValueBody* other) const {
    return threeWay(_value, other->getDouble());
}

CvValueBody* CvExpDoubleAttr::EQ(const CvValueBody* other) const {
    const double b = other->getDouble();
    if (std::isnan(_value) || std::isnan(b)) return truth(false);
    return truth(std::fabs(_value - b) <= CvValue::equalityTolerance());
}
CvValueBody* CvExpDoubleAttr::NE(const CvValueBody* other) const {
    const double b = other->getDouble();
    if (std::isnan(_value) || std::isnan(b)) return truth(false);
    return truth(std::fabs(_value - b) > CvValue::equalityTolerance());
}
CvValueBody* CvExpDoubleAttr::GT(const CvValueBody* other) const {
    return truth(_value > other->getDouble());
}
CvValueBody* CvExpDoubleAttr::LT(const CvValueBody* other) const {
    return truth(_value < other->getDouble());
}
CvValueBody* CvExpDoubleAttr::LE(const CvValueBody* other) const {
    return truth(_value <= other->getDouble());
}
CvValueBody* CvExpDoubleAttr::GE(const CvValueBody* other) const {
    return truth(_value >= other->getDouble());
}

CvValueBody* CvExpDoubleAttr::negate() const {
    return new CvExpDoubleAttr(-_value);
}

CvValueBody* CvExpDoubleAttr::ADD(const CvValueBody* other) const {
    return new CvExpDoubleAttr(other->getDouble() + _value);
}

CvValueBody* CvExpDoubleAttr::SUB(const CvValueBody* other) const {
    return new CvExpDoubleAttr(_value - other->getDouble());
}

CvValueBody* CvExpDoubleAttr::MUL(const CvValueBody* other) const {
    return new CvExpDoubleAttr(other->getDouble() * _value);
}

CvValueBody* CvExpDoubleAttr::DIV(const CvValueBody* other) const {
    const double b = other->getDouble();
    if (b == 0.0) {
        zeroDivisorWarning("Expression Warning: Attempted Division By Zero");
        return nullptr;
    }
    return new CvExpDoubleAttr(_value / b);
}

CvValueBody* CvExpDoubleAttr::POW(const CvValueBody* other) const {
    // The double exponent also for a negative base: a fractional one is then a domain
    // error, reported below, instead of silently becoming an integer exponent.
    const double b = other->getDouble();
    errno = 0;
    const double r = std::pow(_value, b);
    const int error = errno;
    if (error != 0) {
        char buf[256];
        std::ostringstream os;
        os << "Expression Warning: In " << _value << " ^ " << b << "\n"
           << strerror_r(error, buf, sizeof buf);
        cvformula::warningLine(os.str());
        return nullptr;
    }
    return new CvExpDoubleAttr(r);
}

// --- STRING ------------------------------------------------------------------------------

CvExpStringAttr::~CvExpStringAttr() = default;

unsigned CvExpStringAttr::hash() const {
    return _value.hash();
}

int CvExpStringAttr::getInt() const {
    return rwLeadingInt(_value.data());
}

float CvExpStringAttr::getFloat() const {
    return cvformula::toFloat(getDouble());
}

double CvExpStringAttr::getDouble() const {
    return cvformula::leadingDouble(_value.data());
}

RWDate CvExpStringAttr::getDate() const {
    return RWDate(0UL);
}

RWTime CvExpStringAttr::getTime() const {
    return RWTime(0UL);
}

CvValueBody* CvExpStringAttr::getLiteral() const {
    return new CvExpStringAttr(_value);
}

void CvExpStringAttr::stringVal(const char* text) {
    _value = text ? text : "";
}

int CvExpStringAttr::compareTo(const CvValueBody* other) const {
    return byteCompare(_value, other->getString());
}

CvValueBody* CvExpStringAttr::ADD(const CvValueBody* other) const {
    RWEString r(_value);
    r.append(other->getString());
    return new CvExpStringAttr(r);
}

// --- DATE --------------------------------------------------------------------------------

CvExpDateAttr::~CvExpDateAttr() = default;

void CvExpDateAttr::refreshDate() {
    _value = RWDate();
}

int CvExpDateAttr::getInt() const {
    return secondsAsInt(RWTime(_value));
}

float CvExpDateAttr::getFloat() const {
    return static_cast<float>(RWTime(_value).seconds());
}

RWTime CvExpDateAttr::getTime() const {
    return RWTime(_value);
}

RWEString CvExpDateAttr::getString() const {
    return _value.asString('x', RWLocale::global());
}

RWEString CvExpDateAttr::getKey() const {
    return RWEString();
}

CvValueBody* CvExpDateAttr::getLiteral() const {
    return new CvExpDateAttr(_value);
}

void CvExpDateAttr::valueAsString(RWEString& out) const {
    out = getString();
}

void CvExpDateAttr::appendValueAsString(RWEString& out) const {
    out.append(getString());
}

int CvExpDateAttr::unbox(CvScalar& out) const {
    if (typeid(*this) != typeid(CvExpDateAttr)) return 0;
    out.setDate(static_cast<uint32_t>(_value.julian()));
    return 1;
}

int CvExpDateAttr::compareTo(const CvValueBody* other) const {
    return _value.compareTo(other->getDate());
}

CvValueBody* CvExpDateAttr::ADD(const CvValueBody* other) const {
    return shiftedDate(_value, other->getInt());
}

CvValueBody* CvExpDateAttr::SUB(const CvValueBody* other) const {
    if (other->type() != DATE) return shiftedDate(_value, -int64_t(other->getInt()));
    const int64_t days =
        static_cast<int64_t>(_value.julian()) - static_cast<int64_t>(other->getDate().julian());
    if (days > INT_MAX || days < INT_MIN) return new CvExpDoubleAttr(static_cast<double>(days));
    return new CvExpIntAttr(static_cast<int>(days));
}

// --- TIME --------------------------------------------------------------------------------

const char* const CvExpTimeAttr::DATEFORMAT = "%Y/%m/%d %H:%M:%S";

CvExpTimeAttr::~CvExpTimeAttr() = default;

void CvExpTimeAttr::refreshTime() {
    _value = RWTime();
}

unsigned CvExpTimeAttr::hash() const {
    const uint64_t s = _value.seconds();
    return static_cast<unsigned>(s ^ (s >> 32));
}

int CvExpTimeAttr::getInt() const {
    return secondsAsInt(_value);
}

RWEString CvExpTimeAttr::getString() const {
    return _value.asString('\0', RWZone::local(), RWLocale::global());
}

RWEString CvExpTimeAttr::getKey() const {
    return RWEString();
}

CvValueBody* CvExpTimeAttr::getLiteral() const {
    return new CvExpTimeAttr(_value);
}

void CvExpTimeAttr::valueAsString(RWEString& out) const {
    out = _value.asString(DATEFORMAT, RWZone::local(), RWLocale::global());
}

void CvExpTimeAttr::appendValueAsString(RWEString& out) const {
    out.append(_value.asString(DATEFORMAT, RWZone::local(), RWLocale::global()));
}

int CvExpTimeAttr::unbox(CvScalar& out) const {
    if (typeid(*this) != typeid(CvExpTimeAttr)) return 0;
    out.setTime(_value.seconds());
    return 1;
}

int CvExpTimeAttr::compareTo(const CvValueBody* other) const {
    return _value.compareTo(other->getTime());
}

CvValueBody* CvExpTimeAttr::ADD(const CvValueBody* other) const {
    return shiftedTime(_value, other->getInt());
}

CvValueBody* CvExpTimeAttr::SUB(const CvValueBody* other) const {
    return shiftedTime(_value, -int64_t(other->getInt()));
}

// --- Values from text --------------------------------------------------------------------

CvValue CvExpAttrFactory::integer(const char* text) {
    bool fits = true;
    const int v = rwLeadingInt(text, &fits);
    if (fits) return CvValue(new CvExpIntAttr(v));
    return CvValue(new CvExpDoubleAttr(cvformula::leadingDouble(text)));
}

CvValue CvExpAttrFactory::create(AttributeType type, RWEString text) {
    switch (type) {
        case INT:
        case LONG:
            return integer(text.data());
        case FLOAT:
        case DOUBLE:
            return CvValue(new CvExpDoubleAttr(cvformula::leadingDouble(text.data())));
        case DATE: {
            GetDate g(text.data());
            return g.isValid() ? CvValue(new CvExpDateAttr(g.date())) : CvValue();
        }
        case TIME: {
            GetDate g(text.data());
            return g.isValid() ? CvValue(new CvExpTimeAttr(g.time())) : CvValue();
        }
        case STRING:
            return CvValue(new CvExpStringAttr(text));
        default:
            return CvValue();
    }
}

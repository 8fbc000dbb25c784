#include "oldgateway/attribute.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <string>
#include <unordered_map>

#include "formula/literals.h"
#include "settings.h"
#include "valuesupport.h"

RWDEFINE_NAMED_COLLECTABLE(AttString, 0x700F, "AttString")
RWDEFINE_NAMED_COLLECTABLE(AttInt, 0x700B, "AttInt")
RWDEFINE_NAMED_COLLECTABLE(AttDouble, 0x700A, "AttDouble")

namespace {
void internalError(const char* what) {
    std::cerr << "Internal Error: Attribute::" << what << " is not redefined in derived class."
              << std::endl;
}

int sign(double d) {
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

const double maxDouble = 1.7976931348623157e308;
}  // namespace

// --- Attribute ---------------------------------------------------------------------------

Attribute::~Attribute() = default;

const RWEString& Attribute::separator() {
    return gatewaySettings().separator;
}

bool Attribute::quietDivision() {
    return gatewaySettings().quietDivision;
}

RWEString Attribute::nextToken(RWETokenizer& tokens) {
    return RWEString(RWCString(tokens(separator().data())));
}

void Attribute::record(AttributeDef& def, Status::ErrorCode code, const RWEString& message,
                       const char* function) {
    def.recordStatus().error(code, message.data(), function);
}

int Attribute::mismatch(const char* kind, const RWCollectable* other, bool isEqual) const {
    const RWClassID id = other ? other->isA() : __RWUNKNOWN;
    std::cerr << kind << (isEqual ? "::isEqual()" : "::compareTo()")
              << " - trying to compare a " << id << " against an " << kind << "() collectable"
              << std::endl;
    return static_cast<int>(id) - static_cast<int>(isA());
}

void Attribute::divisionByZero(const char* text) {
    if (!quietDivision()) std::cout << text << std::endl;
}

int Attribute::valueCompareTo(const RWCollectable* other) const {
    return compareTo(other);
}

bool Attribute::valueIsEqual(const RWCollectable* other) const {
    return isEqual(other);
}

Attribute& Attribute::operator+=(Attribute&) {
    return *this;
}
Attribute& Attribute::operator-=(Attribute&) {
    return *this;
}
Attribute::operator int() const {
    internalError("operator int()");
    return -1;
}
Attribute::operator double() const {
    internalError("operator double()");
    return -1.0;
}
Attribute::operator RWEString() const {
    return valueAsString();
}
Attribute* Attribute::operator[](int) {
    internalError("operator[]()");
    return nullptr;
}
RWEString Attribute::relationId(int) const {
    internalError("relationId()");
    return RWEString();
}
void Attribute::stringVal(AttributeDef& def, const RWEString& text) {
    stringVal(def, text.data());
}
void Attribute::doubleVal(AttributeDef&, double) {
    internalError("doubleVal()");
}
void Attribute::intVal(AttributeDef&, int) {
    internalError("intVal()");
}
int Attribute::addRelation(const RWEString&) {
    internalError("addRelation()");
    return 0;
}
int Attribute::removeRelation(const RWEString&) {
    internalError("removeRelation()");
    return 0;
}
int Attribute::addAttribute(const Attribute*) {
    internalError("addAttribute()");
    return 0;
}
int Attribute::removeAttribute(int) {
    internalError("removeAttribute()");
    return 0;
}
int Attribute::removeAttribute(Attribute*) {
    internalError("removeAttribute()");
    return 0;
}
void Attribute::setParent(Attribute*) {
    internalError("operator setParent( Attribute* )");
}
void Attribute::setEqualTo(const Attribute&, AttributeDef*) {}

RWEString Attribute::valueAsString() const {
    RWEString out;
    valueAsString(out);
    return out;
}

void Attribute::dump(std::ostream& out, const AttributeDef& def, int indent) const {
    out << std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' ') << def.name() << ": "
        << valueAsString() << "\n";
}

std::ostream& operator<<(std::ostream& out, const Attribute& value) {
    return out << value.valueAsString();
}

// --- MarkedText --------------------------------------------------------------------------

void MarkedText::mark(TextState s) {
    _state = s;
    _text = RWEString(static_cast<char>(s));
}

void MarkedText::valid(int v) {
    if (v) {
        if (!valid()) set(RWEString());
    } else {
        mark(isNull() ? TextState::both : TextState::invalid);
    }
}

void MarkedText::isNull(int v) {
    if (v)
        mark(valid() ? TextState::null : TextState::both);
    else if (isNull())
        set(RWEString());
}

void MarkedText::print(RWEString& out) const {
    if (_state != TextState::ordinary || _text.isNull())
        out = AttributeDef::_nullAsString();
    else
        out = _text;
}

// --- AttString ---------------------------------------------------------------------------

AttString::AttString(RWETokenizer& tokens, AttributeDef* def) {
    const RWEString token = nextToken(tokens);
    if (token.isNull()) {
        valid(0);
        return;
    }
    _value.set(token);
    if (def) checkValueAgainstPermitted(*def);
}

AttString::AttString(AttributeDef* def) {
    if (!def) return;
    if (def->defaultValueApplies()) {
        def->defaultValue(_value.text());
        checkValueAgainstPermitted(*def);
        return;
    }
    const RWOrdered* values = def->const_enumeratedValues();
    if (values && values->entries() > 0)
        _value.set(static_cast<const RWCString&>(*static_cast<RWCollectableString*>(values->first())));
}

AttString::~AttString() = default;

AttString& AttString::operator=(const AttString& other) {
    setEqualTo(other, nullptr);
    return *this;
}

bool AttString::isNull() const {
    return _value.isNull();
}

bool AttString::valid() const {
    return _value.valid();
}

void AttString::valid(int v) {
    _value.valid(v);
}

void AttString::isNull(int v) {
    _value.isNull(v);
}

void AttString::valueAsString(RWEString& out) const {
    _value.print(out);
}

void AttString::stringVal(AttributeDef& def, const char* text) {
    _value.set(RWEString(text ? text : ""));
    checkValueAgainstPermitted(def);
}

void AttString::clear(AttributeDef& def) {
    _value.set(RWEString());
    checkValueAgainstPermitted(def);
}

void AttString::checkValueAgainstPermitted(AttributeDef& def) {
    if (isNull()) return;
    if (def.regexpApplies())
        checkValueAgainstRegexp(def);
    else if (def.enumApplies())
        checkValueAgainstEnum(def);
}

void AttString::checkValueAgainstRegexp(AttributeDef& def) {
    if (def.regexp().matchesWhole(_value.text())) return;
    record(def, Status::WARNING,
           RWEString("Value of AttString attribute, ") + def.name() + ", '" + _value.text() +
               "' does not match regular expression '" + def.regexpString() +
               "'. Value not changed.",
           "AttString::checkValueAgainstRegexp()");
}

void AttString::checkValueAgainstEnum(AttributeDef& def) {
    const RWOrdered* values = def.const_enumeratedValues();
    if (!values || values->entries() == 0) return;
    for (RWCollectable* v : *values)
        if (strcoll(_value.text().data(), static_cast<RWCollectableString*>(v)->data()) == 0)
            return;
    const RWEString first(
        static_cast<const RWCString&>(*static_cast<RWCollectableString*>(values->first())));
    record(def, Status::WARNING,
           RWEString("Value of AttString attribute, ") + def.name() + ", changed from " +
               _value.text() + " to first valid value " + first + ".",
           "AttString::checkValueAgainstEnum()");
    _value.set(first);
}

void AttString::setEqualTo(const Attribute& other, AttributeDef* def) {
    if (&other == this || other.type() != type()) return;
    _value = static_cast<const AttString&>(other)._value;
    if (def) checkValueAgainstPermitted(*def);
}

bool AttString::operator==(const AttString& other) const {
    return strcoll(_value.text().data(), other._value.text().data()) == 0;
}

bool AttString::wholeMatch(const RWEString& value, const char* pattern) {
    // Compiled patterns by text, a bounded cache per thread: filters compare many values
    // against the same few patterns.
    struct Cache {
        std::unordered_map<std::string, RWCRegexp> patterns;
    };
    thread_local Cache cache;
    constexpr size_t limit = 64;
    auto it = cache.patterns.find(pattern);
    if (it == cache.patterns.end()) {
        if (cache.patterns.size() >= limit) cache.patterns.clear();
        it = cache.patterns.emplace(pattern, RWCRegexp(pattern)).first;
    }
    if (it->second.status() != RWCRegexp::OK) return strcoll(value.data(), pattern) == 0;
    return it->second.matchesWhole(value);
}

int AttString::EQ(Attr& other) {
    return wholeMatch(_value.text(), other.getString()) ? 1 : 0;
}
int AttString::NE(Attr& other) {
    return EQ(other) ? 0 : 1;
}
int AttString::GT(Attr& other) {
    return std::strcmp(_value.text().data(), other.getString()) > 0;
}
int AttString::LT(Attr& other) {
    return std::strcmp(_value.text().data(), other.getString()) < 0;
}
int AttString::LE(Attr& other) {
    return std::strcmp(_value.text().data(), other.getString()) <= 0;
}
int AttString::GE(Attr& other) {
    return std::strcmp(_value.text().data(), other.getString()) >= 0;
}

CvValueBody* AttString::ADD(Attr& other) {
    return new CvExpStringAttr(_value.text() + other.getString());
}

Attribute& AttString::operator+=(Attribute& other) {
    const RWEString text = other.valueAsString();
    if (!text.isNull()) {
        _value.text() += " ";
        _value.text() += text;
    }
    return *this;
}

int AttString::valueCompareTo(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) return mismatch("AttString", other, false);
    const int c = strcoll(_value.text().data(),
                          static_cast<const AttString*>(other)->_value.text().data());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool AttString::valueIsEqual(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) {
        mismatch("AttString", other, true);
        return false;
    }
    return *this == *static_cast<const AttString*>(other);
}

// --- AttInt ------------------------------------------------------------------------------

bool AttInt::readInt(const char* text, int& out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || n > INT_MAX || n < INT_MIN) return false;
    // As the C library's reading is used: a 0 counts only when the text starts with "0".
    if (n == 0 && text[0] != '0') return false;
    if (n == _nullValue || n == _invalidValue || n == _bothValue) return false;
    out = static_cast<int>(n);
    return true;
}

AttInt::AttInt(RWETokenizer& tokens, AttributeDef* def) {
    const RWEString token = nextToken(tokens);
    if (token.isNull()) {
        _value = _invalidValue;
        return;
    }
    int n = 0;
    if (readInt(token.data(), n)) {
        _value = n;
        if (def) checkValueAgainstPermitted(*def);
    } else if (def && def->defaultValueApplies()) {
        def->defaultValue(n);
        _value = n;
    } else {
        _value = _invalidValue;
    }
}

AttInt::AttInt(AttributeDef* def) {
    if (!def) return;
    if (def->defaultValueApplies()) def->defaultValue(_value);
    checkValueAgainstPermitted(*def);
}

AttInt::~AttInt() = default;

AttInt& AttInt::operator=(const AttInt& other) {
    setEqualTo(other, nullptr);
    return *this;
}

namespace {
constexpr SlotMarkers<int32_t> intMarkers{AttInt::_nullValue, AttInt::_invalidValue,
                                          AttInt::_bothValue};
}  // namespace

void AttInt::valid(int v) {
    intMarkers.setValid(_value, v, [] { return 0; });
}

void AttInt::isNull(int v) {
    intMarkers.setNull(_value, v, [] { return 0; });
}

void AttInt::valueAsString(RWEString& out) const {
    if (!valid() || isNull())
        out = AttributeDef::_nullAsString();
    else
        out.assignFormat("%d", _value);
}

void AttInt::stringVal(AttributeDef& def, const char* text) {
    if (!text || !*text) {
        _value = _invalidValue;
        record(def, Status::ERROR, RWEString("Cannot set AttInt, ") + def.name() + ", from NULL string.",
               "AttInt::stringVal( const char* )");
        return;
    }
    int n = 0;
    if (!readInt(text, n)) {
        _value = _invalidValue;
        record(def, Status::ERROR,
               RWEString("Cannot set AttInt, ") + def.name() + ", from string, " + text + ".",
               "AttInt::stringVal( const char* )");
        return;
    }
    _value = n;
    checkValueAgainstPermitted(def);
}

void AttInt::intVal(AttributeDef& def, int value) {
    _value = value;
    isNull(0);
    checkValueAgainstPermitted(def);
}

void AttInt::checkValueAgainstPermitted(AttributeDef& def) {
    // Null and invalid values are not checked: their markers are no numbers.
    if (!def.rangeApplies() || isNull() || !valid()) return;
    if (_value < def.lowerInt()) {
        record(def, Status::WARNING,
               RWEString::format("Value of AttInt attribute, %s, increased from %d to lower limit %d.",
                                 def.name().data(), _value, def.lowerInt()),
               "AttInt::checkValueAgainstPermitted()");
        _value = def.lowerInt();
    } else if (_value > def.upperInt()) {
        record(def, Status::WARNING,
               RWEString::format("Value of AttInt attribute, %s, reduced from %d to upper limit %d.",
                                 def.name().data(), _value, def.upperInt()),
               "AttInt::checkValueAgainstPermitted()");
        _value = def.upperInt();
    }
}

void AttInt::setEqualTo(const Attribute& other, AttributeDef* def) {
    if (&other == this || other.type() != type()) return;
    _value = static_cast<const AttInt&>(other)._value;
    if (def) checkValueAgainstPermitted(*def);
}

CvValueBody* AttInt::negate() {
    return intOrDouble(-static_cast<int64_t>(_value));
}
CvValueBody* AttInt::ADD(Attr& other) {
    return intOrDouble(static_cast<double>(_value) + other.getDouble());
}
CvValueBody* AttInt::SUB(Attr& other) {
    return intOrDouble(static_cast<double>(_value) - other.getDouble());
}
CvValueBody* AttInt::MUL(Attr& other) {
    return intOrDouble(static_cast<double>(_value) * other.getDouble());
}

CvValueBody* AttInt::DIV(Attr& other) {
    const int divisor = other.getInt();
    if (divisor == 0) {
        divisionByZero("Expression Warning: Attempted Division By Zero");
        return nullptr;
    }
    // In 64 bits: the smallest int divided by -1 does not fit an int.
    return intOrDouble(static_cast<int64_t>(_value) / divisor);
}

CvValueBody* AttInt::MOD(Attr& other) {
    const int divisor = other.getInt();
    if (divisor == 0) {
        divisionByZero("Expression Warning: Attempted % (MOD) By Zero");
        return nullptr;
    }
    return new CvExpIntAttr(static_cast<int>(static_cast<int64_t>(_value) % divisor));
}

Attribute& AttInt::operator+=(Attribute& other) {
    _value = static_cast<int32_t>(static_cast<uint32_t>(_value) + static_cast<uint32_t>(other.getInt()));
    return *this;
}

Attribute& AttInt::operator-=(Attribute& other) {
    _value = static_cast<int32_t>(static_cast<uint32_t>(_value) - static_cast<uint32_t>(other.getInt()));
    return *this;
}

int AttInt::valueCompareTo(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) return mismatch("AttInt", other, false);
    const int32_t o = static_cast<const AttInt*>(other)->_value;
    return _value < o ? -1 : _value > o ? 1 : 0;
}

bool AttInt::valueIsEqual(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) {
        mismatch("AttInt", other, true);
        return false;
    }
    return _value == static_cast<const AttInt*>(other)->_value;
}

// --- AttDouble ---------------------------------------------------------------------------

const double AttDouble::_nullValue = maxDouble / 2;
const double AttDouble::_invalidValue = maxDouble / 4;
const double AttDouble::_bothValue = maxDouble / 8;

AttDouble::AttDouble(RWETokenizer& tokens, AttributeDef* def) {
    const RWEString token = nextToken(tokens);
    if (token.isNull()) {
        _value = _invalidValue;
        return;
    }
    _value = std::atof(token.data());
    // A marker value read as a number would change the state: no number, as for ints.
    if (isMarker(_value)) {
        _value = _invalidValue;
        return;
    }
    if (def) checkValueAgainstPermitted(*def);
}

AttDouble::AttDouble(AttributeDef* def) {
    if (!def) return;
    if (def->defaultValueApplies()) def->defaultValue(_value);
    checkValueAgainstPermitted(*def);
}

AttDouble::~AttDouble() = default;

bool AttDouble::isMarker(double value) {
    return value == _nullValue || value == _invalidValue || value == _bothValue;
}

AttDouble& AttDouble::operator=(const AttDouble& other) {
    setEqualTo(other, nullptr);
    return *this;
}

int AttDouble::getInt() {
    // Truncated toward zero, kept in the int range.
    if (std::isnan(_value)) return 0;
    if (_value >= 2147483647.0) return INT_MAX;
    if (_value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(_value);
}

void AttDouble::valid(int v) {
    const SlotMarkers<double> markers{_nullValue, _invalidValue, _bothValue};
    markers.setValid(_value, v, [] { return 0.0; });
}

void AttDouble::isNull(int v) {
    const SlotMarkers<double> markers{_nullValue, _invalidValue, _bothValue};
    markers.setNull(_value, v, [] { return 0.0; });
}

void AttDouble::valueAsString(RWEString& out) const {
    if (!valid() || isNull())
        out = AttributeDef::_nullAsString();
    else
        out.assignFormat("%lf", _value);
}

void AttDouble::stringVal(AttributeDef& def, const char* text) {
    if (!text || !*text) {
        _value = _invalidValue;
        record(def, Status::ERROR,
               RWEString("Cannot set AttDouble, ") + def.name() + ", from NULL string.",
               "AttDouble::stringVal( const char* )");
        return;
    }
    const double d = std::atof(text);
    if ((d == 0.0 && text[0] != '0') || isMarker(d)) {
        _value = _invalidValue;
        record(def, Status::ERROR,
               RWEString("Cannot set AttDouble, ") + def.name() + ", from string, " + text + ".",
               "AttDouble::stringVal( const char* )");
        return;
    }
    _value = d;
    isNull(0);
    checkValueAgainstPermitted(def);
}

void AttDouble::doubleVal(AttributeDef& def, double value) {
    _value = value;
    isNull(0);
    checkValueAgainstPermitted(def);
}

void AttDouble::checkValueAgainstPermitted(AttributeDef& def) {
    if (!def.rangeApplies() || isNull() || !valid()) return;
    if (_value < def.lowerDouble()) {
        record(def, Status::WARNING,
               RWEString::format(
                   "Value of AttDouble attribute, %s, increased from %lf to lower limit %lf.",
                   def.name().data(), _value, def.lowerDouble()),
               "AttDouble::checkValueAgainstPermitted()");
        _value = def.lowerDouble();
    } else if (_value > def.upperDouble()) {
        record(def, Status::WARNING,
               RWEString::format(
                   "Value of AttDouble attribute, %s, reduced from %lf to upper limit %lf.",
                   def.name().data(), _value, def.upperDouble()),
               "AttDouble::checkValueAgainstPermitted()");
        _value = def.upperDouble();
    }
}

void AttDouble::setEqualTo(const Attribute& other, AttributeDef* def) {
    if (&other == this || other.type() != type()) return;
    _value = static_cast<const AttDouble&>(other)._value;
    if (def) checkValueAgainstPermitted(*def);
}

bool AttDouble::operator==(const AttDouble& other) const {
    return std::fabs(_value - other._value) <= 0.00001;
}

int AttDouble::EQ(Attr& other) {
    return std::fabs(_value - other.getDouble()) <= 0.00001;
}

CvValueBody* AttDouble::negate() {
    return new CvExpDoubleAttr(-_value);
}
CvValueBody* AttDouble::ADD(Attr& other) {
    return new CvExpDoubleAttr(_value + other.getDouble());
}
CvValueBody* AttDouble::SUB(Attr& other) {
    return new CvExpDoubleAttr(_value - other.getDouble());
}
CvValueBody* AttDouble::MUL(Attr& other) {
    return new CvExpDoubleAttr(_value * other.getDouble());
}

CvValueBody* AttDouble::DIV(Attr& other) {
    const double divisor = other.getDouble();
    if (divisor == 0.0) {
        divisionByZero("Expression Warning: Attempted Division By Zero");
        return nullptr;
    }
    return new CvExpDoubleAttr(_value / divisor);
}

CvValueBody* AttDouble::POW(Attr& other) {
    const double exponent = _value < 0 ? static_cast<double>(other.getInt()) : other.getDouble();
    errno = 0;
    const double r = std::pow(_value, exponent);
    if (errno) {
        const int e = errno;
        std::cout << "Expression Warning: In " << _value << " ^ " << exponent << "\n"
                  << std::strerror(e) << std::endl;
        return nullptr;
    }
    return new CvExpDoubleAttr(r);
}

Attribute& AttDouble::operator+=(Attribute& other) {
    _value += other.getDouble();
    return *this;
}

Attribute& AttDouble::operator-=(Attribute& other) {
    _value -= other.getDouble();
    return *this;
}

int AttDouble::valueCompareTo(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) return mismatch("AttDouble", other, false);
    return sign(_value - static_cast<const AttDouble*>(other)->_value);
}

bool AttDouble::valueIsEqual(const RWCollectable* other) const {
    if (!other || other->isA() != isA()) {
        mismatch("AttDouble", other, true);
        return false;
    }
    return _value == static_cast<const AttDouble*>(other)->_value;
}

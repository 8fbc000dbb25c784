// The date, time, date-range and time-range parameters.
#include <cstring>
#include <iostream>

#include "paramsets/typedparameters.h"
#include "tracelog/output.h"

namespace {

const char* const kRangeSeparator = " .. ";

bool contains(const char* text, const char* part) {
    return text && std::strstr(text, part);
}

bool startsWith(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const char* text, const char* suffix) {
    if (!text) return false;
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// The time format of a TIME or TIME RANGE text form.
const char* timeFormatFor(const char* qualifier) {
    return endsWith(qualifier, "date") ? "%Y/%m/%d %H:%M:%S" : "%H:%M:%S";
}

RWEString joined(const RWEString& start, const RWEString& end) {
    return start + kRangeSeparator + end;
}

// Reads the two halves of a range text, split at the first separator; without one,
// nothing is read.
template <class Value>
void readRange(const RWEString& text, Value& start, Value& end) {
    const size_t at = text.index(kRangeSeparator);
    if (at == RW_NPOS) return;
    start.valueFromString(RWEString(text.str().substr(0, at)));
    end.valueFromString(RWEString(text.str().substr(at + std::strlen(kRangeSeparator))));
}

// The common check of DATE and TIME comparisons: the other must be of the same type.
bool sameType(const Parameter& self, const Parameter* other) {
    if (other && other->typeName() == self.typeName()) return true;
    cvWriteLine(std::cerr, std::string("ERROR: DateParameter::valueCompareTo() has been given a ") +
                               (other ? other->typeName().data() : "") + " parameter.");
    return false;
}

}  // namespace

// ---- DateParameter ----

DateParameter::DateParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("DATE");
}

DateParameter::~DateParameter() {
    announceDestroying();
}

DateParameter* DateParameter::copy() const {
    return new DateParameter(*this);
}

int DateParameter::isValid() const {
    return Parameter::isValid() && value_.isValid();
}

RWEString DateParameter::editValueAsString() const {
    return value_.editValueAsString();
}

RWEString DateParameter::valueAsString(const char* qualifier) const {
    if (qualifier && std::strcmp(qualifier, ":absrel") == 0) return value_.absRelValueAsString();
    return value_.valueAsString();
}

RWEString DateParameter::valueAsString(const char*, const char* format) const {
    return value_.valueAsString(format);
}

void DateParameter::valueFromString(const RWEString& text, int notify) {
    value_.valueFromString(text);
    notifyIf(notify);
}

int DateParameter::valueCompareTo(Parameter* other) const {
    if (!sameType(*this, other)) return -1;
    return value_.valueCompareTo(static_cast<DateParameter*>(other)->value_);
}

void DateParameter::relativeDate(int days, int notify) {
    const AbsRelDate old = value_;
    value_.relativeDate(days);
    if (old != value_) notifyIf(notify);
}

void DateParameter::absoluteDate(const RWDate& date, int notify) {
    const AbsRelDate old = value_;
    value_.absoluteDate(date);
    if (old != value_) notifyIf(notify);
}

// ---- TimeParameter ----

TimeParameter::TimeParameter(CVConfiguration& cfg, const RWCString& fullName, const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("TIME");
}

TimeParameter::~TimeParameter() {
    announceDestroying();
}

TimeParameter* TimeParameter::copy() const {
    return new TimeParameter(*this);
}

int TimeParameter::isValid() const {
    return Parameter::isValid() && value_.isValid();
}

RWEString TimeParameter::editValueAsString() const {
    return value_.editValueAsString();
}

RWEString TimeParameter::valueAsString(const char* qualifier) const {
    const char* format = timeFormatFor(qualifier);
    if (startsWith(qualifier, ":absrel")) return value_.absRelValueAsString(format);
    return valueAsString(qualifier, format);
}

RWEString TimeParameter::valueAsString(const char*, const char* format) const {
    return value_.valueAsString(format);
}

void TimeParameter::valueFromString(const RWEString& text, int notify) {
    const AbsRelDateTime old = value_;
    valuesFromString(text, value_);
    if (old != value_) notifyIf(notify);
}

void TimeParameter::valuesFromString(const RWEString& text, AbsRelDateTime& value) {
    value.valueFromString(text);
}

int TimeParameter::valueCompareTo(Parameter* other) const {
    if (!sameType(*this, other)) return -1;
    AbsRelDateTime otherValue = static_cast<TimeParameter*>(other)->value_;
    return value_.valueCompareTo(otherValue);
}

// ---- DateRangeParameter ----

DateRangeParameter::DateRangeParameter(CVConfiguration& cfg, const RWCString& fullName,
                                       const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("DATE RANGE");
}

DateRangeParameter::~DateRangeParameter() {
    announceDestroying();
}

DateRangeParameter* DateRangeParameter::copy() const {
    return new DateRangeParameter(*this);
}

int DateRangeParameter::isValid() const {
    return Parameter::isValid() && start_.isValid() && end_.isValid();
}

RWEString DateRangeParameter::editValueAsString() const {
    return joined(start_.editValueAsString(), end_.editValueAsString());
}

RWEString DateRangeParameter::valueAsString(const char* qualifier) const {
    const RWEString format = AbsRelDate::defaultDateFormat();
    return valueAsString(qualifier, format.data());
}

RWEString DateRangeParameter::valueAsString(const char* qualifier, const char* format) const {
    if (contains(qualifier, "absrel")) {
        if (contains(qualifier, ":end")) return end_.absRelValueAsString(format);
        if (contains(qualifier, ":start")) return start_.absRelValueAsString(format);
        return joined(start_.absRelValueAsString(format), end_.absRelValueAsString(format));
    }
    if (contains(qualifier, ":end")) return end_.valueAsString(format);
    if (contains(qualifier, ":start")) return start_.valueAsString(format);
    return joined(start_.valueAsString(format), end_.valueAsString(format));
}

void DateRangeParameter::valueFromString(const RWEString& text, int notify) {
    readRange(text, start_, end_);
    notifyIf(notify);
}

void DateRangeParameter::relativeDate(int days, int notify) {
    const AbsRelDate old = start_;
    start_.relativeDate(days);
    if (old != start_) notifyIf(notify);
}

void DateRangeParameter::relativeDate2(int days, int notify) {
    const AbsRelDate old = end_;
    end_.relativeDate(days);
    if (old != end_) notifyIf(notify);
}

void DateRangeParameter::absoluteDate(const RWDate& date, int notify) {
    const AbsRelDate old = start_;
    start_.absoluteDate(date);
    if (old != start_) notifyIf(notify);
}

void DateRangeParameter::absoluteDate2(const RWDate& date, int notify) {
    const AbsRelDate old = end_;
    end_.absoluteDate(date);
    if (old != end_) notifyIf(notify);
}

// ---- TimeRangeParameter ----

TimeRangeParameter::TimeRangeParameter(CVConfiguration& cfg, const RWCString& fullName,
                                       const RWCString& name)
    : Parameter(cfg, fullName, name) {
    typeName("TIME RANGE");
}

TimeRangeParameter::~TimeRangeParameter() {
    announceDestroying();
}

TimeRangeParameter* TimeRangeParameter::copy() const {
    return new TimeRangeParameter(*this);
}

int TimeRangeParameter::isValid() const {
    return Parameter::isValid() && start_.isValid() && end_.isValid();
}

RWEString TimeRangeParameter::editValueAsString() const {
    return joined(start_.editValueAsString(), end_.editValueAsString());
}

RWEString TimeRangeParameter::valueAsString(const char* qualifier) const {
    return valueAsString(qualifier, timeFormatFor(qualifier));
}

RWEString TimeRangeParameter::valueAsString(const char* qualifier, const char* format) const {
    if (contains(qualifier, "absrel")) {
        if (contains(qualifier, ":start")) return start_.absRelValueAsString(format);
        if (contains(qualifier, ":end")) return end_.absRelValueAsString(format);
        return joined(start_.absRelValueAsString(format), end_.absRelValueAsString(format));
    }
    if (!qualifier || std::strcmp(qualifier, ":date") == 0)
        return joined(start_.valueAsString(format), end_.valueAsString(format));
    if (startsWith(qualifier, ":end")) return end_.valueAsString(format);
    return start_.valueAsString(format);
}

void TimeRangeParameter::valueFromString(const RWEString& text, int notify) {
    readRange(text, start_, end_);
    notifyIf(notify);
}

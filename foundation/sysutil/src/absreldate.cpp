#include "sysutil/absreldate.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "kit/regexp.h"
#include "kit/leadingnumber.h"

namespace {

const char* const kTimePattern = "[+-]?[012]?[0-9]:[0-9][0-9]:[0-9][0-9]";

// A decimal number as "%d" reads it: blanks, an optional sign, digits.
bool readInt(const char*& p, long& value) {
    const RWLeadingInteger n = rwLeadingInteger(p);
    if (!n.found) return false;
    value = static_cast<long>(n.value);
    p += n.length;
    return true;
}

int secondsOfDay(const RWTime& t) {
    std::tm tm{};
    t.extract(&tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

RWTime onDate(RWDate date, long seconds) {
    return RWTime(date, static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds % 3600 / 60), static_cast<unsigned>(seconds % 60));
}

bool equalsIgnoringCase(const RWEString& a, const char* b) {
    return a.compareTo(b, RWCString::ignoreCase) == 0;
}

}  // namespace

// ---- AbsRelDate ----

RWEString AbsRelDate::_defaultDateFormat("%d %b %Y");

AbsRelDate::AbsRelDate() = default;

bool AbsRelDate::isValid() const {
    return !_absolute || _absoluteDate.isValid();
}

bool AbsRelDate::operator==(const AbsRelDate& other) const {
    if (_absolute != other._absolute) return false;
    return _absolute ? _absoluteDate == other._absoluteDate : _relativeDate == other._relativeDate;
}

void AbsRelDate::relativeDate(int days) {
    _absolute = 0;
    _relativeDate = days;
}

void AbsRelDate::absoluteDate(const RWDate& date, int) {
    _absolute = 1;
    _absoluteDate = date;
}

RWDate AbsRelDate::evaluateDate() const {
    return _absolute ? _absoluteDate : RWDate::now() + static_cast<long>(_relativeDate);
}

int AbsRelDate::valueCompareTo(const AbsRelDate& other) const {
    if (!_absolute) return _relativeDate - other._relativeDate;
    return _absoluteDate.compareTo(other._absoluteDate);
}

void AbsRelDate::valueFromString(const RWEString& text) {
    valuesFromString(text, _absolute, _absoluteDate, _relativeDate);
}

void AbsRelDate::valuesFromString(const RWEString& text, int& absolute, RWDate& date,
                                  int& relativeDays) {
    absolute = 0;
    relativeDays = 0;
    date = RWDate(0UL);
    if (text.isNull()) return;
    date = RWDate::now();
    if (text[0u] == '+' || text[0u] == '-') {
        const char* p = text.data();
        long days = 0;
        if (readInt(p, days)) relativeDays = static_cast<int>(days);
        return;
    }
    if (equalsIgnoringCase(text, "Tomorrow")) {
        relativeDays = 1;
        return;
    }
    if (equalsIgnoringCase(text, "Yesterday")) {
        relativeDays = -1;
        return;
    }
    if (equalsIgnoringCase(text, "Today")) return;

    absolute = 1;
    date = RWDate(text);
    if (date.isValid()) return;
    // Year first with slashes, which the locale's reader leaves to us.
    const char* p = text.data();
    long y = 0, m = 0, d = 0;
    if (readInt(p, y) && *p == '/' && (++p, readInt(p, m)) && *p == '/' && (++p, readInt(p, d)) &&
        y > 999 && m > 0 && d > 0)
        date = RWDate(static_cast<unsigned>(d), static_cast<unsigned>(m), static_cast<unsigned>(y));
    else
        date = RWDate(0UL);
}

RWEString AbsRelDate::editValueAsString() const {
    return editValueAsString(_absolute, _absoluteDate, _relativeDate);
}

RWEString AbsRelDate::editValueAsString(int absolute, const RWDate& date, int relativeDays) {
    if (absolute) return date.asString("%A %d %B %Y");
    switch (relativeDays) {
        case 0:
            return "Today";
        case 1:
            return "Tomorrow";
        case -1:
            return "Yesterday";
        default:
            break;
    }
    const long n = relativeDays;
    return RWEString::format("%c%ld days", n > 0 ? '+' : '-', n > 0 ? n : -n);
}

RWEString AbsRelDate::valueAsString(const char* format) const {
    return evaluateDate().asString(format ? format : _defaultDateFormat.data());
}

RWEString AbsRelDate::absRelValueAsString(const char* format) const {
    return _absolute ? valueAsString(format) : editValueAsString();
}

RWEString AbsRelDate::defaultDateFormat() {
    return _defaultDateFormat;
}

RWEString AbsRelDate::defaultDateFormat(const char* format) {
    RWEString previous = _defaultDateFormat;
    _defaultDateFormat = format ? format : "";
    return previous;
}

// ---- AbsRelTime ----

AbsRelTime::AbsRelTime() : _time(RWDate::now(), 0, 0, 0) {}

bool AbsRelTime::operator==(const AbsRelTime& other) const {
    return _relativeDir == other._relativeDir && _time == other._time;
}

void AbsRelTime::relativeDir(int dir) {
    _relativeDir = dir < 0 ? -1 : dir > 0 ? 1 : 0;
}

int AbsRelTime::secondsOffset() const {
    return secondsOfDay(_time);
}

RWTime AbsRelTime::absTime(RWDate date) const {
    if (!_relativeDir) return onDate(date, secondsOffset());
    long sum = secondsOfDay(RWTime::now()) + static_cast<long>(_relativeDir) * secondsOffset();
    while (sum > 86400) {
        sum -= 86400;
        ++date;
    }
    while (sum < 0) {
        sum += 86400;
        --date;
    }
    return onDate(date, sum);
}

int AbsRelTime::valueCompareTo(const AbsRelTime& other) const {
    const RWDate today = RWDate::now();
    return absTime(today).compareTo(other.absTime(today));
}

void AbsRelTime::valueFromString(const RWEString& text) {
    valuesFromString(text, _relativeDir, _time);
}

void AbsRelTime::valuesFromString(const RWEString& text, int& dir, RWTime& time) {
    dir = -1;
    time = RWTime(0UL);
    if (RWCRegexp(kTimePattern).index(text) != RW_NPOS) {
        const char first = text.isNull() ? '\0' : text[0u];
        dir = first == '+' ? 1 : first == '-' ? -1 : 0;
        const char* p = text.data() + (first == '+' || first == '-' ? 1 : 0);
        long h = 0, m = 0, s = 0;
        if (readInt(p, h) && *p == ':' && (++p, readInt(p, m)) && *p == ':' &&
            (++p, readInt(p, s)) && h >= 0 && h < 24 && m >= 0 && s >= 0)
            time = RWTime(RWDate::now(), static_cast<unsigned>(h), static_cast<unsigned>(m),
                          static_cast<unsigned>(s));
        return;
    }
    if (equalsIgnoringCase(text, "now")) time = RWTime(RWDate::now(), 0, 0, 0);
}

RWEString AbsRelTime::editValueAsString() const {
    if (!_time.isValid()) return "invalid";
    return editValueAsString(_relativeDir, _time);
}

RWEString AbsRelTime::editValueAsString(int dir, const RWTime& time) {
    const RWEString clock = time.asString("%H:%M:%S");
    if (dir == 0) return clock;
    if (time.isValid() && secondsOfDay(time) == 0) return "now";
    return RWEString(dir > 0 ? "+" : "-") + clock;
}

RWEString AbsRelTime::valueAsString(RWDate& date, const char* format) const {
    return absTime(date).asString(format ? format : "%H:%M:%S");
}

// ---- AbsRelDateTime ----

AbsRelDateTime::AbsRelDateTime() = default;
AbsRelDateTime::~AbsRelDateTime() = default;

void AbsRelDateTime::setAbsRelDate(const AbsRelDate& date) {
    if (date.isAbsolute())
        _absRelDate.absoluteDate(date.absoluteDate());
    else
        _absRelDate.relativeDate(date.relativeDate());
}

void AbsRelDateTime::setAbsRelTime(const AbsRelTime& time) {
    _absRelTime.relativeDir(time.relativeDir());
    _absRelTime.time(time.time());
}

void AbsRelDateTime::set(const AbsRelDateTime& other) {
    if (other.isAbsoluteDate())
        _absRelDate.absoluteDate(other._absRelDate.evaluateDate());
    else
        _absRelDate.relativeDate(other._absRelDate.relativeDate());
    setAbsRelTime(other._absRelTime);
}

bool AbsRelDateTime::operator==(const AbsRelDateTime& other) const {
    return _absRelDate == other._absRelDate && _absRelTime == other._absRelTime;
}

RWTime AbsRelDateTime::dateAndTime() const {
    return _absRelTime.absTime(_absRelDate.evaluateDate());
}

int AbsRelDateTime::valueCompareTo(AbsRelDateTime& other) const {
    const int byDate = _absRelDate.valueCompareTo(other._absRelDate);
    return byDate ? byDate : _absRelTime.valueCompareTo(other._absRelTime);
}

bool AbsRelDateTime::alwaysGreaterThan(const AbsRelDateTime& other) const {
    if (!(dateAndTime() > other.dateAndTime())) return false;
    if (isAbsoluteDate() != other.isAbsoluteDate()) return false;
    const long d = isAbsoluteDate() ? _absRelDate.absoluteDate() - other._absRelDate.absoluteDate()
                                    : static_cast<long>(_absRelDate.relativeDate()) -
                                          other._absRelDate.relativeDate();
    const AbsRelTime& mine = _absRelTime;
    const AbsRelTime& theirs = other._absRelTime;
    if (mine.isAbsolute() && theirs.isAbsolute()) {
        if (d >= 1) return true;
        if (d < 0) return false;
        return mine.secondsOffset() > theirs.secondsOffset();
    }
    if (!mine.isAbsolute() && !theirs.isAbsolute())
        return d * 86400 + mine.secondsRelative() - theirs.secondsRelative() > 0;
    if (mine.isAbsolute())  // the other's "now" may lie anywhere in its day
        return (d - 1) * 86400 + mine.secondsOffset() - theirs.secondsRelative() > 0;
    return d * 86400 + mine.secondsRelative() - theirs.secondsOffset() > 0;
}

void AbsRelDateTime::valueFromString(const RWEString& text) {
    valuesFromString(text, _absRelDate, _absRelTime);
}

void AbsRelDateTime::valuesFromString(RWEString text, AbsRelDate& date, AbsRelTime& time) {
    RWEString timePart;
    size_t len = 0;
    size_t at = RWCRegexp(kTimePattern).index(text, &len);
    if (at == RW_NPOS) {
        at = text.index("now");
        len = at == RW_NPOS ? 0 : 3;
    }
    if (at != RW_NPOS) {
        timePart = RWEString(text.data() + at, len);
        text.remove(at, len);
    }
    time.valueFromString(timePart);
    const RWEString rest = strip(text, RWCString::both, ' ');
    date.valueFromString(rest.isNull() ? RWEString("-0") : rest);
}

RWEString AbsRelDateTime::editValueAsString() const {
    return _absRelDate.editValueAsString() + " " + _absRelTime.editValueAsString();
}

RWEString AbsRelDateTime::valueAsString(const char* format) const {
    if (format) return dateAndTime().asString(format);
    return dateAndTime().asString((AbsRelDate::defaultDateFormat() + " %H:%M:%S").data());
}

RWEString AbsRelDateTime::absRelValueAsString(const char* format) const {
    return isAbsolute() ? valueAsString(format) : editValueAsString();
}

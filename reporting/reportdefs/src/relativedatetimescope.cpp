#include "reportdefs/relativedatetimescope.h"

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "kitext/tokenizer.h"
#include "reportdefs/absolutedatetimescope.h"

namespace {

// The job time cut to its full local hour.
RWTime fullHour(const RWTime& t) { return RWTime(RWDate(t), t.hour()); }

bool after(const RWTime& a, const RWTime& b) { return a.seconds() > b.seconds(); }

}  // namespace

RelativeDateTimeScope::RelativeDateTimeScope(const RWEString& name, ScopeType type, const RWTime& jobTime,
                                             CvTokenizer& fields, int timeOffset, int summaryId)
    : DateTimeScope(name, fields, timeOffset), _scopeType(type), _summaryId(summaryId) {
    if (!_sameHours) setSameHours(1);
    const RWEString unit = fields.next();
    if (unit == "H") {
        _timeUnit = Hours;
        _sameHours->addRange(0, 23);
    } else if (unit == "D") {
        _timeUnit = Days;
    } else if (unit == "W") {
        _timeUnit = Weeks;
    } else if (unit == "M") {
        _timeUnit = Months;
    } else if (unit == "Y") {
        _timeUnit = Years;
    }
    _howManyUnits = fieldInt(fields.next());
    if (_howManyUnits == 0) _howManyUnits = 1;
    _extendRange = fieldInt(fields.next());
    determineReach(jobTime);
}

RelativeDateTimeScope::RelativeDateTimeScope(const RWEString& name, ScopeType type)
    : DateTimeScope(name, 0), _scopeType(type) {
    setSameHours(1);
    _sameHours->addRange(0, 23);
}

RelativeDateTimeScope::RelativeDateTimeScope(const RelativeDateTimeScope& other, const RWDate& from,
                                             const RWDate& to)
    : DateTimeScope(other, from, to), _scopeType(IncludeCurrent) {
    sliceOver(from, to, to - from + 1);
}

RelativeDateTimeScope::RelativeDateTimeScope(const RelativeDateTimeScope& other, const RWDate& from, int days)
    : DateTimeScope(other, from, from + days), _scopeType(IncludeCurrent) {
    sliceOver(from, from + days, days);
}

RelativeDateTimeScope::~RelativeDateTimeScope() = default;

void RelativeDateTimeScope::sliceOver(const RWDate& from, const RWDate& to, long units) {
    if (!_sameHours) setSameHours(1);
    _timeUnit = Days;
    _howManyUnits = static_cast<int>(units);
    determineReach(midnight(to));
    if (_firstTime.seconds() < midnight(from).seconds()) _firstTime = midnight(from);
}

DateTimeScope* RelativeDateTimeScope::slice(const RWDate& from, const RWDate& to) const {
    return new RelativeDateTimeScope(*this, from, to);
}

DateTimeScope* RelativeDateTimeScope::slice(const RWDate& from, int days) const {
    return new RelativeDateTimeScope(*this, from, days);
}

void RelativeDateTimeScope::addToHoursInDay(const RWDate&, int first, int last) {
    baseAddToHoursInDay(first, last);
}

RWEString RelativeDateTimeScope::timeUnitCode() const {
    switch (_timeUnit) {
        case Hours: return "H";
        case Days: return "D";
        case Weeks: return "W";
        case Months: return "M";
        case Years: return "Y";
    }
    return RWEString();
}

void RelativeDateTimeScope::setTimeUnit(TimeUnit u) {
    _timeUnit = u;
    setSameHours(1);
    if (u == Hours) _sameHours->addRange(0, 23);
}

void RelativeDateTimeScope::determineReach(const RWTime& jobTime) {
    const RWDate day(jobTime);
    const bool current = _scopeType == IncludeCurrent;
    switch (_timeUnit) {
        case Hours:
            _lastTime = fullHour(jobTime);
            break;
        case Days:
            _lastTime = midnight(current ? day + 1 : day);
            break;
        case Weeks: {
            RWDate start = day;
            while (static_cast<int>(start.weekDay()) != RWEDate::startOfWeek()) --start;
            _lastTime = midnight(current ? start + 7 : start);
            break;
        }
        case Months:
            if (!current)
                _lastTime = midnight(RWDate(1, day.month(), day.year()));
            else if (day.month() == 12)
                _lastTime = midnight(RWDate(1, 1, day.year() + 1));
            else
                _lastTime = midnight(RWDate(1, day.month() + 1, day.year()));
            break;
        case Years:
            _lastTime = midnight(RWDate(1, 1, current ? day.year() + 1 : day.year()));
            break;
    }
    computeFirstTime();
    if (after(_lastTime, jobTime)) _lastTime = fullHour(jobTime);
    if (_summaryId != 0 && current && _timeUnit != Hours) _lastTime = midnight(RWDate(_lastTime));
}

void RelativeDateTimeScope::computeFirstTime() {
    const long n = _howManyUnits;
    const RWDate lastDate(_lastTime);
    // A count that reaches before the first day the kit's times hold (1901-01-01), or a
    // negative one, gives no scope: the first time would lie after the last.
    static const RWDate earliest(1, 1, 1901);
    const long daysBack = lastDate.isValid() ? lastDate - earliest : 0;
    auto refuse = [this]() {
        throw CvException("Error! The date-time scope reaches outside the dates it can hold: " +
                          decimalText(_howManyUnits) + " of unit " + timeUnitCode());
    };
    if (_lastTime.isValid() && n < 0) refuse();
    switch (_timeUnit) {
        case Hours:
            if (_lastTime.isValid() && n > static_cast<long>(_lastTime.seconds() / 3600) - 1) refuse();
            _firstTime = _lastTime.isValid() ? _lastTime - n * 3600 : RWTime(0UL);
            break;
        case Days:
            // Whole local days: on a day whose clock changes a day is not 86400 seconds.
            if (_lastTime.isValid() && n > daysBack) refuse();
            _firstTime = _lastTime.isValid() ? midnight(lastDate - n) : RWTime(0UL);
            break;
        case Weeks:
            if (_lastTime.isValid() && n > daysBack / 7) refuse();
            _firstTime = midnight(lastDate - 7 * n);
            break;
        case Months: {
            long m = static_cast<long>(lastDate.month()) - n % 12;
            long y = static_cast<long>(lastDate.year()) - n / 12;
            if (m < 1) {
                m += 12;
                y -= 1;
            }
            if (_lastTime.isValid() && y < 1901) refuse();
            _firstTime = midnight(RWDate(1, static_cast<unsigned>(m), static_cast<unsigned>(y)));
            break;
        }
        case Years:
            if (_lastTime.isValid() && static_cast<long>(lastDate.year()) - n < 1901) refuse();
            _firstTime = midnight(RWDate(1, 1, static_cast<unsigned>(static_cast<long>(lastDate.year()) - n)));
            break;
    }
    // Local midnight of 1901-01-01 east of Greenwich still lies before the kit's first second.
    if (_lastTime.isValid() && !_firstTime.isValid()) refuse();
}

int RelativeDateTimeScope::extendDateRange() {
    if (_timeUnit != Days || !_extendRange) return 0;
    RWDate d = lastDay();
    const RWDate anchor = idealAnchorDate();
    int count = 0;
    if (_howManyUnits > 0) {
        while (d >= anchor) {
            if (isDateIncluded(d)) ++count;
            --d;
            if (count >= _howManyUnits) break;
        }
    }
    _firstTime = midnight(d + 1);
    return 0;
}

RWEString RelativeDateTimeScope::description() const {
    RWEString text;
    const RWDate first = firstDay();
    const RWDate last = lastDay();
    const RWDate today = RWDate::now();
    int onLine = 0;
    bool broken = false;
    auto separate = [&]() {
        if (onLine > 2 || (!broken && onLine > 0)) {
            text += ",\n";
            onLine = 0;
            broken = true;
        } else if (broken && onLine > 0 && !text.isNull()) {
            text += ", ";
        }
    };
    for (RWDate d = first; d <= last;) {
        if (!isDateIncluded(d)) {
            ++d;
            continue;
        }
        RWDate e = d;
        while (e + 1 <= last && isDateIncluded(e + 1)) ++e;
        const RWDate runEnd = e;
        separate();
        if (_timeUnit == Hours) {
            if (e > d)
                text += _firstTime.asString("%Y-%m-%d: %H") + " to " + (_lastTime - 1).asString("%Y-%m-%d: %H");
            else
                text += _firstTime.asString("%Y-%m-%d: %H") + "-" + (_lastTime - 1).asString("%H");
            ++onLine;
        } else {
            const bool endsToday = e == today;
            if (endsToday) --e;
            bool wrote = false;
            if (e > d) {
                text += d.asString("%Y-%m-%d") + " to " + e.asString("%Y-%m-%d") + ": " + baseDescription();
                wrote = true;
            } else if (e == d) {
                text += d.asString("%Y-%m-%d") + ": " + baseDescription();
                wrote = true;
            }
            if (wrote) ++onLine;
            if (endsToday && _scopeType != Previous) {
                if (wrote) text += ", ";
                text += today.asString("%Y-%m-%d") + ": " +
                        _sameHours->description(static_cast<int>(_lastTime.hour()) * 3600);
                ++onLine;
            }
        }
        d = runEnd + 1;
    }
    return text;
}

RWEString RelativeDateTimeScope::probableCause() const {
    if (!_daysInReport.empty()) return RWEString();
    const RestrictionType h = _holidayRestriction;
    const RestrictionType w = _weekendRestriction;
    if (h == Only && w == Only)
        return "Holidays Only + Weekends Only: There are no holidays defined on weekends in your date time scope.";
    if (h == Only) return "Holidays Only: There are no holidays defined in your date time scope.";
    if (w == Only) return "Weekends Only: Your date time scope does not straddle a weekend.";
    if (h == Exclude) return "No Holidays: There may be only holidays defined in your date time scope.";
    if (w == Exclude) return "No Weekends: There may be only weekends defined in your date time scope.";
    return "Your date time scope does not seem to include any days.";
}

CvXMLElement* RelativeDateTimeScope::asXML() const {
    CvXMLElement* element = DateTimeScope::asXML();
    CvXMLElement* child = element->appendElement("RelativeDateTimeScope");
    child->setAttribute("firstTime", _firstTime.asString("%Y-%m-%d %H:%M:%S"), 0);
    child->setAttribute("lastTime", _lastTime.asString("%Y-%m-%d %H:%M:%S"), 0);
    child->setAttribute("firstHour", decimalText(firstHour()), 0);
    child->setAttribute("lastHour", decimalText(lastHour()), 0);
    child->setAttribute("startOfWeek", decimalText(RWEDate::startOfWeek()), 0);
    child->setAttribute("reach", decimalText(_howManyUnits), 0);
    child->setAttribute("extendRange", decimalText(_extendRange), 0);
    static const char* const units[] = {"Hours", "Days", "Weeks", "Months", "Years"};
    child->setAttribute("timeUnit", _timeUnit >= Hours && _timeUnit <= Years ? units[_timeUnit] : "", 0);
    static const char* const names[] = {"Mon", ", Tue", ", Wed", ", Thu", ", Fri", ", Sat", ", Sun"};
    RWEString days;
    for (int i = 0; i < 7; ++i)  // Monday first; restrictions are held from Sunday
        if (_dayRestriction[(i + 1) % 7] == Include) days += names[i];
    if (!days.isNull() && days[0] == ',') days = RWEString(RWCString(days.data() + 2));
    child->setAttribute("daysIncluded", days, 0);
    child->setAttribute("holidays",
                        _holidayRestriction == Exclude ? "Exclude" : _holidayRestriction == Only ? "Only" : "Include", 0);
    return element;
}

RWEString RelativeDateTimeScope::xmlCData() const {
    return DateTimeScope::xmlCData() + "|" + timeUnitCode() + "|" + decimalText(_howManyUnits) + "|" +
           decimalText(_extendRange);
}

void RelativeDateTimeScope::store(SQLRunner& runner, int summaryId) {
    storeDTScope(runner, "R", timeUnitCode(), _howManyUnits, summaryId);
}

DateTimeScope* DateTimeScopeFactory::create(RWEString kind, RWEString name, RWTime jobTime, int summaryId,
                                            int timeOffset, CvTokenizer& fields) {
    if (kind == "A") return new AbsoluteDateTimeScope(name, fields, timeOffset);
    const DateTimeScope::ScopeType type = kind == "C" ? DateTimeScope::IncludeCurrent : DateTimeScope::Previous;
    return new RelativeDateTimeScope(name, type, jobTime, fields, timeOffset, summaryId);
}

#include "reportdefs/absolutedatetimescope.h"

#include <algorithm>
#include <ostream>

#include "domtree/xmlelement.h"
#include "tracelog/trace.h"

namespace {

bool dayBefore(const std::unique_ptr<HoursInDay>& h, const RWDate& d) { return h->date() < d; }

}  // namespace

AbsoluteDateTimeScope::AbsoluteDateTimeScope(const RWEString& name, CvTokenizer& fields, int timeOffset)
    : DateTimeScope(name, fields, timeOffset) {}

AbsoluteDateTimeScope::AbsoluteDateTimeScope(const RWEString& name, int dtPeriod)
    : DateTimeScope(name, dtPeriod) {}

AbsoluteDateTimeScope::AbsoluteDateTimeScope(const AbsoluteDateTimeScope& other, const RWDate& from,
                                             const RWDate& to)
    : DateTimeScope(other, from, to) {
    for (const auto& day : other._days)
        if (from <= day->date() && day->date() < to) addDaysOf(other, *day);
    pruneDaysInReport();
}

AbsoluteDateTimeScope::AbsoluteDateTimeScope(const AbsoluteDateTimeScope& other, const RWDate& from, int days)
    : DateTimeScope(other, from, from + days) {
    for (const auto& day : other._days) {
        if (static_cast<int>(_days.size()) >= days) break;
        if (day->date() >= from) addDaysOf(other, *day);
    }
    pruneDaysInReport();
}

AbsoluteDateTimeScope::~AbsoluteDateTimeScope() = default;

void AbsoluteDateTimeScope::addDaysOf(const AbsoluteDateTimeScope&, const HoursInDay& day) {
    for (int i = 0; i < day.ranges(); ++i) addToHoursInDay(day.date(), day.startOfRange(i), day.endOfRange(i));
}

DateTimeScope* AbsoluteDateTimeScope::slice(const RWDate& from, const RWDate& to) const {
    return new AbsoluteDateTimeScope(*this, from, to);
}

DateTimeScope* AbsoluteDateTimeScope::slice(const RWDate& from, int days) const {
    return new AbsoluteDateTimeScope(*this, from, days);
}

const HoursInDay* AbsoluteDateTimeScope::find(const RWDate& d) const {
    auto it = std::lower_bound(_days.begin(), _days.end(), d, dayBefore);
    return it != _days.end() && (*it)->date() == d ? it->get() : nullptr;
}

void AbsoluteDateTimeScope::addToHoursInDay(const RWDate& date, int first, int last) {
    baseAddToHoursInDay(first, last);
    auto it = std::lower_bound(_days.begin(), _days.end(), date, dayBefore);
    if (it == _days.end() || (*it)->date() != date) it = _days.insert(it, std::make_unique<HoursInDay>(date));
    (*it)->addRange(first, last);
    if (!date.isValid()) return;
    if (!_firstDate.isValid()) {
        _firstDate = _lastDate = date;
    } else if (date < _firstDate) {
        _firstDate = date;
    } else if (date > _lastDate) {
        _lastDate = date;
    }
}

int AbsoluteDateTimeScope::firstHour() const {
    if (_sameHours) return baseFirstHour();
    int v = 24;
    for (const auto& day : _days) {
        const int h = day->firstHour();
        if (h >= 0 && h < v) v = h;
    }
    return v < 24 ? v : -1;
}

int AbsoluteDateTimeScope::lastHour() const {
    if (_sameHours) return baseLastHour();
    int v = -1;
    for (const auto& day : _days) v = std::max(v, day->lastHour());
    return v;
}

namespace {

// The local clock time `seconds` after midnight of the day: on a day whose clock changes,
// 08:00 stays 08:00 (adding seconds to midnight would give 09:00 or 07:00).
RWTime wallClock(const RWDate& day, long seconds) {
    if (seconds < 0) return RWTime(day) + seconds;
    // Whole days first: the zone's conversion counts an overflowing field as elapsed time.
    const RWDate d = day + seconds / 86400;
    const auto s = static_cast<unsigned>(seconds % 86400);
    return RWTime(d, s / 3600, s % 3600 / 60, s % 60);
}

}  // namespace

RWTime AbsoluteDateTimeScope::firstTime() const {
    if (!_firstDate.isValid()) return RWTime(0UL);
    return wallClock(_firstDate, firstHour());
}

RWTime AbsoluteDateTimeScope::lastTime() const {
    if (!_lastDate.isValid()) return RWTime(0UL);
    long period = 0;
    if (_dtPeriod == 0)
        CvTraceStatic::output("AbsoluteDateTimeScope::lastTime()", "Ouch Division by zero!");
    else
        period = 86400 / _dtPeriod;
    const RWTime end = wallClock(_lastDate, lastHour() + period);
    // A whole-day range (0 to 86400) never reaches past the following midnight.
    const RWTime limit = midnight(_lastDate + 1);
    return end.seconds() > limit.seconds() ? limit : end;
}

int AbsoluteDateTimeScope::isWanted(const RWTime& t) const {
    const HoursInDay* day = find(RWDate(t));
    return day ? day->inRange(t) : 0;
}

int AbsoluteDateTimeScope::isDateIncluded(const RWDate& d) const { return find(d) ? 1 : 0; }

void AbsoluteDateTimeScope::pruneDaysInReport() {
    std::erase_if(_daysInReport, [this](const RWDate& d) { return find(d) == nullptr; });
    _contiguous = 1;
    RWDate expected = _firstDate;
    for (const auto& day : _days) {
        if (day->date() != expected || !day->allHours()) {
            _contiguous = 0;
            break;
        }
        ++expected;
    }
}

RWEString AbsoluteDateTimeScope::description() const {
    const bool pattern = _sameHours || _storedBusyHours;
    if (pattern && daySpan() == static_cast<int>(_days.size())) {
        RWEString text;
        if (firstDay() != lastDay()) text = firstTime().asString("%Y-%m-%d") + " to ";
        return text + lastDay().asString("%Y-%m-%d") + ": " + baseDescription();
    }
    RWEString text;
    int item = 0;
    for (const auto& day : _days) {
        ++item;
        if (item == 2 || (item >= 5 && (item - 5) % 3 == 0))
            text += ",\n";
        else if (item > 1)
            text += ", ";
        if (pattern)
            text += day->date().asString("%Y-%m-%d") + ": " + baseDescription();
        else
            text += day->description(-1);
    }
    return text;
}

int AbsoluteDateTimeScope::saveHours(std::ostream& os, const RWEString& format) const {
    if (!os.good()) return 0;
    int lines = 0;
    for (const auto& day : _days) {
        const RWBitVec bits = day->pattern();
        for (int h = 0; h < HoursInDay::hoursPerDay; ++h) {
            if (!bits.testBit(static_cast<size_t>(h))) continue;
            const RWTime t = wallClock(day->date(), h * 3600L) + _timeOffset;
            if (format == "RWTime")
                os << t.seconds();
            else
                os << t.asString(format.data());
            os << '\n';
            ++lines;
        }
    }
    os.flush();
    return lines;
}

CvXMLElement* AbsoluteDateTimeScope::asXML() const {
    CvXMLElement* element = DateTimeScope::asXML();
    element->appendElement("AbsoluteDateTimeScope");
    return element;
}

void AbsoluteDateTimeScope::xmlHoursInDay(CvXMLElement* parent) const {
    for (const auto& day : _days) day->xmlData("HoursInDay", parent);
}

void AbsoluteDateTimeScope::store(SQLRunner& runner, int summaryId) {
    storeDTScope(runner, "C", "H", 0, summaryId);
}

void AbsoluteDateTimeScope::storeCalendar(SQLRunner& runner, int summaryId) const {
    for (const auto& day : _days) {
        if (summaryId == 0 && _sameHours)
            _sameHours->store(runner, day->date());
        else
            day->store(runner, day->date());
    }
}

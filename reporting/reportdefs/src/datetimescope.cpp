#include "reportdefs/datetimescope.h"

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/rwelocale.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdefs.h"
#include "reportdefs/sqlrunner.h"
#include "kit/leadingnumber.h"

RWEString decimalText(long value) { return RWEString(RWCString(std::to_string(value).c_str())); }

int fieldInt(const RWEString& text) {
    // A number beyond the int range reads as 0, like a text without one.
    const RWLeadingInteger n = rwLeadingInteger(text.isNull() ? nullptr : text.data());
    return n.valid() ? static_cast<int>(n.value) : 0;
}

SQLRunner::~SQLRunner() = default;

void addToSchema(CvXMLElement* classElement, const char* name, const char* type) {
    CvXMLElement* member = classElement->appendElement("DATAMEMBER");
    member->setAttribute("Name", name ? name : "", 0);
    member->setAttribute("Type", type ? type : "", 0);
}

// ---- HourRange ----

HourRange::~HourRange() = default;

int HourRange::compareTo(const RWCollectable* other) const {
    auto* r = dynamic_cast<const HourRange*>(other);
    if (!r) return RWCollectable::compareTo(other);
    if (first != r->first) return first < r->first ? -1 : 1;
    if (last != r->last) return last < r->last ? -1 : 1;
    return 0;
}

bool HourRange::isEqual(const RWCollectable* other) const {
    return dynamic_cast<const HourRange*>(other) && compareTo(other) == 0;
}

unsigned HourRange::hash() const {
    return static_cast<unsigned>(first) * static_cast<unsigned>(last);
}

// ---- HoursInDay ----

HoursInDay::HoursInDay(const RWDate& date) : RWCollectableDate(date) {}

HoursInDay::~HoursInDay() = default;

void HoursInDay::addRange(int first, int last) {
    if (first < 0) first = 0;
    if (last < 0) last = 0;
    for (auto it = _ranges.begin(); it != _ranges.end(); ++it) {
        if (it->last >= first && it->first <= last) {
            first = std::min(first, it->first);
            last = std::max(last, it->last);
            _ranges.erase(it);
            break;
        }
    }
    _ranges.emplace_back(first, last);
}

int HoursInDay::firstHour() const {
    int v = -1;
    for (const HourRange& r : _ranges)
        if (v < 0 || r.first < v) v = r.first;
    return v;
}

int HoursInDay::lastHour() const {
    int v = -1;
    for (const HourRange& r : _ranges)
        if (r.last > v) v = r.last;
    return v;
}

RWBitVec HoursInDay::pattern() const {
    RWBitVec bits(hoursPerDay);
    for (const HourRange& r : _ranges)
        for (int h = 0; h < hoursPerDay; ++h)
            if (r.first < (h + 1) * 3600 && r.last >= h * 3600) bits.setBit(static_cast<size_t>(h));
    return bits;
}

int HoursInDay::allHours() const {
    return pattern().count() == static_cast<size_t>(hoursPerDay) ? 1 : 0;
}

RWEString HoursInDay::ms(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d", seconds / 3600, (seconds % 3600) / 60);
    return RWEString(RWCString(buf));
}

RWEString HoursInDay::hoursDescription(int cutSecond) const {
    RWEString text;
    int n = 0;
    for (const HourRange& r : _ranges) {
        ++n;
        if (n > 1) {
            text += ", ";
            if (n % 5 == 0) text += "\n";
        }
        if (cutSecond >= 0 && r.last >= cutSecond) {
            text += ms(r.first);
            if (r.first != cutSecond) text += "-" + ms(cutSecond);
            break;
        }
        text += ms(r.first);
        if (r.first != r.last) text += "-" + ms(r.last);
    }
    return text;
}

RWEString HoursInDay::description(int cutSecond) const {
    RWEString text;
    if (isValid()) text = asString("%Y-%m-%d") + ": ";
    return text + hoursDescription(cutSecond);
}

int HoursInDay::inRange(const RWTime& t) const {
    // The local clock's seconds after midnight, also on a day whose clock changes.
    const long s = t.hour() * 3600L + t.minute() * 60L + t.second();
    for (const HourRange& r : _ranges)
        if (r.first <= s && s <= r.last) return 1;
    return 0;
}

void HoursInDay::xmlData(const RWEString& className, CvXMLElement* parent) const {
    for (const HourRange& r : _ranges) {
        CvXMLElement* object = parent->appendElement("OBJECT");
        object->setAttribute("Class", className, 0);
        RWEString data = "|";
        if (className == "HoursInDay") {
            data += "|";
            if (isValid()) data += asString("%Y-%m-%d");
        }
        data += "|" + decimalText(r.first) + "|" + decimalText(r.last);
        object->appendCharacterData(data);
    }
}

void HoursInDay::store(SQLRunner& runner, const RWDate& date) const {
    for (const HourRange& r : _ranges)
        runner.executeSQL(
            "insert into rg_calendardef_tmp (CALENDARDATE, FIRSTSECONDS, LASTSECONDS) VALUES (to_date('" +
            date.asString("%Y-%m-%d") + "', 'YYYY-MM-DD'), " + decimalText(r.first) + ", " +
            decimalText(r.last) + ")");
}

// ---- DateTimeScope ----

const char* const DateTimeScope::_idealAnchorString = "1995-01-01 00:00:00";

DateTimeScope::DateTimeScope(const RWEString& name, CvTokenizer& fields, int timeOffset)
    : RWCollectableString(name), _timeOffset(timeOffset) {
    const int sameHours = fieldInt(fields.next());
    setRestriction(_holidayRestriction, fields);
    setRestriction(_weekendRestriction, fields);
    for (RestrictionType& r : _dayRestriction) setRestriction(r, fields);
    _dtPeriod = fieldInt(fields.next());
    if (sameHours) _sameHours = std::make_unique<HoursInDay>(RWDate(0UL));
}

DateTimeScope::DateTimeScope(const RWEString& name, int dtPeriod)
    : RWCollectableString(name), _dtPeriod(dtPeriod) {}

DateTimeScope::DateTimeScope(const DateTimeScope& other, const RWDate& from, const RWDate& to)
    : RWCollectableString(other),
      _holidayRestriction(other._holidayRestriction),
      _weekendRestriction(other._weekendRestriction),
      _timeOffset(other._timeOffset),
      _dtPeriod(other._dtPeriod) {
    for (int i = 0; i < 7; ++i) _dayRestriction[i] = other._dayRestriction[i];
    if (other._sameHours) _sameHours = std::make_unique<HoursInDay>(*other._sameHours);
    if (other._storedBusyHours) _storedBusyHours = std::make_unique<HoursInDay>(*other._storedBusyHours);
    for (const RWDate& d : other._daysInReport)
        if (from <= d && d < to) _daysInReport.push_back(d);
    for (const RWDate& h : other._holidays)
        if (from - 1 <= h && h <= to) _holidays.push_back(h);
}

DateTimeScope::~DateTimeScope() = default;

RWDate DateTimeScope::firstDay() const { return RWDate(firstTime()); }

RWDate DateTimeScope::lastDay() const { return RWDate(lastTime() - 1); }

int DateTimeScope::daySpan() const { return static_cast<int>(lastDay() - firstDay() + 1); }

RWDate DateTimeScope::idealAnchorDate() {
    return GetDate(_idealAnchorString, "%Y-%m-%d %H:%M:%S").date();
}

RWEString DateTimeScope::sqlDateString(const RWTime& t) const {
    const RWTime shifted = t.isValid() ? t + _timeOffset : t;
    return shifted.asString("%Y-%m-%d %H:%M:%S");
}

RWEString DateTimeScope::toDate(const RWTime& t) const {
    return "to_date('" + sqlDateString(t) + "', 'YYYY-MM-DD HH24:MI:SS')";
}

RWEString DateTimeScope::firstTimeConstant() const { return "'" + sqlDateString(firstTime()) + "'"; }

RWEString DateTimeScope::firstTimeString() const { return toDate(firstTime()); }

RWEString DateTimeScope::lastTimeString() const {
    const RWTime last = lastTime();
    return toDate(last.isValid() ? last - 3600 : last);
}

RWEString DateTimeScope::sqlBetweenTimes(const RWTime& t1, const RWTime& t2) const {
    if (!t1.isValid() || !t2.isValid()) throw CvException("Error! Invalid date in date-time scope.");
    return "BETWEEN " + toDate(t1) + " AND " + toDate(t2);
}

RWEString DateTimeScope::sqlBetweenTimes(const RWEString& column) const {
    const RWTime last = lastTime();
    return column + " " + sqlBetweenTimes(firstTime(), last.isValid() ? last - 1 : last);
}

namespace {

// The shift that moves the configured first day of the week onto an ISO Monday.
int weekShift() { return (8 - RWEDate::startOfWeek()) % 7; }

}  // namespace

RWEString DateTimeScope::trunc(CvTimeAggregation level, const RWEString& column) {
    const TimeAggregationType type = level.type();
    if (type == TimeAggNone) return column;
    if (type == TimeAggAllHours) return "'All Hours'";
    const char* unit = "Unrecognised frequency";
    switch (type) {
        case TimeAggWeek: unit = "IW"; break;
        case TimeAggYear: unit = "I"; break;
        case TimeAggDay: unit = "DD"; break;
        case TimeAggHour: unit = "HH24"; break;
        case TimeAggMonth: unit = "MM"; break;
        default: break;
    }
    const bool shift = type == TimeAggWeek && RWEDate::startOfWeek() != 1;
    RWEString text = "trunc(" + column;
    if (shift) text += "+" + decimalText(weekShift());
    text += RWEString(", '") + unit + "')";
    if (shift) text += "-" + decimalText(weekShift());
    return text;
}

RWEString DateTimeScope::dateTruncation(CvTimeAggregation level, const RWEString& column) {
    if (level.type() == TimeAggAllHours) return "'All Hours'";
    if (level.type() == TimeAggWeek && RWEDate::startOfWeek() != 1) {
        const RWEString k = decimalText(weekShift());
        return "to_char(trunc(" + column + "+" + k + ", 'IW')-" + k + ", " + level.oracleDateFormat() + ")";
    }
    return "to_char(" + column + ", " + level.oracleDateFormat() + ")";
}

int DateTimeScope::baseFirstHour() const {
    if (_storedBusyHours) return _storedBusyHours->firstHour();
    return _sameHours ? _sameHours->firstHour() : -1;
}

int DateTimeScope::baseLastHour() const {
    if (_storedBusyHours) return _storedBusyHours->lastHour();
    return _sameHours ? _sameHours->lastHour() : -1;
}

void DateTimeScope::baseAddToHoursInDay(int first, int last) {
    if (_sameHours) _sameHours->addRange(first, last);
}

void DateTimeScope::addStoredBusyHourRange(int first, int last) {
    if (!_storedBusyHours) _storedBusyHours = std::make_unique<HoursInDay>(RWDate(0UL));
    _storedBusyHours->addRange(first, last);
}

int DateTimeScope::isWanted(const RWTime& t) const { return _sameHours ? _sameHours->inRange(t) : 0; }

void DateTimeScope::setSameHours(int on) {
    _sameHours.reset();
    if (on) _sameHours = std::make_unique<HoursInDay>(RWDate(0UL));
}

void DateTimeScope::setWeekendRestriction(RestrictionType r) {
    _weekendRestriction = r;
    const RestrictionType weekend = r == Only ? Include : r;
    const RestrictionType weekday = r == Only ? Exclude : Include;
    _dayRestriction[0] = _dayRestriction[6] = weekend;
    for (int i = 1; i <= 5; ++i) _dayRestriction[i] = weekday;
}

void DateTimeScope::setRestriction(RestrictionType& r, CvTokenizer& fields) {
    const RWEString code = fields.next();
    r = code == "X" ? Exclude : code == "R" ? Only : Include;
}

void DateTimeScope::addCDataRestriction(RestrictionType r, RWEString& text) {
    text += r == Exclude ? "|X" : r == Only ? "|R" : "|I";
}

void DateTimeScope::addHoliday(const RWDate& d) {
    if (!isHoliday(d)) _holidays.push_back(d);
}

void DateTimeScope::addHoliday(const RWEString& text) {
    const GetDate parsed(text.data(), "%Y-%m-%d");
    if (parsed.isValid()) addHoliday(parsed.date());
}

int DateTimeScope::isHoliday(const RWDate& d) const {
    for (const RWDate& h : _holidays)
        if (h == d) return 1;
    return 0;
}

int DateTimeScope::isDateIncluded(const RWDate& d) const {
    if (_dayRestriction[d.weekDay() % 7] == Exclude) return 0;
    if (_holidayRestriction == Exclude && isHoliday(d)) return 0;
    if (_holidayRestriction == Only && !isHoliday(d)) return 0;
    return 1;
}

RWEString DateTimeScope::baseDescription() const {
    if (_storedBusyHours) return _storedBusyHours->description(-1);
    if (_sameHours) return _sameHours->description(-1);
    return RWEString();
}

RWEString DateTimeScope::description() const { return baseDescription(); }

int DateTimeScope::saveHours(std::ostream&, const RWEString&) const { return 0; }

CvXMLElement* DateTimeScope::asXML() const {
    auto* element = new CvXMLElement(nullptr, "DateTimeScope");
    element->setAttribute("sameHoursEachDay", (_sameHours || _storedBusyHours) ? "1" : "0", 0);
    element->setAttribute("description", description(), 0);
    return element;
}

void DateTimeScope::xmlSchema(CvXMLElement* parent) const {
    struct Member {
        const char* name;
        const char* type;
    };
    auto addClass = [parent](const char* name, std::initializer_list<Member> members) {
        CvXMLElement* cls = parent->appendElement("CLASS");
        cls->setAttribute("Name", name, 0);
        for (const Member& m : members) addToSchema(cls, m.name, m.type);
    };
    addClass("DateTimeScope", {{"Id", "INT"}, {"scopeType", "INT"}, {"sameHours", "INT"},
                               {"holidays", "STRING"}, {"weekends", "STRING"}, {"sundays", "STRING"},
                               {"mondays", "STRING"}, {"tuesdays", "STRING"}, {"wednesdays", "STRING"},
                               {"thursdays", "STRING"}, {"fridays", "STRING"}, {"saturdays", "STRING"},
                               {"dtPeriod", "INT"}, {"timeUnit", "STRING"}, {"reach", "INT"},
                               {"extendRange", "INT"}});
    addClass("HoursInDay", {{"Id", "INT"}, {"ScopeId", "INT"}, {"day", "STRING"}, {"firstHour", "INT"},
                            {"lastHour", "INT"}});
    addClass("Holidays", {{"Day", "STRING"}});
    addClass("bhHourRange", {{"Id", "INT"}, {"ScopeId", "INT"}, {"firstHour", "INT"}, {"lastHour", "INT"}});
}

RWEString DateTimeScope::xmlCData() const {
    RWEString text = *this;
    const ScopeType type = scopeType();
    text += type == IncludeCurrent ? "|C" : type == Previous ? "|P" : "|A";
    text += (_sameHours || _storedBusyHours) ? "|1" : "|0";
    addCDataRestriction(_holidayRestriction, text);
    addCDataRestriction(_weekendRestriction, text);
    for (RestrictionType r : _dayRestriction) addCDataRestriction(r, text);
    return text + "|" + decimalText(_dtPeriod);
}

void DateTimeScope::xmlData(CvXMLElement* parent) const {
    CvXMLElement* object = parent->appendElement("OBJECT");
    object->setAttribute("Class", "DateTimeScope", 0);
    object->setAttribute("Id", *this, 0);
    object->appendCharacterData(xmlCData());
    xmlHoursInDay(parent);
    for (const RWDate& h : _holidays) {
        CvXMLElement* holiday = parent->appendElement("OBJECT");
        holiday->setAttribute("Class", "Holidays", 0);
        holiday->appendCharacterData(h.asString("%Y-%m-%d"));
    }
    if (_storedBusyHours) _storedBusyHours->xmlData("bhHourRange", parent);
}

void DateTimeScope::xmlHoursInDay(CvXMLElement* parent) const {
    if (_sameHours) _sameHours->xmlData("HoursInDay", parent);
}

void DateTimeScope::storeDTScope(SQLRunner& runner, const RWEString& scopeTypeCode,
                                 const RWEString& timeUnitCode, int howManyUnits, int summaryId) {
    auto flag = [](bool on) { return RWEString(on ? ", 'Y'" : ", 'N'"); };
    RWEString sql =
        "INSERT INTO rg_dtscopedef_tmp(scopeType, timeUnit, howManyUnits, includeCurrent, "
        "sameHoursEachDay, includeHolidays, holidaysOnly, includeWeekends, weekendsOnly, dtPeriod, "
        "extendRange, quickRange, sundays, mondays, tuesdays, wednesdays, thursdays, fridays, "
        "saturdays) VALUES ('" +
        scopeTypeCode + "', '" + timeUnitCode + "', " + decimalText(howManyUnits);
    sql += flag(scopeType() == IncludeCurrent);
    sql += flag(_sameHours || _storedBusyHours);
    sql += flag(_holidayRestriction != Exclude);
    sql += flag(_holidayRestriction == Only);
    sql += flag(_weekendRestriction != Exclude);
    sql += flag(_weekendRestriction == Only);
    sql += ", " + decimalText(_dtPeriod);
    sql += flag(extendDateRange() != 0);
    sql += flag(false);
    for (RestrictionType r : _dayRestriction) sql += flag(r == Include);
    sql += ")";
    runner.executeSQL(sql);
    storeCalendar(runner, summaryId);
}

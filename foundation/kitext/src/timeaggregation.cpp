#include "kitext/timeaggregation.h"

#include <cctype>

#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "tracelog/trace.h"

namespace {

// The to_char formats, made once and never destroyed. The last two are not handed out.
enum Format {
    kMinute,
    kDay,
    kHour,
    kMonth,
    kSecond,
    kIsoWeek,
    kYear,
    kUnknown,
    kWeekHour,
    kMonthHour
};

const RWEString& format(Format f) {
    static const RWEString* const formats = new RWEString[10]{"'YYYY-MM-DD HH24:MI'",
                                                              "'YYYY-MM-DD'",
                                                              "'YYYY-MM-DD HH24'",
                                                              "'YYYY-MM'",
                                                              "'YYYY-MM-DD HH24:MI:SS'",
                                                              "'IYYY-IW'",
                                                              "'YYYY'",
                                                              "'Unrecognized Frequency'",
                                                              "'IYYY-IW HH24'",
                                                              "'YYYY-MM HH24'"};
    return formats[f];
}

struct Level {
    TimeAggregationType type;
    const char* desc;
    int aggrSeconds, maxSeconds, maxMinutes, maxDays;
    Format format;
    int minuteStep;  // sub-hour levels: the minute grid; 0 otherwise
};

const Level kLevels[] = {
    {TimeAggAllHours, "All Hours", 0, 0, 0, 0, kUnknown, 0},
    {TimeAggTwoMinute, "Two Minute", 120, 120, 2, 0, kMinute, 2},
    {TimeAggDay, "Day", 0, 86400, 1440, 1, kDay, 0},
    {TimeAggFiveMinute, "Five Minute", 300, 300, 5, 0, kMinute, 5},
    {TimeAggHour, "Hour", 3600, 3600, 60, 0, kHour, 0},
    {TimeAggMonth, "Month", 0, 2678400, 44640, 31, kMonth, 0},
    {TimeAggNone, "None", 0, 0, 0, 0, kSecond, 0},
    {TimeAggOneMinute, "One Minute", 60, 60, 1, 0, kMinute, 1},
    {TimeAggHalfHour, "Half-Hour", 1800, 1800, 30, 0, kMinute, 30},
    {TimeAggFifteenMinute, "Fifteen Minute", 900, 900, 15, 0, kMinute, 15},
    {TimeAggTenMinute, "Ten Minute", 600, 600, 10, 0, kMinute, 10},
    {TimeAggWeekHour, "Week-Hour", 0, 0, 0, 0, kUnknown, 0},
    {TimeAggMonthHour, "Month-Hour", 0, 0, 0, 0, kUnknown, 0},
    {TimeAggWeek, "Week", 0, 604800, 10080, 7, kIsoWeek, 0},
    {TimeAggYear, "Year", 0, 31622400, 527040, 366, kYear, 0},
};

const Level kUnknownLevel = {TimeAggNone, "Unknown", 0, 0, 0, 0, kUnknown, 0};

const Level& levelOf(TimeAggregationType t) {
    for (const auto& l : kLevels)
        if (l.type == t) return l;
    return kUnknownLevel;
}

bool identifier(const RWEString& s) {
    if (s.isNull()) return false;
    for (size_t i = 0; i < s.length(); ++i) {
        const auto c = static_cast<unsigned char>(s.data()[i]);
        if (!std::isalnum(c) && c != '_' && c != '.') return false;
    }
    return true;
}

// The first day (of weeks starting on startOfWeek) of the week that holds the first
// Thursday of `year`.
RWDate weekYearStart(unsigned year, int startOfWeek) {
    RWDate d(1, 1, year);
    while (d.weekDay() != 4) ++d;
    for (int i = 0; i < 7 && static_cast<int>(d.weekDay()) != startOfWeek; ++i) --d;
    return d;
}

RWDate startOfWeekDay(RWDate d, int startOfWeek) {
    for (int i = 0; i < 7 && static_cast<int>(d.weekDay()) != startOfWeek; ++i) --d;
    return d;
}

const char* kTraceFunction = "CvTimeAggregation::truncate()";

}  // namespace

TimeAggregationType CvTimeAggregation::fromString(const RWEString& text) {
    if (text.isNull()) return TimeAggNone;
    const RWCString s = toLower(text);
    auto has = [&s](const char* word) { return s.contains(word); };
    if (has("minute")) {
        if (has("30 minute") || has("thirty minute")) return TimeAggHalfHour;
        if (has("15 minute") || has("fifteen minute")) return TimeAggFifteenMinute;
        if (has("10 minute") || has("ten minute")) return TimeAggTenMinute;
        if (has("5 minute") || has("five minute")) return TimeAggFiveMinute;
        if (has("2 minute") || has("two minute")) return TimeAggTwoMinute;
        return TimeAggOneMinute;
    }
    if (has("hour")) {
        if (has("all hours")) return TimeAggAllHours;
        if (has("month-hour")) return TimeAggMonthHour;
        if (has("week-hour")) return TimeAggWeekHour;
        if (has("half-hour") || has("half hour")) return TimeAggHalfHour;
        if (has("quarter hour")) return TimeAggFifteenMinute;
        return TimeAggHour;
    }
    if (has("quarter")) return TimeAggFifteenMinute;
    if (has("half")) return TimeAggHalfHour;
    if (has("day")) return TimeAggDay;
    if (has("week")) return TimeAggWeek;
    if (has("month")) return TimeAggMonth;
    if (has("year")) return TimeAggYear;
    return TimeAggNone;
}

TimeAggregationType CvTimeAggregation::fromSeconds(int seconds) {
    switch (seconds) {
        case 60:
            return TimeAggOneMinute;
        case 120:
            return TimeAggTwoMinute;
        case 300:
            return TimeAggFiveMinute;
        case 600:
            return TimeAggTenMinute;
        case 900:
            return TimeAggFifteenMinute;
        case 1800:
            return TimeAggHalfHour;
        case 3600:
            return TimeAggHour;
        default:
            return TimeAggNone;
    }
}

RWEString CvTimeAggregation::toString() const {
    return RWEString(static_cast<char>(_type));
}

const char* CvTimeAggregation::aggregationDesc() const {
    return levelOf(_type).desc;
}

const RWEString& CvTimeAggregation::oracleDateFormat() const {
    return format(levelOf(_type).format);
}

RWEString CvTimeAggregation::oracleToChar(const RWEString& column) const {
    if (!identifier(column))
        throw CvException(
            RWEString("CvTimeAggregation::oracleToChar() column is not an identifier: '") + column +
            "'");
    RWEString sql("to_char(");
    sql += column;
    if (_type == TimeAggWeek) sql += " + interval '1 day'";
    sql += ", ";
    sql += oracleDateFormat();
    sql += ")";
    return sql;
}

int CvTimeAggregation::maxDays() const {
    return levelOf(_type).maxDays;
}

int CvTimeAggregation::actualDays(const RWDate& date) const {
    switch (_type) {
        case TimeAggDay:
            return 1;
        case TimeAggWeek:
            return 7;
        case TimeAggMonth:
            return static_cast<int>(RWDate::daysInMonthYear(date.month(), date.year()));
        case TimeAggYear:
            return static_cast<int>(RWDate::daysInYear(date.year()));
        default:
            return 0;
    }
}

int CvTimeAggregation::maxMinutes() const {
    return levelOf(_type).maxMinutes;
}

int CvTimeAggregation::aggrSeconds() const {
    return levelOf(_type).aggrSeconds;
}

int CvTimeAggregation::maxSeconds() const {
    return levelOf(_type).maxSeconds;
}

RWTime CvTimeAggregation::truncate(const RWTime& t) const {
    return truncate(t, RWEDate::startOfWeek());
}

RWTime CvTimeAggregation::truncate(const RWTime& t, int startOfWeek) const {
    const RWDateTime dt(t);
    RWTime result = t;
    if (!dt.isValid()) {
        CvTraceStatic::output(kTraceFunction,
                              (RWCString("Error: Invalid date conversion. date= ") + t.asString() +
                               " to=" + dt.asString("%Y-%m-%dT%H:%M:%S"))
                                  .data());
    } else {
        std::tm tm{};
        t.extract(&tm);
        const auto h = static_cast<unsigned>(tm.tm_hour);
        const auto m = static_cast<unsigned>(tm.tm_min);
        const RWDate date(t);
        const RWDate firstOfMonth(1, date.month(), date.year());
        const Level& level = levelOf(_type);
        switch (_type) {
            case TimeAggAllHours:
                result = RWTime(RWDate(1, 1, 1970));
                break;
            case TimeAggOneMinute:
            case TimeAggTwoMinute:
            case TimeAggFiveMinute:
            case TimeAggTenMinute:
            case TimeAggFifteenMinute:
            case TimeAggHalfHour: {
                const auto step = static_cast<unsigned>(level.minuteStep);
                result = RWTime(date, h, m / step * step, 0);
                break;
            }
            case TimeAggHour:
                result = RWTime(date, h);
                break;
            case TimeAggDay:
                result = RWTime(date);
                break;
            case TimeAggMonth:
                result = RWTime(firstOfMonth);
                break;
            case TimeAggMonthHour:
                result = RWTime(firstOfMonth, h);
                break;
            case TimeAggWeek:
                result = RWTime(startOfWeekDay(date, startOfWeek));
                break;
            case TimeAggWeekHour:
                result = RWTime(startOfWeekDay(date, startOfWeek), h);
                break;
            case TimeAggYear: {
                // The latest week-year start that is not after t.
                unsigned y = date.year() + 1;
                RWTime w(weekYearStart(y, startOfWeek));
                while (t < w && y > 1) w = RWTime(weekYearStart(--y, startOfWeek));
                result = w;
                break;
            }
            case TimeAggNone:
                break;
            default:
                CvTraceStatic::output(kTraceFunction,
                                      (RWCString("default = ") + t.asString()).data());
                break;
        }
    }
    if (!result.isValid()) {
        CvTraceStatic::output(kTraceFunction,
                              (RWCString("Error: Invalid date truncation. date= ") + t.asString() +
                               "(" + dt.asString("%Y-%m-%dT%H:%M:%S") + ")" + " -> " +
                               result.asString() + "  Aggregation: " + aggregationDesc())
                                  .data());
    }
    return result;
}

// Time-aggregation levels: a letter per level, its period lengths, its SQL to_char
// format and the truncation of a time to the start of its period.
#pragma once

#include <cstdint>

#include "kitext/rwestring.h"

class RWDate;
class RWTime;

enum TimeAggregationType : int32_t {
    TimeAggAllHours = 'A',
    TimeAggTwoMinute = 'B',
    TimeAggDay = 'D',
    TimeAggFiveMinute = 'F',
    TimeAggHour = 'H',
    TimeAggMonth = 'M',
    TimeAggNone = 'N',
    TimeAggOneMinute = 'O',
    TimeAggHalfHour = 'P',
    TimeAggFifteenMinute = 'Q',
    TimeAggTenMinute = 'T',
    TimeAggWeekHour = 'U',
    TimeAggMonthHour = 'V',
    TimeAggWeek = 'W',
    TimeAggYear = 'Y',
};

class CvTimeAggregation {
  public:
    CvTimeAggregation(TimeAggregationType type = TimeAggNone) : _type(type) {}  // NOLINT

    // The level a text names (substring tests without regard to case); empty gives N.
    static TimeAggregationType fromString(const RWEString& text);
    // 60 O, 120 B, 300 F, 600 T, 900 Q, 1800 P, 3600 H; anything else N.
    static TimeAggregationType fromSeconds(int seconds);

    TimeAggregationType type() const { return _type; }
    RWEString toString() const;  // the one letter
    const char* aggregationDesc() const;
    // The to_char format, single quotes included.
    const RWEString& oracleDateFormat() const;
    // "to_char(column, format)"; the week level takes the day after, so that its weeks
    // run Sunday to Saturday. The column must be an identifier (letters, digits, "_"
    // and "."); anything else throws CvException.
    RWEString oracleToChar(const RWEString& column) const;

    int maxDays() const;
    int actualDays(const RWDate& date) const;
    int maxMinutes() const;
    int aggrSeconds() const;
    int maxSeconds() const;

    // The start of the period holding t, in the local zone; weeks start on
    // RWEDate::_startOfWeek, or on startOfWeek (1 Monday .. 7 Sunday).
    RWTime truncate(const RWTime& t) const;
    RWTime truncate(const RWTime& t, int startOfWeek) const;

    friend bool operator==(CvTimeAggregation a, CvTimeAggregation b) { return a._type == b._type; }

  private:
    TimeAggregationType _type;
};

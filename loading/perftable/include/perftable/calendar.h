// TSCalendar: one calendar of the database's time series (the composite type
// cvts.calendar): a named sequence of timestamps of one frequency, thinned by an on/off
// pattern, limited by an optional minimum and maximum time and changed by exception
// times. It only writes SQL: the statement that creates a calendar table and the one that
// inserts the calendar into it. Table names must be plain identifiers, optionally with a
// schema ("cvts.cal_day"); anything else raises CvException.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class TSCalendar : public RWCollectableString {
  public:
    // The frequency code written into the calendar. Codes 0 to 7 have a step; the format
    // tables know codes up to 17, and any other code renders times as empty texts.
    enum Frequency : int32_t {
        Second = 0,
        Minute = 1,
        Hour = 2,
        Day = 3,
        Week = 4,
        Month = 5,
        Quarter = 6,
        Year = 7
    };

    // A minimum or maximum time of 0 means none. No exceptions yet.
    TSCalendar(RWEString name, Frequency frequency, RWTime anchor, RWTime minimum, RWTime maximum,
               RWBitVec pattern);

    RWEString name() const { return *this; }
    Frequency frequency() const { return _frequency; }
    const RWBitVec& pattern() const { return _pattern; }
    // Set or clear pattern bit i, growing the pattern to i + 1 bits when it is shorter.
    void patternOn(int i);
    void patternOff(int i);
    // Appends a time to the on- or off-exceptions.
    void exceptionOn(RWTime time) { _onExceptions.push_back(time); }
    void exceptionOff(RWTime time) { _offExceptions.push_back(time); }

    // strftime format of a time of this frequency, and the database's format of that text.
    RWEString timeFormat() const;
    RWEString oracleFormat() const;
    // "to_date('<time in the local zone>', '<database format>')".
    RWEString toDate(const RWTime& time) const;
    // "CREATE TABLE <table> OF cvts.calendar (name WITH OPTIONS CONSTRAINT calkey PRIMARY KEY)"
    RWEString createCalTableString(RWEString table) const;
    // "INSERT INTO <table> VALUES (0, '<name>', <frequency>, '{<bits>}', <anchor>, <minimum>,
    // <maximum>, <off-exceptions>, <on-exceptions>)": absent limits and empty exception
    // lists are NULL, exception lists ARRAY[...]; the name's quotes are doubled.
    RWEString creationString(RWEString table) const;

  private:
    void growPattern(int i);

    Frequency _frequency;
    RWBitVec _pattern;
    RWTime _anchor;
    RWTime _minimum;
    RWTime _maximum;
    std::vector<RWTime> _offExceptions;
    std::vector<RWTime> _onExceptions;
};

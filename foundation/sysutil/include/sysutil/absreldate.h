// Dates and times that are absolute or relative to the moment they are evaluated:
// AbsRelDate (a date or a day offset from today), AbsRelTime (a time of day or an
// offset before or after now) and AbsRelDateTime (one of each). Every evaluation reads
// the clock anew.
#pragma once

#include "kit/time.h"
#include "kitext/rwestring.h"

class AbsRelDate {
  public:
    AbsRelDate();  // today (relative, offset 0)

    bool isValid() const;
    bool operator==(const AbsRelDate& other) const;
    bool operator!=(const AbsRelDate& other) const { return !(*this == other); }

    int isAbsolute() const { return _absolute; }
    int relativeDate() const { return _relativeDate; }
    RWDate absoluteDate() const { return _absoluteDate; }
    void relativeDate(int days);
    void absoluteDate(const RWDate& date, int unused = 0);
    bool isNow() const { return !_absolute && _relativeDate == 0; }

    RWDate evaluateDate() const;
    // Relative: the difference of the offsets; absolute: the order of the dates.
    int valueCompareTo(const AbsRelDate& other) const;

    void valueFromString(const RWEString& text);
    static void valuesFromString(const RWEString& text, int& absolute, RWDate& date,
                                 int& relativeDays);
    RWEString editValueAsString() const;
    static RWEString editValueAsString(int absolute, const RWDate& date, int relativeDays);
    // The evaluated date with a strftime format (the default format when null).
    RWEString valueAsString(const char* format = nullptr) const;
    RWEString absRelValueAsString(const char* format = nullptr) const;

    static RWEString defaultDateFormat();
    // Sets the default format (empty for null) and returns the previous one.
    static RWEString defaultDateFormat(const char* format);

  private:
    int _absolute = 0;
    int _relativeDate = 0;
    RWDate _absoluteDate;
    static RWEString _defaultDateFormat;
};

class AbsRelTime {
  public:
    AbsRelTime();  // now

    bool isValid() const { return _time.isValid(); }
    // Directions and stored times; the stored time includes the day it was made on.
    bool operator==(const AbsRelTime& other) const;
    bool operator!=(const AbsRelTime& other) const { return !(*this == other); }

    int isAbsolute() const { return _relativeDir == 0; }
    int relativeDir() const { return _relativeDir; }
    void relativeDir(int dir);
    RWTime time() const { return _time; }
    void time(const RWTime& t) { _time = t; }

    int secondsOffset() const;
    int secondsRelative() const { return secondsOffset() * _relativeDir; }
    // The absolute time the value names on `date`.
    RWTime absTime(RWDate date) const;
    int valueCompareTo(const AbsRelTime& other) const;

    void valueFromString(const RWEString& text);
    static void valuesFromString(const RWEString& text, int& dir, RWTime& time);
    RWEString editValueAsString() const;  // "invalid" for an invalid time
    static RWEString editValueAsString(int dir, const RWTime& time);
    RWEString valueAsString(RWDate& date, const char* format = nullptr) const;

  private:
    int _relativeDir = -1;
    RWTime _time;
};

class AbsRelDateTime {
  public:
    AbsRelDateTime();  // today, now
    AbsRelDateTime(const AbsRelDateTime&) = default;
    AbsRelDateTime& operator=(const AbsRelDateTime&) = default;
    virtual ~AbsRelDateTime();

    AbsRelDate& getAbsRelDate() { return _absRelDate; }
    AbsRelTime& getAbsRelTime() { return _absRelTime; }
    const AbsRelDate& getAbsRelDate() const { return _absRelDate; }
    const AbsRelTime& getAbsRelTime() const { return _absRelTime; }
    void setAbsRelDate(const AbsRelDate& date);
    void setAbsRelTime(const AbsRelTime& time);
    // Date and time of other; an absolute date is taken as its evaluated date.
    void set(const AbsRelDateTime& other);

    bool isValid() const { return _absRelDate.isValid() && _absRelTime.isValid(); }
    bool operator==(const AbsRelDateTime& other) const;
    bool operator!=(const AbsRelDateTime& other) const { return !(*this == other); }
    int isAbsolute() const { return isAbsoluteDate() && isAbsoluteTime(); }
    int isAbsoluteDate() const { return _absRelDate.isAbsolute(); }
    int isAbsoluteTime() const { return _absRelTime.isAbsolute(); }
    int relativeDir() const { return _absRelTime.relativeDir(); }
    void relativeDir(int dir) { _absRelTime.relativeDir(dir); }
    RWTime time() const { return _absRelTime.time(); }
    void time(const RWTime& t) { _absRelTime.time(t); }

    RWTime dateAndTime() const;
    int valueCompareTo(AbsRelDateTime& other) const;
    // Whether this value lies after `other` whenever both are evaluated together.
    bool alwaysGreaterThan(const AbsRelDateTime& other) const;

    void valueFromString(const RWEString& text);
    static void valuesFromString(RWEString text, AbsRelDate& date, AbsRelTime& time);
    RWEString editValueAsString() const;
    // dateAndTime() with a format; null gives the default date format and "%H:%M:%S".
    RWEString valueAsString(const char* format = nullptr) const;
    RWEString absRelValueAsString(const char* format = nullptr) const;

  private:
    AbsRelDate _absRelDate;
    AbsRelTime _absRelTime;
};

// The date-time scope of a report run: the days, and the hours of each day, that a run,
// trend or alarm covers, with its holiday and weekday restrictions. A scope answers
// questions about time, renders the SQL fragments of the report queries, writes its XML
// form and stores itself in the temporary tables the traffic gateway's procedures read.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/collectabledate.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class CvTokenizer;
class CvXMLElement;
class SQLRunner;

// Seconds after local midnight: the start seconds of the first and last data period.
class HourRange : public RWCollectable {
  public:
    HourRange(int f = 0, int l = 0) : first(f), last(l) {}  // NOLINT
    HourRange(const HourRange&) = default;
    HourRange& operator=(const HourRange&) = default;
    ~HourRange() override;

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;
    RWCollectable* copy() const override { return new HourRange(*this); }

    int first;
    int last;
};

// Hour ranges of one date, or of every day when the date is invalid.
class HoursInDay : public RWCollectableDate {
  public:
    explicit HoursInDay(const RWDate& date);
    HoursInDay(const HoursInDay&) = default;
    HoursInDay& operator=(const HoursInDay&) = default;
    ~HoursInDay() override;

    const RWDate& date() const { return *this; }

    // Negative bounds become 0; merges with the first overlapping or touching range only.
    void addRange(int first, int last);
    int firstHour() const;  // -1 without ranges
    int lastHour() const;
    int ranges() const { return static_cast<int>(_ranges.size()); }
    int startOfRange(int i) const { return _ranges[static_cast<size_t>(i)].first; }
    int endOfRange(int i) const { return _ranges[static_cast<size_t>(i)].last; }

    // Bit h is set when some range overlaps hour h.
    RWBitVec pattern() const;
    int allHours() const;

    static RWEString ms(int seconds);
    RWEString description(int cutSecond) const;
    RWEString hoursDescription(int cutSecond) const;
    int inRange(const RWTime& t) const;  // no allocation

    void xmlData(const RWEString& className, CvXMLElement* parent) const;
    void store(SQLRunner& runner, const RWDate& date) const;

    static constexpr int hoursPerDay = 24;

  private:
    std::vector<HourRange> _ranges;  // insertion order
};

// A calendar name with a date and two numbers; kept for the callers that name it.
class DTSCalendar : public RWCollectableString {
  public:
    DTSCalendar(const char* name, int a, int b, RWDate d) : RWCollectableString(name), date(d), first(a), second(b) {}
    RWDate date;
    int first;
    int second;
};

class DateTimeScope : public RWCollectableString {
  public:
    enum ScopeType { Absolute = 0, IncludeCurrent = 1, Previous = 2 };
    enum RestrictionType { Include = 0, Exclude = 1, Only = 2 };

    static const char* const _idealAnchorString;

    ~DateTimeScope() override;
    DateTimeScope& operator=(const DateTimeScope&) = delete;

    virtual ScopeType scopeType() const = 0;
    virtual DateTimeScope* slice(const RWDate& from, const RWDate& to) const = 0;
    virtual DateTimeScope* slice(const RWDate& from, int days) const = 0;
    virtual int isEmpty() const = 0;
    virtual RWTime firstTime() const = 0;
    virtual RWTime lastTime() const = 0;
    virtual int firstHour() const = 0;
    virtual int lastHour() const = 0;
    virtual void addToHoursInDay(const RWDate& date, int first, int last) = 0;
    virtual void addStoredBusyHourRange(int first, int last);
    virtual int isWanted(const RWTime& t) const;
    virtual int isDateIncluded(const RWDate& d) const;
    virtual void pruneDaysInReport() {}
    virtual int daysAreContiguous() const { return 1; }
    virtual RWEString description() const;
    virtual int saveHours(std::ostream& os, const RWEString& format) const;
    virtual CvXMLElement* asXML() const;
    virtual int extendDateRange() { return 0; }
    virtual void xmlSchema(CvXMLElement* parent) const;
    virtual void xmlData(CvXMLElement* parent) const;
    virtual RWEString xmlCData() const;
    virtual void xmlHoursInDay(CvXMLElement* parent) const;
    virtual void store(SQLRunner& runner, int summaryId) = 0;
    virtual int isStupid() const { return 0; }
    virtual RWEString probableCause() const { return RWEString(); }
    virtual void storeCalendar(SQLRunner& runner, int summaryId) const = 0;

    RWDate firstDay() const;
    RWDate lastDay() const;
    int daySpan() const;
    static RWDate idealAnchorDate();

    RWEString sqlDateString(const RWTime& t) const;
    RWEString toDate(const RWTime& t) const;
    RWEString firstTimeConstant() const;
    RWEString firstTimeString() const;
    RWEString lastTimeString() const;
    RWEString sqlBetweenTimes(const RWTime& t1, const RWTime& t2) const;
    RWEString sqlBetweenTimes(const RWEString& column) const;
    static RWEString trunc(CvTimeAggregation level, const RWEString& column);
    static RWEString dateTruncation(CvTimeAggregation level, const RWEString& column);

    void setSameHours(int on);
    void setWeekendRestriction(RestrictionType r);
    void setHolidayRestriction(RestrictionType r) { _holidayRestriction = r; }
    void setDayRestriction(int sundayBased, RestrictionType r) { _dayRestriction[sundayBased] = r; }
    void setTimeOffset(int seconds) { _timeOffset = seconds; }
    static void setRestriction(RestrictionType& r, CvTokenizer& fields);
    static void addCDataRestriction(RestrictionType r, RWEString& text);
    void addHoliday(const RWDate& d);
    void addHoliday(const RWEString& text);
    int isHoliday(const RWDate& d) const;
    void addDayInReport(const RWDate& d) { _daysInReport.push_back(d); }

    const HoursInDay* sameHours() const { return _sameHours.get(); }
    const HoursInDay* storedBusyHours() const { return _storedBusyHours.get(); }
    const std::vector<RWDate>& daysInReport() const { return _daysInReport; }
    const std::vector<RWDate>& holidays() const { return _holidays; }
    RestrictionType holidayRestriction() const { return _holidayRestriction; }
    RestrictionType weekendRestriction() const { return _weekendRestriction; }
    RestrictionType dayRestriction(int sundayBased) const { return _dayRestriction[sundayBased]; }
    int timeOffset() const { return _timeOffset; }
    int dtPeriod() const { return _dtPeriod; }

  protected:
    DateTimeScope(const RWEString& name, CvTokenizer& fields, int timeOffset);
    DateTimeScope(const RWEString& name, int dtPeriod);
    DateTimeScope(const DateTimeScope& other, const RWDate& from, const RWDate& to);

    // The bodies the subclasses call explicitly.
    int baseFirstHour() const;
    int baseLastHour() const;
    void baseAddToHoursInDay(int first, int last);
    RWEString baseDescription() const;

    // Writes the definition row, then the calendar rows.
    void storeDTScope(SQLRunner& runner, const RWEString& scopeTypeCode,
                      const RWEString& timeUnitCode, int howManyUnits, int summaryId);

    static RWTime midnight(const RWDate& d) { return RWTime(d); }

    std::unique_ptr<HoursInDay> _sameHours;
    std::vector<RWDate> _daysInReport;
    RestrictionType _holidayRestriction = Include;
    RestrictionType _weekendRestriction = Include;
    RestrictionType _dayRestriction[7] = {Include, Include, Include, Include, Include, Include, Include};
    int _timeOffset = 0;
    std::vector<RWDate> _holidays;
    std::unique_ptr<HoursInDay> _storedBusyHours;
    int _dtPeriod = 0;
};

// The decimal text of a number.
RWEString decimalText(long value);
// A decimal integer field; empty or non-numeric text reads as 0.
int fieldInt(const RWEString& text);

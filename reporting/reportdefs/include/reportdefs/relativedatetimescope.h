// A scope of hours, days, weeks, months or years counted back from the job time,
// with or without the current, partial period.
#pragma once

#include "reportdefs/datetimescope.h"

class RelativeDateTimeScope : public DateTimeScope {
  public:
    enum TimeUnit { Hours = 0, Days = 1, Weeks = 2, Months = 3, Years = 4 };

    RelativeDateTimeScope(const RWEString& name, ScopeType type, const RWTime& jobTime,
                          CvTokenizer& fields, int timeOffset, int summaryId);
    RelativeDateTimeScope(const RWEString& name, ScopeType type);
    RelativeDateTimeScope(const RelativeDateTimeScope& other, const RWDate& from, const RWDate& to);
    RelativeDateTimeScope(const RelativeDateTimeScope& other, const RWDate& from, int days);
    ~RelativeDateTimeScope() override;

    ScopeType scopeType() const override { return _scopeType; }
    DateTimeScope* slice(const RWDate& from, const RWDate& to) const override;
    DateTimeScope* slice(const RWDate& from, int days) const override;
    int isEmpty() const override { return description().isNull() ? 1 : 0; }
    RWTime firstTime() const override { return _firstTime; }
    RWTime lastTime() const override { return _lastTime; }
    int firstHour() const override { return baseFirstHour(); }
    int lastHour() const override { return baseLastHour(); }
    void addToHoursInDay(const RWDate& date, int first, int last) override;
    RWEString description() const override;
    CvXMLElement* asXML() const override;
    int extendDateRange() override;
    RWEString xmlCData() const override;
    void store(SQLRunner& runner, int summaryId) override;
    int isStupid() const override { return probableCause().isNull() ? 0 : 1; }
    RWEString probableCause() const override;
    void storeCalendar(SQLRunner&, int) const override {}

    RWEString timeUnitCode() const;
    TimeUnit timeUnit() const { return _timeUnit; }
    void setTimeUnit(TimeUnit u);
    int howManyUnits() const { return _howManyUnits; }
    void setHowManyUnits(int n) { _howManyUnits = n; }
    int extendRange() const { return _extendRange; }
    void setExtendRange(int on) { _extendRange = on; }
    void determineReach(const RWTime& jobTime);
    void computeFirstTime();

  private:
    void sliceOver(const RWDate& from, const RWDate& to, long units);

    RWTime _firstTime{0UL};
    RWTime _lastTime{0UL};
    ScopeType _scopeType;
    TimeUnit _timeUnit = Hours;
    int _howManyUnits = 0;
    int _summaryId = 0;
    int _extendRange = 0;
};

class DateTimeScopeFactory {
  public:
    // "A" an absolute scope, "C" a relative one with the current period, anything else
    // a relative one of previous periods. The caller owns the scope.
    static DateTimeScope* create(RWEString kind, RWEString name, RWTime jobTime, int summaryId,
                                 int timeOffset, CvTokenizer& fields);
};

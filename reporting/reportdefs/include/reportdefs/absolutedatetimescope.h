// A scope of explicit calendar dates, each with its own hour ranges.
#pragma once

#include "reportdefs/datetimescope.h"

class AbsoluteDateTimeScope : public DateTimeScope {
  public:
    AbsoluteDateTimeScope(const RWEString& name, CvTokenizer& fields, int timeOffset);
    AbsoluteDateTimeScope(const RWEString& name, int dtPeriod);
    AbsoluteDateTimeScope(const AbsoluteDateTimeScope& other, const RWDate& from, const RWDate& to);
    AbsoluteDateTimeScope(const AbsoluteDateTimeScope& other, const RWDate& from, int days);
    ~AbsoluteDateTimeScope() override;

    ScopeType scopeType() const override { return Absolute; }
    DateTimeScope* slice(const RWDate& from, const RWDate& to) const override;
    DateTimeScope* slice(const RWDate& from, int days) const override;
    int isEmpty() const override { return _days.empty() ? 1 : 0; }
    RWTime firstTime() const override;
    RWTime lastTime() const override;
    int firstHour() const override;
    int lastHour() const override;
    void addToHoursInDay(const RWDate& date, int first, int last) override;
    int isWanted(const RWTime& t) const override;
    int isDateIncluded(const RWDate& d) const override;
    void pruneDaysInReport() override;
    int daysAreContiguous() const override { return _contiguous; }
    RWEString description() const override;
    int saveHours(std::ostream& os, const RWEString& format) const override;
    CvXMLElement* asXML() const override;
    void xmlHoursInDay(CvXMLElement* parent) const override;
    void store(SQLRunner& runner, int summaryId) override;
    void storeCalendar(SQLRunner& runner, int summaryId) const override;

    RWDate firstDate() const { return _firstDate; }
    RWDate lastDate() const { return _lastDate; }
    const std::vector<std::unique_ptr<HoursInDay>>& days() const { return _days; }

  private:
    const HoursInDay* find(const RWDate& d) const;  // no allocation
    void addDaysOf(const AbsoluteDateTimeScope& other, const HoursInDay& day);

    int _contiguous = 0;
    RWDate _firstDate{0UL};
    RWDate _lastDate{0UL};
    std::vector<std::unique_ptr<HoursInDay>> _days;  // by date
};

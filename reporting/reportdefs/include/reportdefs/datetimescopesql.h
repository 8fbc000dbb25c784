// The recurring SQL fragments of report queries over a package's date-time scope; the
// report packages supply the scope, the driving frequency and the command wrapping.
#pragma once

#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class DateTimeScope;

class DateTimeScopeSQL {
  public:
    DateTimeScopeSQL() = default;
    virtual ~DateTimeScopeSQL();

    virtual int aggregated() const = 0;
    virtual CvTimeAggregation drivingFrequency() const = 0;
    virtual int isSummary() const = 0;
    virtual DateTimeScope* dateTimeScope() const = 0;
    virtual RWEString frequencyTimeStamp() const;
    virtual RWEString frequencyGroupBy() const;
    virtual RWEString sqlCommand(const RWEString& command, int noFail) const = 0;
    virtual RWEString prepareSession() const;

    bool requireHoursTable() const;
    RWEString hoursJoin(const RWEString& alias) const;
    RWEString betweenTimes() const;
};

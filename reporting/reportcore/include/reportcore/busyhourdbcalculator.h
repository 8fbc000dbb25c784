// BusyHourDBCalculator: asks the database, through the report's data server, to derive the
// weekly and monthly busy hours of one slice from the stored daily ones
// ("bh_update.GetBHUsingDBH").
#pragma once

#include "kitext/rwestring.h"

class DateTimeScope;
class LogUser;
class ReportOptions;

class BusyHourDBCalculator {
  public:
    // Options, log and scope are not owned; the scope may be null (no description).
    BusyHourDBCalculator(ReportOptions& options, LogUser& log, RWEString id, DateTimeScope* scope);
    virtual ~BusyHourDBCalculator();

    // 0 when the database computed the busy hours; the procedure's other answer, or 1
    // after a failure, when the caller must compute them itself.
    int calculate();

  private:
    ReportOptions& _options;
    LogUser& _log;
    RWEString _id;
    DateTimeScope* _scope;
};

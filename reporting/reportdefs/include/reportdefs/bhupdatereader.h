// The report definition of a busy-hour update task, which has none of its own: the
// statements of the definition reader are replaced by ones that build a complete report
// definition from the busy-hour tables (the BH_ReportSpec row, whose id is the
// task id, its busy hour, job, parameters, calendar and the busy-hour time slices).
#pragma once

#include "reportdefs/reportdefreader.h"

class BHUpdateReader : public ReportDefReader {
  public:
    // Main table "PM_DirectReport", id column "ReportId", context use "R".
    BHUpdateReader(DSConnection& connection, int id);
    ~BHUpdateReader() override;

    RWEString reportDefSQL() const override;
    // Empty: no template, no separate busy-hour hour ranges, no filters.
    RWEString templateSQL() const override;
    RWEString dtScopeSQL() const override;
    RWEString bhHourRangeSQL() const override;
    RWEString dtScopeHoursSQL() const override;
    RWEString filterSQL() const override;
    RWEString attrNameValueSQL() const override;
    RWEString outputOptionsSQL() const override;
};

#include "reportdefs/datetimescopesql.h"

#include <cstdlib>

#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"

DateTimeScopeSQL::~DateTimeScopeSQL() = default;

RWEString DateTimeScopeSQL::betweenTimes() const {
    const DateTimeScope* scope = dateTimeScope();
    const RWTime last = scope->lastTime();
    return scope->sqlBetweenTimes(scope->firstTime(), last.isValid() ? last - 1 : last);
}

RWEString DateTimeScopeSQL::frequencyTimeStamp() const {
    const CvTimeAggregation level = drivingFrequency();
    switch (level.type()) {
        case TimeAggNone:
        case TimeAggHour: return "freq.tstamp";
        case TimeAggAllHours: return "'All Hours'";
        case TimeAggWeek:
            // The truncation itself: a week label read back would lose the shift of the
            // configured first day of the week.
            return DateTimeScope::trunc(level, "freq.tstamp");
        default:
            return "to_date(" + DateTimeScope::dateTruncation(level, "freq.tstamp") + ", " +
                   level.oracleDateFormat() + ")";
    }
}

RWEString DateTimeScopeSQL::frequencyGroupBy() const {
    const TimeAggregationType level = drivingFrequency().type();
    if (level == TimeAggNone || level == TimeAggHour) return RWEString();
    RWEString text = "GROUP BY\n";
    if (!isSummary()) text += "instance_id,\n";
    return text + frequencyTimeStamp() + "\n";
}

bool DateTimeScopeSQL::requireHoursTable() const {
    const DateTimeScope* scope = dateTimeScope();
    return scope->scopeType() == DateTimeScope::Absolute && scope->daysAreContiguous() == 0;
}

RWEString DateTimeScopeSQL::hoursJoin(const RWEString& alias) const {
    return requireHoursTable() ? " AND freq.tstamp = " + alias + ".tstamp\n" : RWEString();
}

RWEString DateTimeScopeSQL::prepareSession() const {
    RWEString text;
    // Statement logging may need a right the report role lacks: it must not fail the run.
    if (std::getenv("SET_SQL_TRACE")) text += sqlCommand("SET log_min_duration_statement = 0", 1);
    // The sort memory of the sort-area settings; PostgreSQL always shares plans exactly.
    text += sqlCommand("SET work_mem = '30MB'", 0);
    return text;
}

// N-highest hours and days: the ranking attributes of the gateway, the run's busy hours or
// ranked days turned into one N-high manager, its report page, and the report function that
// reads an N-high value back.
#include <cstdlib>

#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportnamefinder.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/timetruncator.h"

DoubleValue ReportEngine::nHighBusyHour(const RWTime& time, int instance, int a, int b, double d) {
    // Without a data manager, a definition or a name finder there is nothing to read.
    if (!_bhDataManager || !_reportDef || !_nameFinder) return DoubleValue();
    const int clusterEntity = std::atoi(_reportDef->busyHourDef().clusterEntityId.data());
    const int clusterInstance = _nameFinder->parentInstance(instance, clusterEntity);
    const RWTime t = TruncateToPeriod(_reportDef->timeAggregation()).truncateTime(time);
    return _bhDataManager->nHighBusyHour(t, clusterInstance, a, b, d);
}

#include "reportdefs/bhreportcontent.h"

BHReportContent::BHReportContent(LogUser& log, const RWEString& id, const RWEString& contextId,
                                 const RWEString& entityId, const RWEString& summarySourceId,
                                 CvTimeAggregation timeAggregation,
                                 CvTimeAggregation summarySource, int frequencyId, int frequency,
                                 int store, int usingBusyHour, int usingStoredBusyHour,
                                 const RWEString& busyHourId)
    : ReportContent(log, id, contextId, entityId, summarySourceId, timeAggregation, summarySource,
                    frequencyId, frequency, store),
      _usingBusyHour(usingBusyHour),
      _usingStoredBusyHour(usingStoredBusyHour),
      _busyHourId(busyHourId) {}

BHReportContent::~BHReportContent() = default;

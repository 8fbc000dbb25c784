// The report content of a busy-hour report: a report content that answers its own
// busy-hour flags and busy-hour id (a plain content answers 0, 0 and "0").
#pragma once

#include "reportdefs/reportcontent.h"

class BHReportContent : public ReportContent {
  public:
    // The first ten arguments go unchanged to the full ReportContent constructor.
    BHReportContent(LogUser& log, const RWEString& id, const RWEString& contextId,
                    const RWEString& entityId, const RWEString& summarySourceId,
                    CvTimeAggregation timeAggregation, CvTimeAggregation summarySource,
                    int frequencyId, int frequency, int store, int usingBusyHour,
                    int usingStoredBusyHour, const RWEString& busyHourId);
    ~BHReportContent() override;

    int usingBusyHour() const override { return _usingBusyHour; }
    int usingStoredBusyHour() const override { return _usingStoredBusyHour; }
    RWEString busyHourId() const override { return _busyHourId; }

  private:
    int _usingBusyHour;
    int _usingStoredBusyHour;
    RWEString _busyHourId;
};

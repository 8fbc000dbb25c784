// CvSaHistoricalReportDef: the report of the mean and standard deviation of the fields that
// mean and standard-deviation thresholds test, over a window of history (the periods
// before the report period, the same hours of the previous days, or of the same weekday of
// the previous weeks). The answer's package becomes "Historical".
#pragma once

#include "alarmcore/alarmreportdef.h"

class CvSaHistoricalReportDef : public CvSaReportDef {
  public:
    // The base definition of the task, then its time range id and value.
    explicit CvSaHistoricalReportDef(CvSaTask* task);
    ~CvSaHistoricalReportDef() override;

    // The base ordering, then time range id and value.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    void populateReportDef(SmartPtr<CvSaReportDefContainer>& container) override;
    void addFields(CvSaDef* alarmDef) override;
    // CvException when "ElementAndTime" is missing.
    void changePackageNames(CvGateway* gateway) override;
    RWEString getReportDefType() override { return "HistoricalReportDef"; }
    void setResult(CvSaTask* task, CvSaReportResult result) override;
    CvXMLElement* getGatewayQuery() override;
    void visit(CvSaThreshold* threshold) override;

    int timeRangeId() const { return _timeRangeId; }
    int timeRangeValue() const { return _timeRangeValue; }

  private:
    int _timeRangeId;
    int _timeRangeValue;
};

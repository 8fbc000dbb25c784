// The report-wide data a report gateway definition asks of its report engine.
#pragma once

#include "reportdefs/reportdefdata.h"

class BHInstanceManager;
class BHInstanceTimes;
class CvGateway;
class PerformTableHandle;
class PREntityInstance;
class ReportDef;

class ReportData : public ReportDefData {
  public:
    ReportData() = default;
    ~ReportData() override;
    // entityName(RWEString) is ReportDefData's.
    virtual CvGateway* tsGateway() = 0;
    virtual ReportDef* reportDef() = 0;
    virtual int tableIsTimeSeries(RWEString table) = 0;
    virtual PerformTableHandle summaryTable() = 0;
    virtual BHInstanceManager* bhInstanceManager() = 0;
    virtual int taskId() = 0;
    virtual int ignoreScenario() = 0;
    virtual BHInstanceTimes* getInstanceTimes(PREntityInstance* instance) = 0;
};

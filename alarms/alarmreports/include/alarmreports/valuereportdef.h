// CvSaValueReportDef: the report of the current values of the fields a group of alarm
// definitions test, per instance and report period, over the report period and as many
// periods before it as the longest hysteresis looks back. The answer's packages become
// "Instance" and "Current".
#pragma once

#include "alarmcore/alarmreportdef.h"

class CvSaValueReportDef : public CvSaReportDef {
  public:
    // The base definition of the task and the expression "InstanceId".
    explicit CvSaValueReportDef(CvSaTask* task);
    ~CvSaValueReportDef() override;

    void populateReportDef(SmartPtr<CvSaReportDefContainer>& container) override;
    void addFields(CvSaDef* alarmDef) override;
    // CvException when "ElementAndTime" or the entity's package is missing.
    void changePackageNames(CvGateway* gateway) override;
    RWEString getReportDefType() override { return "ValueReportDef"; }
    void setResult(CvSaTask* task, CvSaReportResult result) override;
    CvXMLElement* getGatewayQuery() override;
    void visit(CvSaThreshold* threshold) override;

    void addElementAndTimeQuery(CvXMLElement* query);
    void addEntityQuery(CvXMLElement* query);
    // Whole report periods between a row's time stamp and the report time.
    RWEString getTimeOffsetExpression();
};

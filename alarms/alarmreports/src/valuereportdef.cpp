#include "alarmreports/valuereportdef.h"

#include "alarmcore/alarmtask.h"
#include "alarmcore/reportdefcontainer.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefshared.h"

using namespace alarmreports;

CvSaValueReportDef::CvSaValueReportDef(CvSaTask* task) : CvSaReportDef(task) {
    addExpression("InstanceId", _entityName, "instance_id", "");
}

CvSaValueReportDef::~CvSaValueReportDef() = default;

void CvSaValueReportDef::addFields(CvSaDef* alarmDef) {
    walkThresholds(alarmDef, *this);
}

void CvSaValueReportDef::visit(CvSaThreshold* threshold) {
    if (!threshold || threshold->operatorId() != 0) return;
    addField(threshold->entityId(), threshold->fieldName());
    addExpression("field_" + RWEString(threshold->fieldId(), "%d"), threshold->entityName(),
                  threshold->fieldName(), "");
}

CvXMLElement* CvSaValueReportDef::getGatewayQuery() {
    auto* query = new CvXMLElement(nullptr, "QUERY");
    query->setAttribute("Type", "GATEWAY", 0);
    addElementAndTimeQuery(query);
    addEntityQuery(query);
    return query;
}

void CvSaValueReportDef::addElementAndTimeQuery(CvXMLElement* query) {
    CvXMLElement* cls = elementAndTimeClass(query, _entityName);
    textMember(cls, "InstanceId", "instance_id");
    textMember(cls, "ScenarioInstanceId", "scenarioInstance(instance_id)");
    textMember(cls, "InstanceName", "instanceName(instance_id)");
    textMember(cls, "InstanceFDN", "instanceFDN(instance_id)");
}

void CvSaValueReportDef::addEntityQuery(CvXMLElement* query) {
    CvXMLElement* cls = query->appendElement("CLASS");
    cls->setAttribute("Name", _entityName, 0);
    for (size_t i = 0; i < expressions().entries(); ++i)
        addDataMember(cls, static_cast<CvSaReportExpression*>(expressions().at(i)));
    textMember(cls, "TimeOffset", getTimeOffsetExpression());
}

RWEString CvSaValueReportDef::getTimeOffsetExpression() {
    const RWEString format = "%Y-%m-%d %H:%M:%S";
    const RWEString dq = "\"";
    return "(int)(seconds(stringToTime(" + dq + RWEString(_reportTime.asString(format.data())) +
           dq + ", " + dq + format + dq + ")) - " + "seconds(stringToTime(TimeAndElement.tstamp, " +
           dq + format + dq + "))) / " + RWEString(_reportPeriod, "%d");
}

void CvSaValueReportDef::populateReportDef(SmartPtr<CvSaReportDefContainer>& container) {
    CvSaReportDef::populateReportDef(container);
    ReportDef* def = container->reportDef();
    auto scope = std::make_unique<AbsoluteDateTimeScope>(def->Id(), _timeSlices);
    populateDateTimeScope(scope.get());
    const RWTime start = _reportTime;
    const RWTime end(_reportTime.seconds() + static_cast<unsigned long>(_reportPeriod));
    const RWDate startDate(start), endDate(end);
    if (startDate == endDate) {
        addScopeRange(scope.get(), startDate, secondsOfDay(start), secondsOfDay(end));
    } else {
        addScopeRange(scope.get(), startDate, secondsOfDay(start), 86400);
        addScopeRange(scope.get(), endDate, 0, secondsOfDay(end));
    }
    if (const int m = getMaxHysteresisRange(); m > 1) addHoursInDay(scope.get(), m - 1);
    addHolidays(scope.get());
    container->setDateTimeScope(scope.release());
}

void CvSaValueReportDef::changePackageNames(CvGateway* gateway) {
    const RWEString id(_reportId, "%d");
    renamePackage(gateway, "ElementAndTime", "Instance",
                  "Unable to find package ElementAndTime in value report " + id);
    renamePackage(gateway, _entityName, "Current",
                  "Unable to find package " + _entityName + " in value report " + id);
}

void CvSaValueReportDef::setResult(CvSaTask* task, CvSaReportResult result) {
    if (task) task->setValueReportResult(result);
}

#include "alarmreports/historicalreportdef.h"

#include "alarmcore/alarmtask.h"
#include "alarmcore/reportdefcontainer.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefshared.h"

using namespace alarmreports;

CvSaHistoricalReportDef::CvSaHistoricalReportDef(CvSaTask* task)
    : CvSaReportDef(task),
      _timeRangeId(task->alarmDef()->timeRangeId),
      _timeRangeValue(task->alarmDef()->timeRangeValue) {}

CvSaHistoricalReportDef::~CvSaHistoricalReportDef() = default;

int CvSaHistoricalReportDef::compareTo(const RWCollectable* other) const {
    if (const int c = CvSaReportDef::compareTo(other); c != 0) return c;
    const auto* o = dynamic_cast<const CvSaHistoricalReportDef*>(other);
    if (!o) return 0;
    if (const int c = compareInts(_timeRangeId, o->_timeRangeId); c != 0) return c;
    return compareInts(_timeRangeValue, o->_timeRangeValue);
}

bool CvSaHistoricalReportDef::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvSaHistoricalReportDef*>(other);
    return o && CvSaReportDef::isEqual(other) && _timeRangeId == o->_timeRangeId &&
           _timeRangeValue == o->_timeRangeValue;
}

void CvSaHistoricalReportDef::addFields(CvSaDef* alarmDef) {
    walkThresholds(alarmDef, *this);
}

void CvSaHistoricalReportDef::visit(CvSaThreshold* threshold) {
    if (!threshold || threshold->operatorId() != 0) return;
    const int aggregator = threshold->aggregatorId();
    if (aggregator == 1 || aggregator == 4 || aggregator == 5) return;
    addField(threshold->entityId(), threshold->fieldName());
    const RWEString field(threshold->fieldId(), "%d");
    if (aggregator == 2 || aggregator == 3)
        addExpression("mean_" + field, threshold->entityName(), threshold->fieldName(), "mean");
    if (aggregator == 3)
        addExpression("stddev_" + field, threshold->entityName(), threshold->fieldName(), "stddev");
}

CvXMLElement* CvSaHistoricalReportDef::getGatewayQuery() {
    auto* query = new CvXMLElement(nullptr, "QUERY");
    query->setAttribute("Type", "GATEWAY", 0);
    CvXMLElement* cls = elementAndTimeClass(query, _entityName);
    textMember(cls, "InstanceId", "instance_id");
    for (size_t i = 0; i < expressions().entries(); ++i)
        addDataMember(cls, static_cast<CvSaReportExpression*>(expressions().at(i)));
    return query;
}

void CvSaHistoricalReportDef::populateReportDef(SmartPtr<CvSaReportDefContainer>& container) {
    CvSaReportDef::populateReportDef(container);
    if (_timeRangeId < 1 || _timeRangeId > 3) return;
    ReportDef* def = container->reportDef();
    auto scope = std::make_unique<AbsoluteDateTimeScope>(def->Id(), _timeSlices);
    populateDateTimeScope(scope.get());
    if (_timeRangeId == 1) {
        addHoursInDay(scope.get(), _timeRangeValue);
    } else {
        const RWTime start = _reportTime;
        const RWTime end(_reportTime.seconds() + static_cast<unsigned long>(_reportPeriod));
        const int from = secondsOfDay(start), to = secondsOfDay(end);
        RWDate startDate(start), endDate(end);
        for (int i = 0; i < _timeRangeValue; ++i) {
            if (_timeRangeId == 2) {
                startDate -= 1;
                endDate -= 1;
            } else {
                startDate = startDate.previous(startDate.weekDay());
                endDate = endDate.previous(endDate.weekDay());
            }
            if (endDate > startDate) {
                addScopeRange(scope.get(), startDate, from, 86400);
                addScopeRange(scope.get(), endDate, 0, to);
            } else {
                addScopeRange(scope.get(), startDate, from, to);
            }
        }
    }
    addHolidays(scope.get());
    container->setDateTimeScope(scope.release());
}

void CvSaHistoricalReportDef::changePackageNames(CvGateway* gateway) {
    renamePackage(
        gateway, "ElementAndTime", "Historical",
        "Unable to find package ElementAndTime in value report " + RWEString(_reportId, "%d"));
}

void CvSaHistoricalReportDef::setResult(CvSaTask* task, CvSaReportResult result) {
    if (task) task->setHistoricalReportResult(result);
}

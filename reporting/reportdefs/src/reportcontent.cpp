#include "reportdefs/reportcontent.h"

#include "domtree/xmlelement.h"
#include "reportdefs/reportcontroldata.h"

ReportControlData::~ReportControlData() = default;

const RWEString& ReportControlData::disableSysMacros() const {
    static const RWEString empty;
    return empty;
}

ReportContent::ReportContent(LogUser& log, const RWEString& id) : RWCollectableString(id), _logUser(&log) {}

ReportContent::ReportContent(LogUser& log, const RWEString& id, const RWEString& contextId, const RWEString& entityId,
                             const RWEString& summarySourceId, CvTimeAggregation timeAggregation,
                             CvTimeAggregation summarySource, int frequencyId, int frequency, int store)
    : RWCollectableString(id),
      _logUser(&log),
      _contextId(contextId),
      _entityId(entityId),
      _summarySourceId(summarySourceId),
      _timeAggregation(timeAggregation),
      _strategy(2),
      _summarySource(summarySource),
      _frequencyId(frequencyId),
      _frequency(frequency),
      _dtsFrequencyId(frequencyId),
      _dtsFrequency(frequency),
      _store(store) {}

ReportContent::~ReportContent() = default;

void ReportContent::storeTransientReportDef(SQLRunner&) {}

CvXMLElement* ReportContent::asXML() const {
    auto* element = new CvXMLElement(nullptr, "ReportDefinition");
    element->setAttribute("jobTime", _jobTime.isValid() ? RWEString(_jobTime.asString("%Y-%m-%d %H:%M:%S")) : RWEString(),
                          0);
    element->setAttribute("tzRegion", _tzRegion, 0);
    element->setAttribute("contextId", _contextId, 0);
    element->setAttribute("entityId", _entityId, 0);
    return element;
}

void ReportContent::setDatabase(const RWEString& sid, const RWEString& user, const RWEString& password) {
    _database.sid(sid);
    _database.username(user);
    _database.password(password);
}

// The XML forms of a report definition: the description element, the definition dataset
// that report requests carry between processes, the ReportSettings text, and the heading
// of the time column.
#include <initializer_list>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/storedsummary.h"
#include "reportsupport/criteria.h"

namespace {

const char* const timeFormat = "%Y-%m-%d %H:%M:%S";

RWEString timeText(const RWTime& t) {
    return t.isValid() ? RWEString(t.asString(timeFormat)) : RWEString();
}

RWEString doubleText(double value) {
    return RWEString(value);
}

void attribute(CvXMLElement* element, const char* name, const RWEString& value) {
    element->setAttribute(name, value, 0);
}

void attribute(CvXMLElement* element, const char* name, int value) {
    element->setAttribute(name, decimalText(value), 0);
}

CvXMLElement* newClass(const char* name) {
    auto* cls = new CvXMLElement(nullptr, "CLASS");
    cls->setAttribute("Name", name, 0);
    return cls;
}

void appendClass(CvXMLElement* schema, const char* name,
                 std::initializer_list<std::pair<const char*, const char*>> members) {
    CvXMLElement* cls = newClass(name);
    for (const auto& [member, type] : members) addToSchema(cls, member, type);
    schema->appendChild(cls);
}

// A dataset row: values joined by "|", a "|" inside a value written as DEL.
class Row {
  public:
    Row& text(const RWEString& value) {
        separate();
        _row += rowValue(value);
        return *this;
    }
    Row& number(long value) {
        separate();
        _row += decimalText(value);
        return *this;
    }
    Row& real(double value) {
        separate();
        _row += doubleText(value);
        return *this;
    }
    void appendTo(CvXMLElement* data, const char* cls, const RWEString* id) const {
        CvXMLElement* object = data->appendElement("OBJECT");
        object->setAttribute("Class", cls, 0);
        if (id) object->setAttribute("Id", *id, 0);
        object->appendCharacterData(_row);
    }

  private:
    void separate() {
        if (_started) _row += "|";
        _started = true;
    }
    RWEString _row;
    bool _started = false;
};

}  // namespace

// ---- ReportDefAttributes ----

void ReportDefAttributes::xmlSchema(CvXMLElement* schema) const {
    appendClass(schema, "AttributeData",
                {{"AttributeName", "STRING"}, {"AttributeValue", "STRING"}});
}

void ReportDefAttributes::xmlCData(CvXMLElement* data, const RWEString& reportId) const {
    for (int i = 0; i < entries(); ++i)
        Row().text(nameAt(i)).text(valueAt(i)).appendTo(data, "AttributeData", &reportId);
}

void ReportDefAttributes::xmlVellInfo(CvXMLElement* parent) const {
    if (entries() == 0) return;
    CvXMLElement* collection = parent->appendElement("AttributeCollection");
    CvXMLElement* current = nullptr;
    RWEString currentName;
    for (int i = 0; i < entries(); ++i) {
        // Without a current element the name always differs, so an empty first name
        // still gets its own element.
        if (!current || nameAt(i) != currentName) {
            current = collection->appendElement("ReportAttribute");
            current->setAttribute("name", nameAt(i), 0);
            currentName = nameAt(i);
        }
        if (!valueAt(i).isNull()) current->appendElement("Item")->appendText(valueAt(i));
    }
}

void ReportDefAttributes::addAttributeData(CvXMLElement* parent) const {
    for (int i = 0; i < entries(); ++i) {
        CvXMLElement* element = parent->appendElement("AttributeData");
        element->setAttribute("name", nameAt(i), 0);
        element->setAttribute("value", valueAt(i), 0);
    }
}

// ---- ReportDef ----

RWEString ReportDef::kindName(int kind) {
    switch (kind) {
        case 'A':
            return "Traffic_A";
        case 'B':
            return "BHUpdate";
        case 'C':
            return "CPFailCount";
        case 'D':
            return "NHighDays";
        case 'E':
            return "HarnexPCMD_Exclude";
        case 'F':
            return "Traffic_F";
        case 'G':
            return "Traffic_G";
        case 'H':
            return "NHighHours";
        case 'I':
            return "HarnexPCMD_Include";
        case 'M':
            return "CPFailMessage";
        case 'N':
            return "NormalizedBH";
        case 'O':
            return "CPFailHandoff";
        case 'P':
            return "PercentileBH";
        case 'R':
            return "HarnexPCMD_Rate";
        case 'S':
            return "StandardTraffic";
        case 'Z':
            return "Traffic_Z";
        default:
            return "Traffic";
    }
}

RWEString ReportDef::descriptionGroupBy() const {
    const RWEString name = aggregationString();
    switch (_strategy) {
        case 1:
            return "Element and " + name;
        case 2:
            return name + " and Element";
        case 3:
            return "NHigh " + name + "s";
        default:
            return RWEString();
    }
}

RWEString ReportDef::datasetGroupBy() const {
    if (_forecastType == 1) return "Forecast Week and Network Element";
    if (_forecastType == 2)
        return _strategy == 1 ? "Historical Network Element and Week"
                              : "Historical Week and Network Element";
    const RWEString name = aggregationString();
    switch (_matrixAggregation.type()) {
        case TimeAggNone:
            switch (_strategy) {
                case 1:
                    return "Network Element and " + name;
                case 2:
                    return name + " and Network Element";
                case 3:
                    return "NHigh " + name + "s";
                default:
                    return RWEString();
            }
        case TimeAggWeek:
            return "Matrix Week and Day";
        case TimeAggMonth:
            return "Matrix Month and Day";
        case TimeAggYear:
            return "Matrix Year and Day";
        default:
            throw CvException("ReportDef - bad value for _matrixAggregation: " +
                              decimalText(static_cast<long>(_matrixAggregation.type())));
    }
}

CvXMLElement* ReportDef::asXML() const {
    CvXMLElement* root = ReportContent::asXML();
    SmartPtr<CvXMLElement> guard(root);
    attribute(root, "Kind", kindName(_kind));
    attribute(root, "reportKind", _reportKind);
    attribute(root, "groupBy", descriptionGroupBy());
    attribute(root, "jobId", _jobId);
    attribute(root, "frequencyId", _frequencyId);
    attribute(root, "frequency", _frequency);
    attribute(root, "reportFile", _reportFile);
    attribute(root, "doIndividual", _doIndividual);
    attribute(root, "doSummary", _doSummary);
    attribute(root, "doRaw", _doRaw);
    attribute(root, "doMissingData", _doMissingData);
    attribute(root, "indSortType", _indSortType);
    attribute(root, "sumSortType", _sumSortType);
    attribute(root, "indGraphType", _indGraphType);
    attribute(root, "sumGraphType", _sumGraphType);
    attribute(root, "doStored", _doStored);
    attribute(root, "lowRank", _lowRank);
    attribute(root, "highRank", _highRank);
    attribute(root, "scenarioId", _scenarioId);
    attribute(root, "scenarioName", _scenarioName);
    attribute(root, "scenarioKey", _scenarioKey);
    attribute(root, "bhScenarioId", _bhScenarioId);
    attribute(root, "folderName", _folderName);
    attribute(root, "scheduleUser", _scheduleUser);
    attribute(root, "labelDefinition", _labelDefinition);
    attribute(root, "busyHourId", _busyHourId);
    attribute(root, "bhClusterEntityId", _bhClusterEntityId);
    attribute(root, "bhEntityId", _bhEntityId);
    attribute(root, "bhFieldId", _bhFieldId);
    attribute(root, "bhField", _bhField);
    attribute(root, "summarySourceId", _summarySourceId);
    attribute(root, "summarySourceFrequency", _summarySourceFrequency);
    attribute(root, "dn", _dn);
    attribute(root, "threshold", _threshold);
    attribute(root, "cpFailCountType", _cpFailCountType);
    attribute(root, "reportName", _reportName);
    attribute(root, "bhBrokenEntityName", _bhBrokenEntityName);
    attribute(root, "scheduleUserId", _scheduleUserId);
    attribute(root, "pabh", _pabh);
    attribute(root, "store", _store);
    attribute(root, "transientReportDef", _transientReportDef);

    root->appendChild(_outputOptions.asXML());

    CvXMLElement* forecast = root->appendElement("ForecastOptions");
    attribute(forecast, "forecastType", forecastType());
    attribute(forecast, "dimensionType", dimensionTypeText(_dimensionType));
    attribute(forecast, "threshold", doubleText(forecastThreshold()));
    attribute(forecast, "currentThreshold", doubleText(forecastCurrentThreshold()));
    attribute(forecast, "finalThreshold", doubleText(forecastFinalThreshold()));
    attribute(forecast, "correlationThreshold", doubleText(forecastCorrelationThreshold()));
    attribute(forecast, "n1Days", forecastDays(1));
    attribute(forecast, "n2Days", forecastDays(2));
    attribute(forecast, "n3Days", forecastDays(3));

    _attributes.addAttributeData(root);
    if (CvXMLElement* fields = ReportFieldList::asXML()) root->appendChild(fields);
    // A definition without a scope writes no scope element.
    if (_dateTimeScope) root->appendChild(_dateTimeScope->asXML());
    return guard.detach();
}

void ReportDef::xmlSchema(CvXMLElement* schema) const {
    appendClass(schema, "TaskInfo",
                {{"logFile", "STRING"},
                 {"spoolFile", "STRING"},
                 {"dictionaryDS", "STRING"},
                 {"scenarioDS", "STRING"},
                 {"busyHourDS", "STRING"},
                 {"timeAlignment", "INT"},
                 {"dsTimeout", "INT"},
                 {"maxProcessSize", "INT"},
                 {"cvpmService", "STRING"},
                 {"waitForDataLoadTime", "INT"},
                 {"entityNameForDepend", "STRING"}});
    appendClass(schema, "ReportDef",
                {{"Id", "INT"},
                 {"groupBy", "STRING"},
                 {"reportFile", "STRING"},
                 {"jobTime", "STRING"},
                 {"tzRegion", "STRING"},
                 {"contextId", "STRING"},
                 {"entityId", "STRING"},
                 {"frequencyId", "STRING"},
                 {"frequency", "STRING"},
                 {"reportKind", "STRING"},
                 {"doIndividual", "INT"},
                 {"doSummary", "INT"},
                 {"doRaw", "INT"},
                 {"doMissingData", "INT"},
                 {"indSortType", "STRING"},
                 {"sumSortType", "STRING"},
                 {"indGraphType", "STRING"},
                 {"sumGraphType", "STRING"},
                 {"doStored", "INT"},
                 {"lowRank", "INT"},
                 {"highRank", "INT"},
                 {"scenarioId", "STRING"},
                 {"scenarioName", "STRING"},
                 {"scenarioKey", "STRING"},
                 {"bhScenarioId", "STRING"},
                 {"folderName", "STRING"},
                 {"scheduleUser", "STRING"},
                 {"busyHourId", "STRING"},
                 {"bhClusterEntityId", "STRING"},
                 {"bhEntityId", "STRING"},
                 {"bhFieldId", "STRING"},
                 {"bhField", "STRING"},
                 {"summarySourceId", "STRING"},
                 {"summarySourceFrequency", "STRING"},
                 {"dn", "STRING"},
                 {"threshold", "INT"},
                 {"cpFailCountType", "INT"},
                 {"reportName", "STRING"},
                 {"bhBrokenEntityName", "STRING"},
                 {"scheduleUserId", "STRING"},
                 {"dimensionType", "STRING"},
                 {"forecastThreshold", "FLOAT"},
                 {"forecastCurrentThreshold", "FLOAT"},
                 {"forecastFinalThreshold", "FLOAT"},
                 {"forecastCorrelationThreshold", "FLOAT"},
                 {"n1Days", "INT"},
                 {"n2Days", "INT"},
                 {"n3Days", "INT"},
                 {"pabh", "INT"},
                 {"store", "INT"},
                 {"reportType", "STRING"},
                 {"transientReportDef", "STRING"},
                 {"scenarioFolder", "STRING"},
                 {"templateName", "STRING"},
                 {"templateFolder", "STRING"},
                 {"dtScopeDescription", "STRING"}});
    _outputOptions.xmlSchema(schema);
    _attributes.xmlSchema(schema);
    ReportFieldList::xmlSchema(schema);
    appendClass(
        schema, "Filter",
        {{"Id", "STRING"}, {"FieldId", "STRING"}, {"Ordinal", "STRING"}, {"Criteria", "STRING"}});
    if (_storedSummaries.entries() > 0)
        static_cast<const StoredSummaryDef*>(_storedSummaries.at(0))->xmlSchema(schema);
}

void ReportDef::xmlData(CvXMLElement* data) const {
    const RWEString id = Id();
    Row()
        .text(id)
        .text(_logFile)
        .text(_spoolFile)
        .text(_dictionaryDS)
        .text(_scenarioDS)
        .text(_busyHourDS)
        .number(_timeAlignment)
        .number(_dsTimeout)
        .number(_maxProcessSize)
        .text(_cvpmService)
        .number(_waitForDataLoadTime)
        .text(_entityNameForDepend)
        .appendTo(data, "TaskInfo", &id);

    Row row;
    row.text(id).text(_jobId).text(datasetGroupBy()).text(_reportFile).text(timeText(_jobTime));
    row.text(_tzRegion).text(_contextId).text(_entityId).number(_frequencyId).number(_frequency);
    row.text(_reportKind)
        .number(_doIndividual)
        .number(_doSummary)
        .number(_doRaw)
        .number(_doMissingData);
    row.text(_indSortType).text(_sumSortType).text(_indGraphType).text(_sumGraphType);
    row.number(_doStored).number(_lowRank).number(_highRank);
    row.text(_scenarioId)
        .text(_scenarioName)
        .text(_scenarioKey)
        .text(_bhScenarioId)
        .text(_folderName);
    row.text(_scheduleUser);
    row.text(_busyHourId)
        .text(_bhClusterEntityId)
        .text(_bhEntityId)
        .text(_bhFieldId)
        .text(_bhField);
    row.text(_summarySourceId).text(_summarySourceFrequency).text(_dn);
    row.number(_threshold).number(_cpFailCountType).text(_reportName).text(_bhBrokenEntityName);
    row.number(_scheduleUserId).text(dimensionTypeText(_dimensionType));
    row.real(forecastThreshold()).real(forecastCurrentThreshold()).real(forecastFinalThreshold());
    row.real(forecastCorrelationThreshold());
    row.number(forecastDays(1)).number(forecastDays(2)).number(forecastDays(3));
    row.number(_pabh).number(_store).text(_reportType).number(_transientReportDef);
    row.text(_scenarioFolder)
        .text(_templateName)
        .text(_templateFolder)
        .text(dateTimeScopeDescription());
    row.appendTo(data, "ReportDef", &id);

    _outputOptions.xmlCData(data, id);
    _attributes.xmlCData(data, id);
    ReportFieldList::xmlCData(data);
    for (int i = 0; i < entries(); ++i) {
        const ReportFieldDef* field = fieldDef(i);
        if (field && field->criteria()) field->criteria()->xmlData(data, id, field->id());
    }
    for (size_t i = 0; i < _storedSummaries.entries(); ++i)
        static_cast<const StoredSummaryDef*>(_storedSummaries.at(i))->xmlData(data);
}

void ReportDef::xmlQuery(CvXMLElement* parent) const {
    if (_queryElement) parent->appendChild(new CvXMLElement(*_queryElement));
}

RWEString ReportDef::vellXmlText() const {
    SmartPtr<CvXMLElement> root(new CvXMLElement(nullptr, "ReportSettings"));
    _attributes.xmlVellInfo(root.get());
    ReportFieldList::xmlVellInfo(root.get());
    return CvXMLio::writeToString(root.get(), CvXMLio::XMLCompact);
}

RWEString ReportDef::timeHeader() const {
    switch (_timeAggregation.type()) {
        case TimeAggAllHours:
            return "All Hours";
        case TimeAggDay:
            return "Date";
        case TimeAggHour:
            return "Date/Hour";
        case TimeAggMonth:
            return "Year/Month";
        case TimeAggWeek:
            return "Week Beginning";
        case TimeAggYear:
            return "Year";
        default:
            return "Date/Time";
    }
}

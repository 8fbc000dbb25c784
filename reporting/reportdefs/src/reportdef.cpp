#include "reportdefs/reportdef.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/storedsummary.h"
#include "tracelog/trace.h"

namespace {

std::string_view view(const RWEString& text) { return std::string_view(text.data(), text.length()); }

bool holds(const RWEString& text, std::string_view part) { return view(text).find(part) != std::string_view::npos; }

bool startsWith(const RWEString& text, std::string_view part) { return view(text).substr(0, part.size()) == part; }

// A real value as atof reads it: leading number, else 0.
double fieldDouble(const RWEString& text) { return text.isNull() ? 0.0 : std::strtod(text.data(), nullptr); }

const char* const dimensionTexts[] = {"DABH", "PABH3", "PABH5", "BDAV5"};

}  // namespace

ReportConditionFilter::~ReportConditionFilter() = default;

ReportDef::ReportDef(LogUser& log, const RWEString& id) : ReportContent(log, id) {
    _outputOptions.reductionRatio = 100;
    _outputOptions.pagesWide = 1;
    _outputOptions.pagesTall = 1;
}

ReportDef::~ReportDef() { _storedSummaries.clearAndDestroy(); }

int ReportDef::kindFromText(const RWEString& text) {
    if (text.isNull()) return 0;
    if (text == "Traffic") return 'B';
    return static_cast<unsigned char>(text[0]);
}

int ReportDef::dimensionTypeFromText(const RWEString& text) {
    for (int i = 0; i < 4; ++i)
        if (text == dimensionTexts[i]) return i + 1;
    return 0;
}

RWEString ReportDef::dimensionTypeText(int code) {
    return code >= 1 && code <= 4 ? RWEString(dimensionTexts[code - 1]) : RWEString();
}

void ReportDef::setQueryElement(CvXMLElement* query) {
    if (query != _queryElement.get()) _queryElement.reset(query);
}

void ReportDef::setReportKind(const RWEString& text) {
    _reportKind = text;
    _kind = kindFromText(text);
}

void ReportDef::setDimensionType(const RWEString& text) {
    if (const int code = dimensionTypeFromText(text)) _dimensionType = code;
}

int ReportDef::usingBusyHour() const {
    return (!_busyHourId.isNull() || !_bhClusterEntityId.isNull()) && _lowRank >= 0 && _highRank >= _lowRank ? 1 : 0;
}

int ReportDef::usingStoredBusyHour() const { return usingBusyHour() && !_busyHourId.isNull() ? 1 : 0; }

int ReportDef::doNHigh() const { return (_kind == 'D' || _kind == 'H') && _lowRank >= 0 && _highRank >= _lowRank ? 1 : 0; }

CvTimeAggregation ReportDef::summarySource() const {
    return _busyHourId.isNull() ? ReportContent::summarySource() : CvTimeAggregation(TimeAggDay);
}

RWEString ReportDef::summarySourceId() const {
    return _busyHourId.isNull() ? ReportContent::summarySourceId() : _busyHourId;
}

void ReportDef::storeTransientReportDef(SQLRunner& runner) {
    if (_dateTimeScope) _dateTimeScope->store(runner, _doStored);
}

RWEString ReportDef::manRedRatio() const { return decimalText(_outputOptions.reductionRatio); }
RWEString ReportDef::pagesWide() const { return decimalText(_outputOptions.pagesWide); }
RWEString ReportDef::pagesTall() const { return decimalText(_outputOptions.pagesTall); }

int ReportDef::visualize() const { return holds(_outputOptions.formatName, "Visualize") ? 1 : 0; }

void ReportDef::setOutputToXML() {
    _doRaw = 1;
    _spoolFile = "-";
}

void ReportDef::openClass(const RWEString& className, int) {
    if (className != "Table1") _currentClass = className;
}

void ReportDef::closeClass(const RWEString&) { _currentClass = RWEString(); }

void ReportDef::addObject(const RWEString&, const RWEString&, CvTokenizer& values) {
    if (_currentClass == "ReportDef")
        addReportDef(Id(), values);
    else if (_currentClass == "ReportOutputOptions")
        addOutputOptions(Id(), values);
    else if (_currentClass == "Template")
        addReportFieldDef(values);
    else if (_currentClass == "Filter")
        addReportFilterDef(values);
    else if (_currentClass == "TaskInfo")
        addTaskInfo(values);
    else if (_currentClass == "AttributeData")
        addAttributeData(Id(), values);
}

// The ranks are counted from 0; the definition answers rank + 1 and the count
// highRank - lowRank + 1 in int, so values those cannot hold are refused.
void ReportDef::checkRanks(int lowRank, int highRank) {
    const auto refuse = [](const char* field, int value) {
        throw CvException("ReportDef: " + RWEString(field) + " " + decimalText(value) + " is out of range");
    };
    if (lowRank == INT32_MAX) refuse("lowRank", lowRank);
    if (highRank == INT32_MAX) refuse("highRank", highRank);
    const long long count = static_cast<long long>(highRank) - lowRank + 1;
    if (count > INT32_MAX || count < INT32_MIN)
        throw CvException("ReportDef: highRank " + decimalText(highRank) + " and lowRank " + decimalText(lowRank) +
                          " span more ranks than the definition holds");
}

void ReportDef::addReportDef(const RWEString& id, CvTokenizer& values) {
    if (id != Id()) return;
    values.next();  // the row's own key
    _jobId = values.next();
    const RWEString groupBy = values.next();
    _reportFile = values.next();
    _jobTime = GetDate(values.next().data(), "%Y-%m-%d %H:%M:%S").time();
    _tzRegion = values.next();
    _contextId = values.next();
    _entityId = values.next();
    _frequencyId = fieldInt(values.next());
    _frequency = fieldInt(values.next());
    setReportKind(values.next());
    _doIndividual = fieldInt(values.next());
    _doSummary = fieldInt(values.next());
    _doRaw = fieldInt(values.next());
    _doMissingData = fieldInt(values.next());
    _indSortType = values.next();
    _sumSortType = values.next();
    _indGraphType = values.next();
    _sumGraphType = values.next();
    _doStored = fieldInt(values.next());
    _lowRank = fieldInt(values.next());
    _highRank = fieldInt(values.next());
    checkRanks(_lowRank, _highRank);
    _scenarioId = values.next();
    _scenarioName = values.next();
    _scenarioKey = values.next();
    _bhScenarioId = values.next();
    _folderName = values.next();
    _scheduleUser = values.next();
    _labelDefinition = RWEString();
    _busyHourId = values.next();
    _bhClusterEntityId = values.next();
    _bhEntityId = values.next();
    _bhFieldId = values.next();
    _bhField = values.next();
    _summarySourceId = values.next();
    _summarySourceFrequency = values.next();
    _dn = values.next();
    _threshold = fieldInt(values.next());
    _cpFailCountType = fieldInt(values.next());
    _reportName = values.next();
    _bhBrokenEntityName = values.next();
    _scheduleUserId = fieldInt(values.next());
    setDimensionType(values.next());
    _forecastThreshold = fieldDouble(values.next());
    _currentThreshold = fieldDouble(values.next());
    _finalThreshold = fieldDouble(values.next());
    _correlationThreshold = fieldDouble(values.next());
    _n1Days = fieldInt(values.next());
    _n2Days = fieldInt(values.next());
    _n3Days = fieldInt(values.next());
    _pabh = fieldInt(values.next());
    _store = fieldInt(values.next());
    _reportType = values.next();
    _transientReportDef = fieldInt(values.next());
    _scenarioFolder = values.next();
    _templateName = values.next();
    _templateFolder = values.next();
    // The 57th value (a stored document's scope description) is not used.

    _timeAggregation = _frequency > 0 && _frequency <= 3600 ? CvTimeAggregation::fromSeconds(_frequency)
                                                             : CvTimeAggregation::fromString(groupBy);
    groupingDecisions(groupBy);
    if (_kind == 'D') {
        _timeAggregation = TimeAggDay;
        _strategy = 3;
    } else if (nHighHours()) {
        _timeAggregation = TimeAggHour;
        _strategy = 3;
    } else if (isCPFail()) {
        _strategy = 1;
    }
    doHandoffFixup();
}

void ReportDef::groupingDecisions(const RWEString& groupBy) {
    auto matrix = [this](TimeAggregationType period) {
        _strategy = 2;
        _timeAggregation = TimeAggHour;
        _matrixAggregation = period;
    };
    if (holds(groupBy, "All Hours")) {
        _strategy = 1;
    } else if (groupBy == "Forecast Week and Network Element") {
        _strategy = 2;
        _forecastType = 1;
    } else if (groupBy == "Historical Network Element and Week") {
        _strategy = 1;
        _forecastType = 2;
    } else if (groupBy == "Historical Week and Network Element") {
        _strategy = 2;
        _forecastType = 2;
    } else if (startsWith(groupBy, "Network Element")) {
        _strategy = 1;
    } else if (holds(groupBy, "and Network Element")) {
        _strategy = 2;
    } else if (startsWith(groupBy, "File Type")) {
        _strategy = 1;
    } else if (holds(groupBy, "and File Type")) {
        _strategy = 2;
    } else if (groupBy == "Matrix Week and Day") {
        matrix(TimeAggWeek);
    } else if (groupBy == "Matrix Month and Day") {
        matrix(TimeAggMonth);
    } else if (groupBy == "Matrix Year and Day") {
        matrix(TimeAggYear);
    } else if (startsWith(groupBy, "NHigh ")) {
        _strategy = 3;  // as datasetGroupBy writes an N-highest definition
    } else if (_kind != 'D' && !nHighHours() && !isCPFail() && !groupBy.isNull()) {
        throw CvException(RWEString("Unrecognized value for report definition group by: ") + groupBy);
    }
}

void ReportDef::doHandoffFixup() {
    if (_kind == 'O') _cpFailCountType = 7;
}

void ReportDef::addOutputOptions(const RWEString&, CvTokenizer& values) { _outputOptions.fromTokenizer(values); }

void ReportDef::addAttributeData(const RWEString& id, CvTokenizer& values) {
    if (id != Id()) return;
    const RWEString name = values.next();
    const RWEString value = values.next();
    _attributes.add(name, value);
}

ReportFieldDef* ReportDef::addReportFieldDef(CvTokenizer& values) {
    std::unique_ptr<ReportFieldDef> field(ReportFieldDef::fromTokenizer(values));
    if (_reportType == "UDR") field->setHeaderInternalSeparator(RWEString());
    return ReportFieldList::insert(field.release());
}

void ReportDef::addReportFilterDef(CvTokenizer& values) {
    values.next();  // the template id
    const RWEString fieldId = values.next();
    const int given = fieldInt(values.next());  // counted from 1; tested before it is lowered
    const RWEString criteria = values.next();
    if (given < 1) throw CvException("ReportDef::addReportFilterDef - Negative report ordinal.");
    const int ordinal = given - 1;
    ReportFieldDef* field = fieldFromId(fieldId);
    RWEString message("Adding Filter: ");
    message += decimalText(ordinal) + ": ";
    if (field) message += field->name() + " ";
    message += criteria;
    CvTraceStatic::output("ReportDef::addReportFilterDef", message.data(), std::cerr);
    if (!field)
        throw CvException(RWEString("Program Error. No field found for fieldFilter. ReportFieldId := ") + fieldId);
    field->addCriteria(criteria, ordinal);
    _criteriaDepth = std::max(_criteriaDepth, ordinal + 1);
}

void ReportDef::addTaskInfo(CvTokenizer& values) {
    values.next();  // the row's own key
    _logFile = values.next();
    _spoolFile = values.next();
    _dictionaryDS = values.next();
    _scenarioDS = values.next();
    _busyHourDS = values.next();
    _timeAlignment = fieldInt(values.next());
    _dsTimeout = fieldInt(values.next());
    _maxProcessSize = fieldInt(values.next());
    _cvpmService = values.next();
    _waitForDataLoadTime = fieldInt(values.next());
    _entityNameForDepend = values.next();
}

void ReportDef::setTaskData(RWEString logFile, RWEString spoolFile, RWEString cvpmService, RWEString scenarioDS,
                            int timeAlignment, int dsTimeout, int maxProcessSize, int waitForDataLoadTime,
                            RWEString entityNameForDepend) {
    _logFile = std::move(logFile);
    _spoolFile = std::move(spoolFile);
    _cvpmService = std::move(cvpmService);
    _scenarioDS = std::move(scenarioDS);
    _timeAlignment = timeAlignment;
    _dsTimeout = dsTimeout;
    _maxProcessSize = maxProcessSize;
    _waitForDataLoadTime = waitForDataLoadTime;
    _entityNameForDepend = std::move(entityNameForDepend);
}

int ReportDef::getSortColumn() const {
    int base = 1;
    if (_kind == 'N')
        base = 2;
    else if (usingBusyHour() && (_timeAggregation.type() == TimeAggWeek || _strategy == 2))
        base = 2;
    else if (_reportType == "UDR" || _reportType == "CPFail Message" || _reportType == "PCMD Message")
        base = 0;
    else if (_kind == 'O')
        base = 0;
    return base + splitKeyCount();
}

RWEString ReportDef::aggregationString() const {
    switch (_timeAggregation.type()) {
        case TimeAggAllHours: return "All Hours";
        case TimeAggTwoMinute: return "Two";
        case TimeAggDay: return "Day";
        case TimeAggFiveMinute: return "Five";
        case TimeAggHour: return "Hour";
        case TimeAggMonth: return "Month";
        case TimeAggOneMinute: return "One";
        case TimeAggHalfHour: return "Half";
        case TimeAggFifteenMinute: return "Quarter";
        case TimeAggTenMinute: return "Ten";
        case TimeAggWeekHour: return "Week-Hour";
        case TimeAggMonthHour: return "Month-Hour";
        case TimeAggWeek: return "Week";
        case TimeAggYear: return "Year";
        default: return "None";
    }
}

// The definition of one report run: a report content plus kind, sections, sort and graph
// settings, ranks, scenario, busy hour, summary source, forecast, folders, task data,
// named settings, output options, stored summaries and labels. It fills itself from the
// definition datasets (it is the parser's target) and answers the report-control library.
#pragma once

#include <memory>

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kitext/ordered.h"
#include "kitext/stringcollection.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportoutputoptions.h"

class AggregationController;
class BusyHourDeterminerDef;
class CvTokenizer;
class CvXMLElement;
class DateTimeScope;
class ReportDefData;

// The named settings of a definition (a name may come more than once), and their three
// XML forms.
class ReportDefAttributes : public CvNamedValuePairs {
  public:
    // The "AttributeData" class description.
    void xmlSchema(CvXMLElement* schema) const;
    // One "AttributeData" object per setting: name "|" value.
    void xmlCData(CvXMLElement* data, const RWEString& reportId) const;
    // "AttributeCollection" with a "ReportAttribute" per run of equal names, an "Item" per
    // non-empty value; nothing without settings.
    void xmlVellInfo(CvXMLElement* parent) const;
    // An "AttributeData" element (name, value) per setting.
    void addAttributeData(CvXMLElement* parent) const;
};

// One condition text.
class ReportConditionFilter : public RWCollectable {
  public:
    // A null condition is the empty text.
    explicit ReportConditionFilter(const char* condition) : _condition(condition ? condition : "") {}
    ~ReportConditionFilter() override;
    const RWEString& condition() const { return _condition; }

  private:
    RWEString _condition;
};

class ReportDef : public ReportContent, public XMLResponseTarget {
  public:
    ReportDef(LogUser& log, const RWEString& id);
    ~ReportDef() override;

    // The kind code of a stored kind text: 0 for the empty text, 'B' for exactly
    // "Traffic", else the first character.
    static int kindFromText(const RWEString& text);
    // "DABH" 1, "PABH3" 2, "PABH5" 3, "BDAV5" 4; any other text (case counts) 0.
    static int dimensionTypeFromText(const RWEString& text);
    // The text of a code; empty outside 1 to 4.
    static RWEString dimensionTypeText(int code);

    // Overrides of the content's operations.
    int usingBusyHour() const override;
    int usingStoredBusyHour() const override;
    RWEString busyHourId() const override { return _busyHourId; }
    RWEString busyHourEntityId() const override { return _bhEntityId; }
    // The busy-hour definition when there is one ('D', its id), else the stored summary.
    CvTimeAggregation summarySource() const override;
    RWEString summarySourceId() const override;
    int criteriaDepth() const override { return _criteriaDepth; }
    int splitKeyCount() const override { return _splitKeyCount; }
    void setSplitKeyCount(int count) { _splitKeyCount = count; }
    int isCPFail() const override { return _cpFailCountType != 0 ? 1 : 0; }
    int getCPFailType() const override { return _cpFailCountType; }
    int transientReportDef() const override { return _transientReportDef; }
    // Stores the attached date-time scope, if any.
    void storeTransientReportDef(SQLRunner& runner) override;

    // Answers to the report-control library.
    int doNHigh() const override;
    int nHighHours() const override { return _kind == 'H' ? 1 : 0; }
    RWEString reportFile() const override { return _reportFile; }
    void setReportFile(const RWEString& name) { _reportFile = name; }
    RWEString indGraphType() const override { return _indGraphType; }
    RWEString sumGraphType() const override { return _sumGraphType; }
    RWEString saveAsType() const override { return _outputOptions.formatName; }
    RWEString userDefinedMacro() const override { return _outputOptions.userMacro; }
    RWEString orientation() const override { return _outputOptions.orientation; }
    RWEString reduction() const override { return _outputOptions.scalingType; }
    RWEString manRedRatio() const override;
    RWEString pagesWide() const override;
    RWEString pagesTall() const override;
    RWEString scenarioName() const override { return _scenarioName; }
    RWEString tzRegion() const override { return _tzRegion; }
    RWEString dateTimeScopeDescription() const override { return _dtScopeDescription; }
    RWEString labelDefinition() const override { return _labelDefinition; }
    void setLabelDefinition(const RWEString& label) { _labelDefinition = label; }
    RWEString blankLabel() const override { return _blankLabel; }
    void setBlankLabel(const RWEString& label) { _blankLabel = label; }
    RWEString folderName() const override { return _folderName; }
    RWEString styleSheet() const override { return _outputOptions.styleSheet; }
    RWEString bhFieldDescription() const override { return _bhFieldDescription; }
    RWEString bhClusterEntityName() const override { return _bhClusterEntityName; }
    int excelFormat() const override { return _outputOptions.excelFormat ? 1 : 0; }
    int fileFormat() const override { return _outputOptions.fileFormat; }
    RWEString formatName() const override { return _outputOptions.formatName; }
    int toDisplay() const override { return _outputOptions.toDisplay ? 1 : 0; }
    int toPrinter() const override { return _outputOptions.toPrinter ? 1 : 0; }
    int toFile() const override { return _outputOptions.toFile ? 1 : 0; }
    RWEString delimiter() const override { return _outputOptions.delimiter; }
    RWEString directory() const override { return _outputOptions.directory; }
    RWEString separator() const override { return _outputOptions.delimiter; }
    RWEString reportName() const override { return _reportName; }
    RWEString scenarioFolder() const override { return _scenarioFolder; }
    RWEString templateName() const override { return _templateName; }
    RWEString templateFolder() const override { return _templateFolder; }
    RWEString gosLabel() const override { return _gosLabel; }
    // The count of the confidence report's fields (setNumCRFields); 0 until it is set.
    int numCRFields() const override { return _numCRFields; }
    void setNumCRFields(int count) { _numCRFields = count; }

    // The definition's own flag; the library's gosLabelDefault keeps its own answer.
    int gosLabelDefualt() const { return _gosLabelDefault; }
    void setGOSLabel(const RWEString& label) { _gosLabel = label; }
    void setGOSLabelDefault(int flag) { _gosLabelDefault = flag; }

    int isConfidenceReport() const { return _reportType == "Confidence" ? 1 : 0; }
    // The format name mentions "Visualize".
    int visualize() const;
    // Raw data to the standard output.
    void setOutputToXML();

    // Named settings (the first pair of the name; absent reads as empty).
    bool useReparenting() const;
    bool useDACheck() const;
    bool alwaysShowSplitKey() const;
    // -1 when absent or empty.
    int startOfWeek() const;
    const RWEString& normalizedDetail() const;
    double normalizedFactor() const;
    int normalizedCount() const;
    int normalizedFilter() const;
    int percentileValue() const;
    // "N" when absent or empty.
    const RWEString& disableSysMacros() const override;
    const RWEString& nhAttemptsFieldId() const;
    const RWEString& nhAttemptsFieldName() const;
    const RWEString& nhAttemptsFieldEntity() const;
    int dontPurgeNullRows() const override;
    void setDontPurgeNullRows(const RWEString& value);
    const RWEString& gosId() const;

    // Busy hour and aggregation.
    int isAggregated() const override;
    AggregationController aggregationController() const override;
    BusyHourDeterminerDef busyHourDef() const;
    // Refuses (CvException naming the field) ranks whose rank + 1 or whose count
    // highRank - lowRank + 1 an int cannot hold.
    static void checkRanks(int lowRank, int highRank);
    int storePABH() const { return _dimensionType == 2 || _dimensionType == 3 ? 1 : 0; }
    int trimDTScope() const { return _forecastType == 1 ? 1 : 0; }
    // n1Days, n2Days or n3Days for 1 to 3; 0 otherwise.
    int forecastDays(int n) const;

    // Takes ownership of scope (null detaches) and frees the scope it replaces.
    void setDateTimeScope(DateTimeScope* scope);

    // Texts for the report-control library.
    RWEString hideFields() const override;
    RWEString indSortInfo() const override;
    RWEString sumSortInfo() const override;
    RWEString rawSortInfo() const override;
    // Column and direction pairs of the shown, sorted fields, columns after base.
    RWEString basicSortInfo(int base) const;
    RWEString rawGraphType() const override { return "N"; }
    // The ranks counted from 1.
    RWEString lowRankString() const override;
    RWEString highRankString() const override;
    RWEString scheduledTime() const override;
    RWEString forecastInfo() const override;
    RWEString reportType() const override;
    // The first field's name; empty without fields.
    RWEString nHighField() const override;

    // Adds the fields and filters of a stored template's dataset; always 1.
    int configureTemplate(CvXMLElement* templateElement);
    // Display names of the busy-hour entities; null data changes nothing.
    void configureCachedData(ReportDefData* data);

    // The XML forms of the definition.
    CvXMLElement* asXML() const override;
    virtual void xmlSchema(CvXMLElement* schema) const;
    // Throws CvException for a matrix aggregation it cannot name (the TaskInfo object is
    // then already written).
    virtual void xmlData(CvXMLElement* data) const;
    virtual void xmlQuery(CvXMLElement* parent) const;
    RWEString vellXmlText() const override;
    RWEString timeHeader() const;
    // The kind's name in the description element ("Traffic" for unnamed codes).
    static RWEString kindName(int kind);

    // Dataset classes and rows; see addObject for the classes.
    void openClass(const RWEString& className, int expectedCount) override;
    void closeClass(const RWEString& className) override;
    // Routes a row by the current class: "ReportDef", "ReportOutputOptions", "Template",
    // "Filter", "TaskInfo", "AttributeData"; rows of other classes are ignored.
    void addObject(const RWEString& objectId, const RWEString& parentId, CvTokenizer& values) override;

    // The main row (57 values), when id is this definition's; then the decisions it
    // implies. An unrecognised group-by throws CvException after the members were read.
    void addReportDef(const RWEString& id, CvTokenizer& values);
    void addOutputOptions(const RWEString& id, CvTokenizer& values);
    void addAttributeData(const RWEString& id, CvTokenizer& values);
    using ReportContent::addReportFieldDef;
    // The new field from a row, owned by the field list.
    ReportFieldDef* addReportFieldDef(CvTokenizer& values);
    // Criteria for a field read earlier; a bad ordinal, an unknown field or a criteria
    // syntax error throws CvException.
    void addReportFilterDef(CvTokenizer& values);
    void addTaskInfo(CvTokenizer& values);

    void setTaskData(RWEString logFile, RWEString spoolFile, RWEString cvpmService, RWEString scenarioDS,
                     int timeAlignment, int dsTimeout, int maxProcessSize, int waitForDataLoadTime,
                     RWEString entityNameForDepend);
    // The column at which the field columns start, after the key columns.
    int getSortColumn() const;
    // The handoff kind 'O' counts call-processing failures of type 7.
    void doHandoffFixup();
    // The name of the time aggregation ("Hour", "Quarter" ...; "None" for N and unknown).
    RWEString aggregationString() const;

    int kind() const { return _kind; }
    const RWEString& reportKind() const { return _reportKind; }
    void setReportKind(const RWEString& text);
    int dimensionType() const { return _dimensionType; }
    RWEString dimensionTypeString() const { return dimensionTypeText(_dimensionType); }
    // A known dimension text sets the code; any other leaves it.
    void setDimensionType(const RWEString& text);

    const RWEString& jobId() const { return _jobId; }
    void setJobId(const RWEString& id) { _jobId = id; }
    const RWEString& reportTypeText() const { return _reportType; }
    const RWEString& bhClusterEntityId() const { return _bhClusterEntityId; }
    int lowRank() const { return _lowRank; }
    int highRank() const { return _highRank; }
    int doIndividual() const { return _doIndividual; }
    int doSummary() const { return _doSummary; }
    int doRaw() const { return _doRaw; }
    int doMissingData() const { return _doMissingData; }
    int doStored() const { return _doStored; }
    const RWEString& indSortType() const { return _indSortType; }
    const RWEString& sumSortType() const { return _sumSortType; }
    const RWEString& scenarioKey() const { return _scenarioKey; }
    void setScenarioKey(const RWEString& key) { _scenarioKey = key; }
    void setScenarioName(const RWEString& name) { _scenarioName = name; }
    // Marks a definition made for one run only (1), never stored as a report.
    void setTransientReportDef(int transient) { _transientReportDef = transient; }
    const RWEString& scheduleUser() const { return _scheduleUser; }
    int scheduleUserId() const { return _scheduleUserId; }
    const RWEString& bhFieldId() const { return _bhFieldId; }
    const RWEString& bhField() const { return _bhField; }
    const RWEString& bhBrokenEntityName() const { return _bhBrokenEntityName; }
    const RWEString& summarySourceFrequency() const { return _summarySourceFrequency; }
    const RWEString& dn() const { return _dn; }
    int threshold() const { return _threshold; }
    int pabh() const { return _pabh; }
    CvTimeAggregation matrixAggregation() const { return _matrixAggregation; }
    int forecastType() const { return _forecastType; }
    double forecastThreshold() const { return _forecastThreshold; }
    double forecastCorrelationThreshold() const { return _correlationThreshold; }
    double forecastCurrentThreshold() const { return _currentThreshold; }
    double forecastFinalThreshold() const { return _finalThreshold; }
    int n1Days() const { return _n1Days; }
    int n2Days() const { return _n2Days; }
    int n3Days() const { return _n3Days; }

    // Task data. The files and services are taken as given: the programs that act on
    // them check them against their own configuration.
    const RWEString& logFile() const { return _logFile; }
    const RWEString& spoolFile() const { return _spoolFile; }
    const RWEString& dictionaryDS() const { return _dictionaryDS; }
    const RWEString& scenarioDS() const { return _scenarioDS; }
    const RWEString& busyHourDS() const { return _busyHourDS; }
    const RWEString& cvpmService() const { return _cvpmService; }
    int timeAlignment() const { return _timeAlignment; }
    int dsTimeout() const { return _dsTimeout; }
    int maxProcessSize() const { return _maxProcessSize; }
    int waitForDataLoadTime() const { return _waitForDataLoadTime; }
    const RWEString& entityNameForDepend() const { return _entityNameForDepend; }

    const ReportDefAttributes& attributes() const { return _attributes; }
    const ReportOutputOptions& outputOptions() const { return _outputOptions; }
    const RWESortedVector& storedSummaries() const { return _storedSummaries; }
    // The collection the definition owns, for a reader to fill (ReportDefReader::fetchStoredSummary).
    RWESortedVector& storedSummaries() { return _storedSummaries; }
    const RWEString& bhEntityId() const { return _bhEntityId; }
    int cpFailCountType() const { return _cpFailCountType; }
    const CvXMLElement* queryElement() const { return _queryElement.get(); }
    // Takes the query element over (xmlQuery writes a copy of it); null removes it.
    void setQueryElement(CvXMLElement* query);
    // The attached scope (owned by the definition), or null.
    DateTimeScope* dateTimeScope() const { return _dateTimeScope.get(); }
    const RWEString& currentClass() const { return _currentClass; }

  protected:
    int _kind = 0;
    RWEString _reportKind;
    RWEString _busyHourId;
    RWEString _bhClusterEntityId;
    RWEString _bhEntityId;
    RWEString _bhFieldId;
    RWEString _bhField;
    RWEString _jobId;
    RWEString _reportFile;
    int _doIndividual = 0;
    int _doSummary = 0;
    int _doRaw = 0;
    int _doMissingData = 0;
    RWEString _indSortType;
    RWEString _sumSortType;
    RWEString _indGraphType;
    RWEString _sumGraphType;
    int _doStored = 0;
    int _lowRank = 0;
    int _highRank = 0;
    RWEString _summarySourceFrequency;
    RWEString _dn;
    int _threshold = 0;
    int _cpFailCountType = 0;
    RWEString _scenarioName;
    RWEString _scenarioKey;
    RWEString _labelDefinition;
    RWEString _folderName;
    RWEString _scenarioFolder;
    RWEString _templateFolder;
    RWEString _templateName;
    RWEString _scheduleUser;
    RWEString _reportName;
    RWEString _bhBrokenEntityName;
    std::unique_ptr<DateTimeScope> _dateTimeScope;
    RWEString _dtScopeDescription;
    std::unique_ptr<CvXMLElement> _queryElement;
    int _scheduleUserId = -1;
    int _criteriaDepth = 0;
    RWEString _blankLabel;
    int _splitKeyCount = 0;
    int _pabh = 0;
    ReportOutputOptions _outputOptions;
    int _forecastType = 0;
    int _dimensionType = 0;
    double _forecastThreshold = 0.0;
    double _correlationThreshold = 0.0;
    double _currentThreshold = 0.0;
    double _finalThreshold = 0.0;
    int _n1Days = 0;
    int _n2Days = 0;
    int _n3Days = 0;
    RWEString _logFile;
    RWEString _spoolFile;
    RWEString _dictionaryDS;
    RWEString _scenarioDS;
    RWEString _busyHourDS;
    RWEString _cvpmService;
    int _timeAlignment = 0;
    int _dsTimeout = 600;
    int _maxProcessSize = 0;
    int _waitForDataLoadTime = 0;
    ReportDefAttributes _attributes;
    RWEString _currentClass;
    RWEString _entityNameForDepend;
    RWEString _reportType;
    int _transientReportDef = 0;
    CvTimeAggregation _matrixAggregation = TimeAggNone;
    RWESortedVector _storedSummaries{64, nullptr};
    RWEString _gosLabel;
    int _gosLabelDefault = 1;
    int _numCRFields = 0;
    RWEString _bhFieldDescription{"UNKNOWN"};
    RWEString _bhClusterEntityName{"UNKNOWN"};

  private:
    void groupingDecisions(const RWEString& groupBy);
    // The group-by texts of the description element and of the definition row.
    RWEString descriptionGroupBy() const;
    RWEString datasetGroupBy() const;
};

// ReportEngine: one report run, from its definition to its output. It is also the report-wide
// data source of the report engine: its named values (none), the report data of the gateway
// definitions and detail sections, the report functions' access, the entity contexts of the
// name finder, and the database of the run.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportcore/dddetailfinder.h"
#include "reportcore/missingdata.h"
#include "reportcore/reportenginedatabasedetails.h"
#include "reportdefs/reportdatatype.h"
#include "reportdefs/reportdefs.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportfn/reportfunctionaccess.h"
#include "sysutil/args.h"
#include "sysutil/timeval.h"
#include "trafficstore/reportdata.h"
#include "trending/lrdata.h"

class BHDataManager;
class BHGenerator;
struct BHValidity;
class CPFailCount;
class CPFHandoffReportBuilder;
class CvExpNode;
class CvExpression;
class CvTrafficFieldExpansion;
class FilterableCollection;
class PRAttribute;
class PRTrendingUDCVisitor;
class ReportFieldDef;
class CvStatusProvider;
class CvXMLElement;
class DateTimeScope;
class EntityClusterFactory;
class EntityContextResolver;
class EntityManager;
class LiteralColumnHeading;
class LogUser;
class LRDataManager;
class LRDBConnection;
class PerformColumnHeading2;
class PerformRowHandle;
class PerformTableDef;
class PerformTableHandle;
class PREntityContext;
class ReportControl;
class ReportDef;
class ReportGatewayDef;
class ReportNameFinder;
class ReportOptions;
class ReportPage;
class ReportPMLink;
class ReportScenarioDef;
class TrafficGatewayManager;

class ReportEngine : public NameValueManager,
                     public ReportData,
                     public ReportFunctionAccess,
                     public DDDetailFinder,
                     public ReportEngineDatabaseDetails {
  public:
    // The socket argument is only kept (constructionSocket(); the run asks the options for
    // the result socket); statusProvider may be null. Neither the log user, the options nor
    // the provider are owned. The caller sets the database next (setDatabase).
    ReportEngine(LogUser& logUser, ReportOptions& options, int socket, CvStatusProvider* statusProvider);
    ReportEngine(const ReportEngine&) = delete;
    ReportEngine& operator=(const ReportEngine&) = delete;
    // Frees everything the engine made; after an internal run the trending engine's lent
    // LRDataManager stays with it.
    ~ReportEngine() override;

    // NameValueManager: the engine keeps no named values.
    RWEString namedArgValue(const RWEString& name) override;
    void addNamedArg(const RWEString& name, const RWEString& value) override;

    // ReportData.
    // The collection name of the entity context of the id; empty when there is none.
    RWEString entityName(const RWEString& entityId) override;
    // The traffic gateway; CvException before the gateway build or after a failed load.
    CvGateway* tsGateway() override;
    ReportDef* reportDef() override { return _reportDef.get(); }
    int tableIsTimeSeries(RWEString table) override;
    // A copy of the summary table's handle; an empty handle before the table exists.
    PerformTableHandle summaryTable() override;
    BHInstanceManager* bhInstanceManager() override;
    // The leading decimal number of the report id (after blanks and a sign); 0 without one.
    int taskId() override;
    // 1 only for an N-high-hours report over a "System" cluster with no busy-hour scenario
    // while CV_USESCENARIO is off.
    int ignoreScenario() override;
    // The busy hours of the instance's ancestor at the busy-hour entity context; null while
    // no such context is recorded, without busy hours, or when no ancestor is of that entity.
    BHInstanceTimes* getInstanceTimes(PREntityInstance* instance) override;

    // ReportFunctionAccess. The forecasts are the busy-hour data manager's (null without
    // one); the operations the report run does not provide yet raise CvException.
    int daysInReport() override;
    RWEString reportNameForInstance(int instance) override;
    RWEString isoWeekDate(RWEString date) override;
    RWEString rgSubKeyForInstance(int instance, int key) override;
    RWEString instanceName(int instance) override;
    RWEString instanceLabel(int instance) override;
    RWEString instanceFDN(int instance) override;
    int scenarioInstance(int instance) override;
    double numPeriods(int instance) override;
    RWEString isValidExpression(int instance) override;
    DoubleValue forecastPABH(int instance, const RWTime& time, int days) override;
    DoubleValue forecastDimension(int instance, const RWTime& time) override;
    DoubleValue forecastGrowth(int instance) override;
    DoubleValue forecastCorrelation(int instance) override;
    int forecastSamples(int instance) override;
    DoubleValue forecastBusyHour(int instance, const RWTime& time) override;
    double forecastThreshold() override;
    double forecastCorrelationThreshold() override;
    double forecastCurrentThreshold() override;
    double forecastFinalThreshold() override;
    int forecastDays(int instance) override;
    DoubleValue nHighBusyHour(const RWTime& time, int instance, int rank, int count, double value) override;
    DoubleValue projectTime(int instance, const RWTime& time, CvExpFunctionFingerprint& fingerprint, double value,
                            int flag) override;
    DoubleValue getLimit(int instance, CvExpFunctionGetLimitsFingerprint& fingerprint) override;
    DoubleValue trend(int instance, const RWTime& time, CvExpFunctionFingerprint& fingerprint, int flag) override;
    int getDefaultMinNumDataPoints() override { return _defaultMinNumDataPoints; }

    // DDDetailFinder: entityContext of the id's decimal text.
    PREntityContext* findEntityContext(int entityId) override;

    // Small accessors.
    // The definition's XML form (the caller owns it); without a definition a
    // "ReportDefinition" element whose one attribute "ERROR" says so.
    CvXMLElement* asXML();
    int isUDR();
    int isCPFail();
    // The disk usage of the task's report rows, through the engine's query interface.
    void updateDiskUsage(bool countRows);
    void clearReportNameFinder();
    void fixExpressions();
    ReportScenarioDef* scenarioDef() { return _scenarioDef.get(); }
    // The definition's; CvException without a definition.
    RWEString contextId();
    RWEString entityId();
    RWEString scenarioKey();
    // Empty without a definition or for the id "-".
    RWEString scenarioId();

    // Stored summaries, labels, entity contexts and task data.
    // The id of the stored summary (not a busy-hour one) of the span and entity; the first
    // time a summary is found with data-availability checks on, its stored check runs.
    // CvException "No summary data is available for ..." when none matches.
    RWEString idForStoredSummary(CvTimeAggregation span, RWEString entityId);
    // The time label heading of the definition's time aggregation.
    void setLabelDefinition();
    // The grade-of-service label of the definition's GOS_ID ("1" or none: left alone).
    void setGOSLabel();
    // Null when the dictionary, context or entity is unknown.
    PREntityContext* entityContext(RWEString entityId);
    PREntityContext* morphEntityContext(RWEString name);
    // The id of the dictionary entity of that name; empty when none.
    RWEString getEntityId(RWEString name);
    PRContextManagerHandle ddHandle() { return _ddHandle; }
    // The data-server client's status check (raises when the client has gone).
    void checkStatus();
    BusyHourDeterminerDef nHighBHD();
    // Removes the task's rows from the report work tables; a failing procedure is rolled
    // back and reported on the error stream.
    void cleanTaskData();

    // The message prefix: empty.
    RWEString preamble();

    // The run's facts from the database, its status and failure reasons
    // (reportenginerun.cpp). Queries go through the in-process query interface.
    // The days of the task's rg_dtscope rows into the date-time scope; the count logged.
    void fetchDaysInReport();
    // cv_system_values_v, then the seconds of the scope's and the busy hour's frequencies.
    void fetchSystemVariables();
    // Applies the name|value rows of one answer; names compare in exact case.
    void processSystemVariables(CvXMLElement* answer);
    // "status.update_status_by_task" in one transaction; a failure is logged as an error
    // line and the run goes on.
    void setStatus(RWEString status);
    // The framed REASONTEXT entry; kept as the last reason; an ERROR element in the result
    // element when the spool file is "-".
    void logReason(RWEString reason);
    [[noreturn]] void throwNoDataReason();
    // Stops the total stopwatch and logs the four times.
    void showTimes();
    // CvException when the dependency entity is unknown; else the collected items go.
    void storeDataDependency();
    // Removes the objects whose instance is not one of the task's scenario instances.
    void purgeScenarioOutsiders();
    RWEString reportId();
    RWEString reportTemplateId();
    RWEString dateTimeScopeId();
    int resultSocketFD();
    DateTimeScope* dateTimeScope() { return _dtScope; }
    RWEString dtDescription();
    RWEString summaryLabel(PerformRowHandle row);
    int usingBusyHour();
    // The fixed initial control data of a report, 18 fields joined by "|".
    RWEString reportControlData();
    const RWEString& lastReason() const { return _lastReason; }
    // Receives the ERROR element of logReason; not owned, may be null.
    void setResultElement(CvXMLElement* element) { _resultElement = element; }
    int dtsFrequencyId() const { return _dtsFrequencyId; }
    int dtsFrequency() const { return _dtsFrequency; }
    int busyHourFrequencyId() const { return _busyHourFrequencyId; }
    int busyHourFrequency() const { return _busyHourFrequency; }

    // Report names of instances and the small name operations (reportenginenames.cpp).
    // The name finder's name; CvException without a name finder.
    RWEString findReportName(int instanceId);
    // Once per run: the finder over the traffic gateway, handed to the busy-hour data
    // manager as its instance finder.
    void createNameFinder();
    // The report names of the scenario entity's instances.
    void fetchInstanceNames();
    // The report names of one entity's instances from the data server, into the "Instance"
    // package of the gateway (null: the traffic gateway); five attempts.
    void fetchInstanceNames(RWEString entityName, RWEString nameExpression, CvGateway* gateway);
    void fetchECPInstanceNames();
    // 60 seconds for busy hours over "System", unless CV_USESCENARIO is on.
    void waitForInstanceCacheUpdate();
    // Relates every entity of the report to their common ancestor in the gateway
    // definition; the main entity context is null afterwards.
    void buildNTSRelations();
    // Names only: nothing is written under them.
    RWEString tsGatewayName();
    RWEString bhGatewayName();
    RWEString brokenEntityId();
    RWEString morphFieldEntity(const RWEString& name);
    // Without a "_TAB", "_DBH", "_DSM" or "_VBH" ending (names of more than 3 characters).
    RWEString makePackageName(RWEString name);
    // The instance-name query text for the entity and name expression (the entity as an
    // attribute value, the expression as CDATA).
    static RWEString instanceNameQuery(const RWEString& entityName, const RWEString& nameExpression);

    // Field expressions, compiled and warped (reportengineexpressions.cpp).
    // The field's text from ReportFieldExpression over the report's entity; the name
    // option is 0 for a "UDR" report, else 1; n has no effect. CvException when the field's
    // entity has no context.
    RWEString fieldExpression(ReportFieldDef& field, ReportDataType dataType, int n);
    // Compiled on the collection and warped over elements (NUMHOURS the scaler); "max" when
    // forceMax is set, and when the field's function has no node for a field of the
    // report's entity or an ancestor of it. Never null; the caller owns it.
    CvExpression* entityExpression(ReportFieldDef& field, RWEString text, FilterableCollection* collection,
                                   int forceMax);
    // The same over time (the literal 1 the scaler, no "max" fallback).
    CvExpression* timeExpression(ReportFieldDef& field, RWEString text, FilterableCollection* collection);
    // A null aggregate warps with the nullout function; CvException when warping fails.
    // The caller keeps all three.
    void warpExpression(CvExpression* expression, CvExpNode* aggregate, CvExpNode* scaler);
    RWEString aggregationClass(PRAggregationType type, AggregationStrategy strategy);
    int aggregationIsNull(ReportFieldDef& field, AggregationStrategy strategy, ReportDataType dataType);
    // "mean" and "avg" (a mean node), "max", "min", "sum"; null otherwise. The caller owns it.
    CvExpNode* aggregationFunctionNode(RWEString name);
    // A new NUMHOURS function node; the caller owns it.
    CvExpNode* evaluateWarpScaler();
    void configureWarpScalers() {}
    // For file format 'c': the '/'-separated label joined by the separator (the blank label
    // set once to the separator per '/'); otherwise the label unchanged.
    RWEString fixLabel(RWEString label);
    // The compiled flag; an unusable expression is logged and thrown (its error text).
    int checkExpression(CvExpression& expression);

    // Registration of the report's attributes in the gateway definition.
    int addFields();
    int addExpressionAttributes(CvExpression& expression);
    int addExpressionAttributes(CvExpression& expression, PRTrendingUDCVisitor& visitor);
    void addGatewayAttributes(CvExpression& expression, int collectTable);
    void addGatewayAttribute(PRAttribute* attribute, int collectTable);
    void collectRGReapTables(PREntityContext* context, RWEString table);
    void addRGReap();
    void addTSCount();
    void checkHeritage();
    void addTSRelations();
    // True for a numeric return type (INT, FLOAT, DOUBLE, LONG, UINT).
    bool checkNHighFirstTemplateExpression(const CvExpression& expression) const;
    int constantRGReap() const { return _constantRGReap; }
    PREntityContext* highestBHAncestor() const { return _highestBHAncestor; }
    CvTrafficFieldExpansion* trafficFieldExpansion() const { return _trafficFieldExpansion.get(); }

    // User-defined reports (reportengineudr.cpp).
    void addFieldsForUDR();
    int buildTablesForUDR();
    int writeUDRReport(RWEString spoolPath);
    void writeUDRControlInfo(std::ostream& out);
    // $ID and $USER go in with "/" as "_" and without leading dots.
    void reportFileSubstitutions();

    // Hierarchy expressions and hierarchy queries (reportenginehierarchy.cpp).
    // Answers the request's hierarchy query over the traffic gateway into the result (its
    // SCHEMA and DATA gain the query's classes and objects); the agent and its evaluation
    // context live for this call only. CvException without a report entity context, and
    // the agent's failures.
    void processHierarchy(CvXMLElement* result, CvXMLElement* request);
    // The text at `level` ("ElementAndTime", "TimeAndElement", "All" exactly, else the
    // entity of that name) of the expression; empty for a level the dictionary lacks.
    virtual RWEString hierarchyExpression(RWEString level, RWEString expressionText);
    // The field expression of `entity`, aggregated with `function` up to `level` (no
    // aggregate at the report's own entity); empty for an unknown level or entity and for
    // a function that is not the bare name of an aggregate of the function table.
    virtual RWEString hierarchyExpression(RWEString level, RWEString entity, RWEString expressionText,
                                          RWEString function);
    // The context a hierarchy level selects; null when the dictionary lacks it.
    PREntityContext* hierarchyContext(const RWEString& level);
    // Report columns, the summary, individual and total tables and their pages
    // (reportenginetables.cpp).
    // One column "Column N" per report field, its text by data type and arrangement; 1.
    int addReportColumns(PerformTableDef* table, ReportDataType type);
    // The column text of one field for a table of the data type, and the collection the
    // column is added over; empty when no expression could be made or it was refused.
    RWEString reportColumnText(ReportFieldDef& field, ReportDataType type, RWEString& collection);
    // "summaryTable": 1 when built (summaryTable() then answers it), 0 otherwise. A
    // CvException is logged as the run's reason and passed on.
    int prepareSummaryTable();
    int prepareIndividualTable();
    int prepareTotalTable();
    void addLabelColumn(PerformTableDef* table, AggregationStrategy strategy, ReportDataType type);
    void addSplitKeys(PerformTableDef* table, AggregationStrategy strategy, ReportDataType type);
    void addBHValueColumn(PerformTableDef* table, ReportDataType type);
    // Removes the objects the individual table's criteria rejected from the report package;
    // an empty package then is the run's no-data failure (a log banner for a confidence
    // report).
    void pruneCriteriaFailures();
    // The "Individual" and "Summary" pages: 1 when the definition has no such part.
    int doIndividual();
    int doSummary();
    // The summary, instance and matrix package definitions of the report's gateway.
    void addSummaryPackage();
    double confidenceFactor() const { return _confidenceFactor; }

    // Individual report pages and the missing-data report (reportenginepages.cpp,
    // reportenginemissing.cpp).
    // One ReportDetailSub matrix per report name on the page, from the individual table's
    // sub-tables by instance (key part 0), in ascending report-name order; of instances
    // sharing a name, the one whose id comes first as text keeps the page (the others are
    // logged at level 2). A sub-table without a summary row gives no matrix. Always 1.
    int doElementAndTime(PerformTableHandle individual, ReportPage* page);
    // The same per time stamp (key part 1), in ascending time-stamp text. Always 1.
    int doTimeAndElement(PerformTableHandle individual, ReportPage* page);
    // Records every object of the package ("Missing" for a call-failure report, else the
    // entity's) whose validity is null or 0 in the missing-data table; no package: a
    // warning through logError and nothing recorded.
    // With `validity` the validity of every object is recorded there as well (for the
    // busy-hour walk that follows over the same package).
    void collateMissingData(CvGateway* gateway, RWEString entity, RWEString validExpression,
                            BHValidity* validity = nullptr);
    void collateMissingData(FilterableCollection* package, RWEString validExpression,
                            BHValidity* validity = nullptr);
    // collateMissingData over a busy-hour slice's gateway, with the report names of the
    // determiner's scenario entity and a name finder made for the call. The engine's entity
    // context and its (absent) name finder are as before afterwards, also when it throws.
    void busyHourMissingData(const BusyHourDeterminerDef& determiner, CvGateway* gateway, RWEString entity,
                             RWEString validExpression, BHValidity* validity = nullptr);
    // The "Missing Data" page (a ReportDetailMissing matrix, data type 16). Always 1.
    int buildMissingDataReport();
    MissingDataTable& missingDataTable() { return _missingData; }
    const RWEString& detailLabel() const { return _detailLabel; }
    void setDetailLabel(const RWEString& label) { _detailLabel = label; }
    // The integer the engine was constructed with (its socket argument).
    int constructionSocket() const { return _constructionSocket; }

    // Call-processing-failure reports: the summary, maximum and total tables over the
    // elements that reach the definition's threshold, and their "Summary" page
    // (reportenginecpfail.cpp).
    // The four steps below in order.
    void makeCPFailReport();
    // One row per element of "ElementAndTime" whose failures reach the threshold; the
    // others are removed from the gateway (pruneCPFailThresholdFailures). Sets the
    // confidence factor. No dictionary context for the label entity (without a count):
    // CvException "No entity context for label entity " + name.
    void prepareCPFailSummaryTable();
    // The one-row tables (key "1") over the remaining elements.
    void prepareCPFailMaxTable();
    void prepareCPFailSumTable();
    // The "Summary" page when the total and maximum tables both have their row "1"; the
    // matrix is named by the telephone form of the definition's dn (the raw dn when it has
    // no such form, with a log line), or "Summary" without one.
    void doCPFailSummary();
    // Removes the knocked-out elements from "ElementAndTime"; no element left: the no-data
    // reason.
    void pruneCPFailThresholdFailures();
    // Registers "TotalFailures" of the report entity in the gateway definition (a report
    // without a failure count); CvException when it does not compile.
    void addCPFailTotalFailures();
    PerformTableHandle* cpFailSummaryTable() const { return _cpFailSummaryTable.get(); }
    PerformTableHandle* cpFailTotalTable() const { return _cpFailTotalTable.get(); }
    PerformTableHandle* cpFailMaxTable() const { return _cpFailTable.get(); }

    // What the trending engine sets before an internal run: the calculator and the
    // LRDataManager it lends (not freed by an engine of an internal run).
    void setLRCalculator(LRData::LRDataCalculator calculator) { _lrCalculator = calculator; }
    void setLRDataManager(LRDataManager* manager) { _lrDataManager = manager; }
    LRData::LRDataCalculator lrCalculator() const { return _lrCalculator; }

    // Matrix reports (reportenginematrix.cpp).
    // The first field as a traffic matrix over the report's days and periods of the day
    // (libtrafficgrid), written to the options' spool file: as XML when the definition's
    // doRaw is set, else as tab-separated text under the report control's description,
    // after which the task's rg_tasklist row gets the report kind 'X'. An expression that
    // cannot be made ends it quietly with no file; other failures pass on.
    void doMatrix();
    // 86400 / frequency (integer division); CvException "Report frequency of 0 seconds: no
    // matrix can be made." for 0.
    static int matrixPeriodsPerDay(int frequency);
    // "mean(" entity ", " individual ")".
    static RWEString matrixAverageExpression(const RWEString& entityName, const RWEString& individual);
    // Confidence reports (confidencereport.cpp): what a ConfidenceReport reads of the run.
    // Copies of the individual and total tables' handles; empty handles before they exist.
    PerformTableHandle individualTable();
    PerformTableHandle totalTable();
    ReportOptions& reportOptions() { return *_options; }

    // Busy-hour results in reports: N-highest hours and days (reportenginenhigh.cpp), the
    // regression step and its counts (reportengineforecasts.cpp), stored projected busy
    // hours (reportenginepabh.cpp).
    // The regression DB connection and data manager, made on first use (not by trend or
    // projectTime, which answer null without a data manager).
    LRDBConnection* getLRDBConnection();
    LRDataManager* getLRDataManager();
    // The trend calculation counts, under their own mutex.
    void incNumGoodLRCalculations(int n);
    void incNumBadLRCalculations(int n);
    int getNumGoodLRCalculations();
    int getNumBadLRCalculations();
    // One LRGenerator run per trending fingerprint; the run's trending data is cleaned up
    // afterwards unless CV_DEVELOPMENT is on.
    void performLinearRegression();
    // True when the definition uses a busy hour with a non-empty busy-hour id.
    int usingStoredBusyHour();
    // The definition's busy-hour id; empty without a definition.
    RWEString busyHourId();
    // The report's PABH data stored week by week (StoredPABHGenerator, two slices per
    // week) through the options' data server; a failure is logged as the reason and thrown
    // on.
    void storePABH();
    // Ranking attributes into the gateway definition, before the gateway is built.
    void nHighAddToFields();
    // The run's busy hours as an N-high manager (the caller owns it); the data manager
    // holds no busy hours afterwards. CvException on failure.
    BHInstanceManager* determineNHighHours();
    BHInstanceManager* collateNHighHours(BHInstanceManager* busyHours);
    // Every instance's days ranked over the whole report period, then collated.
    BHInstanceManager* determineNHighDays();
    BHInstanceManager* collateNHighDays(BHInstanceManager* busyDays);
    // The "NHigh" page (data type 8) over the manager, which the page's detail owns; 1.
    int buildNHighReport(BHInstanceManager* nHigh);
    // Ranks 0 to high - low of the entity (the N-high managers), and low to high (the days).
    BusyHourDeterminerDef nHighDefinition(const RWEString& entity);
    BusyHourDeterminerDef nHighDaysDefinition(const RWEString& entity);

    // Report run configuration and its traffic gateway (reportengineconfigure.cpp).
    // Configures the engine from a definition DATASET text with its stored summaries; 1,
    // every failure thrown. What was made before a failure stays with the engine.
    int configureReportDef(RWEString xmlText);
    // Does nothing; 0.
    int configureScenarioDef(RWEString text);
    // The resolver of the definition's entities (a morphing one for a call-failure report).
    void createEntityContextResolver();
    // The gateway definition, the entity contexts and the report's fields; non-zero when
    // the report has usable fields. CvException when the report's entity has no entity
    // context (recorded as the run's reason first).
    int buildGateway();
    // buildGateway and the traffic gateway manager around it; 0 when buildGateway answers
    // 0. CvException when the data-dependency entity is unknown.
    int buildTrafficGateway();
    // Loads the traffic gateway and fetches its instance names; 1. A failing load deletes
    // the manager (tsGateway() raises afterwards) and passes the exception on.
    int loadGateway();

    // The report run: its order, the busy-hour phase, building and writing the report
    // (reportenginerunreport.cpp, reportenginebusyhours.cpp, reportengineoutput.cpp).
    // The generator plug-in's entry: null for a confidence report, else runReport's answer.
    CvXMLElement* determineReport(CvXMLElement* request);
    // The phases in order; the result element (the caller's) or null when no report was
    // built. A null request: no hierarchy step and no empty result.
    CvXMLElement* runReport(CvXMLElement* request);
    // The trending engine's nested run: takes the definition over, configures from it, runs
    // without a request; 1. Every failure is thrown.
    int runInternalReport(ReportDef* definition, CvExpFunctionFingerprint* fingerprint);
    // Non-zero when busy hours are available (or were stored by a store run).
    int computeBusyHour();
    // The scope from the first day of its last week to its last day, also in the definition.
    void trimForecastScope();
    // The report's tables built by kind and written; the XML result for spool "-", else null.
    CvXMLElement* buildReports();
    CvXMLElement* outputReport();
    int storeReport();
    int storeForVisualize();
    void buildHandoff();
    // The control file's name to a report listener at "service@host"; 0 when the run has a
    // result socket.
    int forwardReport(RWEString address);
    int normalizedSetAggregation() const { return _normalizedSetAggregation; }
    ReportControl* reportControl() const { return _reportControl.get(); }

  protected:
    // The report run: the generator of one busy-hour phase (tests replace it), and the
    // configuration of the definition in _reportDef, read from xmlText when given.
    virtual std::unique_ptr<BHGenerator> makeBHGenerator();
    int configureDefinition(const char* function, const RWEString* xmlText);

    // Busy-hour results in reports: the sums of one trend answer, or null with the bad
    // count raised (missing, invalid, or fewer points than the minimum).
    const LRData* regressionData(const char* function, int instance, const CvExpFunctionFingerprint& fingerprint,
                                 int minPoints);
    // Busy-hour results in reports: the collation of hours or days, and the warp line.
    BHInstanceManager* collateNHigh(BHInstanceManager* ranked, const RWEString& entity, bool hours);
    void logWarp(const CvExpression& expression);

    // The pauses of the engine (retries, the instance-cache wait); tests replace it.
    virtual void sleepSeconds(int seconds);
    // The trace line of the engine's switch (CV_DEVELOPMENT), to the log user's error stream.
    void trace(const char* function, const RWEString& text) const;
    // The data dictionary of the run; CvException when none is set.
    PRContextManager& dictionary() const;
    // The report definition; CvException "ReportEngine::<operation>(): no report definition"
    // without one.
    ReportDef& definition(const char* operation) const;

    int _defaultMinNumDataPoints = 10;
    LogUser* _logUser;
    ReportOptions* _options;
    std::unique_ptr<EntityContextResolver> _contextResolver;
    std::unique_ptr<ReportDef> _reportDef;
    // The definition's own scope (freed with the definition) or one the run made.
    DateTimeScope* _dtScope = nullptr;
    std::unique_ptr<ReportScenarioDef> _scenarioDef;
    // The dictionary's entity contexts: not owned.
    PREntityContext* _entityContext = nullptr;
    PREntityContext* _allContext = nullptr;
    PREntityContext* _timeAndElementContext = nullptr;
    PREntityContext* _elementAndTimeContext = nullptr;
    PREntityContext* _bhEntityContext = nullptr;
    std::unique_ptr<ReportGatewayDef> _gatewayDef;
    std::unique_ptr<EntityManager> _entityManager;
    // The entities of the report; null until the run makes it.
    std::unique_ptr<EntityClusterFactory> _entityClusterFactory;
    std::unique_ptr<TrafficGatewayManager> _trafficGatewayManager;
    std::unique_ptr<PerformTableHandle> _summaryTable;
    std::unique_ptr<PerformTableHandle> _individualTable;
    std::unique_ptr<PerformTableHandle> _totalTable;
    // The call-failure maximum table; its summary and total tables.
    std::unique_ptr<PerformTableHandle> _cpFailTable;
    std::unique_ptr<PerformTableHandle> _cpFailSummaryTable;
    std::unique_ptr<PerformTableHandle> _cpFailTotalTable;
    std::unique_ptr<ReportControl> _reportControl;
    RWOrdered _storedSummaries;  // of StoredSummaryDef, owned
    Stopwatch _bhTimer;
    Stopwatch _queryTimer;
    Stopwatch _evalTimer;
    Stopwatch _totalTimer;
    // The objects the individual table's criteria rejected (bodies, not owned).
    RWIdentitySet _prunedInstances{61};
    MissingDataTable _missingData;
    RWOrdered _dataDependencies;  // owned
    std::unique_ptr<CPFailCount> _cpFailCount;
    std::vector<std::unique_ptr<LiteralColumnHeading>> _splitKeyHeadings;
    std::unique_ptr<ReportPMLink> _pmLink;
    std::unique_ptr<BHDataManager> _bhDataManager;
    PRContextManagerHandle _ddHandle;
    RWSortedVector _rgReapTables;  // owned
    std::unique_ptr<ReportNameFinder> _nameFinder;
    int _dtsFrequencyId = -1;
    int _dtsFrequency = -1;
    int _busyHourFrequencyId = -1;
    int _busyHourFrequency = -1;
    CvStatusProvider* _statusProvider;
    int _normalizedSetAggregation = 0;
    // Made with the handoff report; nothing sets it before that report exists.
    CPFHandoffReportBuilder* _handoffBuilder = nullptr;
    std::unique_ptr<PerformColumnHeading2> _meanAttemptsHeading;
    double _confidenceFactor = 0.0;
    RWHashTable _trendingUDCs{61};  // owned
    // Owned, unless lent by the trending engine for an internal run.
    LRDataManager* _lrDataManager = nullptr;
    std::unique_ptr<LRDBConnection> _lrDBConnection;
    LRData::LRDataCalculator _lrCalculator;
    bool _internalRun = false;
    int _numBadLRCalculations = 0;
    int _numGoodLRCalculations = 0;
    std::mutex _lrCountMutex;
    // Set when the individual table is first prepared; set while the total table is.
    int _individualTableMark = 0;
    int _totalTableMark = 0;
    CvXMLElement* _resultElement = nullptr;
    RWEString _lastReason;
    // The key of rgSubKeyForInstance's per-thread caches (the last instance and its name's
    // parts): unique per engine of the process.
    const unsigned long long _subKeySerial = nextSubKeySerial();
    // The field pass's state: "rg_reap" constant, the highest busy-hour ancestor met, the
    // data sources of the registered attributes (owned), the dd_debug expansion.
    int _constantRGReap = 0;
    PREntityContext* _highestBHAncestor = nullptr;
    RWOrdered _dataSources;
    std::unique_ptr<CvTrafficFieldExpansion> _trafficFieldExpansion;

    int _constructionSocket = 0;
    // The base text of the individual pages' detail sections; empty unless the confidence
    // report sets it.
    RWEString _detailLabel;

  private:
    CvExpression* compile(const RWEString& text, FilterableCollection* collection);
    static unsigned long long nextSubKeySerial();
};

// The key's fields (split at the delimiter, empty ones kept) joined by the separator; a field
// holding the separator is quoted; an empty first field adds nothing.
RWEString splitKey(RWEString key, RWEString separator, char delimiter);
// The number of delimiters plus 1.
int countKey(RWEString key, char delimiter);

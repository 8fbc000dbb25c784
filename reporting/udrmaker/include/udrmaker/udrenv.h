// UDREnv: the environment of one user-defined ("UDR") or call-processing-failure message
// report run, made by the plug-in's creator for one UDR query and deleted after it.
//
// runQuery: startup (the request's task id and template attributes, the report definition,
// the log file, the hierarchy manager), then runReport (the join graph, the definition's
// fields, the trim, the report, the clean-up of the task's data, the disk usage). A spool
// file "-" answers no element, any other an empty DATASET; a failure answers ERROR with its
// message.
//
// The environment never installs itself as the process's signal handler (it serves one
// query of a data server among others); tidy() is the clean-up a caller may run when the
// run is to be abandoned.
//
// Data-server time-outs: dsTimeout() answers seconds; the connections of the run wait
// dsTimeoutMember * 1000 ms.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

#include "dictmodel/contextmanager.h"
#include "kit/db.h"
#include "kitext/ordered.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "kitext/stringcollection.h"
#include "plugload/pluginentry.h"
#include "plugload/sharedenv.h"
#include "reportdefs/datetimescopesql.h"
#include "reportgen/generatorenv.h"
#include "trending/reportoptions.h"

class CvExpression;
class CvXMLElement;
class CvStatusProvider;
class DSConnection;
class PRAttribute;
class PREntityContext;
class ReportDef;
class ReportFieldDef;
class MissingDataTable;
class ReportControl;
class ReportPMLink;
class UDRHierarchyManager;

// The logging side (LogUser, the run's own log through CvLogEnv, the preamble "udrmaker: ",
// logReason) is the generators' shared GeneratorEnv.
class UDREnv : public DateTimeScopeSQL,
               public GeneratorEnv,
               public ReportOptions,
               public SharedEnv {
  public:
    UDREnv();
    UDREnv(const UDREnv&) = delete;
    UDREnv& operator=(const UDREnv&) = delete;
    ~UDREnv() override;

    // --- the run
    CvXMLElement* runQuery(CvXMLElement& request, CvStatusProvider* status) override;
    int startup(CvXMLElement& request, RWEString& error);
    // The QUERY element of the report type in the query-definition file (owned here).
    CvXMLElement* readQueryDefintionFile();
    int runReport();
    void tidyUp();
    // Abandons the run: "Report was killed" through logReason, the definition deleted, the
    // log closed. The process goes on.
    void tidy();
    PRContextManagerHandle getHandle();
    // The run's data-server connection, with its transaction begun on first use.
    DSConnection& connection();
    SmartPtr<CvXMLElement> executeDBCommand(const RWEString& commands);
    int isUDR() const;

    // --- report-definition processing
    void getDBTableHierarchy();
    void processReportDef();
    void updParentEntity(ReportFieldDef& field, int index);
    void processReportFieldDef(ReportFieldDef& field, int sort, int hidden);
    PREntityContext* entityContext(RWEString entity);
    void checkExpression(CvExpression& expression);
    PRAttribute* expressionAttribute(CvExpression& expression);
    void heading(ReportFieldDef& field);
    void trimHierarchy();
    void updMsgReportTable(ReportFieldDef& field);

    // --- report generation
    void generateReport();
    void UDRGenerateReport();
    void storeDataDependency(RWEString kind);
    void getFullKeys(RWDBConnection connection, RWEString entityId);
    void writeUDRControlInfo(std::ostream& out);

    // --- call-processing-failure message reports. Defined in the call-failure sources
    // (udrenvcpfail*.cpp); their declarations are kept in this one block.
    // The hierarchy manager of a message report type.
    static UDRHierarchyManager* makeCPFailHierarchyManager(LogUser& log);
    // rg_dtscope of 9999 under the message view, joined on tstamp, used. "PCMD Message"
    // (any case) takes the first field's table as the view ("No Fields in report
    // definition" without one).
    void augmentCPFailTableHierarchy();
    void CPFailGenerateReport();
    // The message query's answer (the caller's; null when none): the session's work memory,
    // the task's tables in one transaction, the window, the statement through CPFFromQuery.
    // The data dependencies are cleared after it, also when it fails (logged, rolled back,
    // passed on).
    CvXMLElement* runCPFailQuery();
    // "BETWEEN  to_date('first', ...) AND to_date('last', ...)": the task's first stamp and
    // its last + 3599 seconds; both empty without stamps.
    RWEString firstLastTime(RWDBConnection connection);
    // Loads the messages into a CvCPFailMessageGateway and releases it (no run calls it).
    void loadCPFailGateway(RWEString condition);
    // "CPFM_TSTAMP", the base name of the missing-data work table.
    RWEString CPFailTabName() const;
    // The report's control over the spool file's folder (the caller's).
    ReportControl* CPFailReportControl();
    // The "Summary" page: the answer's rows, for message-summary reports under the one
    // column "Criteria Used to define Report:" with the criteria block.
    void CPFailAddSummary(ReportControl& control, CvXMLElement* answer);
    // The "Missing Data" page: the task's hours of the scenario's ECP instances without data
    // of the report's file type ("PCMD" or "Cph"), checked on one connection in one
    // transaction (rolled back, the dependencies cleared, passed on when it fails).
    void doCPFailMissingData(ReportControl& control);
    MissingDataTable* missingDataTable() const { return _missingDataTable.get(); }
    // --- end of the call-processing-failure block

    // --- logging (log, logError, errorStream, preamble, logReason: GeneratorEnv's)
    // Opens logFile() for appending, private to the run; 0 when it cannot be opened.
    int startLogFile();

    // --- ReportOptions (from the definition once there is one)
    RWEString reportId() const override { return _reportId; }
    int store() const override { return _store; }
    int fixExpressions() const override { return _fixExpressions; }
    int telvoraFormat() const override { return _telvoraFormat; }
    int resultSocketFD() const override { return _resultSocket; }
    int trackTimes() const override { return _trackTimes; }
    int waitForDataLoadTime() const override;
    int showBusyHourData() const override { return 0; }
    int dsTimeout() const override;
    RWEString bhDataService() const override { return RWEString(); }
    RWEString fxDataService() const override;
    RWEString processManagerService() const override;
    RWEString bhStoreProc() const override { return _bhStoreProc; }
    RWEString nullFiller() const override { return _nullFiller; }
    RWEString entityNameForDepend() const override;
    RWEString spoolFile() const override;
    int timeAlignment() const override;
    // A run cannot be stopped through its status provider.
    void checkStatus() override {}
    RWEString logFile() const;

    // --- DateTimeScopeSQL
    int aggregated() const override { return 0; }
    CvTimeAggregation drivingFrequency() const override;
    int isSummary() const override { return 0; }
    DateTimeScope* dateTimeScope() const override;
    // "  <SQL Query='" + the SQL with XML escapes + "'/>\n".
    RWEString sqlCommand(const RWEString& sql, int noFail) const override;

    // --- state, for the run's parts and the tests
    ReportDef* reportDef() const { return _reportDef.get(); }
    UDRHierarchyManager* hierarchyManager() const { return _hierarchyManager.get(); }
    const RWEString& reportType() const { return _reportType; }
    const std::multimap<RWEString, RWEString>& templateAttributes() const {
        return _templateAttributes;
    }
    const RWEStringCollection& headingLine1() const { return _headingLine1; }
    const RWEStringCollection& headingLine2() const { return _headingLine2; }
    RWOrdered& dataSources() { return _dataSources; }
    RWOrdered& fullKeys() { return _fullKeys; }
    ReportPMLink* pmLink() const { return _pmLink.get(); }
    bool messageSummary() const { return _messageSummary; }
    bool failureRate() const { return _failureRate; }
    bool cfcCriteria() const { return _cfcCriteria; }
    const RWEString& messageView() const { return _messageView; }
    void setMessageView(const RWEString& view) { _messageView = view; }
    int outputFlag() const { return _outputFlag; }
    // The wait for pending loads, seconds (120; a test may shorten it).
    int dataLoadWait() const { return _dataLoadWait; }
    void setDataLoadWait(int seconds) { _dataLoadWait = seconds; }
    // The service-node entity ids of the process (filled on first use).
    static std::vector<RWEString> serviceNodeEntities();
    // The file the spool is written to: the spool file confined to the spool folder ("-"
    // is the file "-" there).
    const RWEString& spoolPath() const { return _spoolPath; }

  protected:
    RWEString reasonId() const override { return _reportId; }
    // The address checks and the spool and log files' confinement of startup.
    void confineRun();

    RWEString _fxDataService;
    RWEString _processManagerService;
    RWEString _bhStoreProc = "store_bh_summary";
    RWEString _logFile;
    std::unique_ptr<ReportDef> _reportDef;
    RWEString _reportId;
    RWEString _spoolFile;
    RWEString _nullFiller;
    RWEString _entityNameForDepend = "ECP";
    // Seconds: 23 hours.
    int _dsTimeout = 82800;
    int _telvoraFormat = 0;
    int _fixExpressions = 0;
    int _store = 0;
    int _trackTimes = 0;
    int _resultSocket = -1;
    int _timeAlignment = 0;
    int _dataLoadWait = 120;
    int _outputFlag = 1;
    std::unique_ptr<UDRHierarchyManager> _hierarchyManager;
    std::unique_ptr<DSConnection> _connection;
    RWEStringCollection _headingLine1;
    RWEStringCollection _headingLine2;
    std::unique_ptr<ReportPMLink> _pmLink;
    RWOrdered _dataSources;  // of RWCollectableInt, owned
    RWOrdered _fullKeys;     // of RWCollectableString, owned
    SmartPtr<CvXMLElement> _queryDefinition;
    RWEString _reportType;
    bool _messageSummary = false;
    bool _failureRate = false;
    bool _cfcCriteria = false;
    RWEString _messageView = "hrx_cpf_message_vw";
    std::multimap<RWEString, RWEString> _templateAttributes;
    // The first-field marker of the parent-entity decision.
    bool _parentDecided = false;
    RWEString _spoolPath;
    // --- call-processing-failure message reports: the missing hours of the last check,
    // which the "Missing Data" section reads until the report is written.
    std::shared_ptr<MissingDataTable> _missingDataTable;
};

class UDREnvCreator : public PluginCreator<UDREnv, SharedEnv> {};

// UDREnv: start-up, the run, logging, the options and the run's connections.
#include "udrmaker/udrenv.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "dbext/dbmanager.h"
#include "dicttrans/ddmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefxmlreader.h"
#include "reportgen/runfiles.h"
#include "reportgen/taskrunlock.h"
#include "reportsupport/reportdiskusage.h"
#include "reportsupport/reportfilesubstitutions.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/passwordcollector.h"
#include "taskagent/reportagents.h"
#include "tracelog/trace.h"
#include "udrmaker/udrhierarchymanager.h"
#include "udrtrace.h"

namespace {

const char* const kQueryDefinitionFile = "/../Config/QueryDefMessage.xml";

RWEString envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? RWEString(value) : RWEString();
}

// A template attribute value as one well-formed line of the settings XML: the attribute
// escapes write markup characters, line ends ("&#10;") and control characters as references.
RWEString itemText(const RWEString& value) {
    return "<Item>" + CvXMLio::makeXMLString(value) + "</Item>";
}

// "6446@" and the local host name.
RWEString localService() {
    return "6446@" + reportgen::localHostName();
}

}  // namespace

UDREnv::UDREnv() : GeneratorEnv("udrmaker"), _fxDataService(localService()) {}

UDREnv::~UDREnv() {
    _templateAttributes.clear();
    _reportDef.reset();
    _pmLink.reset();
    _connection.reset();
    _hierarchyManager.reset();
    _queryDefinition = nullptr;
    _dataSources.clearAndDestroy();
    _fullKeys.clearAndDestroy();
}

// ---------------------------------------------------------------- the run

CvXMLElement* UDREnv::runQuery(CvXMLElement& request, CvStatusProvider*) {
    CvXMLElement* answer = nullptr;
    try {
        RWEString error;
        if (!startup(request, error)) throw CvException("failed in startup: " + error);
        const bool none = spoolFile() == "-";
        runReport();
        if (!none) answer = new CvXMLElement(nullptr, "DATASET");
    } catch (const CvException& e) {
        const RWEString message = e.why();
        logError((preamble() + "Report failed: " + message + "\n").data(), nullptr);
        delete answer;
        answer = new CvXMLElement(nullptr, "ERROR");
        answer->setAttribute("Message", message, 0);
    }
    log((preamble() + "UDR report generation finished\n").data(), 2);
    return answer;
}

int UDREnv::startup(CvXMLElement& request, RWEString& error) {
    int at = 0;
    CvXMLElement* query = request.getElement(at);
    if (!query) throw CvException("Can not find ReportDef query.");

    const RWOrdered objects = query->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries(); ++i) {
        auto* object = static_cast<CvXMLElement*>(objects.at(i));
        const RWEString kind = object->getAttribute("Class");
        if (kind == "Template") break;
        if (kind == "AttributeData") {
            const RWEString data = object->getCharacterDataString();
            if (data.isNull()) continue;
            CvStringTokenizer tokens(data, '|', 0, '\x7f');
            const RWEString name = tokens.next();
            const RWEString value = tokens.next();
            _templateAttributes.emplace(name, itemText(value));
        } else if (kind == "TaskInfo") {
            _reportId = object->getAttribute("Id");
        }
    }
    {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "RUNNING REPORT ID := " << _reportId << std::endl;
    }

    _reportDef = std::make_unique<ReportDef>(*this, _reportId);
    RWEString password;
    RWEString why;
    // A failing collector is logged with its cause; a trusted local log-in still works.
    if (!PasswordCollector::getPassword(password, why) && !why.isNull())
        logError((preamble() + "password collector: " + why + "\n").data(), nullptr);
    try {
        _reportDef->setDatabase(envText("DBSID"), envText("DBUSER"), password);
    } catch (const CvException&) {
        // The login asks the collector again; its failure is the one logged above.
    }

    ReportDefXMLReader(*_reportDef).read(CvXMLio::writeToString(query));
    const ReportFileSubstitutions substitutions(_reportDef->Id(), _reportDef->scheduleUser(),
                                                _reportDef->jobTime());
    _reportDef->setReportFile(substitutions.filename(_reportDef->reportFile()));
    _reportType = _reportDef->reportTypeText();

    int result = 1;
    if (spoolFile().isNull()) {
        error = "No spool file defined";
        result = 0;
    } else if (logFile().isNull()) {
        error = "No log file defined";
        result = 0;
    } else {
        try {
            confineRun();
            if (!startLogFile()) {
                error = "open log file: " + logFile() + " failed";
                result = 0;
            }
        } catch (const CvException& e) {
            error = e.why() ? e.why() : "";
            result = 0;
        }
    }
    log((preamble() + "RUNNING REPORT TASK ID := " + _reportId + "\n").data(), 2);
    if (!result) return 0;

    if (isUDR()) {
        _hierarchyManager = std::make_unique<UDRHierarchyManager>(*this);
        return 1;
    }
    _messageSummary = _reportType == "PCMD Message" && _reportDef->doSummary() != 0;
    _failureRate =
        _messageSummary && !_reportDef->reportKind().isNull() && _reportDef->reportKind()(0) == 'R';
    if (udrTrace()) {
        const char* text = _failureRate      ? "PCMD Failure Rate Summary Message Report"
                           : _messageSummary ? "PCMD Standard Summary Message Report"
                                             : "Standard Message Report";
        CvTraceStatic::output("UDREnv::startup()", text);
    }
    _hierarchyManager.reset(makeCPFailHierarchyManager(*this));
    _hierarchyManager->setQueryDefinition(readQueryDefintionFile());
    return 1;
}

// The request's spool and log files lie in their folders and its services are the
// installation's own; the definition keeps the confined paths. A spool "-" keeps its name and
// is written as the file "-" of the spool folder.
void UDREnv::confineRun() {
    ReportDef& def = *_reportDef;
    for (const RWEString& address : {def.scenarioDS(), def.cvpmService()})
        reportgen::checkAddress(address);
    const RWEString spool = reportgen::confineSpoolFile(def.spoolFile());
    if (spool == "-") {
        _spoolPath = reportgen::confinedPath(spool, reportgen::spoolFolder());
        if (_spoolPath.isNull()) throw CvException("Spool file outside the spool folder: " + spool);
    } else {
        _spoolPath = spool;
    }
    const RWEString log = reportgen::confineLogFile(def.logFile());
    def.setTaskData(log, spool, def.cvpmService(), def.scenarioDS(), def.timeAlignment(),
                    def.dsTimeout(), def.maxProcessSize(), def.waitForDataLoadTime(),
                    def.entityNameForDepend());
}

CvXMLElement* UDREnv::readQueryDefintionFile() {
    const RWEString name = envText("TELVORA_HOME") + kQueryDefinitionFile;
    std::ifstream in(name.data());
    if (!in) throw CvException("Unable to read query XML definition file: " + name);
    RWEString parseError;
    CvXMLElement* root = CvXMLio::elementFromStream(in, &parseError);
    if (!root) throw CvException("Error reading query definition file " + name + ": " + parseError);
    _queryDefinition = root;
    log((preamble() + "Read query definition file " + name + "\n").data(), 2);
    int at = 0;
    while (CvXMLElement* child = root->getElement(at, "QUERY"))
        if (child->getAttribute("Name") == _reportType) return child;
    throw CvException("Query not defined in XML query set: " + _reportType);
}

int UDREnv::runReport() {
    // A second run of the task waits for this one (their work rows are the task's).
    const TaskRunLock running(_reportDef->database(), rwLeadingInt(_reportId.data()), dsTimeout(), *this);
    try {
        getDBTableHierarchy();
        if (!isUDR()) augmentCPFailTableHierarchy();
        processReportDef();
        trimHierarchy();
        generateReport();
        tidyUp();
    } catch (const CvException& e) {
        // A failing clean-up is logged; the run's own failure is the one answered.
        try {
            tidyUp();
        } catch (const CvException& cleanup) {
            logError((preamble() + "clean up task data: " + cleanup.why() + "\n").data(), nullptr);
        }
        logReason(RWEString(e.why()));
        throw;
    }
    try {
        DSConnection usage(fxDataService(), _dsTimeout * 1000, *this, 1);
        ReportDiskUsage(usage).updateUsage(rwLeadingInt(_reportId.data()), _reportDef->scheduleUserId(),
                                           true);
    } catch (CvException& e) {
        logReason(RWEString(e.why()) + " (" + e.context() + ")");
        throw;
    }
    return 1;
}

void UDREnv::tidyUp() {
    log((preamble() + "UDR report clean up task data\n").data(), 2);
    _templateAttributes.clear();
    if (!_reportDef) return;
    SmartPtr<RWDBConnection> pooled = RWEDBManager::connection(_reportDef->database(), 0);
    if (!pooled.get() || !pooled->isValid()) throw CvException("Error initializing db connection");
    CvRGTaskIdProc(*pooled, rwLeadingInt(_reportId.data()), "rg_util.cleanTaskData").execute();
}

void UDREnv::tidy() {
    logReason("Report was killed");
    _reportDef.reset();
    closeLog();
}

PRContextManagerHandle UDREnv::getHandle() {
    DDManager* manager = DDManager::instance();
    if (!manager || !manager->configured()) {
        logError("Data Dictioanry is not configured.\n", nullptr);
        throw CvException("Data Dictioanry is not configured.");
    }
    return manager->udrHandle();
}

DSConnection& UDREnv::connection() {
    if (_connection) return *_connection;
    _connection = std::make_unique<DSConnection>(fxDataService(), _dsTimeout * 1000, *this, 1);
    delete _connection->runQuery(
        RWEString("<QUERY Type='DB'>  <TRANSACTION Action='begin'/></QUERY>"));
    return *_connection;
}

SmartPtr<CvXMLElement> UDREnv::executeDBCommand(const RWEString& commands) {
    const RWEString text = "<QUERY Type='DB'>\n  <SET_VALUE Name='DB.DataSeparator' Value='|'/>\n" +
                           commands + "</QUERY>";
    return SmartPtr<CvXMLElement>(connection().runQuery(text));
}

int UDREnv::isUDR() const {
    return _reportDef && _reportDef->reportTypeText() == "UDR" ? 1 : 0;
}

// ---------------------------------------------------------------- logging

int UDREnv::startLogFile() {
    return openRunLog(logFile());
}

// ---------------------------------------------------------------- options

int UDREnv::waitForDataLoadTime() const {
    return _reportDef ? _reportDef->waitForDataLoadTime() : _dataLoadWait;
}

int UDREnv::dsTimeout() const {
    return _reportDef ? _reportDef->dsTimeout() : _dsTimeout;
}

RWEString UDREnv::fxDataService() const {
    return _reportDef ? RWEString(_reportDef->scenarioDS()) : _fxDataService;
}

RWEString UDREnv::processManagerService() const {
    return _reportDef ? RWEString(_reportDef->cvpmService()) : _processManagerService;
}

RWEString UDREnv::entityNameForDepend() const {
    return _reportDef ? RWEString(_reportDef->entityNameForDepend()) : _entityNameForDepend;
}

RWEString UDREnv::spoolFile() const {
    return _reportDef ? RWEString(_reportDef->spoolFile()) : _spoolFile;
}

RWEString UDREnv::logFile() const {
    return _reportDef ? RWEString(_reportDef->logFile()) : _logFile;
}

int UDREnv::timeAlignment() const {
    return _reportDef ? _reportDef->timeAlignment() : _timeAlignment;
}

CvTimeAggregation UDREnv::drivingFrequency() const {
    return CvTimeAggregation(TimeAggHour);
}

DateTimeScope* UDREnv::dateTimeScope() const {
    return _reportDef ? _reportDef->dateTimeScope() : nullptr;
}

RWEString UDREnv::sqlCommand(const RWEString& sql, int) const {
    return "  <SQL Query='" + CvXMLio::makeXMLString(sql) + "'/>\n";
}

#include "reportmaker/reportenv.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/cancelshield.h"
#include "kit/exceptions.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/reportengine.h"
#include "reportdefs/reportdef.h"
#include "reportgen/runfiles.h"
#include "reportgen/taskrunlock.h"
#include "scenedefs/scenariostore.h"
#include "sysutil/args.h"
#include "sysutil/passwordcollector.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"

namespace {

// Read once, when the plug-in is loaded.
CvEnvironment envDbSid("DBSID");
CvEnvironment envDbUser("DBUSER");
CvEnvironment envFxDsPort("FX_DS_PORT");
// A process variable: read at each use.
CvEnvironment envDevelopment("CV_DEVELOPMENT");

RWEString localService(const char* port) {
    return RWEString(port) + "@" + reportgen::localHostName();
}

bool development() { return envDevelopment.intValue() != 0; }

// An address of the definition that is not the installation's own is never used.
RWEString usable(const RWEString& address) {
    return reportgen::allowedAddress(address) ? address : RWEString();
}

const std::string kRule(80, '=');

}  // namespace

ReportEnv::ReportEnv()
    : GeneratorEnv("reportmaker"),
      _dictionaryDS(localService("6444")),
      _bhDataService(localService("6444")),
      _processManagerService(localService("6440")),
      _bhStoreProc("bh_update.runupdate"),
      _entityNameForDepend("ECP"),
      _trackTimes(envDevelopment.intValue()) {}

ReportEnv::~ReportEnv() {
    _engine.reset();
    _definitionQuery.reset();
    closeLog();
}

ReportDef* ReportEnv::definition() const {
    return _engine ? _engine->reportDef() : nullptr;
}

// ---- settings ----

int ReportEnv::dsTimeout() const {
    const ReportDef* def = definition();
    return def ? def->dsTimeout() : _dsTimeout;
}

RWEString ReportEnv::bhDataService() const {
    const ReportDef* def = definition();
    return def ? usable(def->busyHourDS()) : _bhDataService;
}

RWEString ReportEnv::fxDataService() const {
    // A definition without a scenario server uses the installation's fx data server.
    if (const ReportDef* def = definition())
        if (!def->scenarioDS().isNull()) return usable(def->scenarioDS());
    if (_fxDataService.isNull() && envFxDsPort.isSet()) {
        RWEString value(envFxDsPort.text());
        if (!value.isNull()) {
            if (value.first('@') == RW_NPOS) value += "@" + reportgen::localHostName();
            _fxDataService = value;
        }
    }
    return _fxDataService;
}

RWEString ReportEnv::processManagerService() const {
    const ReportDef* def = definition();
    return def ? usable(def->cvpmService()) : _processManagerService;
}

RWEString ReportEnv::entityNameForDepend() const {
    const ReportDef* def = definition();
    return def ? def->entityNameForDepend() : _entityNameForDepend;
}

RWEString ReportEnv::spoolFile() const {
    const ReportDef* def = definition();
    return def ? def->spoolFile() : _spoolFile;
}

int ReportEnv::timeAlignment() const {
    const ReportDef* def = definition();
    return def ? def->timeAlignment() : _timeAlignment;
}

RWEString ReportEnv::logFile() const {
    const ReportDef* def = definition();
    return def ? def->logFile() : _logFile;
}

RWEString ReportEnv::dictionaryDS() const {
    const ReportDef* def = definition();
    return def ? usable(def->dictionaryDS()) : _dictionaryDS;
}

// ---- the query road ----

CvXMLElement* ReportEnv::runQuery(CvXMLElement& request, CvStatusProvider* status) {
    _statusProvider = status;
    std::unique_ptr<CvXMLElement> answer;
    auto failed = [&](const CvException& e) {
        logError((preamble() + "Report failed: " + e.asString() + "\n").data(), nullptr);
        answer = std::make_unique<CvXMLElement>(nullptr, "ERROR");
        answer->setAttribute("Message", RWEString(e.why() ? e.why() : ""), 1);
    };
    try {
        RWEString error;
        if (!startup(request, error)) throw CvException("failed startup--" + error);
        if (!fetchConfiguration()) throw CvException("failed fetching configuration");
        answer.reset(runReport());
        if (spoolFile() != "-") {
            answer = std::make_unique<CvXMLElement>(nullptr, "DATASET");
        } else if (!answer) {
            throw CvException("report generator returned no data.");
        }
    } catch (const CvException& e) {
        failed(e);
    } catch (const RWCancellation&) {
        logError((preamble() + "Report Canceled\n").data(), nullptr);
        throw;
    } catch (const RWxmsg& e) {
        failed(CvException(e));
    }
    return answer.release();
}

void ReportEnv::makeEngine(CvStatusProvider* status) {
    _engine = std::make_unique<ReportEngine>(*this, *this, 0, status);
    if (envDbSid.isSet() && envDbUser.isSet()) {
        RWEString password;
        RWEString message;
        if (!PasswordCollector::getPassword(password, message) && !message.isNull())
            logError((preamble() + message + "\n").data(), nullptr);
        _engine->setDatabase(RWEString(envDbSid.text()), RWEString(envDbUser.text()), password);
    }
}

void ReportEnv::confineRun() {
    ReportDef* def = definition();
    for (const RWEString& address : {def->scenarioDS(), def->dictionaryDS(), def->busyHourDS(), def->cvpmService()})
        reportgen::checkAddress(address);
    const RWEString spool = reportgen::confineSpoolFile(def->spoolFile());
    const RWEString log = reportgen::confineLogFile(def->logFile());
    def->setTaskData(log, spool, def->cvpmService(), def->scenarioDS(), def->timeAlignment(), def->dsTimeout(),
                     def->maxProcessSize(), def->waitForDataLoadTime(), def->entityNameForDepend());
    _logFile = log;
    _spoolFile = spool;
}

int ReportEnv::startup(CvXMLElement& request, RWEString& error) {
    int index = 0;
    CvXMLElement* query = request.getElement(index);
    if (!query) throw CvException("Can not find ReportDef query.");
    _definitionQuery = std::make_unique<CvXMLElement>(*query);
    // A client that wants gateway classes of the report's data as well (the alarm engine's
    // instances and current values) puts a QUERY after the definition: the engine answers
    // it into the result once the report is built.
    if (CvXMLElement* hierarchy = request.getElement(index, "QUERY"))
        _hierarchyQuery = std::make_unique<CvXMLElement>(*hierarchy);

    const RWOrdered objects = query->getNamedElements("DATASET.DATA.OBJECT");
    for (size_t i = 0; i < objects.entries() && _reportId.isNull(); ++i) {
        const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
        if (object->getAttribute("Class") == "TaskInfo") _reportId = object->getAttribute("Id");
    }

    makeEngine(_statusProvider);
    const RWEString text = CvXMLio::writeToString(query);
    logError(("CONFIGURE REPORT ID := " + _reportId + "\n").data(), nullptr);

    int result = 0;
    bool configured = false;
    try {
        configured = _engine->configureReportDef(text) != 0;
    } catch (const CvException& e) {
        logError((preamble() + "configure report definition: " + e.asString() + "\n").data(), nullptr);
    }
    if (!configured) {
        error = "configure report definition failed";
    } else {
        _logFile = logFile();
        _spoolFile = spoolFile();
        _dictionaryDS = dictionaryDS();
        _fxDataService = fxDataService();
        _bhDataService = bhDataService();
        _dsTimeout = dsTimeout();
        _timeAlignment = timeAlignment();
        if (_spoolFile.isNull()) {
            error = "No spool file defined";
        } else if (_logFile.isNull()) {
            error = "No log file defined";
        } else {
            try {
                confineRun();
                if (!startLogFile()) {
                    error = "open log file failed";
                } else {
                    result = 1;
                }
            } catch (const CvException& e) {
                error = e.why() ? e.why() : "";
            }
        }
    }
    announce("RUNNING REPORT ID := ", _reportId);
    return result;
}

int ReportEnv::fetchConfiguration() {
    log(("\n" + kRule + "\n\n").c_str(), 2);
    const std::unique_ptr<CvXMLElement> element(_engine->asXML());
    log(CvXMLio::writeToString(element.get()).data(), 2);
    log(("\n" + kRule + "\n").c_str(), 2);
    return 1;
}

CvXMLElement* ReportEnv::runReport() {
    // A second run of the task waits for this one (their work rows are the task's).
    const TaskRunLock running(*_engine, _engine->taskId(), dsTimeout(), *this);
    std::unique_ptr<CvXMLElement> answer;
    try {
        answer.reset(_engine->determineReport(_hierarchyQuery ? _hierarchyQuery.get() : _definitionQuery.get()));
    } catch (...) {
        // A failed run leaves no work rows of its task behind either; a failing clean-up
        // is logged and the run's own failure goes on. A cancelled run (its client gone)
        // cleans too: the clean-up is no cancellation point.
        if (!development()) {
            const RWCancellationShield cleaning([] { return false; });
            try {
                _engine->cleanTaskData();
            } catch (const RWxmsg& e) {
                logError((preamble() + "Cleaning the task data failed: " + e.why() + "\n").data(), nullptr);
            }
        }
        throw;
    }
    if (!development()) _engine->cleanTaskData();
    return answer.release();
}

int ReportEnv::refreshScenarios() {
    return ScenarioManager::instance().refreshScenarios();
}

void ReportEnv::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

void ReportEnv::tidy() {
    if (_tidying) return;
    _tidying = true;
    logReason("Report was killed");
    _engine.reset();
    closeLog();
}

int ReportEnv::startLogFile() {
    return openRunLog(logFile());
}

// ---- the command-line form ----

int ReportEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    // A number is read like atoi; one beyond the int range refuses the option and sets
    // nothing.
    bool fits = true;
    auto number = [&](int& target) {
        const int n = rwLeadingInt(value.data(), &fits);
        if (fits) target = n;
        return fits;
    };
    if (name == "-log") {
        _logFile = value;
    } else if (name == "-r") {
        _reportId = value;
    } else if (name == "-dds") {
        _dictionaryDS = value;
    } else if (name == "-entityNameForDepend") {
        _entityNameForDepend = value;
    } else if (name == "-rds") {
    } else if (name == "-sds") {
        _fxDataService = value;
    } else if (name == "-bhds") {
        _bhDataService = value;
    } else if (name == "-cvpm") {
        _processManagerService = value;
    } else if (name == "-sf") {
        _spoolFile = value;
    } else if (name == "-g") {
    } else if (name == "-nullFiller") {
        _nullFiller = value;
    } else if (name == "-pf") {
        _telvoraFormat = 1;
    } else if (name == "-fix") {
        _fixExpressions = 1;
    } else if (name == "-store") {
        _store = 1;
    } else if (name == "-bhStoreProc") {
        _bhStoreProc = value;
    } else if (name == "-showBusyHourData") {
        _showBusyHourData = 1;
    } else if (name == "-tt") {
        _trackTimes = 1;
    } else if (name == "-socket") {
        number(_resultSocketFD);
    } else if (name == "-ta") {
        number(_timeAlignment);
    } else if (name == "-loaderWaitTime") {
        number(_waitForDataLoadTime);
    } else if (name == "-ms") {
    } else if (name == "-serve") {
        _runService = 1;
    } else if (name == "-dsTimeout") {
        if (number(_dsTimeout)) _dsTimeout = std::max(_dsTimeout, 1);
    } else {
        logError(("Error! Unrecognised argument: " + name + " " + value + "\n").data(), nullptr);
        return 0;
    }
    if (!fits) {
        logError(("Error! Number out of range: " + name + " " + value + "\n").data(), nullptr);
        return 0;
    }
    return 1;
}

int ReportEnv::parseArgs(Args& args) {
    int accepted = 1;
    for (size_t i = 0; i < args.entries() && accepted; ++i) accepted = parseArg(*args.argAt(i));
    if (accepted && spoolFile().isNull()) {
        logError("No spool file defined.\n", nullptr);
        accepted = 0;
    }
    if (accepted) return 1;
    setExitStatus(-1);
    logError((preamble() + "Cannot start due to bad arguments.\n").data(), nullptr);
    doUsage();
    return 0;
}

void ReportEnv::doUsage() {
    std::cerr << "USAGE: " << std::endl;
    std::cerr << "reportmaker [ -log {logFile} ] [ -pf ] [ -dsTimeout {secs} ] -r {reportDefId}" << std::endl;
    std::cerr << "reportmaker -fix [ -dsTimeout {secs} ]" << std::endl;
}

int ReportEnv::startup(Args& args) {
    const int parsed = parseArgs(args);
    RWEString password;
    RWEString message;
    if (!PasswordCollector::getPassword(password, message)) {
        logError((message + "\n").data(), nullptr);
        return 0;
    }
    if (parsed) {
        if (!startLogFile()) return 0;
        _engine = std::make_unique<ReportEngine>(*this, *this, 0, nullptr);
        if (envDbSid.isSet() && envDbUser.isSet()) {
            DbConnectionDef database;
            database.username(RWEString(envDbUser.text()));
            database.sid(RWEString(envDbSid.text()));
            _engine->setDatabase(database);
        }
    }
    return parsed;
}

void* ReportEnvCreator::create() {
    return static_cast<SharedEnv*>(new ReportEnv());
}

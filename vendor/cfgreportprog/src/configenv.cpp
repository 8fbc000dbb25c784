#include "cfgreportprog/configenv.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "cfgauditbase/harnexreportinfo.h"
#include "dbext/dbconnectiondef.h"
#include "dbext/localxmlquery.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "domtree/xmlelement.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportsupport/reportdiskusage.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/args.h"
#include "sysutil/pathname.h"
#include "sysutil/timeval.h"
#include "sysutil/version.h"
#include "tracelog/trace.h"

namespace {

bool environmentSet(const char* name) { return std::getenv(name) != nullptr; }

// The seconds of -dsTimeout as milliseconds, in the int range.
int secondsToMillis(long long seconds) {
    constexpr long long limit = std::numeric_limits<long long>::max() / 1000;
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    const long long ms = seconds * 1000LL;
    if (ms > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (ms < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(ms);
}

// The stage with its trailing line ends and blanks (and leading blanks) removed.
std::string trimmed(const RWEString& text) {
    std::string s(text.data(), text.length());
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    const std::string other(b);
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

}  // namespace

const RWEString HarnexConfigEnv::SCENARIO_XML("/QueryDefScenario.xml");
const RWEString HarnexConfigEnv::ENTITY_XML("/QueryDefEntity.xml");
const RWEString HarnexConfigEnv::MAP_XML("/QueryDefMap.xml");

bool HarnexConfigEnv::timeTrace() {
    static const bool on = environmentSet("TIME_TRACE");
    return on;
}

bool HarnexConfigEnv::cvDevelopmentSet() {
    static const bool on = CvEnvironment("CV_DEVELOPMENT").intValue() != 0;
    return on;
}

bool HarnexConfigEnv::traceScenario() {
    static const bool on = environmentSet("TRACE_SCENARIO");
    return on;
}

bool HarnexConfigEnv::noQuota() {
    static const bool on = environmentSet("CV_NO_QUOTA");
    return on;
}

HarnexConfigEnv::HarnexConfigEnv() = default;

HarnexConfigEnv::~HarnexConfigEnv() {
    // The signal thread may still run tidy(), which uses the members below.
    resign();
    try {
        if (_queryInterface) deleteScenario(_taskId);
    } catch (const std::exception&) {
        // Nothing can be reported from here; the process is ending.
    }
    _dataManager.reset();
    delete _queryDefinitions;
    _queryDefinitions = nullptr;
    _cellSeriesMap.clearAndDestroy();
    _instanceMapCache.clearAndDestroy();
    _scenarioInstanceCache.clearAndDestroy();
    // Each walk's dictionary owns the instances it found.
    for (RWHashDictionaryIterator it(_ancestorCache); it();)
        static_cast<RWHashDictionary*>(it.value())->clearAndDestroy();
    _ancestorCache.clearAndDestroy();
    _scenarioInstances.clearAndDestroy();
    _entityTypes.clearAndDestroy();
    _mappedEntities.clearAndDestroy();
    _fullKeys.clearAndDestroy();
    _reportTasks.clear();
    _queryInterface = nullptr;
    _ownQuery.reset();
}

void HarnexConfigEnv::catchSignals() {
    for (int sig : {SIGQUIT, SIGINT, SIGTERM, SIGILL, SIGSEGV, SIGPIPE, SIGBUS}) signal(sig);
}

void HarnexConfigEnv::tidy() {
    _exitStatus = -1;
    log((preamble() + "Terminating early.\n").data(), 2);
    logReason("Report was killed", "");
    // Nothing registers the task's files after a kill: they go now, the super-file too.
    if (_dataManager) _dataManager->removeFilesForExit();
    if (_superFileStarted && !_spoolFile.isNull()) ::unlink(_spoolFile.data());
    TaskChildEnv::tidy();
    // The main thread may be inside a database call: no static destructor may run.
    exitFromSignal(_exitStatus);
}

RWEString HarnexConfigEnv::preamble() {
    char id[32];
    std::snprintf(id, sizeof id, "[%5d] ", _taskId);
    return RWEString("vrq: ") + id + TaskChildEnv::preamble();
}

void HarnexConfigEnv::doUsage() {
    std::cerr << "usage: " << "vrq -socket {tmFD} -scheduleId {schedId} -jobId {jid} "
              << "-taskType {ttype} -sds {scenarioDataServer} " << "-spool {spoolDirectory}" << std::endl;
}

int HarnexConfigEnv::parseArg(Arg& arg) {
    const RWEString& name = arg.name();
    const RWEString value = arg.value();
    if (name == "-jobId") {
        _jobId = rwLeadingInt(value.data());
    } else if (name == "-r") {
        _taskId = rwLeadingInt(value.data());
    } else if (name == "-scheduleId") {
        _scheduleId = rwLeadingInt(value.data());
    } else if (name == "-dsTimeout") {
        _dsTimeout = secondsToMillis(rwLeadingInteger(value.data(), LLONG_MIN, LLONG_MAX).value);
        if (_dsTimeout < 30000) {
            logError("Error. Minimum allowed -dsTimeout value is 30s.\n", nullptr);
            _dsTimeout = 30000;
        }
    } else if (name == "-sds") {
        _scenarioDataServer = value;
    } else if (name == "-cvpm") {
        _processManagerService = value;
    } else if (name == "-cds") {
        _configDataServer = value;
    } else if (name == "-dds") {
        _dictDataServer = value;
    } else if (name == "-qdf") {
        _queryDefinitionDir = value;
    } else if (name == "-cut") {
        _contextUseTagValue = value;
    } else if (name == "-loaderWaitTime") {
        _loaderWaitTime = rwLeadingInt(value.data());
    } else {
        return TaskChildEnv::parseArg(arg);
    }
    return 1;
}

void HarnexConfigEnv::logReason(RWEString reason, RWEString stage) {
    _exitStatus = equalsIgnoringCase(trimmed(stage), "PREBUILD") ? -1 : 20;
    logError((RWEString("REASONTEXT:") + RWEString(std::to_string(_taskId)) + ":" + reason + "\n").data(),
             nullptr);
}

int HarnexConfigEnv::startup(Args& args) {
    if (!parseArgs(args) || !startLogFile()) {
        _exitStatus = -1;
        return 0;
    }
    std::cout << versionString("vrq", "%Y/%m/%d %H:%M:%S") << std::endl;
    int result = 0;
    try {
        result = runSteps();
    } catch (const ReportMessageException& e) {
        logReason(e.why(), "");
        logError((preamble() + "Configuration failed: " + e.why() + "\n").data(), nullptr);
        result = 0;
    } catch (const CvException& e) {
        logError((preamble() + "Configuration failed: " + e.why() + "\n").data(), nullptr);
        result = 0;
    } catch (const std::exception& e) {
        // Any other failure ends the run the same way rather than through terminate.
        logError((preamble() + "Configuration failed: " + e.what() + "\n").data(), nullptr);
        result = 0;
    } catch (...) {
        logError((preamble() + "Configuration failed: unknown exception\n").data(), nullptr);
        result = 0;
    }
    if (!result) {
        _exitStatus = -1;
        return 0;
    }
    return result;
}

int HarnexConfigEnv::runSteps() {
    Stopwatch watch(1);
    log((preamble() + " Starting." + "\n").data(), 2);

    auto connection = std::make_unique<LocalXMLQueryConnection>(DbConnectionDef::fromEnvironment(), "vrq");
    XMLQueryInterface* query = connection.get();
    _ownQuery = std::move(connection);
    _queryInterface = query;
    {
        // The session's temporaries come first: the reports' statements rely on them.
        CvXMLQuery init('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        init.startProcedure("rg_common.initialize");
        init.endNode();
        SmartPtr<CvXMLElement> reply(_queryInterface->executeQuery(init));
        if (!reply) throw CvException((preamble() + "Session initialisation failed.").data());
    }

    configureContextManager();

    openDataManager();

    int result = 0;
    if (processTaskConfigQuery()) result = process();
    deleteScenario(_taskId);
    if (timeTrace()) std::cout << "TIME_TRACE: Report run in " << watch.minutesAndSeconds() << std::endl;
    if (result && _queryInterface && _ownerUserId >= 0 && !noQuota()) {
        ReportDiskUsage usage(*_queryInterface);
        usage.updateUsage(_taskId, _ownerUserId, false);
    }
    return result;
}

void HarnexConfigEnv::openDataManager() {
    _dataManager = std::make_unique<ReportDataManager>(_taskId, Pathname(_spoolFile.data()).dirname(1), *this,
                                                       _queryInterface);
}

int HarnexConfigEnv::process() {
    if (_reportTasks.empty()) {
        // The task row, its scenario or another row of the configuration is gone.
        const RWEString message =
            "No report configuration for task " + RWEString(std::to_string(_taskId));
        logReason(message, "PREBUILD");
        logError((preamble() + message + "\n").data(), nullptr);
        return 0;
    }
    int result = 1;
    for (const auto& task : _reportTasks) {
        HarnexReportInfo& info = *task;
        if (_ownerUserId < 0) _ownerUserId = info.userId;
        Stopwatch watch(1);
        fetchScenarioData(info);
        if (info.templateType == "Cell") fetchCellSeries();
        if (!generateReport(info)) result = 0;
        if (timeTrace()) std::cout << "TIME_TRACE: Processed Task in " << watch.minutesAndSeconds() << std::endl;
    }
    _dataManager->recordFilenames();
    return result;
}

RWEString HarnexConfigEnv::contextUseTag() { return _contextUseTagValue; }

#include "engine/saengine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <ostream>
#include <sstream>

#include "alarmcore/systemvariables.h"
#include "alarmcore/taskproducer.h"
#include "alarmdelivery/alarmgenerator.h"
#include "alarmdelivery/alarmloader.h"
#include "alarmdelivery/extalarmtable.h"
#include "alarmdelivery/extkpitable.h"
#include "alarmdelivery/queuesender.h"
#include "alarmdelivery/statetable.h"
#include "alarmdelivery/trapsender.h"
#include "alarminputs/clientserver.h"
#include "alarminputs/defloader.h"
#include "alarminputs/jobgenerator.h"
#include "alarmreports/reportdispatcher.h"
#include "alarmreports/reportengine.h"
#include "alarmreports/reportexecutor.h"
#include "dbext/dbmanager.h"
#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "formula/functionnode.h"
#include "kit/db.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "pmlink/pmlink.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"
#include "sysutil/orphan.h"
#include "sysutil/rollinglog.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

CvSaEngine* theSaEngine = nullptr;

namespace {

const bool engineTrace = std::getenv("CV_SA_ENGINE_TRACE") != nullptr;

RWEString envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? RWEString(value) : RWEString();
}

// Read once when the program is loaded.
const RWEString logDirectory = envText("CV_SA_LOG_DIR");
const pid_t zoneInitPid = orphanAdopter();

void trace(const char* function, const RWEString& message) {
    if (engineTrace) CvTraceStatic::output(function, message.data());
}

// The option's first value, or empty when the option is absent or has none.
RWEString optionValue(const Args& args, const char* name, bool& present) {
    Arg* arg = args.arg(name);
    present = arg != nullptr;
    return arg ? arg->value() : RWEString();
}

RWEString withHost(const RWEString& service) {
    return service.contains("@") ? service : service + "@localhost";
}

// One request of one statement, read back as its first table.
DSQueryResult queryOne(XMLQueryInterface& connection, const RWEString& sql) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql(sql, CvXMLQuery::_EMPTY);
    const SmartPtr<CvXMLElement> answer(connection.executeQuery(query));
    return DSQueryResult(answer, nullptr, XMLQueryResult::_TABLE1, '\t', RWEStringCollection::stripTrailing);
}

}  // namespace

CvSaEngine::CvSaEngine(std::ostream& errorStream)
    : connectionDef(DbConnectionDef::fromEnvironment()), errorOut(errorStream), parentAtStart(getppid()),
      signalHandler(*this) {
    signalHandler.startSignalThread();
}

CvSaEngine::~CvSaEngine() {
    delete taskSink;
    delete alarmSender;
    delete alarmLoader;
    delete alarmGenerator;
    delete reportDispatcher;
    delete reportExecutor;
    delete reportEngine;
    delete defLoader;
    delete jobGenerator;
    signalHandler.stopSignalThread();
}

void CvSaEngine::log(const char* message, VerbosityLevel) {
    cvWriteText(errorOut, message);
}

ErrorResponse CvSaEngine::logError(const char* message, const char*) {
    // Each error on a line of its own.
    const RWEString text(message);
    log(text.isNull() || text(text.length() - 1) == '\n' ? message : (text + "\n").data(), 1);
    return ErrorResponse(1, 0);
}

int CvSaEngine::setExitStatus(int status) {
    const int previous = exitStatus;
    exitStatus = status;
    return previous;
}

XMLQueryInterface* CvSaEngine::newLocalConnection() {
    return new LocalXMLQueryConnection(connectionDef, "SaReportEngine");
}

void CvSaEngine::parseArgs(int argc, char** argv) {
    const Args args(argc, argv);
    bool present = false;
    if (args.arg("-exitWhenOrphaned")) exitWhenOrphaned = 1;
    RWEString value = optionValue(args, "-rgLogFileDir", present);
    if (present) rgLogFileDir = value;
    value = optionValue(args, "-dsTimeout", present);
    if (present) {
        // Seconds kept within what milliseconds in an int can hold.
        const int seconds =
            static_cast<int>(rwLeadingInteger(value.data(), INT_MIN, INT_MAX / 1000).value);
        if (seconds < 10) throw CvException("-dsTimeout must be >= 10 seconds");
        dsTimeout = seconds * 1000;
    }
    value = optionValue(args, "-loaderWaitTime", present);
    if (present) {
        const int seconds = rwLeadingInt(value.data());
        if (seconds < 1) throw CvException("-loaderWaitTime must be > 0 seconds");
        loaderWaitTime = seconds;
    }
    entityNameForDepend = optionValue(args, "-entityNameForDepend", present);
    if (entityNameForDepend.isNull()) entityNameForDepend = "ECP";
    value = optionValue(args, "-rgTimeout", present);
    if (present) {
        // Seconds kept within what milliseconds in an int can hold.
        const int seconds =
            static_cast<int>(rwLeadingInteger(value.data(), INT_MIN, INT_MAX / 1000).value);
        if (seconds < 10) throw CvException("-rgTimeout must be >= 10 seconds");
        rgTimeout = seconds * 1000;
    }
    value = optionValue(args, "-rgPoolSize", present);
    if (present) {
        const int count = rwLeadingInt(value.data());
        if (count < 1) throw CvException("-rgPoolSize must be > 0");
        rgPoolSize = count;
    }
    value = optionValue(args, "-fxds", present);
    if (!present) throw CvException("Missing argument -fxds");
    fxdsService = withHost(value);
    value = optionValue(args, "-rgds", present);
    if (!present) throw CvException("Missing argument -rgds");
    rgdsService = withHost(value);
    value = optionValue(args, "-service", present);
    if (!present) throw CvException("Missing argument -service");
    serviceName = value;
    if (args.arg("-snmpManager")) logError("-snmpManager switch deprecated, values are read from the database", "");
    if (args.arg("-snmpVersion")) logError("-snmpVersion switch deprecated, values are read from the database", "");
}

void CvSaEngine::configureSnmp() {
    try {
        RWDBDatabase database = RWEDBManager::unmanagedDB(connectionDef);
        RWDBConnection connection = database.connection();
        RWDBResult result = connection.executeSql("SELECT host, port, version, inform FROM pm_sa_snmp_managers_v");
        RWDBTable table = result.table();
        if (!result.isValid() || !table.isValid()) return;
        RWDBReader reader = table.reader(connection, 0);
        while (reader()) {
            RWDBNullIndicator hostNull, portNull, versionNull, informNull;
            RWCString host, version, inform;
            int port = 0;
            reader >> hostNull >> host >> portNull >> port >> versionNull >> version >> informNull >> inform;
            if (hostNull || host.isNull()) {
                logError("CvSaEngine::configureSnmp: NULL or invalid snmp manager host, ignoring entry", "");
                continue;
            }
            if (portNull) {
                logError("CvSaEngine::configureSnmp: NULL snmp manager port, ignoring entry", "");
                continue;
            }
            const RWEString text = RWEString(port) + "@" + RWEString(host);
            const SocketAddress address(text.data());
            if (!address.isValid()) {
                logError(("CvSaEngine::configureSnmp: invalid address: " + text + ", ignoring entry").data(), "");
                continue;
            }
            if (versionNull || version.isNull()) {
                logError("CvSaEngine::configureSnmp: NULL or invalid snmp version, ignoring entry", "");
                continue;
            }
            const int number = rwLeadingInt(version.data());
            if (number != 1 && number != 2) {
                logError(("CvSaEngine::configureSnmp: invalid SNMP version: " + RWEString(version) +
                          ", ignoring entry").data(),
                         "");
                continue;
            }
            const bool informs = !informNull && inform == "Y";
            if (informs && number != 2)
                logError(("CvSaEngine::configureSnmp: informs need SNMP version 2, sending traps to " + text).data(),
                         "");
            snmpManagers.emplace_back(address, RWEString(version));
            snmpInforms.push_back(informs && number == 2);
            if (engineTrace) {
                std::ostringstream line;
                line << "SNMP Manager: " << address << ", version=" << version.data();
                trace("CvSaEngine::configureSnmp()", line.str().c_str());
            }
        }
    } catch (const CvException& e) {
        logError((" configureSnmp: while trying to read from PM_SA_SNMP_MANAGERS: " + e.asString()).data(), "");
    }
}

void CvSaEngine::upFdLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw CvException("Unable to get current FD limits");
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw CvException("Unable to increase FD limit to " +
                          RWEString(std::to_string(static_cast<unsigned long long>(limit.rlim_max)).c_str()));
    trace("CvSaEngine::upFdLimit()",
          "FD limit set to " + RWEString(std::to_string(static_cast<unsigned long long>(limit.rlim_max)).c_str()));
}

void CvSaEngine::getContextId(XMLQueryInterface& connection) {
    const DSQueryResult rows = queryOne(connection, "select context_id from cvn_context where context_use = 'R'");
    if (rows.entries() == 0) throw CvException("No context_id found for context_use = 'R'");
    reportContextId = RWEString(rows.row(0)[0]);
    trace("CvSaEngine::getContextId()", "Using report context id = " + reportContextId);
}

void CvSaEngine::getQueueName(XMLQueryInterface& connection) {
    const DSQueryResult rows = queryOne(connection, "select value from cv_system_values_v where name = 'saQueueName'");
    if (rows.entries() == 0) {
        trace("CvSaEngine::getQueueName()", "No saQueueName set queue export will not be used");
        return;
    }
    queueName = RWEString(rows.row(0)[0]);
    trace("CvSaEngine::getQueueName()", "Using queue name = " + queueName);
}

void CvSaEngine::startup(int argc, char** argv) {
    parseArgs(argc, argv);
    configureSnmp();
    upFdLimit();
    const RWEString pmPort = envText("PM_PORT");
    if (!pmPort.isNull()) {
        pmLink = std::make_unique<PMLink>("sa", pmPort, "managed");
        try {
            pmLink->connect();
            pmLink->setActivity("thresholdwatch");
        } catch (const CvException& e) {
            // Without a process manager the engine runs on its own.
            logError(("unable to register with the process manager: " + RWEString(e.why())).data(), "");
        }
    }
    Directory directory(logDirectory);
    if (!directory.create()) errorOut << "could not create " << logDirectory.data() << " directory" << std::endl;

    XMLQueryInterface* connection = newLocalConnection();
    try {
        getContextId(*connection);
        getQueueName(*connection);
    } catch (...) {
        delete connection;
        throw;
    }
    const CvSaSystemVariables systemVariables(connectionDef);

    jobGenerator = new CvSaJobGenerator();
    defLoader = new CvSaDefLoader(*jobGenerator, connection);
    reportExecutor = new CvSaReportExecutor(*this, rgdsService, fxdsService, rgLogFileDir, reportContextId,
                                            rgTimeout, rgPoolSize, loaderWaitTime, entityNameForDepend);
    reportConnection.reset(newLocalConnection());
    reportEngine = new CvSaReportEngine(reportConnection.get(), *reportExecutor, *defLoader);
    reportDispatcher = new CvSaReportDispatcher(*reportEngine);
    reportEngine->setDispatcher(reportDispatcher);
    auto* stateTable = new CvSaStateTable(connectionDef, this);
    if (systemVariables.extSoftAlarm)
        alarmGenerator = new CvSaAlarmGenerator(stateTable, new CvSaExtKpiTable(connectionDef, this, systemVariables),
                                                new CvSaExtAlarmTable(connectionDef), *reportEngine);
    else
        alarmGenerator = new CvSaAlarmGenerator(stateTable, *reportEngine);
    alarmLoader = new CvSaAlarmLoader(*alarmGenerator, newLocalConnection());
    alarmLoader->stateTable(alarmGenerator->stateTable());
    if (queueName.isNull())
        alarmSender = new CvSaSnmpTrapSender(*alarmLoader, snmpManagers, snmpInforms);
    else
        alarmSender = new CvSaAlarmQueueSender(*alarmLoader, queueName, enqueueProcedure, connectionDef);
    taskSink = new CvSaTaskSink(*alarmSender);
    jobGenerator->addInput(new CvSaClientServer(*jobGenerator, serviceName.data(), jobGenerator));
}

pid_t CvSaEngine::initPid() {
    return zoneInitPid;
}

bool CvSaEngine::orphaned(pid_t parentAtStart, pid_t initProcess) {
    const pid_t parent = getppid();
    return parent == initProcess || parent != parentAtStart;
}

void CvSaEngine::run(RollingLog* log) {
    trace("CvSaEngine::run()", "Starting up");
    taskSink->startup();
    alarmSender->startup();
    alarmLoader->startup();
    alarmGenerator->startup();
    reportDispatcher->startup();
    reportExecutor->startup();
    reportEngine->startup();
    defLoader->startup();
    jobGenerator->startup();
    const pid_t initProcess = initPid();
    while (!shouldExit()) {
        if (log) log->checkForTomorrow();
        usleep(1000 * 1000);
        if (exitWhenOrphaned && orphaned(parentAtStart, initProcess)) {
            CvTraceStatic::output("CvSaEngine::run()", "Process inherited by init, exiting immediately...");
            ::_exit(1);
        }
    }
    trace("CvSaEngine::run()", "Shutting down");
    jobGenerator->shutdown();
    defLoader->shutdown();
    reportExecutor->shutdown(-1);
    reportEngine->shutdown();
    reportDispatcher->shutdown();
    alarmGenerator->shutdown();
    alarmLoader->shutdown();
    alarmSender->shutdown();
    taskSink->shutdown();
    CvExpFunctionTable::tidy();
}

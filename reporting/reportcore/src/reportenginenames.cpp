// The report engine's answers to the report functions that name instances and count days
// and periods, its report name finder, the report names of the scenario entity's instances
// fetched from the data server, and the small name operations of the engine.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "callfail/cpfailcount.h"
#include "dictmodel/clusters.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "dictmodel/instancetable.h"
#include "domtree/xmlio.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "hubclient/dsconnection.h"
#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/dstimeout.h"
#include "reportcore/instancenamereader.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportnamefinder.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"

namespace {

// On when it holds a non-zero number; read when the library loads.
CvEnvironment useScenarioSwitch("CV_USESCENARIO");

const char* const kNoFinder = "Internal error - ReportEngine::ReportNameFinder is NULL";

// Seconds of the frequency ids 1 to 7.
int periodSeconds(int frequencyId) {
    static const int seconds[] = {60, 120, 300, 600, 900, 1800, 3600};
    return seconds[frequencyId - 1];
}

bool knownFrequency(int frequencyId) { return frequencyId >= 1 && frequencyId <= 7; }

}  // namespace

void ReportEngine::sleepSeconds(int seconds) {
    if (seconds > 0) ::sleep(static_cast<unsigned>(seconds));
}

// ---------------------------------------------------------------- days and periods

int ReportEngine::daysInReport() {
    if (_trafficGatewayManager && _trafficGatewayManager->numDaysInReport() != 0)
        return _trafficGatewayManager->numDaysInReport();
    return _dtScope ? static_cast<int>(_dtScope->daysInReport().size()) : 0;
}

double ReportEngine::numPeriods(int frequencyId) {
    if (!knownFrequency(frequencyId) || !knownFrequency(_dtsFrequencyId) || !_reportDef) return 0.0;
    const int base = periodSeconds(_dtsFrequencyId);
    const double ratio = static_cast<double>(base) / periodSeconds(frequencyId);
    double row = ratio;
    const int maxSeconds = _reportDef->timeAggregation().maxSeconds();
    if (maxSeconds != base) row = ratio * (static_cast<double>(maxSeconds) / base);
    const double scope =
        _trafficGatewayManager ? static_cast<double>(_trafficGatewayManager->numDTScopePeriodsInReport()) : 0.0;
    switch (_reportDef->strategy()) {
        case 1:  // element and time
            return _individualTableMark ? row : scope * ratio;
        case 2:  // time and element
            return _totalTableMark ? scope * ratio : row;
        default:
            return 0.0;
    }
}

// ---------------------------------------------------------------- names

RWEString ReportEngine::findReportName(int instanceId) {
    if (!_nameFinder) throw CvException(kNoFinder);
    return _nameFinder->findName(instanceId);
}

RWEString ReportEngine::reportNameForInstance(int instanceId) {
    RWEString name = findReportName(instanceId);
    // An instance without a name is reported under its id (its page is not merged into
    // another nameless instance's).
    if (name.isNull()) return RWEString(instanceId);
    for (char& c : name.str())
        if (c == ',') c = ' ';
    return name;
}

RWEString ReportEngine::instanceName(int instanceId) { return reportNameForInstance(instanceId); }

RWEString ReportEngine::instanceLabel(int) { return RWEString("CAN'T DO THIS YET"); }

RWEString ReportEngine::instanceFDN(int instanceId) {
    if (!_nameFinder) throw CvException(kNoFinder);
    return _nameFinder->instanceFDN(instanceId);
}

int ReportEngine::scenarioInstance(int instanceId) {
    if (!_nameFinder) throw CvException(kNoFinder);
    return _nameFinder->scenarioInstance(instanceId);
}

unsigned long long ReportEngine::nextSubKeySerial() {
    static std::atomic<unsigned long long> serial{0};
    return ++serial;
}

namespace {

// The last instance a thread asked rgSubKeyForInstance for and its answers.
struct SubKeyCache {
    unsigned long long engine = 0;
    int instance = -1;
    std::vector<RWEString> parts;  // the first `count` are the instance's
    size_t count = 0;
};

// Out of line: the thread's storage is looked up once per call, not at every use.
__attribute__((noinline)) SubKeyCache& subKeyCache() {
    thread_local SubKeyCache cache;
    return cache;
}

}  // namespace

RWEString ReportEngine::rgSubKeyForInstance(int instanceId, int index) {
    // One cache per thread: collation tasks ask for every cell of their rows, and a shared
    // cache under one lock made them wait on each other. Keyed by the engine's serial, so
    // an engine made where an earlier one was never reads the earlier one's names.
    SubKeyCache& cache = subKeyCache();
    if (cache.engine != _subKeySerial || instanceId != cache.instance) {
        // The answers themselves ("=\"part\""), made once per instance, not per cell, in
        // the strings of the previous instance.
        cache.engine = 0;  // no engine's until the new instance's parts are complete
        cache.count = 0;
        Tokenizer tokens(findReportName(instanceId), 0);
        for (;;) {
            RWEString part = tokens.next(',');
            if (tokens.done()) break;
            if (cache.count == cache.parts.size()) cache.parts.emplace_back();
            std::string& answer = cache.parts[cache.count++].str();
            answer.assign("=\"", 2);
            answer.append(part.data(), part.length());
            answer.push_back('"');
        }
        cache.engine = _subKeySerial;
        cache.instance = instanceId;
    }
    if (index < 0 || static_cast<size_t>(index) >= cache.count) return RWEString();
    return cache.parts[static_cast<size_t>(index)];
}

RWEString ReportEngine::isoWeekDate(RWEString text) {
    RWEString result = text;
    const int aggregation = _reportDef ? _reportDef->timeAggregation().type() : TimeAggNone;
    if (aggregation == TimeAggWeek && text.length() < 8) {
        int year = 0;
        int week = 0;
        char rest = 0;
        // Weeks outside 1 to 53 and years beyond 9999 name no week label.
        if (std::sscanf(text.data(), "%d-%d%c", &year, &week, &rest) < 2 || year < 1970 || year > 9999 || week < 1 ||
            week > 53)
            throw CvException("Invalid ISO Date: " + text);
        // A week's label is the ISO week of the day after its first day (a Sunday): the
        // week starts the day before the Monday of that ISO week. 4 January is in week 1.
        const RWDate fourth(4, 1, static_cast<unsigned>(year));
        const RWDate monday = fourth + (1L - static_cast<long>(fourth.weekDay()));
        const RWDate start = monday + (static_cast<long>(week - 1) * 7 - 1);
        result = RWEString(start.asString("%Y-%m-%d"));
    } else if (aggregation == TimeAggYear) {
        result = "'" + result;
    }
    if (_reportDef && _reportDef->fileFormat() == 'c') {
        const RWEString separator = _reportDef->separator();
        if (!separator.isNull() && result.str().find(separator.str()) != std::string::npos)
            result = "\"" + result + "\"";
    }
    return result;
}

void ReportEngine::createNameFinder() {
    if (_nameFinder) return;
    const RWEString separator = _reportDef && !_reportDef->outputOptions().splitKey.isNull() ? "," : " ";
    PREntityContext* stop = nullptr;
    if (isCPFail()) {
        if (_cpFailCount) stop = entityContext(getEntityId(_cpFailCount->entityName()));
    } else if (_entityContext) {
        stop = _entityContext->firstScenarioEntity();
    }
    // Without a stop entity names do not stop climbing (-1).
    const int stopId = stop && stop->entity() ? rwLeadingInt(stop->entity()->id().data()) : -1;
    _nameFinder = std::make_unique<ReportNameFinder>(*tsGateway(), this, stopId, separator);
    if (_bhDataManager) _bhDataManager->manage(static_cast<CvInstanceFinder*>(_nameFinder.get()));
}

// ---------------------------------------------------------------- instance names

void ReportEngine::fetchInstanceNames() {
    CvTraceStatic::output("ReportEngine::fetchInstanceNames", "", _logUser->errorStream());
    RWEString entityName;
    RWEString expression;
    if (isCPFail()) {
        if (_cpFailCount) {
            entityName = _cpFailCount->entityName();
            expression = _cpFailCount->reportNameExpression();
        }
    } else {
        if (!_entityContext || !_entityContext->entity())
            throw CvException("ReportEngine::fetchInstanceNames(): no main entity context");
        PREntityContext* first = _entityContext->firstScenarioEntity();
        if (!first || !first->entity())
            throw CvException("No entity or parent exists in scenario for: " + _entityContext->entity()->name());
        entityName = first->entity()->name();
        expression = first->entity()->reportNameExpr();
    }
    if (!entityName.isNull()) fetchInstanceNames(entityName, expression, nullptr);
}

RWEString ReportEngine::instanceNameQuery(const RWEString& entityName, const RWEString& nameExpression) {
    return RWEString(
               "<QUERY Type='GATEWAY'>\n <SET_VALUE Name='GATEWAY.SpecialMembers' Value='1'/>\n"
               " <SET_VALUE Name='GATEWAY.DataSeparator' Value='|'/>\n <CLASS Name='") +
           CvXMLio::makeXMLString(entityName) + "'>\n" +
           "   <ID/>\n   <DATAMEMBER Name='Id'/>\n   <DATAMEMBER Name='ReportName'>\n" +
           // CDATA sections split so that none holds "]]>".
           CvXMLio::makeCDATAString("", nameExpression.isNull() ? RWEString("LocalId") : nameExpression) +
           " </DATAMEMBER>\n" +
           " </CLASS>\n" + " </QUERY>";
}

void ReportEngine::fetchInstanceNames(RWEString entityName, RWEString nameExpression, CvGateway* gateway) {
    static const RWEString blankChain("chain(\" \"");
    if (_reportDef && !_reportDef->outputOptions().splitKey.isNull() &&
        nameExpression.str().compare(0, blankChain.length(), blankChain.str()) == 0)
        nameExpression = "chain(\",\"" + RWEString(nameExpression.str().substr(blankChain.length()).c_str());
    _logUser->log(("Fetching report instance names for " + entityName + " using expression \"" + nameExpression +
                   "\"\n")
                      .data(),
                  2);
    RWEString query;
    try {
        query = instanceNameQuery(entityName, nameExpression);
    } catch (CvException& e) {
        e.context("Building report instance query.");
        throw;
    }
    _logUser->log((query + "\n").data(), 2);

    int pause = 0;
    for (int attempt = 1;; ++attempt) {
        bool fetched = false;
        try {
            RWEString reply;
            {
                DSConnection connection(_options->fxDataService(), reportcore::dsTimeoutMillis(_options->dsTimeout()),
                                        *_logUser, 1);
                reply = connection.runQueryString(query);
            }
            if (reply.isNull()) throw CvException("Null response from DataServer.");
            fetched = true;
            CvGateway* target = gateway ? gateway : tsGateway();
            CvPackage* package = target->findPackage("Instance");
            if (!package) throw CvException("ReportEngine::fetchInstanceNames(): the gateway has no package Instance");
            InstanceNameReader reader(package);
            XMLResponse parser(&reader);
            parser.parse(reply, FlatXMLResponse::START);
            _logUser->log("Instance names processed.\n", 2);
            return;
        } catch (CvException& e) {
            if (attempt >= 5) {
                e.context(fetched ? "Processing report instance names." : "Executing report instance gateway query.");
                throw;
            }
            _logUser->log(e.asString().data(), 2);
            _logUser->log(fetched ? "Refetching data from FX...\n" : "Retrying connection to FX...\n", 2);
            pause += 5;
            sleepSeconds(pause);
        }
    }
}

void ReportEngine::fetchECPInstanceNames() {
    trace("ReportEngine::fetchECPInstanceNames", "");
    PREntityContext* ecp = entityContext(getEntityId("ECP"));
    if (!ecp || !ecp->entity()) throw CvException("No entity or parent exists in scenario for ECP.");
    fetchInstanceNames(ecp->entity()->name(), ecp->entity()->reportNameExpr(), nullptr);
}

void ReportEngine::waitForInstanceCacheUpdate() {
    if (useScenarioSwitch.intValue() != 0 || !_reportDef) return;
    if (!_reportDef->usingBusyHour() && !_reportDef->nHighHours()) return;
    if (entityName(_reportDef->busyHourDef().entityId) != "System") return;
    _logUser->log("Waiting for update of entity-instance cache...\n", 2);
    sleepSeconds(60);
}

void ReportEngine::buildNTSRelations() {
    trace("ReportEngine::buildNTSRelations", "");
    RWOrdered entities;
    if (_entityClusterFactory) _entityClusterFactory->entitiesInReport(entities);
    if (entities.isEmpty()) {
        _entityContext = nullptr;
        return;
    }
    if (!_gatewayDef) throw CvException("ReportEngine::buildNTSRelations(): no report gateway definition");
    _entityContext = static_cast<PREntityContext*>(entities(0));
    for (size_t i = 1; i < entities.entries(); ++i) {
        auto* entity = static_cast<PREntityContext*>(entities(i));
        PREntityContext* common = _entityContext->commonAncestor(entity);
        if (!common)
            throw CvException("ReportEngine::buildNTSRelations(): the entities " + _entityContext->entity()->name() +
                              " and " + entity->entity()->name() + " have no common ancestor");
        _entityContext = common;
    }
    PREntityContext* ancestor = _entityContext;
    for (size_t i = 0; i < entities.entries(); ++i)
        _gatewayDef->relate(ancestor, static_cast<PREntityContext*>(entities(i)));
    _entityContext = nullptr;
}

// ---------------------------------------------------------------- small name operations

RWEString ReportEngine::tsGatewayName() { return "/tmp/" + username() + "/ts" + reportId(); }

RWEString ReportEngine::bhGatewayName() { return "/tmp/" + username() + "/bh" + reportId(); }

RWEString ReportEngine::brokenEntityId() {
    if (_reportDef && _reportDef->store() && _reportDef->usingBusyHour())
        return getEntityId(_reportDef->bhBrokenEntityName());
    return RWEString();
}

RWEString ReportEngine::morphFieldEntity(const RWEString& name) {
    return _contextResolver ? _contextResolver->morphFieldEntity(name) : name;
}

RWEString ReportEngine::makePackageName(RWEString name) {
    const size_t n = name.length();
    if (n > 3) {
        const std::string tail = name.str().substr(n - 4);
        if (tail == "_TAB" || tail == "_DBH" || tail == "_DSM" || tail == "_VBH")
            return RWEString(name.str().substr(0, n - 4).c_str());
    }
    return name;
}

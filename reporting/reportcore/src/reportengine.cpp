// The report engine's construction, destruction and small accessors.
#include "reportcore/reportengine.h"

#include "callfail/cpfailcount.h"
#include "dictmodel/clusters.h"
#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/clusterrows.h"
#include "reportcore/cpfhandoffreportbuilder.h"
#include "reportcore/reportnamefinder.h"
#include "reportcore/trafficfieldexpansion.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportsupport/reportdiskusage.h"
#include "reportsupport/reportpmlink.h"
#include "scenedefs/reportscenario.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/reportoptions.h"

namespace {

// On when it holds a non-zero number; read when the library loads.
CvEnvironment useScenarioEnv("CV_USESCENARIO");

}  // namespace

ReportEngine::ReportEngine(LogUser& logUser, ReportOptions& options, int socket,
                           CvStatusProvider* statusProvider)
    : _logUser(&logUser),
      _options(&options),
      _statusProvider(statusProvider),
      _lrCalculator(cvDevelopment() ? LRData::RawToDatabase : LRData::InMemory),
      _constructionSocket(socket) {
    _totalTimer.start();
    { CvExpReportFunctionTable table; }
    CvTraceStatic::output("ReportEngine::ReportEngine", "Created ReportEngine", _logUser->errorStream());
}

ReportEngine::~ReportEngine() {
    // Users before what they use: the name finder and the gateway manager read the gateway
    // definition and the report definition; the data manager uses the regression connection.
    _nameFinder.reset();
    _trafficGatewayManager.reset();
    // The pages' details hold rows of the tables: they go before the tables' handles.
    _reportControl.reset();
    _summaryTable.reset();
    _individualTable.reset();
    _totalTable.reset();
    _cpFailTable.reset();
    _cpFailSummaryTable.reset();
    _cpFailTotalTable.reset();
    // Its column headings outlive the tables and details that name them.
    delete _handoffBuilder;
    _handoffBuilder = nullptr;
    _gatewayDef.reset();
    _bhDataManager.reset();
    _pmLink.reset();
    _meanAttemptsHeading.reset();
    _cpFailCount.reset();
    _scenarioDef.reset();
    // The trending engine's manager, lent for an internal run, stays with it.
    if (!_internalRun) delete _lrDataManager;
    _lrDataManager = nullptr;
    _lrDBConnection.reset();
    _storedSummaries.clearAndDestroy();
    _dataDependencies.clearAndDestroy();
    _splitKeyHeadings.clear();
    _rgReapTables.clearAndDestroy();
    _trendingUDCs.clearAndDestroy();
    _trafficFieldExpansion.reset();
    _dataSources.clearAndDestroy();
    _entityManager.reset();
    _entityClusterFactory.reset();
    _contextResolver.reset();
    // A scope the definition holds goes with the definition.
    if (_dtScope && !(_reportDef && _reportDef->dateTimeScope() == _dtScope)) delete _dtScope;
    _dtScope = nullptr;
    _reportDef.reset();
}

void ReportEngine::trace(const char* function, const RWEString& text) const {
    if (cvDevelopment()) CvTraceStatic::output(function, text.data(), _logUser->errorStream());
}

PRContextManager& ReportEngine::dictionary() const {
    PRContextManager* body = _ddHandle.getBody();
    if (!body) throw CvException("ReportEngine: no data dictionary");
    return *body;
}

// ---------------------------------------------------------------- NameValueManager

RWEString ReportEngine::namedArgValue(const RWEString& /*name*/) { return RWEString(); }

void ReportEngine::addNamedArg(const RWEString& /*name*/, const RWEString& /*value*/) {}

// ---------------------------------------------------------------- ReportData

RWEString ReportEngine::entityName(const RWEString& entityId) {
    PREntityContext* context = entityContext(entityId);
    return context ? context->collectionName() : RWEString();
}

CvGateway* ReportEngine::tsGateway() {
    if (!_trafficGatewayManager)
        throw CvException("ReportEngine::tsGateway(): no traffic gateway (not built, or its load failed)");
    return &_trafficGatewayManager->gateway();
}

int ReportEngine::tableIsTimeSeries(RWEString table) { return dictionary().tableIsTimeSeries(table); }

PerformTableHandle ReportEngine::summaryTable() {
    return _summaryTable ? PerformTableHandle(*_summaryTable) : PerformTableHandle();
}

BHInstanceManager* ReportEngine::bhInstanceManager() {
    return _bhDataManager ? _bhDataManager->bhInstanceManager() : nullptr;
}

int ReportEngine::taskId() { return rwLeadingInt(_options->reportId().data()); }

int ReportEngine::ignoreScenario() {
    trace("ReportEngine::ignoreScenario", "checking whether the scenario is ignored");
    if (!_reportDef || !_reportDef->nHighHours()) return 0;
    if (entityName(_reportDef->busyHourDef().clusterEntityId) != "System") return 0;
    if (!_reportDef->bhScenarioId().isNull()) return 0;
    return useScenarioEnv.intValue() != 0 ? 0 : 1;
}

BHInstanceTimes* ReportEngine::getInstanceTimes(PREntityInstance* instance) {
    if (!bhInstanceManager() || !_bhEntityContext || !instance) return nullptr;
    PREntity* entity = _bhEntityContext->entity();
    if (!entity) return nullptr;
    PREntityInstance* ancestor = instance->parentEntityInstance(entity->id());
    if (!ancestor) return nullptr;
    return _bhDataManager->getInstanceTimes(rwLeadingInt(ancestor->id().data()));
}

// ---------------------------------------------------------------- DDDetailFinder

PREntityContext* ReportEngine::findEntityContext(int entityId) {
    return entityContext(RWEString(entityId, RWEString::formatInt));
}

// ---------------------------------------------------------------- accessors

CvXMLElement* ReportEngine::asXML() {
    if (_reportDef) return _reportDef->asXML();
    auto* element = new CvXMLElement(nullptr, "ReportDefinition");
    element->setAttribute("ERROR", "ReportEngine::asXML() nil _reportDef", 1);
    return element;
}

int ReportEngine::isUDR() { return _reportDef && _reportDef->reportTypeText() == "UDR" ? 1 : 0; }

int ReportEngine::isCPFail() { return _reportDef && _reportDef->isCPFail() ? 1 : 0; }

void ReportEngine::updateDiskUsage(bool countRows) {
    XMLQueryInterface* query = xmlQueryInterface();
    if (!_reportDef) throw CvException("ReportEngine::updateDiskUsage(): no report definition");
    ReportDiskUsage(*query).updateUsage(taskId(), _reportDef->scheduleUserId(), countRows);
}

void ReportEngine::clearReportNameFinder() { _nameFinder.reset(); }

void ReportEngine::fixExpressions() { dictionary().fixExpressions(); }

namespace {

ReportDef& configured(ReportDef* def, const char* operation) {
    if (!def) throw CvException(RWEString("ReportEngine::") + operation + "(): no report definition");
    return *def;
}

}  // namespace

ReportDef& ReportEngine::definition(const char* operation) const { return configured(_reportDef.get(), operation); }

RWEString ReportEngine::contextId() { return configured(_reportDef.get(), "contextId").contextId(); }

RWEString ReportEngine::entityId() {
    const RWEString id = configured(_reportDef.get(), "entityId").entityId();
    return _contextResolver ? _contextResolver->morphFieldEntity(id) : id;
}

RWEString ReportEngine::scenarioKey() { return configured(_reportDef.get(), "scenarioKey").scenarioKey(); }

RWEString ReportEngine::scenarioId() {
    if (!_reportDef) return RWEString();
    const RWEString id = _reportDef->scenarioId();
    return id == "-" ? RWEString() : id;
}

RWEString ReportEngine::preamble() { return RWEString(); }

PerformTableHandle ReportEngine::individualTable() {
    return _individualTable ? PerformTableHandle(*_individualTable) : PerformTableHandle();
}

PerformTableHandle ReportEngine::totalTable() {
    return _totalTable ? PerformTableHandle(*_totalTable) : PerformTableHandle();
}

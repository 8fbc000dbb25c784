// The report engine's configuration from a definition and its traffic gateway: the
// definition with its stored summaries, dictionary, resolver and process-manager link, then
// the gateway definition, the traffic gateway manager and its load.
#include <memory>
#include <string_view>

#include "reportcore/basicevaluationcontext.h"
#include "callfail/cpfailcount.h"
#include "dicttrans/ddmanager.h"
#include "dictmodel/contextmanager.h"
#include "dictmodel/contexts.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportengine.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportdefdata.h"
#include "reportdefs/reportdefxmlreader.h"
#include "reportdefs/storedsummary.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/cpfailpackages.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"

namespace {

// On when it holds a non-zero number; read when the library loads.
CvEnvironment debugReportDefEnv("CV_DEBUG_REPORTDEF");

// The definition asks the engine for the display names of its busy-hour entities.
class EngineDefData : public ReportDefData {
  public:
    explicit EngineDefData(ReportEngine& engine) : _engine(engine) {}
    RWEString entityName(const RWEString& entityId) override { return _engine.entityName(entityId); }

  private:
    ReportEngine& _engine;
};

void alwaysTrace(LogUser& log, const char* function, const RWEString& text) {
    CvTraceStatic::output(function, text.data(), log.errorStream());
}

// The process name under which a run registers with the process manager.
RWEString pmProcessName(ReportDef& def) {
    if (!def.isCPFail() || def.reportTypeText() == "CPFail Message") return RWEString("trg");
    return def.cpFailCountType() >= CPFAIL_FIRST_PCMD ? RWEString("pcmdc") : RWEString("cpfc");
}

}  // namespace

int ReportEngine::configureScenarioDef(RWEString /*text*/) { return 0; }

void ReportEngine::createEntityContextResolver() {
    ReportDef& def = definition("createEntityContextResolver");
    if (def.isCPFail())
        _contextResolver = std::make_unique<MorphEntityContextResolver>(_ddHandle, def.contextId(),
                                                                        def.cpFailCountType(), def.dn().isNull() ? 1 : 0);
    else
        _contextResolver = std::make_unique<EntityContextResolver>(_ddHandle, def.contextId());
}

int ReportEngine::configureReportDef(RWEString xmlText) {
    const char* const f = "ReportEngine::configureReportDef()";
    alwaysTrace(*_logUser, f, "Configure the report def");
    fetchSystemVariables();

    // A scope the old definition did not own goes first; the definition's own goes with it.
    if (_dtScope && !(_reportDef && _reportDef->dateTimeScope() == _dtScope)) delete _dtScope;
    _dtScope = nullptr;
    _reportDef = std::make_unique<ReportDef>(*_logUser, _options->reportId());
    ReportDef& def = *_reportDef;
    // User and sid only: the definition's text form never carries a password.
    DbConnectionDef database;
    database.sid(sid());
    database.username(username());
    def.setDatabase(database);

    ReportDefXMLReader reader(def);
    reader.read(xmlText);

    _dtScope = def.dateTimeScope();
    if (!_dtScope) {
        const RWEString message = RWEString("nil _dtScope from: ") + "\nName: " + def.reportName() + "\nId: " +
                                  def.Id() + " JobId: " + def.jobId() + " BusyHourId: " + def.busyHourId();
        alwaysTrace(*_logUser, f, message);
        alwaysTrace(*_logUser, f, xmlText);
        throw CvException(message);
    }

    {
        StoredSummaryReader summaries(_storedSummaries, 0);
        XMLResponse parser(&summaries);
        parser.parse(xmlText, FlatXMLResponse::START);
    }

    if (debugReportDefEnv.intValue() != 0) {
        const std::unique_ptr<CvXMLElement> element(def.asXML());
        alwaysTrace(*_logUser, f, CvXMLio::writeToString(element.get()));
    }
    alwaysTrace(*_logUser, f,
                RWEString("reportName=\"") + def.reportName() + "\" reportType=" + def.reportType());

    if (def.isCPFail()) {
        const int type = def.cpFailCountType();
        _cpFailCount.reset(CPFailFactory::create(static_cast<CPFailCountType>(type), def.dn()));
        alwaysTrace(*_logUser, f,
                    RWEString(type < CPFAIL_FIRST_PCMD ? "CPFAILCOUNTTYPE := " : "PCMDCOUNTTYPE := ") +
                        RWEString(type, RWEString::formatInt));
    }

    reportFileSubstitutions();

    // The process's manager always exists: one whose dictionaries were never built counts
    // as none.
    DDManager* dd = DDManager::instance();
    if (!dd || !dd->configured()) {
        alwaysTrace(*_logUser, f, "Data Dictionary is not configured.");
        throw CvException("Data Dictionary is not configured.");
    }
    _ddHandle = dd->trafficHandle();
    createEntityContextResolver();
    _entityManager = std::make_unique<EntityManager>(dictionary(), def.contextId());

    const CvTimeAggregation source = dictionary().timeAggregation(def.summarySourceId());
    EngineDefData cached(*this);
    def.configureCachedData(&cached);
    def.setSummarySource(source);

    static_cast<ReportFieldList&>(def).lookupAttributes(*_contextResolver);

    if (!isUDR() && !_options->processManagerService().isNull()) {
        _pmLink = std::make_unique<ReportPMLink>(pmProcessName(def), _options->processManagerService(), taskId());
        _pmLink->connect();
        _pmLink->setReportName(def.reportName());
    }

    _bhDataManager = std::make_unique<BHDataManager>(static_cast<BHDataManager::DimensionType>(def.dimensionType()));
    setGOSLabel();
    return 1;
}

int ReportEngine::buildGateway() {
    const char* const f = "ReportEngine::buildGateway()";
    trace(f, " building the Report Gateway");
    ReportDef& def = definition("buildGateway");
    const AggregationController control = def.aggregationController();
    _gatewayDef.reset();
    const RWEString aggregation = def.isAggregated() ? def.aggregationName() : RWEString();

    if (_cpFailCount) {
        RWEString entity = def.entityId();
        if (_cpFailCount->type() == CPFAIL_HANDOFF) {
            alwaysTrace(*_logUser, f, "isHandoffFailure = TRUE");
            entity = getEntityId(_cpFailCount->entityName());
        }
        _gatewayDef = std::make_unique<CPFailGatewayDef>(&def, *this, control, aggregation, _dtScope, entity,
                                                         def.contextId(), _scenarioDef.get(), this,
                                                         _cpFailCount.get(), def.templateName());
    } else {
        _gatewayDef = std::make_unique<ReportGatewayDef>(&def, *this, control, aggregation, _dtScope, def.entityId(),
                                                         def.contextId(), _scenarioDef.get(), this);
    }

    if (def.isCPFail() && def.doMissingData()) _gatewayDef->addMissingPackageDef(getEntityId("ECP"));

    _entityContext = entityContext(def.entityId());
    PRContextManager& dd = dictionary();
    _allContext = dd.findAll(def.contextId());
    _timeAndElementContext = dd.findTimeAndElement(def.contextId());
    _elementAndTimeContext = dd.findElementAndTime(def.contextId());
    if (!_entityContext) {
        const RWEString message = preamble() + "No matching Entity/Context for report " + def.Id() +
                                  "<E=" + def.entityId() + "/C=" + def.contextId() + ">\n";
        logReason(message);
        throw CvException(message);
    }

    addSummaryPackage();
    addTSCount();
    if (!def.isCPFail())
        addRGReap();
    else if (!_cpFailCount)
        addCPFailTotalFailures();

    const int ok = addFields();
    if (ok) {
        if (def.doNHigh()) nHighAddToFields();
        if (def.isElementAndTime())
            def.setLabelDefinition(fixLabel(_entityContext->labelDefinition()));
        else
            setLabelDefinition();
        if (usingBusyHour()) checkHeritage();
    }
    return ok;
}

int ReportEngine::buildTrafficGateway() {
    trace("ReportEngine::buildTrafficGateway()", " building the traffic gateway manager");
    if (!buildGateway()) return 0;
    ReportDef& def = definition("buildTrafficGateway");
    const RWEString dependName = _options->entityNameForDepend();
    const RWEString dependId = getEntityId(dependName);
    if (dependId.isNull())
        throw CvException(RWEString("No object found for date-time data dependency entity: \"") + dependName + "\"");

    _trafficGatewayManager.reset();
    _trafficGatewayManager = std::make_unique<TrafficGatewayManager>(
        *_logUser, _ddHandle, &def, *_gatewayDef, taskId(), *this, _pmLink.get(), rwLeadingInt(dependId.data()),
        _options->waitForDataLoadTime(), _dataDependencies, _statusProvider, def.doStored());
    _trafficGatewayManager->setTrending(def.useReparenting());
    _trafficGatewayManager->setStartOfWeek(def.startOfWeek());

    RWEString focal;
    if (def.matrixAggregation().type() != TimeAggNone && _entityContext) {
        focal = _entityContext->name(0);
        if (focal.length() >= 3 && std::string_view(focal.data(), 3) == "nts") focal = RWEString(focal.data() + 3);
    }
    _trafficGatewayManager->setFocalEntityName(focal);
    if (def.kind() == 'N') _trafficGatewayManager->setNormalized(_normalizedSetAggregation ? 3 : 2);
    return 1;
}

int ReportEngine::loadGateway() {
    trace("ReportEngine::loadGateway()", " loading the Report Gateway");
    ReportDef& def = definition("loadGateway");
    if (!_trafficGatewayManager) throw CvException("ReportEngine::loadGateway(): no traffic gateway manager");
    _queryTimer.start();
    RWOrdered fields;
    BHInstanceManager* instances = def.trimDTScope() ? nullptr : bhInstanceManager();
    try {
        if (def.useDACheck() && def.doStored() == 0) {
            trace("ReportEngine::loadGateway()", "Loading Gateway with DA Check.");
            static_cast<ReportFieldList&>(def).populateFieldIdList(fields);
        } else {
            trace("ReportEngine::loadGateway()", "Loading Gateway.");
        }
        _trafficGatewayManager->load(instances, fields);
        fields.clearAndDestroy();
        fetchInstanceNames();
        _queryTimer.stop();
        if (!isUDR() && _pmLink) _pmLink->clearDataDepend();
    } catch (...) {
        fields.clearAndDestroy();
        _queryTimer.stop();
        // Nothing may read a half-loaded gateway: tsGateway() raises from now on.
        _trafficGatewayManager.reset();
        throw;
    }
    return 1;
}

// N-highest hours and days: the ranking attributes of the gateway, the run's busy hours or
// ranked days turned into one N-high manager, its report page, and the report function that
// reads an N-high value back.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

#include "dictmodel/contexts.h"
#include "formula/expression.h"
#include "gwmodel/gateway.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportcore/confidencereport.h"
#include "reportcore/nhighdeterminer.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"

namespace {

// Individual rows: the data type of the N-high field texts.
constexpr ReportDataType kIndividual = 2;
// The N-high page's data type.
constexpr ReportDataType kNHighData = 8;

// On when set; read when the library loads.
CvEnvironment suppressWarpEnv("CV_SUPPRESSWARP");
CvEnvironment showBusyHourResultEnv("CV_SHOWBUSYHOURRESULT");

ReportFieldDef* rankField(const BusyHourDeterminerDef& def) {
    return new ReportFieldDef(0, "cv_nhigh", "cv_nhigh", "cv_nhigh", def.expressionString, def.entityId, "", "", "",
                              "", ColumnSortDirection(0), true);
}

}  // namespace

BusyHourDeterminerDef ReportEngine::nHighDefinition(const RWEString& entity) {
    ReportDef& def = definition("nHighDefinition");
    return BusyHourDeterminerDef(entity, 0, def.highRank() - def.lowRank());
}

BusyHourDeterminerDef ReportEngine::nHighDaysDefinition(const RWEString& entity) {
    ReportDef& def = definition("nHighDaysDefinition");
    return BusyHourDeterminerDef(entity, def.lowRank(), def.highRank());
}

void ReportEngine::logWarp(const CvExpression& expression) {
    if (suppressWarpEnv.intValue() != 0 && !cvDevelopment()) return;
    _logUser->log(("#WARP\t" + expression.asString(0) + "\n").data(), 2);
}

void ReportEngine::nHighAddToFields() {
    const char* const f = "ReportEngine::nHighAddToFields()";
    CvTraceStatic::output(f, "adding the N-high ranking attributes", _logUser->errorStream());
    const BusyHourDeterminerDef def = definition("nHighAddToFields").busyHourDef();
    if (!def.isValid()) return;
    const std::unique_ptr<ReportFieldDef> field(rankField(def));
    const RWEString text = fieldExpression(*field, kIndividual, 0);
    const std::unique_ptr<CvExpression> expression(compile(text, _entityContext));
    addExpressionAttributes(*expression);
    PREntityContext* cluster = entityContext(def.clusterEntityId);
    if (!cluster || !_gatewayDef) return;
    if (ReportPackageDef* package = _gatewayDef->packageDef(cluster->collectionName(), def.clusterEntityId, 1))
        package->setBHClusterFlag();
    if (cluster != _entityContext && _entityContext && cluster->isAncestor(_entityContext))
        _gatewayDef->relate(cluster, _entityContext);
}

BHInstanceManager* ReportEngine::determineNHighHours() {
    trace("ReportEngine::determineNHighHours()", "collating the N-high hours");
    BHInstanceManager* result = collateNHighHours(bhInstanceManager());
    if (_bhDataManager) _bhDataManager->manage(static_cast<BHInstanceManager*>(nullptr), 1);
    if (!result) throw CvException("Error. Failed collating N-High results.\n");
    return result;
}

BHInstanceManager* ReportEngine::collateNHighHours(BHInstanceManager* busyHours) {
    return collateNHigh(busyHours, definition("collateNHighHours").busyHourDef().clusterEntityId, true);
}

BHInstanceManager* ReportEngine::collateNHighDays(BHInstanceManager* busyDays) {
    const BusyHourDeterminerDef def = definition("collateNHighDays").busyHourDef();
    // The ranking entity is named by its id: the definitions and the instance finder read ids.
    return collateNHigh(busyDays, def.isValid() ? def.clusterEntityId : _reportDef->entityId(), false);
}

BHInstanceManager* ReportEngine::collateNHigh(BHInstanceManager* ranked, const RWEString& entity, bool hours) {
    const char* const f = hours ? "ReportEngine::collateNHighHours()" : "ReportEngine::collateNHighDays()";
    trace(f, "collating");
    ReportDef& def = definition(hours ? "collateNHighHours" : "collateNHighDays");
    if (def.entries() == 0) return nullptr;
    ReportFieldDef& first = *def.fieldDef(0);
    const RWEString text = fieldExpression(first, kIndividual, 0);
    if (hours)
        trace(f, "nHighValue := " + text);
    else
        _logUser->log(("nHighValue  := " + text + "\n").data(), 2);
    const std::unique_ptr<CvExpression> expression(entityExpression(first, text, _entityContext, 0));
    if (checkExpression(*expression) == 0) return nullptr;
    logWarp(*expression);
    const BusyHourDeterminerDef nHighDef = nHighDefinition(entity);
    auto nHigh = std::make_unique<BHInstanceManager>(_ddHandle, nHighDef, def.timeAggregation(), brokenEntityId());
    BHInstanceBuilder builder(nHigh.get());
    NHighDeterminer determiner(tsGateway(), nHighDef, &builder, isValidExpression(def.dontPurgeNullRows()), hours ? 0 : 1, 1);
    if (!_entityContext) throw CvException("ReportEngine::collateNHigh(): no report entity context");
    const RWEString package = _entityContext->collectionName();
    FilterableCollection* collection = tsGateway()->findCollection(package.data());
    BasicEvaluationContext context(*this, tsGateway(), package);
    if (hours) trace(f, "collate.");
    if (!_nameFinder) createNameFinder();
    determiner.collate(ranked, collection, expression->asString(0), _nameFinder.get(), &context);
    return nHigh.release();
}

BHInstanceManager* ReportEngine::determineNHighDays() {
    const char* const f = "ReportEngine::determineNHighDays()";
    trace(f, "ranking the days");
    ReportDef& def = definition("determineNHighDays");
    const BusyHourDeterminerDef bhDef = def.busyHourDef();
    std::unique_ptr<BHInstanceManager> days;
    if (def.entries() > 0) {
        ReportFieldDef validity(1, "cv_nhighValid", "cv_nhighValid", "cv_nhighValid", isValidExpression(0),
                                def.entityId(), "", "", "", "", ColumnSortDirection(0), true);
        const bool valid = bhDef.isValid();
        // By id: the context lookup and the days definition's cluster entity take ids.
        const RWEString rankingEntity = valid ? bhDef.clusterEntityId : def.entityId();
        const std::unique_ptr<ReportFieldDef> rank(valid ? rankField(bhDef) : new ReportFieldDef(*def.fieldDef(0)));
        PREntityContext* ranking = entityContext(rankingEntity);
        RWEString rankText, validityText;
        {
            // The field texts are made over the ranking context; the report's comes back on
            // every path.
            struct Restore {
                PREntityContext*& slot;
                PREntityContext* saved;
                ~Restore() { slot = saved; }
            } restore{_entityContext, _entityContext};
            _entityContext = ranking;
            rankText = fieldExpression(*rank, kIndividual, 0);
            validityText = fieldExpression(validity, kIndividual, 0);
        }
        const RWEString package = ranking ? ranking->collectionName() : RWEString();
        _logUser->log(("nHighRank  := " + package + "::" + rankText + "\n").data(), 2);
        _logUser->log(("nHighValid  := " + package + "::" + validityText + "\n").data(), 2);
        const std::unique_ptr<CvExpression> rankExpression(entityExpression(*rank, rankText, ranking, 0));
        if (checkExpression(*rankExpression) == 0)
            throw CvException("ReportEngine::determineNHighDays() - Internal error. Bad NHigh rank expression");
        const std::unique_ptr<CvExpression> validityExpression(
            entityExpression(validity, validityText, ranking, 0));
        if (checkExpression(*validityExpression) == 0)
            throw CvException("ReportEngine::determineNHighDays() - Internal error. Bad NHigh valid expression");
        const BusyHourDeterminerDef daysDef = nHighDaysDefinition(rankingEntity);
        days = std::make_unique<BHInstanceManager>(_ddHandle, daysDef, def.timeAggregation(), brokenEntityId());
        BHInstanceBuilder builder(days.get());
        TruncateToUnity unity;
        BusyHourDeterminer determiner(daysDef, &unity, &builder);
        BHEvaluationDriver driver(tsGateway(), validityExpression->asString(0), nullptr);
        driver.addDeterminer(&determiner);
        const RWEString rankExpressionText = rankExpression->asString(0);
        const int ok = driver.goFigure(tsGateway()->findCollection(package.data()), rankExpressionText);
        if (ok == 0)
            throw CvException("No data returned by N-High determiner: [" + package + "]![" + rankText + "]");
        _confidenceFactor = ConfidenceReport::calculateConfidenceFactor(driver.validCount(), driver.invalidCount());
        if (showBusyHourResultEnv.intValue() != 0) {
            std::lock_guard<RWMutexLock> hold(CvOutputStreamLock::_ostream_lock);
            days->dump(std::cerr);
            std::cerr << std::endl;
        }
    }
    BHInstanceManager* result = days ? collateNHighDays(days.get()) : nullptr;
    if (!result) throw CvException("Error. Failed collating N-High results.\n");
    return result;
}

int ReportEngine::buildNHighReport(BHInstanceManager* nHigh) {
    trace("ReportEngine::buildNHighReport()", "adding the N-high page");
    ReportDef& def = definition("buildNHighReport");
    const BusyHourDeterminerDef bhDef = def.busyHourDef();
    const CvTimeAggregation time = def.timeAggregation();
    const int flag = bhDef.isValid() ? 1 : (time.type() == TimeAggDay ? 0 : 1);
    if (!_reportControl) throw CvException("ReportEngine::buildNHighReport(): no report control");
    const double total = nHigh ? nHigh->totalValue() : 0.0;
    auto* detail = new ReportDetailNHigh(nHigh, def.highRank() - def.lowRank() + 1, def.lowRank(), total, time, flag,
                                         _confidenceFactor);
    ReportPage* page = _reportControl->makePage("NHigh", "", "");
    _reportControl->addPage(page);
    new ReportMatrix(page, detail, "NHigh", kNHighData, def, "");
    return 1;
}

DoubleValue ReportEngine::nHighBusyHour(const RWTime& time, int instance, int a, int b, double d) {
    // Without a data manager, a definition or a name finder there is nothing to read.
    if (!_bhDataManager || !_reportDef || !_nameFinder) return DoubleValue();
    const int clusterEntity = rwLeadingInt(_reportDef->busyHourDef().clusterEntityId.data());
    const int clusterInstance = _nameFinder->parentInstance(instance, clusterEntity);
    const RWTime t = TruncateToPeriod(_reportDef->timeAggregation()).truncateTime(time);
    return _bhDataManager->nHighBusyHour(t, clusterInstance, a, b, d);
}

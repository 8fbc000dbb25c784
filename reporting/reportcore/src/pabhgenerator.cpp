#include "reportcore/pabhgenerator.h"

#include <memory>

#include "formula/expression.h"
#include "gwmodel/gateway.h"
#include "kitext/exception.h"
#include "kitext/rwelocale.h"
#include "predict/pabh.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportgatewayfactory.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "threadkit/statusprovider.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

RWEString day(const RWDate& date) { return RWEString(date.asString("%Y-%m-%d")); }

RWEString weekDayName(const RWDate& date) { return RWEString(date.asString("%A", RWLocale::global())); }

const char* const kDone = "DONE PABH DETERMINATION.\n";
const char* const kRule = "=================================\n";

}  // namespace

PABHGenerator::PABHGenerator(ReportEngine& engine, LogUser& logUser, ReportOptions& options,
                             BHDataManager& bhDataManager, PRContextManagerHandle ddHandle, ReportDef& reportDef,
                             ReportScenarioDef* scenarioDef, const BusyHourDeterminerDef& def, int slicesPerWeek,
                             CvStatusProvider* statusProvider)
    : _engine(engine), _logUser(logUser), _options(options), _bhDataManager(bhDataManager),
      _slicesPerWeek(slicesPerWeek), _def(def), _ddHandle(ddHandle), _reportDef(reportDef),
      _scenarioDef(scenarioDef), _statusProvider(statusProvider) {}

PABHGenerator::~PABHGenerator() = default;

void PABHGenerator::log(const RWEString& text) { _logUser.log(text.data(), 2); }

void PABHGenerator::preProcess(const RWDate&) {
    if (!_bhDataManager.pabhDataset()) _bhDataManager.manage(new PABHDataset(_reportDef.timeAggregation()));
}

void PABHGenerator::analyze(const RWDate&) {
    if (PABHDataset* dataset = _bhDataManager.pabhDataset()) dataset->compute();
}

void PABHGenerator::postProcess(const RWDate&) {}

int PABHGenerator::normalizedWeekDay(const RWDate& date) {
    const int weekDay = static_cast<int>(date.weekDay());
    const int startOfWeek = RWEDate::startOfWeek();
    return (weekDay + (8 - startOfWeek) % 7 - 1) % 7 + 1;
}

int PABHGenerator::lastDayOfWeek(const RWDate& date) { return normalizedWeekDay(date) == 7 ? 1 : 0; }

int PABHGenerator::sliceLength(int slicesPerWeek) {
    // Any count below 1 reads one day at a time (0 would divide by zero).
    if (slicesPerWeek < 1) return 1;
    const int length = 7 / slicesPerWeek + 1;
    return length > 7 ? 7 : length < 1 ? 1 : length;
}

void PABHGenerator::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

RWEString PABHGenerator::entityName(const RWEString& entityId) { return _engine.entityName(entityId); }

void PABHGenerator::generate(DateTimeScope* scope, bool useReparenting) {
    const int length = sliceLength(_slicesPerWeek);
    if (scope->isEmpty()) return;  // no days, no slice
    RWDate first = scope->firstDay();
    while (normalizedWeekDay(first) != 1) --first;
    RWDate weekStart = first;
    RWEString firstFailure, firstContext;
    bool failed = false;
    const RWDate last = scope->lastDay();
    while (first <= last) {
        RWDate end = first + length;
        if (normalizedWeekDay(first) + length > 7) {
            while (normalizedWeekDay(end) != 1) --end;
        } else if (end > last + 1) {
            end = last + 1;
        }
        const std::unique_ptr<DateTimeScope> slice(scope->slice(first, end));
        const RWDate lastOfSlice = end - 1;
        const bool endsWeek = lastDayOfWeek(lastOfSlice) != 0;
        const RWEString days = day(slice->firstDay()) + " to " + day(slice->lastDay());
        log("Computing busy hour for slice: " + slice->description() + "\n");
        log("(" + weekDayName(first) + "..." + weekDayName(lastOfSlice) + ")\n");
        _engine.setStatus("reportmaker computing pabh determiner set: " + days);
        try {
            checkStatus();
            preProcess(weekStart);
            loadInSlice(slice.get(), useReparenting);
            if (endsWeek) {
                log("***** loaded all data for week beginning: " + day(weekStart) + ", now analyzing pabh...\n");
                checkStatus();
                analyze(weekStart);
                checkStatus();
                postProcess(weekStart);
                weekStart += 7;
            }
        } catch (const CvException& e) {
            const RWEString message = "Warning. PABH determination failed for period: " + days + ". " + e.why();
            _engine.setStatus(message);
            _engine.logReason(message + "\n");
            if (endsWeek) weekStart += 7;
            if (!failed) {
                firstFailure = message;
                firstContext = e.context();
                failed = true;
            }
        }
        first = end;
    }
    if (failed) {
        // The first failure's context lines go with it (where the slice failed).
        CvException failure(firstFailure);
        if (!firstContext.isNull()) failure.context(firstContext);
        throw failure;
    }
}

void PABHGenerator::loadInSlice(DateTimeScope* slice, bool useReparenting) {
    log("===================================\n");
    log("loading traffic data for pabh determination...\n");
    ReportContent content(_logUser, _engine.reportId(), _engine.contextId(), _def.clusterEntityId, "0", TimeAggHour,
                          TimeAggHour, _reportDef.dtsFrequencyId(), _reportDef.dtsFrequency(), 1);
    content.setDatabase(_reportDef.database());
    content.addReportFieldDef(new ReportFieldDef(0, "busyHourCalc", "", "busyHourCalc", _def.expressionString,
                                                 _def.entityId, "", "", "", "", 0, true));
    const int ignoreScenario =
        (_engine.usingBusyHour() && entityName(_reportDef.busyHourDef().clusterEntityId) == "System") ? 1 : 0;
    ReportGatewayFactory factory(_logUser, "bh", &content, _ddHandle, slice, _scenarioDef, ignoreScenario, 1,
                                 _statusProvider, useReparenting, 0, 0);
    factory.setTimesFromScope(true);  // the slice's own days, as its entity rows
    if (factory.buildGateway(0) == 0 || factory.loadGateway(slice->firstDay(), slice->lastDay()) == 0) {
        log(kDone);
        log(kRule);
        return;
    }
    const std::unique_ptr<CvExpression> expression(factory.warpedExpression(_def.entityId, _def.expressionString));
    if (!expression)
        throw CvException("Unable to generate a valid expression for pabh determiner: " + _def.entityId + "/" +
                          _def.expressionString);
    const RWEString clusterName = entityName(_def.clusterEntityId);
    const RWEString expressionText = expression->asString(0);
    const std::unique_ptr<TrafficGatewayManager> gatewayManager(factory.releaseGateway());
    if (!gatewayManager) {
        log(kDone);
        log(kRule);
        return;
    }
    CvGateway* gateway = &gatewayManager->gateway();
    if (!_bhDataManager.pabhDataset()) throw CvException("PABHGenerator::loadInSlice(): no PABH data set");
    PABHBuilder builder(_bhDataManager.pabhDataset(), 7);
    TruncateToPeriod truncator(_reportDef.timeAggregation());
    BusyHourDeterminer determiner(_def, &truncator, &builder);
    BHEvaluationDriver driver(gateway, factory.isValidExpression(0), nullptr);
    driver.addDeterminer(&determiner);
    log("PABH Expression => " + clusterName + "::" + expressionText + "\n");
    FilterableCollection* package = gateway->findCollection(clusterName.data());
    // A gateway without the cluster's collection has nothing to walk.
    if (package == nullptr) throw CvException("No busy hour cluster package: " + clusterName);
    if (driver.goFigure(package, expressionText) == 0)
        throw CvException("No data returned by pabh determiner: [" + clusterName + "]![" + expressionText + "]");
    log(kDone);
    log(kRule);
}

// The missing-data report: the objects of a package whose validity test fails, recorded
// by instance and time in the engine's missing-data table, and the "Missing Data" page.
#include <cstdlib>
#include <memory>
#include <utility>

#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportcore/missingdata.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportnamefinder.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

constexpr ReportDataType kMissingData = 16;
const char* const kMissingPackage = "Missing";
const char* const kMissingTitle = "Missing Data";

// Compiled over the package; the parser keeps a tree for names that do not resolve, so an
// expression counts only when it is valid as well.
std::unique_ptr<CvExpression> compileOver(const RWEString& text, FilterableCollection* package) {
    auto expression = std::make_unique<CvExpression>(text.data(), nullptr, package);
    if (expression->root() == nullptr || !expression->isValid())
        throw CvException("ReportEngine::collateMissingData(): the expression \"" + text +
                          "\" does not compile over the package " + package->collectionName());
    return expression;
}

// Puts the engine's entity context and name finder back when the call ends, however it ends.
class BusyHourNameScope {
  public:
    BusyHourNameScope(PREntityContext*& context, std::unique_ptr<ReportNameFinder>& finder,
                      std::unique_ptr<ReportNameFinder> temporary)
        : _context(context),
          _savedContext(context),
          _finder(finder),
          _savedFinder(std::move(finder)) {
        _context = nullptr;
        _finder = std::move(temporary);
    }
    ~BusyHourNameScope() {
        _finder = std::move(_savedFinder);
        _context = _savedContext;
    }
    BusyHourNameScope(const BusyHourNameScope&) = delete;
    BusyHourNameScope& operator=(const BusyHourNameScope&) = delete;

  private:
    PREntityContext*& _context;
    PREntityContext* _savedContext;
    std::unique_ptr<ReportNameFinder>& _finder;
    std::unique_ptr<ReportNameFinder> _savedFinder;
};

}  // namespace

void ReportEngine::collateMissingData(CvGateway* gateway, RWEString entity,
                                      RWEString validExpression, BHValidity* validity) {
    CvPackage* package = nullptr;
    if (gateway) package = gateway->findPackage(isCPFail() ? RWEString(kMissingPackage) : entity);
    if (!package) {
        _logUser->logError("Warning: No missing data package available.\n", "");
        return;
    }
    collateMissingData(package, validExpression, validity);
}

void ReportEngine::collateMissingData(FilterableCollection* package, RWEString validExpression,
                                      BHValidity* validity) {
    CvTraceStatic::output("ReportEngine::collateMissingData()", validExpression.data(),
                          _logUser->errorStream());
    if (!package) throw CvException("ReportEngine::collateMissingData(): no package");
    RWEString timeText = "TimeAndElement.tstamp";
    RWEString validText = validExpression.isNull() ? isValidExpression(0) : validExpression;
    if (package->collectionName() == kMissingPackage) {
        timeText = "tstamp";
        validText = "IsValid";
    }
    const auto instance = compileOver("instance_id", package);
    const auto time = compileOver(timeText, package);
    const auto valid = compileOver(validText, package);

    const int count = package->nFilterables();
    if (validity) {
        validity->package = package;
        validity->text = validText;
        validity->rows.assign(static_cast<size_t>(count), std::nullopt);
    }
    RWEString idText;
    RWEString timeStamp;
    for (int i = 0; i < count; ++i) {
        Filterable object = package->filterable(i);
        const CvValue value = valid->evaluate(&object);
        if (!value.isNull()) {
            const int v = value.getInt();
            if (validity) validity->rows[static_cast<size_t>(i)] = v;
            if (v != 0) continue;
        }
        // Only a missing object's id and time are read.
        const CvValue id = instance->evaluate(&object);
        const CvValue stamp = time->evaluate(&object);
        stamp.valueAsString(timeStamp);
        id.valueAsString(idText);
        // A time that does not parse is recorded as the zero time.
        const RWTime at = BHEvaluationDriver::getTime(timeStamp);
        _missingData.add(idText, reportNameForInstance(rwLeadingInt(idText.data())), at);
    }
}

void ReportEngine::busyHourMissingData(const BusyHourDeterminerDef& determiner, CvGateway* gateway,
                                       RWEString entity, RWEString validExpression,
                                       BHValidity* validity) {
    if (!gateway) throw CvException("ReportEngine::busyHourMissingData(): no gateway");
    PREntityContext* cluster = entityContext(determiner.clusterEntityId);
    if (!cluster || !cluster->entity())
        throw CvException(
            "ReportEngine::busyHourMissingData(): no entity context for the busy-hour entity " +
            determiner.clusterEntityId);
    PREntityContext* scenario = cluster->firstScenarioEntity();
    if (!scenario || !scenario->entity())
        throw CvException("No entity or parent exists in scenario for: " +
                          cluster->entity()->name());
    fetchInstanceNames(scenario->entity()->name(), scenario->entity()->reportNameExpr(), gateway);

    const bool splitKeys = _reportDef && !_reportDef->outputOptions().splitKey.isNull();
    auto finder = std::make_unique<ReportNameFinder>(*gateway, this,
                                                     rwLeadingInt(scenario->entity()->id().data()),
                                                     RWEString(splitKeys ? "," : " "));
    const BusyHourNameScope names(_entityContext, _nameFinder, std::move(finder));
    collateMissingData(gateway, entity, validExpression, validity);
}

int ReportEngine::buildMissingDataReport() {
    ReportDef& def = definition("buildMissingDataReport");
    if (!_reportControl)
        throw CvException("ReportEngine::buildMissingDataReport(): no report control");
    PREntityContext* rows = nullptr;
    if (isCPFail())
        rows = entityContext(getEntityId("ECP"));
    else if (usingBusyHour())
        rows = entityContext(def.busyHourDef().clusterEntityId);
    else
        rows = _entityContext;
    const RWEString label = fixLabel(rows ? rows->labelDefinition() : RWEString());

    auto detail =
        std::make_unique<ReportDetailMissing>(_missingData, label, def.timeAggregation(), 0.0);
    ReportPage* page = _reportControl->makePage(kMissingTitle, RWEString(), RWEString());
    _reportControl->addPage(page);
    new ReportMatrix(page, detail.release(), kMissingTitle, kMissingData, def, def.blankLabel());
    return 1;
}

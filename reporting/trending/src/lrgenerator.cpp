#include "trending/lrgenerator.h"

#include <mutex>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/trending.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "reportdefs/absolutedatetimescope.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "reportdefs/reportdef.h"
#include "trending/lrdbconnection.h"
#include "trending/lrreportoptions.h"
#include "trendtrace.h"

using trendtrace::always;
using trendtrace::num;
using trendtrace::traced;

const int LRGenerator::maxDaysRegression = 3660;

namespace {

// The process-wide engine maker; never destroyed, as runs on other threads may read it.
struct MakerSlot {
    std::mutex mutex;
    LRReportEngineMaker maker;
};

MakerSlot& makerSlot() {
    static MakerSlot* slot = new MakerSlot;
    return *slot;
}

LRReportEngineMaker currentMaker() {
    MakerSlot& slot = makerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.maker;
}

// The fingerprint's busy-hour definition, or CvException.
std::unique_ptr<BusyHourDeterminerDef> busyHourOf(LRDBConnection& db, const CvExpFunctionFingerprint& fp) {
    std::unique_ptr<BusyHourDeterminerDef> bh(db.getBusyHourDef(fp.busyHourClusterEntity(), fp.busyHourName()));
    if (!bh) {
        RWEString text("Unable to resolve busy hour ");
        text += fp.busyHourName();
        text += " entity ";
        text += fp.busyHourClusterEntity();
        throw CvException(text);
    }
    return bh;
}

// The internal definition: the busy-hour value of one KCI per instance and day over the
// given scope, for the outer definition's context, entity and scenario.
class LRInternalReportDef : public ReportDef {
  public:
    LRInternalReportDef(LogUser& log, const RWEString& reportId, const ReportDef& outer,
                        const BusyHourDeterminerDef& bh, int days) : ReportDef(log, reportId) {
        _contextId = outer.contextId();
        _entityNameForDepend = outer.entityNameForDepend();
        _scenarioDS = outer.scenarioDS();
        _dsTimeout = outer.dsTimeout();
        _entityId = outer.entityId();
        _scenarioId = outer.scenarioId();
        _scenarioName = outer.scenarioName();
        _scenarioKey = outer.scenarioKey();

        _jobId = reportId;
        _timeAlignment = 0;
        _timeAggregation = TimeAggDay;
        _strategy = 3;
        setReportKind("D");
        _spoolFile = "-";
        _transientReportDef = 1;
        setFrequency(0);
        setFrequencyId(8);
        _doIndividual = _doSummary = _doRaw = _doMissingData = 0;
        _indSortType = _sumSortType = "A";
        _indGraphType = _sumGraphType = "N";
        _summarySourceId = "0";
        _summarySourceFrequency = "N";
        _jobTime = RWTime::now();
        _busyHourId = bh.Id;
        _bhClusterEntityId = _bhEntityId = bh.clusterEntityId;
        _bhFieldId = bh.fieldId;
        _bhField = bh.expressionString;
        _doStored = 1;
        _lowRank = 0;
        _highRank = days > 0 ? days - 1 : -1;
    }
};

}  // namespace

LRGenerator::LRGenerator(LogUser& logUser, LRDBConnection* dbConnection, LRDataManager* dataManager,
                         DateTimeScope* scope, const RWEString& reportId, const RWEString& contextId,
                         ReportDef* reportDef, CvStatusProvider* statusProvider, const DbConnectionDef& dbDef)
    : _logUser(&logUser),
      _dbConnection(dbConnection),
      _dataManager(dataManager),
      _scope(scope),
      _reportDef(reportDef),
      _statusProvider(statusProvider),
      _contextId(contextId),
      _reportId(reportId),
      _dbDef(dbDef) {
    traced(_logUser, "LRGenerator::LRGenerator", "");
}

LRGenerator::~LRGenerator() = default;

LRReportEngineMaker LRGenerator::registerEngineMaker(LRReportEngineMaker maker) {
    MakerSlot& slot = makerSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::swap(slot.maker, maker);
    return maker;
}

namespace {

// What both operations need; a missing part is a clear failure, not a crash.
void requireParts(const void* fp, const void* db, const void* cache, const void* scope, const void* def) {
    if (!fp) throw CvException("LRGenerator: no trending fingerprint");
    if (!db || !cache) throw CvException("LRGenerator: no trending database access or cache");
    if (!scope || !def) throw CvException("LRGenerator: no report definition or date-time scope");
}

}  // namespace

int LRGenerator::runRawLRReport(CvExpFunctionFingerprint* fp, LRData::LRDataCalculator calculator) {
    const char* fn = "LRGenerator::runRawLRReport";
    traced(_logUser, fn, "Starting");
    requireParts(fp, _dbConnection, _dataManager, _scope, _reportDef);
    const int scenarioId = fieldInt(_reportDef->scenarioId());
    const int reportId = fieldInt(_reportId);
    traced(_logUser, fn, "Report Id '" + num(reportId) + "' Scenario Id '" + num(scenarioId) + "'");

    const RWDate lastDay = _scope->lastDay();
    const RWEString reportDate((lastDay - 1).asString("%Y%m%d"));
    traced(_logUser, fn, "Report Date: " + reportDate + " ' '" + RWEString(lastDay.asString('x')) + "'");

    const int fingerprintId = _dbConnection->getFingerprintId(reportId, fp->key());
    if (_dbConnection->isTrendingDataStored(scenarioId, reportDate, fingerprintId)) {
        always(_logUser, fn, "The Trending Data is Stored in the DB");
        _dbConnection->populateTrendingData(reportId, scenarioId, reportDate, fp, _dataManager, fingerprintId);
        traced(_logUser, fn, "Put LRData into the cache");
        return 1;
    }

    always(_logUser, fn, "The Trending Data isn't stored in the DB, running internal report");
    runRawLRReportP(fp, calculator);
    const int busyHourId = fieldInt(busyHourOf(*_dbConnection, *fp)->Id);
    if (_dbConnection->isBHDataStored(busyHourId, reportDate)) {
        _dbConnection->storeTrendingData(reportId, scenarioId, fingerprintId, reportDate, fp, _dataManager);
        return 1;
    }
    always(_logUser, fn,
           "The Busy hour data has not been generated for the report : '" + reportDate + "' busy hours id '" +
               num(busyHourId) + "'");
    return 0;
}

int LRGenerator::runRawLRReportP(CvExpFunctionFingerprint* fp, LRData::LRDataCalculator calculator) {
    const char* fn = "LRGenerator::runRawLRReport()";
    requireParts(fp, _dbConnection, _dataManager, _scope, _reportDef);
    always(_logUser, fn, "__START__");
    always(_logUser, fn, fp->asString());
    std::unique_ptr<BusyHourDeterminerDef> bh = busyHourOf(*_dbConnection, *fp);

    const int days = fieldInt(fp->daysRegression());
    std::unique_ptr<ReportDef> def(new LRInternalReportDef(*_logUser, _reportId, *_reportDef, *bh, days));
    const RWEString& kci = fp->kciName();
    def->addReportFieldDef(new ReportFieldDef(0, "lrBusyHourCalc", kci, RWEString(), kci, _reportDef->entityId(),
                                              RWEString(), RWEString(), RWEString(), RWEString(),
                                              ColumnSortDirection(0), true));

    if (_scope->scopeType() != DateTimeScope::Absolute) {
        RWEString text("RelativeDateTimeScope is unsupported for reports containing trending UDCs ");
        text += _scope->description();
        text += " UDC ";
        text += fp->functionName();
        throw CvException(text);
    }
    if (days > maxDaysRegression) {
        RWEString text("Days of regression above ");
        text += num(maxDaysRegression);
        text += ": ";
        text += fp->daysRegression();
        throw CvException(text);
    }

    // The `days` whole days before the outer scope's last day; the definition owns it.
    auto scope = std::make_unique<AbsoluteDateTimeScope>("lrScope", _scope->dtPeriod());
    const RWDate lastDay = _scope->lastDay();
    for (int i = 1; i <= days; ++i) scope->addToHoursInDay(lastDay - i, 0, 86400);
    traced(_logUser, fn, scope->description());
    def->setDateTimeScope(scope.release());

    {
        SmartPtr<CvXMLElement> xml(def->asXML());
        always(_logUser, fn, "Linear Regression ReportDef: ");
        always(_logUser, fn, CvXMLio::writeToString(xml.get()));
    }

    LRReportOptions options(def.get(), _reportId);
    always(_logUser, fn, "Creating ReportEngine");
    try {
        LRReportEngineMaker maker = currentMaker();
        if (!maker) throw CvException("No report engine registered for internal trending reports");
        traced(_logUser, fn, "Running report");
        maker(*_logUser, options, _statusProvider, calculator, _dataManager, _dbDef, std::move(def), fp);
    } catch (...) {
        traced(_logUser, fn, "Exception occurred while running internal report");
        throw;
    }
    always(_logUser, fn, "__FINISH__");
    return 1;
}

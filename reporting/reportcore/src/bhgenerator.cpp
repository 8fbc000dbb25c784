#include "reportcore/bhgenerator.h"

#include "kitext/exception.h"
#include "reportcore/busyhourdeterminer.h"

namespace {
[[noreturn]] void notYet(const char* call) { throw CvException(RWEString(call) + ": not implemented yet"); }
}  // namespace

BHGenerator::BHGenerator(LogUser& logUser, const DbConnectionDef& db, PRContextManagerHandle ddHandle,
                         ReportScenarioDef* scenarioDef, CvStatusProvider* statusProvider,
                         BHDataManager* bhDataManager, DateTimeScope* dtScope, const RWEString& reportId,
                         const RWEString& contextId, unsigned dontPurgeNullRows, int frequency, int frequencyId,
                         const RWEString& brokenEntityId)
    : _logUser(&logUser), _db(db), _ddHandle(ddHandle), _scenarioDef(scenarioDef), _statusProvider(statusProvider),
      _bhDataManager(bhDataManager), _dtScope(dtScope), _contextId(contextId), _reportId(reportId),
      _brokenEntityId(brokenEntityId), _dontPurgeNullRows(dontPurgeNullRows), _frequencyId(frequencyId),
      _frequency(frequency), _stride(getBusyHourStride()) {}

BHGenerator::~BHGenerator() = default;

int BHGenerator::determineBusyHourBySlice(const BusyHourDeterminerDef&, CvTimeAggregation, TimeTruncator*) {
    notYet("BHGenerator::determineBusyHourBySlice");
}
int BHGenerator::determineBusyHourSlice(const BusyHourDeterminerDef&, BHInstanceManager*, TimeTruncator*,
                                        DateTimeScope*, int) {
    notYet("BHGenerator::determineBusyHourSlice");
}
int BHGenerator::internalDetermineBusyHours(const BusyHourDeterminerDef&, BHInstanceManager*, TimeTruncator*,
                                            ReportContent*, int, DateTimeScope*, BHInstanceManager*) {
    notYet("BHGenerator::internalDetermineBusyHours");
}
void BHGenerator::computePercentile(const BusyHourDeterminerDef&, CvTimeAggregation, BHInstanceManager*) {
    notYet("BHGenerator::computePercentile");
}
int BHGenerator::normalizeBusyHours(const BusyHourDeterminerDef&, CvTimeAggregation, const RWEString&,
                                    const RWEString&, const RWEString&, const RWEString&, int, int) {
    notYet("BHGenerator::normalizeBusyHours");
}
void BHGenerator::logBusyHours() { notYet("BHGenerator::logBusyHours"); }
RWEString BHGenerator::entityName(const RWEString&) { notYet("BHGenerator::entityName"); }
BHInstanceManager* BHGenerator::bhInstanceManager() { return _bhDataManager->bhInstanceManager(); }
void BHGenerator::checkStatus() { notYet("BHGenerator::checkStatus"); }
void BHGenerator::setStatus(const RWEString& text) {
    if (_callbacks) _callbacks->setStatus(text);
}
void BHGenerator::busyHourMissingData(const BusyHourDeterminerDef& def, CvGateway* gateway,
                                      const RWEString& clusterName, const RWEString& validityExpression) {
    if (_callbacks) _callbacks->busyHourMissingData(def, gateway, clusterName, validityExpression);
}
int BHGenerator::doBusyHourStoreRun(ReportOptions&, const BusyHourDeterminerDef&, int) {
    notYet("BHGenerator::doBusyHourStoreRun");
}
int BHGenerator::calculateStoredBusyHour(const RWDate&, const RWDate&, const BusyHourDeterminerDef&,
                                         TimeTruncator*, RWEString&) {
    notYet("BHGenerator::calculateStoredBusyHour");
}
int BHGenerator::calculateStoredBusyHourInternal(const BusyHourDeterminerDef&, TimeTruncator*, DateTimeScope*,
                                                 RWEString&) {
    notYet("BHGenerator::calculateStoredBusyHourInternal");
}
int BHGenerator::storeBusyHours(int, const RWEString&) { notYet("BHGenerator::storeBusyHours"); }
int BHGenerator::fetchStoredBusyHours(const BusyHourDeterminerDef&, CvTimeAggregation, XMLQueryInterface&,
                                      BHDataManager::DimensionType, const RWEString&) {
    notYet("BHGenerator::fetchStoredBusyHours");
}
int BHGenerator::fetchForecastData(const BusyHourDeterminerDef&, CvTimeAggregation, XMLQueryInterface&,
                                   BHDataManager::DimensionType, const RWEString&) {
    notYet("BHGenerator::fetchForecastData");
}
int BHGenerator::nHighCount(CvTimeAggregation agg) const {
    if (_percentile >= 0 && _percentile < 100) {
        int days = agg.maxDays();
        return days < 1 ? 31 : days;
    }
    return _normalizedCount == 0 ? 31 : _normalizedCount;
}
void BHGenerator::log(const RWEString&) { notYet("BHGenerator::log"); }
void BHGenerator::trace(const char*, const RWEString&) { notYet("BHGenerator::trace"); }

#include "reportcore/bhdatamanager.h"

#include "kitext/rwelocale.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "predict/pabh.h"
#include "predict/trend.h"
#include "reportcore/storedpabhreader.h"
#include "tracelog/trace.h"
#include "trafficstore/bhdataaccess.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"

namespace {

void trace(const char* function, const RWEString& text) {
    if (cvDevelopment()) CvTraceStatic::output(function, text.data());
}

RWEString idAndTime(int instanceId, const RWTime& time) {
    return RWEString(instanceId, RWEString::formatInt) + ", " + RWEString(time.asString("%Y-%m-%d %H:%M:%S"));
}

}  // namespace

BHDataManager::BHDataManager(DimensionType type) : _dimensionType(type) {}

BHDataManager::~BHDataManager() {
    delete _bhInstanceManager;
    delete _pabhDataset;
    delete _nhInstanceManager;
}

void BHDataManager::manage(BHInstanceManager* manager, int deleteOld) {
    if (deleteOld && _bhInstanceManager != manager) delete _bhInstanceManager;
    _bhInstanceManager = manager;
}

void BHDataManager::manageNHigh(BHInstanceManager* manager, int deleteOld) {
    if (deleteOld && _nhInstanceManager != manager) delete _nhInstanceManager;
    _nhInstanceManager = manager;
}

void BHDataManager::manage(PABHDataset* dataset) {
    if (_pabhDataset != dataset) delete _pabhDataset;
    _pabhDataset = dataset;
}

void BHDataManager::setDimensionType(DimensionType type) {
    _trend.reset();
    _dimensionType = type;
}

RWTime BHDataManager::weekStart(const RWTime& time) {
    // The week level truncates to the process's first day of the week at local midnight.
    return CvTimeAggregation(TimeAggWeek).truncate(time, RWEDate::startOfWeek());
}

DoubleValue BHDataManager::forecastPABH(int instanceId, const RWTime& time, int kind) {
    if (!_pabhDataset) return DoubleValue();
    return _pabhDataset->forecastPABH(instanceId, weekStart(time), kind);
}

DoubleValue BHDataManager::forecastBusyHour(int instanceId, const RWTime& time) {
    const char* const f = "BHDataManager::forecastBusyHour()";
    if (!_bhInstanceManager) return DoubleValue();
    const RWEString id(instanceId, RWEString::formatInt);
    BHInstance* instance = _bhInstanceManager->getBusyHours(id, _instanceFinder);
    if (!instance) {
        trace(f, "No DABH instance found for " + id);
        return DoubleValue();
    }
    BHInterval* interval = instance->getInterval(weekStart(time));
    if (!interval) {
        trace(f, "No DABH interval found for " + idAndTime(instanceId, time));
        return DoubleValue();
    }
    if (interval->values() < 1) {
        trace(f, "No DABH value found for " + idAndTime(instanceId, time));
        return DoubleValue();
    }
    return interval->getNthBusiestValue(0);
}

DoubleValue BHDataManager::forecastGrowth(int k) {
    if (!_trend) computeTrend();
    return _trend->b(k);
}

DoubleValue BHDataManager::forecastCorrelation(int k) {
    if (!_trend) computeTrend();
    return _trend->correlation(k);
}

int BHDataManager::forecastSamples(int k) {
    if (!_trend) buildTrend();
    return _trend->samples(k);
}

BHInstanceTimes* BHDataManager::getInstanceTimes(int instanceId) {
    return _bhInstanceManager ? _bhInstanceManager->getInstanceTimes(instanceId) : nullptr;
}

DoubleValue BHDataManager::nHighBusyHour(const RWTime& time, int instanceId, int n, int maxFilter, double factor) {
    if (!_nhInstanceManager) return DoubleValue();
    return _nhInstanceManager->nHighBusyHour(time, instanceId, n, maxFilter, factor);
}

void BHDataManager::pabhFetch(XMLQueryInterface& query, int busyHourId, DateTimeScope* scope) {
    StoredPABHReader(query, _pabhDataset).fetch(busyHourId, scope);
}

void BHDataManager::computeTrend() {
    _trend.reset();
    buildTrend();
}

void BHDataManager::buildTrend() {
    _trend = std::make_unique<DataTrend>();
    const LinearTrender trender;
    const PearsonCorrelator correlator;
    switch (_dimensionType) {
        case DABH:
            computeDABHTrend(trender, correlator);
            break;
        case PABH3:
            computePABHTrend(trender, correlator, 3);
            break;
        case PABH5:
            computePABHTrend(trender, correlator, 5);
            break;
        case BDAV5:
            computeBDAVTrend(trender, correlator, 5);
            break;
        default:
            break;  // no source: the trend stays empty
    }
}

void BHDataManager::computeDABHTrend(const LinearTrender& trender, const PearsonCorrelator& correlator) {
    trace("BHDataManager::computeDABHTrend()", "Computing...");
    if (!_trend) _trend = std::make_unique<DataTrend>();
    // No busy hours yet: nothing to build on (the access reads the manager's records).
    if (!_bhInstanceManager) return;
    BHDataAccess access(_bhInstanceManager);
    _trend->buildTrend(access, trender, correlator);
}

void BHDataManager::computePABHTrend(const LinearTrender& trender, const PearsonCorrelator& correlator,
                                     int accessKind) {
    trace("BHDataManager::computePABHTrend()", "Computing...");
    buildDatasetTrend(trender, correlator, accessKind);
}

void BHDataManager::computeBDAVTrend(const LinearTrender& trender, const PearsonCorrelator& correlator,
                                     int accessKind) {
    trace("BHDataManager::computeBDAVTrend()", "Computing...");
    buildDatasetTrend(trender, correlator, accessKind);
}

void BHDataManager::buildDatasetTrend(const LinearTrender& trender, const PearsonCorrelator& correlator,
                                      int accessKind) {
    if (!_trend) _trend = std::make_unique<DataTrend>();
    PABHDataAccess access(_pabhDataset, accessKind);
    _trend->buildTrend(access, trender, correlator);
}

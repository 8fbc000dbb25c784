// The report functions' forecasts, trends, projections and limits, and the run's regression
// step: one trend generator over every trending fingerprint of the report.
#include <cmath>
#include <mutex>

#include "formula/trending.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/reportengine.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trending/lrdatamanager.h"
#include "trending/lrdbconnection.h"
#include "trending/lrgenerator.h"

namespace {

// Kit seconds (since 1901) of 1970-01-01 00:00 UTC.
constexpr long kPosixOffset = 2177452800L;

RWEString num(long value) { return RWEString(std::to_string(value).c_str()); }

}  // namespace

// ---------------------------------------------------------------- forecasts

DoubleValue ReportEngine::forecastPABH(int instance, const RWTime& time, int days) {
    return _bhDataManager ? _bhDataManager->forecastPABH(instance, time, days) : DoubleValue();
}

DoubleValue ReportEngine::forecastGrowth(int instance) {
    return _bhDataManager ? _bhDataManager->forecastGrowth(instance) : DoubleValue();
}

DoubleValue ReportEngine::forecastCorrelation(int instance) {
    return _bhDataManager ? _bhDataManager->forecastCorrelation(instance) : DoubleValue();
}

int ReportEngine::forecastSamples(int instance) {
    return _bhDataManager ? _bhDataManager->forecastSamples(instance) : 0;
}

DoubleValue ReportEngine::forecastBusyHour(int instance, const RWTime& time) {
    return _bhDataManager ? _bhDataManager->forecastBusyHour(instance, time) : DoubleValue();
}

DoubleValue ReportEngine::forecastDimension(int instance, const RWTime& time) {
    switch (definition("forecastDimension").dimensionType()) {
        case 1:
            return forecastBusyHour(instance, time);
        case 2:
            return forecastPABH(instance, time, 3);
        case 3:
        case 4:
            return forecastPABH(instance, time, 5);
        default:
            return DoubleValue();
    }
}

double ReportEngine::forecastThreshold() { return definition("forecastThreshold").forecastThreshold(); }

double ReportEngine::forecastCorrelationThreshold() {
    return definition("forecastCorrelationThreshold").forecastCorrelationThreshold();
}

double ReportEngine::forecastCurrentThreshold() {
    return definition("forecastCurrentThreshold").forecastCurrentThreshold();
}

double ReportEngine::forecastFinalThreshold() {
    return definition("forecastFinalThreshold").forecastFinalThreshold();
}

int ReportEngine::forecastDays(int which) { return definition("forecastDays").forecastDays(which); }

// ---------------------------------------------------------------- trends

namespace {

// The first trace line of trend and projectTime.
RWEString trendHead(bool isTrend, int instance, const RWTime& time, const CvExpFunctionFingerprint& fingerprint,
                    double limit) {
    RWEString text(isTrend ? "trend for timestamp " : "projectTime for timestamp ");
    text += RWEString(time.asString("%Y-%m-%d %H:%M:%S"));
    text += " instance id: " + RWEString(instance);
    if (isTrend) text += " and fingerprint " + fingerprint.asString();
    text += "\n key: " + fingerprint.key();
    if (!isTrend) text += " limit " + RWEString(limit);
    return text;
}

}  // namespace

const LRData* ReportEngine::regressionData(const char* function, int instance,
                                           const CvExpFunctionFingerprint& fingerprint, int minPoints) {
    // Without a regression data manager (the run's regression step has made none) there are
    // no sums: the same answer as sums that are missing.
    LRData* data = nullptr;
    if (_lrDataManager) {
        LRDataKey key(fingerprint.key(), instance);
        data = _lrDataManager->getLRData(&key);
    }
    if (!data) {
        trace(function, "Failed to find linear regression data - returning null");
        incNumBadLRCalculations(1);
        return nullptr;
    }
    // A slope that is not a number fails the comparison too.
    if (data->numProcessedDataPoints <= 1 || !(data->slope > LRData::MIN_SLOPE)) {
        trace(function, "LR Data invalid - returning null");
        incNumBadLRCalculations(1);
        return nullptr;
    }
    const int minimum = minPoints == 0 ? _defaultMinNumDataPoints : minPoints;
    if (data->numProcessedDataPoints < minimum) {
        const RWEString text = "Warning: The number of data point available [" +
                               RWEString(data->numProcessedDataPoints) +
                               "] is less than the minimum number of data points specified [" + RWEString(minimum) +
                               "]. Returning NULL object";
        CvTraceStatic::output(function, text.data(), _logUser->errorStream());
        incNumBadLRCalculations(1);
        return nullptr;
    }
    return data;
}

DoubleValue ReportEngine::trend(int instance, const RWTime& time, CvExpFunctionFingerprint& fingerprint,
                                int minPoints) {
    const char* const f = "ReportEngine::trend";
    if (cvDevelopment()) trace(f, trendHead(true, instance, time, fingerprint, 0.0));
    const LRData* data = regressionData(f, instance, fingerprint, minPoints);
    if (!data) return DoubleValue();
    const long t = static_cast<long>(time.seconds()) - kPosixOffset;
    const double value = data->intercept + data->slope * static_cast<double>(t);
    trace(f, "Formula values slope " + RWEString(data->slope) + " intercept " + RWEString(data->intercept) +
                 " utc seconds " + num(t) + " trend value " + RWEString(value));
    incNumGoodLRCalculations(1);
    return value;
}

DoubleValue ReportEngine::projectTime(int instance, const RWTime& time, CvExpFunctionFingerprint& fingerprint,
                                      double limit, int minPoints) {
    const char* const f = "ReportEngine::projectTime";
    if (cvDevelopment()) trace(f, trendHead(false, instance, time, fingerprint, limit));
    const LRData* data = regressionData(f, instance, fingerprint, minPoints);
    if (!data) return DoubleValue();
    const long t = static_cast<long>(time.seconds()) - kPosixOffset;
    trace(f, "Processed Slope '" + RWEString(data->slope) + "' intercept '" + RWEString(data->intercept) + "'");
    const double reach = (limit - data->intercept) / data->slope;
    const double days = (reach - static_cast<double>(t)) / 86400.0;
    trace(f, "Formula values slope " + RWEString(data->slope) + " intercept " + RWEString(data->intercept) +
                 " utc seconds " + num(t) + " projectTime result: " + RWEString(days));
    incNumGoodLRCalculations(1);
    return days > 0 ? days : 0.0;
}

DoubleValue ReportEngine::getLimit(int instance, CvExpFunctionGetLimitsFingerprint& fingerprint) {
    const char* const f = "ReportEngine::getLimit()";
    RWEString entity = fingerprint.kciEntityName();
    RWEString kci = fingerprint.kciName();
    RWEString limit = fingerprint.limitName();
    LRLimitItemKey key(entity, kci, limit, instance);
    trace(f, key.asString());
    LRLimitItem* item = getLRDataManager()->getLRLimitItem(&key);
    if (!item) {
        trace(f, "Failed to get lrLimitItem");
        return DoubleValue();
    }
    return item->value;
}

// ---------------------------------------------------------------- regression data

LRDBConnection* ReportEngine::getLRDBConnection() {
    if (!_lrDBConnection) {
        trace("ReportEngine::getLRDBConnection()", "Creating LRDBConnection");
        _lrDBConnection = std::make_unique<LRDBConnection>(_logUser, static_cast<const DbConnectionDef&>(*this));
    }
    return _lrDBConnection.get();
}

LRDataManager* ReportEngine::getLRDataManager() {
    if (!_lrDataManager) {
        trace("ReportEngine::getLRDataManager()", "Creating LRDataManager");
        _lrDataManager = new LRDataManager(_logUser, getLRDBConnection(), _lrCalculator);
    }
    return _lrDataManager;
}

void ReportEngine::incNumGoodLRCalculations(int n) {
    const std::lock_guard<std::mutex> hold(_lrCountMutex);
    _numGoodLRCalculations += n;
}

void ReportEngine::incNumBadLRCalculations(int n) {
    const std::lock_guard<std::mutex> hold(_lrCountMutex);
    _numBadLRCalculations += n;
}

int ReportEngine::getNumGoodLRCalculations() {
    const std::lock_guard<std::mutex> hold(_lrCountMutex);
    return _numGoodLRCalculations;
}

int ReportEngine::getNumBadLRCalculations() {
    const std::lock_guard<std::mutex> hold(_lrCountMutex);
    return _numBadLRCalculations;
}

void ReportEngine::performLinearRegression() {
    const char* const f = "ReportEngine::performLinearRegression";
    std::ostream& out = _logUser->errorStream();
    CvTraceStatic::output(f, " performing linear regression", out);
    const RWEString values = "Value of CV_DEVELOPMENT '" + RWEString(__envCVDevelopment.intValue()) +
                             "' LR Calculator type '" + RWEString(static_cast<int>(_lrCalculator)) + "'";
    CvTraceStatic::output(f, values.data(), out);
    LRDBConnection* connection = getLRDBConnection();
    LRDataManager* manager = getLRDataManager();
    trace(f, "Number of trending fields: " + RWEString(static_cast<int>(_trendingUDCs.entries())));
    ReportDef& def = definition("performLinearRegression");
    LRGenerator generator(*_logUser, connection, manager, _dtScope, reportId(), contextId(), &def, _statusProvider,
                          *this);
    RWHashTableIterator next(_trendingUDCs);
    while (RWCollectable* item = next()) {
        auto* fingerprint = static_cast<CvExpFunctionFingerprint*>(item);
        trace(f, "Linear regression for key: " + fingerprint->asString());
        generator.runRawLRReport(fingerprint, _lrCalculator);
        CvTraceStatic::output(f, "Finish the runing rawReport", out);
    }
    if (!cvDevelopment()) connection->cleanUpLinearRegression(taskId());
}

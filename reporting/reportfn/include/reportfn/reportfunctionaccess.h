// ReportFunctionAccess: what report functions of expressions ask of the report that runs
// them (instances, periods, forecasts, trends). CvExpReportFunctionTable: building one
// makes sure the expression function table exists and registers the report functions
// (reportfn/reportfunctions.h) in it, once per process.
#pragma once

#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"

class RWTime;
class CvExpFunctionFingerprint;
class CvExpFunctionGetLimitsFingerprint;

class ReportFunctionAccess {
  public:
    virtual ~ReportFunctionAccess();

    virtual int daysInReport() = 0;
    virtual RWEString reportNameForInstance(int instance) = 0;
    virtual RWEString isoWeekDate(RWEString date) = 0;
    virtual RWEString rgSubKeyForInstance(int instance, int key) = 0;
    virtual RWEString instanceName(int instance) = 0;
    virtual RWEString instanceLabel(int instance) = 0;
    virtual RWEString instanceFDN(int instance) = 0;
    virtual int scenarioInstance(int instance) = 0;
    virtual double numPeriods(int instance) = 0;
    virtual RWEString isValidExpression(int instance) = 0;
    virtual DoubleValue forecastPABH(int instance, const RWTime& time, int days) = 0;
    virtual DoubleValue forecastDimension(int instance, const RWTime& time) = 0;
    virtual DoubleValue forecastGrowth(int instance) = 0;
    virtual DoubleValue forecastCorrelation(int instance) = 0;
    virtual int forecastSamples(int instance) = 0;
    virtual DoubleValue forecastBusyHour(int instance, const RWTime& time) = 0;
    virtual double forecastThreshold() = 0;
    virtual double forecastCorrelationThreshold() = 0;
    virtual double forecastCurrentThreshold() = 0;
    virtual double forecastFinalThreshold() = 0;
    virtual int forecastDays(int instance) = 0;
    virtual DoubleValue nHighBusyHour(const RWTime& time, int instance, int rank, int count,
                                      double value) = 0;
    virtual DoubleValue projectTime(int instance, const RWTime& time,
                                    CvExpFunctionFingerprint& fingerprint, double value,
                                    int flag) = 0;
    virtual DoubleValue getLimit(int instance, CvExpFunctionGetLimitsFingerprint& fingerprint) = 0;
    virtual DoubleValue trend(int instance, const RWTime& time,
                              CvExpFunctionFingerprint& fingerprint, int flag) = 0;
    virtual int getDefaultMinNumDataPoints() = 0;
};

// The answers of a caller that runs no report: no days, empty texts, no values and zero
// thresholds. A caller overrides what it answers otherwise.
class NoReportFunctionAccess : public ReportFunctionAccess {
  public:
    int daysInReport() override { return 0; }
    RWEString reportNameForInstance(int) override { return RWEString(); }
    RWEString isoWeekDate(RWEString) override { return RWEString(); }
    RWEString rgSubKeyForInstance(int, int) override { return RWEString(); }
    RWEString instanceName(int) override { return RWEString(); }
    RWEString instanceLabel(int) override { return RWEString(); }
    RWEString instanceFDN(int) override { return RWEString(); }
    int scenarioInstance(int) override { return 0; }
    double numPeriods(int) override { return 0.0; }
    RWEString isValidExpression(int) override { return RWEString(); }
    DoubleValue forecastPABH(int, const RWTime&, int) override { return DoubleValue(); }
    DoubleValue forecastDimension(int, const RWTime&) override { return DoubleValue(); }
    DoubleValue forecastGrowth(int) override { return DoubleValue(); }
    DoubleValue forecastCorrelation(int) override { return DoubleValue(); }
    int forecastSamples(int) override { return 0; }
    DoubleValue forecastBusyHour(int, const RWTime&) override { return DoubleValue(); }
    double forecastThreshold() override { return 0.0; }
    double forecastCorrelationThreshold() override { return 0.0; }
    double forecastCurrentThreshold() override { return 0.0; }
    double forecastFinalThreshold() override { return 0.0; }
    int forecastDays(int) override { return 0; }
    DoubleValue nHighBusyHour(const RWTime&, int, int, int, double) override { return DoubleValue(); }
    DoubleValue projectTime(int, const RWTime&, CvExpFunctionFingerprint&, double, int) override {
        return DoubleValue();
    }
    DoubleValue getLimit(int, CvExpFunctionGetLimitsFingerprint&) override { return DoubleValue(); }
    DoubleValue trend(int, const RWTime&, CvExpFunctionFingerprint&, int) override {
        return DoubleValue();
    }
    int getDefaultMinNumDataPoints() override { return 0; }
};

// Makes sure the expression function table exists and holds the report functions (group
// "Report") and "NUMHOURS"; a name already taken is left as it is.
class CvExpReportFunctionTable {
  public:
    CvExpReportFunctionTable();
    CvExpReportFunctionTable(const CvExpReportFunctionTable&) = delete;
    CvExpReportFunctionTable& operator=(const CvExpReportFunctionTable&) = delete;
    virtual ~CvExpReportFunctionTable();
};

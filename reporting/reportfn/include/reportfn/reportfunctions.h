// What report expressions reach of the running report through their expression state:
// the state entry "ReportFunctionAccessState" (ReportFunctionAccessState, carrying the
// report's ReportFunctionAccess) and the entry "ReportEvaluationContext" (the context that
// knows the NUMHOURS value of the object being evaluated). The report functions and the
// "NUMHOURS" function read them; CvExpReportFunctionTable registers them all.
#pragma once

#include "formula/trending.h"
#include "kit/collectable.h"

class ReportFunctionAccess;

// A collectable the expression state can own and delete; the access is not owned.
class ReportFunctionAccessState : public RWCollectable {
  public:
    static const char* const entryName;  // "ReportFunctionAccessState"

    explicit ReportFunctionAccessState(ReportFunctionAccess& access) : _access(access) {}
    ReportFunctionAccess& access() const { return _access; }
    // The access under the state's entry; CvException naming `function` when the state
    // (or the entry) is missing.
    static ReportFunctionAccess& from(CvExpState* state, const RWEString& function);

  private:
    ReportFunctionAccess& _access;
};

// The evaluation context of a report collation as the "NUMHOURS" function sees it.
class CvExpReportEvaluationContext : public RWCollectable {
  public:
    static const char* const entryName;  // "ReportEvaluationContext"

    ~CvExpReportEvaluationContext() override;
    // The NUMHOURS value of the object the current run evaluates; null before a run.
    virtual CvValue numHours() = 0;
};

// "NUMHOURS"(): the hours of the object being evaluated, read through the state entry
// "ReportEvaluationContext"; never folded.
class CvExpNumHoursFunctionNode
    : public CvExpFunctionClass<CvExpNumHoursFunctionNode, CvExpFunctionNode, 681> {
  public:
    CvExpNumHoursFunctionNode() : CvExpFunctionClass("NUMHOURS", 0, 0, DOUBLE) {}
    int optimise(CvExpState* state) override;

  protected:
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// "numDays"(): the days of the report that the expression state carries
// (ReportFunctionAccessState), null without one; never folded.
class CvExpNumDaysFunction
    : public CvExpFunctionClass<CvExpNumDaysFunction, CvExpFunctionNode, 682> {
  public:
    CvExpNumDaysFunction() : CvExpFunctionClass("numDays", 0, 0, INT) {}
    int optimise(CvExpState* state) override;

  protected:
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;
};

// One report function: calls the operation `op` of the state's ReportFunctionAccess with
// the converted arguments. A null argument gives a null value; so does a null forecast.
// Never folded: the answer depends on the running report.
class CvExpReportFunctionNode
    : public CvExpFunctionClass<CvExpReportFunctionNode, CvExpFunctionNode, 680> {
  public:
    enum Op {
        DaysInReport, ReportName, IsoWeekDate, RgSubKey, InstanceName, InstanceLabel,
        InstanceFDN, ScenarioInstance, NumPeriods, IsValidExpression, ForecastPABH,
        ForecastDimension, ForecastGrowth, ForecastCorrelation, ForecastSamples,
        ForecastBusyHour, ForecastThreshold, ForecastCorrelationThreshold,
        ForecastCurrentThreshold, ForecastFinalThreshold, ForecastDays, NHighBusyHour,
        GetLimit, GetDefaultMinNumDataPoints
    };
    CvExpReportFunctionNode(const char* name, Op op, int args, AttributeType type)
        : CvExpFunctionClass(name, args, 0, type), _op(op) {}
    Op op() const { return _op; }
    int optimise(CvExpState* state) override;

  protected:
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    Op _op;
};

// "trend"(KCI, busyHour, clusterEntity, time, days) (class 676) and
// "projectTime"(KCI, busyHour, clusterEntity, time, days, limit) (class 677): the
// regression of the object's instance ("instance_id") through the access, with the
// fingerprint of arguments 0, 1, 2 and 4 (set when the call is checked) and the access's
// default minimum of data points.
class CvExpReportTrendFunctionNode : public CvExpTrendingFunctionNode {
  public:
    // project 0: trend; otherwise projectTime.
    CvExpReportTrendFunctionNode(const char* name, int project);
    RWClassID isA() const override { return _project ? 677 : 676; }
    CvExpNode* clone() const override { return new CvExpReportTrendFunctionNode(*this); }
    int preeval(RWEString& error, CvExpState* state, FilterableCollection* collection,
                RWOrdered* used, int options) override;
    int optimise(CvExpState* state) override;

  protected:
    CvValue evaluateCall(const CvValue* args, Filterable* object, CvExpState* state) override;

  private:
    int _project;
};

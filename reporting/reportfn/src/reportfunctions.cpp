// The report functions of expressions, the "NUMHOURS" function and their registration.
#include "reportfn/reportfunctions.h"


#include "formula/expstate.h"
#include "formula/filterable.h"
#include "formula/literals.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportfn/reportfunctionaccess.h"
#include "sysutil/doublevalue.h"

const char* const ReportFunctionAccessState::entryName = "ReportFunctionAccessState";
const char* const CvExpReportEvaluationContext::entryName = "ReportEvaluationContext";

CvExpReportEvaluationContext::~CvExpReportEvaluationContext() = default;

ReportFunctionAccess& ReportFunctionAccessState::from(CvExpState* state,
                                                      const RWEString& function) {
    auto* entry =
        state ? dynamic_cast<ReportFunctionAccessState*>(state->find(RWEString(entryName)))
              : nullptr;
    if (!entry) {
        RWEString text(function);
        text += ": no report running (the expression state has no ReportFunctionAccessState)";
        throw CvException(text.data());
    }
    return entry->access();
}

namespace {

CvValue text(const RWEString& s) { return CvValue(new CvExpStringAttr(s)); }
CvValue integer(int v) { return CvValue(new CvExpIntAttr(v)); }
CvValue real(double v) { return CvValue(new CvExpDoubleAttr(v)); }
CvValue real(const DoubleValue& v) { return v.isNull() ? CvValue() : real(v.value()); }

// Optimises the arguments and never folds the call itself.
int optimiseArgs(CvExpFunctionNode& node, CvExpState* state) {
    for (int i = 0; i < node.entries(); ++i) node.arg(i)->optimise(state);
    return 0;
}

// The values of every argument; false at the first null one.
bool evaluateAll(CvExpFunctionNode& node, CvValue* out, Filterable* object, CvExpState* state) {
    for (int i = 0; i < node.entries(); ++i) {
        out[i] = node.evaluateArg(i, object, state);
        if (out[i].isNull()) return false;
    }
    return true;
}

// The object's instance ("instance_id"); false without one.
bool instanceOf(Filterable* object, int& instance) {
    if (!object || !object->attrExists("instance_id")) return false;
    CvValue id = object->attrGet("instance_id");
    if (id.isNull()) return false;
    instance = id.getInt();
    return true;
}

constexpr int maxArgs = 6;

}  // namespace

int CvExpNumHoursFunctionNode::optimise(CvExpState*) { return 0; }

CvValue CvExpNumHoursFunctionNode::evaluateCall(const CvValue*, Filterable*, CvExpState* state) {
    auto* context =
        state ? dynamic_cast<CvExpReportEvaluationContext*>(
                    state->find(RWEString(CvExpReportEvaluationContext::entryName)))
              : nullptr;
    if (!context)
        throw CvException(
            "NUMHOURS: no report evaluation context in the expression state "
            "(ReportEvaluationContext)");
    return context->numHours();
}

int CvExpNumDaysFunction::optimise(CvExpState*) { return 0; }

CvValue CvExpNumDaysFunction::evaluateCall(const CvValue*, Filterable*, CvExpState* state) {
    auto* entry = state ? dynamic_cast<ReportFunctionAccessState*>(
                              state->find(RWEString(ReportFunctionAccessState::entryName)))
                        : nullptr;
    if (!entry) return CvValue();
    return integer(entry->access().daysInReport());
}

int CvExpReportFunctionNode::optimise(CvExpState* state) { return optimiseArgs(*this, state); }

CvValue CvExpReportFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    ReportFunctionAccess& access = ReportFunctionAccessState::from(state, name());
    CvValue a[maxArgs];
    if (!evaluateAll(*this, a, object, state)) return CvValue();
    switch (_op) {
        case DaysInReport: return integer(access.daysInReport());
        case ReportName: return text(access.reportNameForInstance(a[0].getInt()));
        case IsoWeekDate: return text(access.isoWeekDate(a[0].getString()));
        case RgSubKey: return text(access.rgSubKeyForInstance(a[0].getInt(), a[1].getInt()));
        case InstanceName: return text(access.instanceName(a[0].getInt()));
        case InstanceLabel: return text(access.instanceLabel(a[0].getInt()));
        case InstanceFDN: return text(access.instanceFDN(a[0].getInt()));
        case ScenarioInstance: return integer(access.scenarioInstance(a[0].getInt()));
        case NumPeriods: return real(access.numPeriods(a[0].getInt()));
        case IsValidExpression: return text(access.isValidExpression(a[0].getInt()));
        case ForecastPABH:
            return real(access.forecastPABH(a[0].getInt(), a[1].getTime(), a[2].getInt()));
        case ForecastDimension:
            return real(access.forecastDimension(a[0].getInt(), a[1].getTime()));
        case ForecastGrowth: return real(access.forecastGrowth(a[0].getInt()));
        case ForecastCorrelation: return real(access.forecastCorrelation(a[0].getInt()));
        case ForecastSamples: return integer(access.forecastSamples(a[0].getInt()));
        case ForecastBusyHour:
            return real(access.forecastBusyHour(a[0].getInt(), a[1].getTime()));
        case ForecastThreshold: return real(access.forecastThreshold());
        case ForecastCorrelationThreshold: return real(access.forecastCorrelationThreshold());
        case ForecastCurrentThreshold: return real(access.forecastCurrentThreshold());
        case ForecastFinalThreshold: return real(access.forecastFinalThreshold());
        case ForecastDays: return integer(access.forecastDays(a[0].getInt()));
        case NHighBusyHour:
            return real(access.nHighBusyHour(a[0].getTime(), a[1].getInt(), a[2].getInt(),
                                             a[3].getInt(), a[4].getDouble()));
        case GetLimit: {
            int instance = 0;
            if (!instanceOf(object, instance)) return CvValue();
            RWEString entity = a[0].getString();
            RWEString kci = a[1].getString();
            RWEString limit = a[2].getString();
            CvExpFunctionGetLimitsFingerprint fingerprint(entity, kci, limit);
            fingerprint.setInstanceId(instance);
            return real(access.getLimit(instance, fingerprint));
        }
        case GetDefaultMinNumDataPoints: return integer(access.getDefaultMinNumDataPoints());
    }
    return CvValue();
}

CvExpReportTrendFunctionNode::CvExpReportTrendFunctionNode(const char* name, int project)
    : CvExpTrendingFunctionNode(name, project ? 6 : 5, 0, DOUBLE), _project(project) {
    CvExpFunctionFingerprint fingerprint = getFunctionFingerprint();
    fingerprint.setClassId(project ? 677 : 676);
    fingerprint.setFunctionName(RWEString(name));
    setFunctionFingerprint(fingerprint);
}

int CvExpReportTrendFunctionNode::preeval(RWEString& error, CvExpState* state,
                                          FilterableCollection* collection, RWOrdered* used,
                                          int options) {
    if (!CvExpTrendingFunctionNode::preeval(error, state, collection, used, options)) return 0;
    updateFingerprint();
    // The days are read as a number downstream: a quoted text keeps no quotes.
    if (entries() >= 5) {
        RWEString days = getStringArg(4);
        CvExpFunctionFingerprint fingerprint = getFunctionFingerprint();
        fingerprint.setDaysRegression(days);
        setFunctionFingerprint(fingerprint);
    }
    return 1;
}

int CvExpReportTrendFunctionNode::optimise(CvExpState* state) {
    return optimiseArgs(*this, state);
}

CvValue CvExpReportTrendFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                   CvExpState* state) {
    ReportFunctionAccess& access = ReportFunctionAccessState::from(state, name());
    int instance = 0;
    if (!instanceOf(object, instance)) return CvValue();
    CvValue time = evaluateArg(3, object, state);
    if (time.isNull()) return CvValue();
    CvExpFunctionFingerprint fingerprint = getFunctionFingerprint();
    const int minPoints = access.getDefaultMinNumDataPoints();
    if (!_project) return real(access.trend(instance, time.getTime(), fingerprint, minPoints));
    CvValue limit = evaluateArg(5, object, state);
    if (limit.isNull()) return CvValue();
    return real(access.projectTime(instance, time.getTime(), fingerprint, limit.getDouble(),
                                   minPoints));
}

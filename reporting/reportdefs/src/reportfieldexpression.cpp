#include "reportdefs/reportfieldexpression.h"

#include "dictmodel/contexts.h"
#include "kitext/exception.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

const CvEnvironment traceWarp("CV_TRACE_EXPRESSION_WARP");

}  // namespace

ReportFieldExpression::ReportFieldExpression(PREntityContext* baseContext, AggregationStrategy strategy,
                                             LogUser* logUser)
    : _logUser(logUser), _baseContext(baseContext), _strategy(strategy) {}

ReportFieldExpression::~ReportFieldExpression() = default;

RWEString ReportFieldExpression::aggregationFunc(PRAggregationFunction function) {
    switch (function) {
        case PRAggAverage: return "mean";
        case PRAggSum: return "sum";
        case PRAggMaximum: return "max";
        case PRAggMinimum: return "min";
        case PRAggRawAverage: return "avg";
        case PRAggStdDev: return "stddev";
        default: return "nullout";
    }
}

RWEString ReportFieldExpression::aggregationFunc(PRAggregationType code, AggregationStrategy strategy) {
    if (strategy == 0) return RWEString();
    if (strategy == 1) return aggregationFunc(timeFunction(code));
    RWEString name = aggregationFunc(elementFunction(code));
    if (code == PRAgga)
        throw CvException("Aggregation type 'a' can only be used for raw counters over time.\n");
    if (code == PRAggd)
        throw CvException("Aggregation type 'd' can only be used for raw counters over time.\n");
    return name;
}

RWEString ReportFieldExpression::aggregationClass(PRAggregationType code, AggregationStrategy strategy) {
    RWEString text = aggregationFunc(code, strategy);
    if (traceWarp.isSet()) trace("RFE::aggregationClass()", text);
    return text;
}

int ReportFieldExpression::aggregationIsNull(const ReportFieldDef& field, AggregationStrategy strategy,
                                             ReportDataType type) {
    if (strategy != 1 && strategy != 2 && type != 64) return 0;
    const PRAggregationFunction time = timeFunction(field.aggregator());
    return time == PRAggNone || time == static_cast<PRAggregationFunction>(PRAggU) ? 1 : 0;
}

RWEString ReportFieldExpression::expression(PREntityContext* fieldContext, const ReportFieldDef& field,
                                            ReportDataType type, int nameOption) {
    const RWEString initial = field.expression();
    RWEString hub;
    if (type != 2) {
        if (type == 64) hub = _strategy == 2 ? "TimeAndElement." : "ElementAndTime.";
        hub += _baseContext->entity()->name();
    }
    RWEString aggregation;
    if (field.emitsAggregator() != PRAggU) aggregation = aggregationClass(field.emitsAggregator(), _strategy);

    RWEString relation;
    int needsAggregation = 0;
    if (fieldContext->entity()->id() != _baseContext->entity()->id()) {
        needsAggregation = 1;
        int common = 0;
        relation = _baseContext->createRelationString(fieldContext, needsAggregation, common, nameOption);
        if ((type != 2 || needsAggregation == 1) && aggregation.isNull()) aggregation = "AGGR";
    } else if (type != 2 && aggregation.isNull() && field.aggregator() != PRAggN) {
        aggregation = "AGGR";
    }
    return combineExpression(type != 2 || needsAggregation == 1 ? 1 : 0, initial, relation, hub, aggregation);
}

RWEString ReportFieldExpression::combineExpression(int aggregate, const RWEString& initial,
                                                   const RWEString& relation, const RWEString& hub,
                                                   const RWEString& aggregation) {
    const bool tracing = traceWarp.isSet();
    if (tracing) {
        trace("RFE::combineExpression() initial", initial);
        if (!relation.isNull()) trace("RFE::combineExpression() relation", relation);
    }
    RWEString result;
    if (!aggregate) {
        if (!relation.isNull()) result = relation + ".";
        result += initial;
    } else {
        if (tracing) {
            if (!hub.isNull()) trace("RFE::combineExpression() hubRel", hub);
            if (!aggregation.isNull()) trace("RFE::combineExpression() aggr", aggregation);
        }
        if (!aggregation.isNull()) {
            RWEString path = hub;
            if (!relation.isNull()) {
                if (!path.isNull()) path += ".";
                path += relation;
            }
            result = aggregation + "(" + path + ", " + initial + ")";
        }
    }
    if (tracing) trace("RFE::combineExpression()", result);
    return result;
}

void ReportFieldExpression::trace(const char* function, const RWEString& message) const {
    if (_logUser)
        CvTraceStatic::output(function, message.data(), _logUser->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

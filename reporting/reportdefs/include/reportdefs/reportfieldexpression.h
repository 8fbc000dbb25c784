// The expression-language text with which the report engine evaluates one report field
// over the report's gateway: the field's attribute, the relation path from the report's
// entity, the hub, and the aggregation function that the field's letters and the report's
// strategy call for.
#pragma once

#include "dictmodel/aggregation.h"
#include "kitext/rwestring.h"
#include "reportdefs/reportdatatype.h"
#include "reportdefs/reportdefs.h"

class LogUser;
class PREntityContext;
class ReportFieldDef;

class ReportFieldExpression {
  public:
    // Nothing is owned; the log user may be null (trace lines then go to the trace output).
    ReportFieldExpression(PREntityContext* baseContext, AggregationStrategy strategy, LogUser* logUser);
    virtual ~ReportFieldExpression();

    // "mean", "sum", "max", "min", "avg", "stddev"; "nullout" for any other letter.
    static RWEString aggregationFunc(PRAggregationFunction function);
    // Empty under strategy 0, the time function under 1, the element function otherwise;
    // the codes a and d throw CvException under any strategy but 0 and 1.
    static RWEString aggregationFunc(PRAggregationType code, AggregationStrategy strategy);

    // aggregationFunc(code, strategy), traced under CV_TRACE_EXPRESSION_WARP.
    virtual RWEString aggregationClass(PRAggregationType code, AggregationStrategy strategy);
    // 1 when the field's aggregated value is null: (strategy 1 or 2, or type 64) and the
    // time function of its aggregation letter is none or unknown.
    virtual int aggregationIsNull(const ReportFieldDef& field, AggregationStrategy strategy, ReportDataType type);
    // The field's expression as seen from the base context; fieldContext must not be null.
    virtual RWEString expression(PREntityContext* fieldContext, const ReportFieldDef& field, ReportDataType type,
                                 int nameOption);
    RWEString combineExpression(int aggregate, const RWEString& initial, const RWEString& relation,
                                const RWEString& hub, const RWEString& aggregation);

  private:
    void trace(const char* function, const RWEString& message) const;

    LogUser* _logUser;
    PREntityContext* _baseContext;
    AggregationStrategy _strategy;
};

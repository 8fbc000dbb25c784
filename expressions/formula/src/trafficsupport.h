// What the traffic function nodes share: protection after optimisation, and the warning
// lines with which they turn an exception into a null value.
#pragma once

#include <utility>
#include <vector>

#include "formula/mathfunctions.h"
#include "kitext/exception.h"
#include "trafficmath/resultvalue.h"

struct CvExpBuiltinFunction;

// The registrations of the Erlang C and Kaufman-Roberts functions, in table order.
void cvExpErlangCFunctions(std::vector<CvExpBuiltinFunction>& out);
void cvExpKaufmanRobertsFunctions(std::vector<CvExpBuiltinFunction>& out);

// The numeric optimisation of `node`, then the whole call protected; whether it is
// constant afterwards.
int cvExpOptimiseProtected(CvExpNumericFunctionNode& node, CvExpState* state);

// A formula result as a value: null when the formula refused its parameters.
CvValue cvExpDoubleResult(const ResultValue<double>& r);
CvValue cvExpIntResult(const ResultValue<int>& r);

// Hands `fresh` (a new call of the same function without arguments; taken over) the
// arguments of `call`, each warped over a temporary maximum with no path, so that the call
// sees the largest value of every argument over the aggregated rows. With a path the
// aggregator wraps the new call.
CvExpNode* cvExpWarpOverMaximum(const CvExpFunctionNode& call, CvExpFunctionNode* fresh,
                                CvExpNode* aggregator, const RWEString& path, CvExpNode* unit);

// Two lines on standard error under the output lock, each ended and flushed.
void cvExpErrorLines(const RWEString& first, const char* second);

// compute(); a CvException it raises gives the lines "Expression Warning: " + the function
// name and the exception's text, and a null value.
template <class Compute>
CvValue cvExpWarnOnException(const CvExpFunctionNode& node, Compute&& compute) {
    try {
        return std::forward<Compute>(compute)();
    } catch (const CvException& e) {
        cvExpErrorLines(RWEString("Expression Warning: ") + node.name(), e.why());
        return CvValue();
    }
}

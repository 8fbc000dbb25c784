#include "functions/erlangcfunctions.h"

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "trafficmath/trafficmath.h"
#include "trafficsupport.h"

int CvExpErlangCFunctionNode::optimise(CvExpState* state) {
    return cvExpOptimiseProtected(*this, state);
}

CvExpNode* CvExpErlangCFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                        CvExpNode* unit) {
    return cvExpWarpOverMaximum(*this, instance(name().data()), aggregator, path, unit);
}

int CvExpErlangCFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {INT, DOUBLE, DOUBLE, DOUBLE});
}

CvValue CvExpErlangCFunctionNode::evaluateCall(const CvValue* v, Filterable*, CvExpState*) {
    return cvExpWarnOnException(*this, [&] {
        return cvExpDoubleResult(
            erlangReturnValue(v[0].getInt(), v[1].getDouble(), v[2].getDouble(), v[3].getDouble()));
    });
}

// Each class applies its formula to the argument values as they stand.
#define CV_EXP_ERLANG_C_FORMULA(Class, formula)                                                 \
    ResultValue<double> Class::erlangReturnValue(const int c, const double x2, const double x3, \
                                                 const double x4) {                             \
        return formula(c, x2, x3, x4);                                                          \
    }
CV_EXP_ERLANG_C_FORMULA(CvExpDelayProbabilityCFunctionNode,
                        TrafficErlangC::DelayProbability::Acceptable)
CV_EXP_ERLANG_C_FORMULA(CvExpNotAcceptDelayProbabilityCFunctionNode,
                        TrafficErlangC::DelayProbability::Unacceptable)
CV_EXP_ERLANG_C_FORMULA(CvExpAvrgDelayAllCallsCFunctionNode, TrafficErlangC::Delay::All)
CV_EXP_ERLANG_C_FORMULA(CvExpAvrgDelayDelayedCallsCFunctionNode, TrafficErlangC::Delay::Delayed)
CV_EXP_ERLANG_C_FORMULA(CvExpCriticalTrafficOfferedCFunctionNode, TrafficErlangC::Offered)
CV_EXP_ERLANG_C_FORMULA(CvExpCriticalTrafficCarriedCFunctionNode, TrafficErlangC::Carried)
#undef CV_EXP_ERLANG_C_FORMULA

// --- numCircuitsC ------------------------------------------------------------------------

int CvExpNumCircuitsCFunctionNode::preeval(RWEString& error, CvExpState* state,
                                           FilterableCollection* collection, RWOrdered* used,
                                           int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {DOUBLE, DOUBLE, DOUBLE, DOUBLE});
}

// Guarded like its siblings: an exception while computing is a warning and a null value,
// never an escape from the evaluation.
CvValue CvExpNumCircuitsCFunctionNode::evaluateCall(const CvValue* v, Filterable*, CvExpState*) {
    return cvExpWarnOnException(*this, [&] {
        return cvExpIntResult(TrafficErlangC::Circuits(v[0].getDouble(), v[1].getDouble(),
                                                       v[2].getDouble(), v[3].getDouble()));
    });
}

ResultValue<double> CvExpNumCircuitsCFunctionNode::erlangReturnValue(const int, const double,
                                                                     const double, const double) {
    return ResultValue<double>::failure(std::string("numCircuitsC takes no circuit count"));
}

void cvExpErlangCFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Traffic";
    out.push_back({new CvExpDelayProbabilityCFunctionNode("delayProbabilityC"), g,
                   "FLOAT delayProbabilityC(INT NUM_CIRCUITS,FLOAT OFFERED_TRAFFIC, FLOAT "
                   "ACCEPTABLE_DELAY, FLOAT SERVER_HOLDING_TIME)",
                   "the probability that a call is delayed (Erlang C)"});
    out.push_back({new CvExpNotAcceptDelayProbabilityCFunctionNode("notAcceptDelayProbabilityC"), g,
                   "FLOAT notAcceptDelayProbabilityC(INT NUM_CIRCUITS,FLOAT OFFERED_TRAFFIC, FLOAT "
                   "ACCEPTABLE_DELAY, FLOAT SERVER_HOLDING_TIME)",
                   "the probability that a call is delayed longer than the acceptable delay "
                   "(Erlang C)"});
    out.push_back({new CvExpAvrgDelayAllCallsCFunctionNode("avrgDelayAllCallsC"), g,
                   "FLOAT avrgDelayAllCallsC(INT NUM_CIRCUITS,FLOAT OFFERED_TRAFFIC, FLOAT "
                   "ACCEPTABLE_DELAY, FLOAT SERVER_HOLDING_TIME)",
                   "the mean delay of all calls (Erlang C)"});
    out.push_back({new CvExpAvrgDelayDelayedCallsCFunctionNode("avrgDelayDelayedCallsC"), g,
                   "FLOAT avrgDelayDelayedCallsC(INT NUM_CIRCUITS,FLOAT OFFERED_TRAFFIC, FLOAT "
                   "ACCEPTABLE_DELAY, FLOAT SERVER_HOLDING_TIME)",
                   "the mean delay of the delayed calls (Erlang C)"});
    out.push_back({new CvExpCriticalTrafficOfferedCFunctionNode("criticalTrafficOfferedC"), g,
                   "FLOAT criticalTrafficOfferedC(INT NUM_CIRCUITS,FLOAT "
                   "NOT_ACCEPTABLE_DELAY_PROBABILITY, FLOAT ACCEPTABLE_DELAY, FLOAT "
                   "SERVER_HOLDING_TIME)",
                   "the greatest offered traffic keeping the probability of an unacceptable "
                   "delay (Erlang C)"});
    out.push_back({new CvExpCriticalTrafficCarriedCFunctionNode("criticalTrafficCarriedC"), g,
                   "FLOAT criticalTrafficCarriedC(INT NUM_CIRCUITS,FLOAT "
                   "NOT_ACCEPTABLE_DELAY_PROBABILITY, FLOAT ACCEPTABLE_DELAY, FLOAT "
                   "SERVER_HOLDING_TIME)",
                   "the greatest carried traffic keeping the probability of an unacceptable "
                   "delay (Erlang C)"});
    out.push_back({new CvExpNumCircuitsCFunctionNode("numCircuitsC"), g,
                   "FLOAT numCircuitsC(FLOAT CRITICAL_TRAFFIC_CARRIED,FLOAT "
                   "NOT_ACCEPTABLE_DELAY_PROBABILITY, FLOAT ACCEPTABLE_DELAY, FLOAT "
                   "SERVER_HOLDING_TIME)",
                   "the fewest circuits keeping the probability of an unacceptable delay "
                   "(Erlang C)"});
}

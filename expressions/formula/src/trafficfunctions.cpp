#include "functions/trafficfunctions.h"

#include <iostream>
#include <memory>

#include "argumenttypes.h"
#include "builtinfunctions.h"
#include "formula/aggregatefunctions.h"
#include "formula/literals.h"
#include "functions/erlangcfunctions.h"
#include "functions/kaufmanfunctions.h"
#include "sysutil/doublevalue.h"
#include "sysutil/traffic.h"
#include "tracelog/trace.h"
#include "traffic/gos.h"
#include "trafficsupport.h"

// --- shared support ----------------------------------------------------------------------

int cvExpOptimiseProtected(CvExpNumericFunctionNode& node, CvExpState* state) {
    node.CvExpNumericFunctionNode::optimise(state);
    node.setProtectedExpression();
    return node.isConstant();
}

CvExpNode* cvExpWarpOverMaximum(const CvExpFunctionNode& call, CvExpFunctionNode* fresh,
                                CvExpNode* aggregator, const RWEString& path, CvExpNode* unit) {
    std::unique_ptr<CvExpFunctionNode> node(fresh);
    CvExpMinMaxFunctionNode maximum("max", 0);
    std::vector<std::unique_ptr<CvExpNode>> warped;
    for (int i = 0; i < call.entries(); ++i)
        warped.emplace_back(call.arg(i)->warpForAggregation(&maximum, RWEString(), unit));
    RWOrdered args;
    for (auto& a : warped) args.append(a.release());
    node->init(args);
    if (path.isNull() || !aggregator) return node.release();
    return aggregator->cloneAggregator(path, node.release());
}

void cvExpErrorLines(const RWEString& first, const char* second) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << first.data() << std::endl << second << std::endl;
}

CvValue cvExpDoubleResult(const ResultValue<double>& r) {
    return r.error ? CvValue() : CvValue(new CvExpDoubleAttr(r.value));
}

CvValue cvExpIntResult(const ResultValue<int>& r) {
    return r.error ? CvValue() : CvValue(new CvExpIntAttr(r.value));
}

namespace {
// Both arguments are evaluated before either is tested; false when one is null.
bool bothArguments(CvExpFunctionNode& node, Filterable* object, CvExpState* state, CvValue& a,
                   CvValue& b) {
    a = node.evaluateArg(0, object, state);
    b = node.evaluateArg(1, object, state);
    return !a.isNull() && !b.isNull();
}

// The exact INT, DOUBLE test of "gos" and the capacity functions, with their own texts:
// the argument's type name is followed directly by the tail.
int circuitsAndDouble(CvExpFunctionNode& node, RWEString& error, const char* const middles[2],
                      const char* const tails[2]) {
    const AttributeType expected[] = {INT, DOUBLE};
    for (int i = 0; i < 2; ++i) {
        if (node.arg(i)->returnType() == expected[i]) continue;
        error = RWEString("Argument Type Mismatch: Function ") + node.name() + middles[i] +
                node.arg(i)->returnTypeAsString() + tails[i] + node.asString();
        return 0;
    }
    return 1;
}

}  // namespace

// --- the model-selecting base ------------------------------------------------------------

int CvExpTrafficFunctionNode::optimise(CvExpState* state) {
    return cvExpOptimiseProtected(*this, state);
}

CvExpNode* CvExpTrafficFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                        CvExpNode* unit) {
    return cvExpWarpOverMaximum(*this, instance(), aggregator, path, unit);
}

DoubleValue CvExpTrafficFunctionNode::offeredForCarried(int circuits, double carried) const {
    const Traffic* tables = CvExpFunctionTable::traffic();
    if (tables->records() > 0)
        return _poisson ? tables->offeredLoadP(circuits, carried)
                        : tables->offeredLoadE(circuits, carried);
    const ResultValue<double> r = (_poisson ? GOS::Poisson::carried::Offered
                                            : GOS::ErlangB::carried::Offered)(circuits, carried);
    return r.error ? DoubleValue() : DoubleValue(r.value);
}

// --- asked from the offered traffic ------------------------------------------------------

int CvExpGOSFunctionNode::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    static const char* const middles[] = {"(). Integer expected, not ", "(). FLOAT expected, not "};
    static const char* const tails[] = {"for circuits argument.\n", "for offered argument.\n"};
    return circuitsAndDouble(*this, error, middles, tails);
}

CvValue CvExpGOSFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvValue circuits, offered;
    if (!bothArguments(*this, object, state, circuits, offered)) return CvValue();
    return cvExpDoubleResult((_poisson ? GOS::Poisson::offered::GOS : GOS::ErlangB::offered::GOS)(
        circuits.getInt(), offered.getDouble()));
}

int CvExpCircuitsFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    return CvExpFunctionNode::preeval(error, state, collection, used, options);
}

CvValue CvExpCircuitsFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                CvExpState* state) {
    CvValue gos, offered;
    if (!bothArguments(*this, object, state, gos, offered)) return CvValue();
    return cvExpIntResult(
        (_poisson ? GOS::Poisson::offered::Circuits : GOS::ErlangB::offered::Circuits)(
            gos.getDouble(), offered.getDouble()));
}

int CvExpTrafficOfferedFunctionNode::preeval(RWEString& error, CvExpState* state,
                                             FilterableCollection* collection, RWOrdered* used,
                                             int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    static const char* const middles[] = {"(). Expected  INT, not ", "(). Expected FLOAT, not "};
    static const char* const tails[] = {" for circuits argument.\n", " for GOS argument.\n"};
    return circuitsAndDouble(*this, error, middles, tails);
}

CvValue CvExpTrafficOfferedFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                      CvExpState* state) {
    CvValue circuits, gos;
    if (!bothArguments(*this, object, state, circuits, gos)) return CvValue();
    return cvExpDoubleResult(
        (_poisson ? GOS::Poisson::offered::Capacity : GOS::ErlangB::offered::Capacity)(
            circuits.getInt(), gos.getDouble()));
}

// --- asked from the carried traffic ------------------------------------------------------

int CvExpGosCarriedFunctionNode::preeval(RWEString& error, CvExpState* state,
                                         FilterableCollection* collection, RWOrdered* used,
                                         int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {INT, DOUBLE});
}

CvValue CvExpGosCarriedFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    return cvExpWarnOnException(*this, [&] {
        const ResultValue<double> r =
            (_poisson ? GOS::Poisson::carried::GOS : GOS::ErlangB::carried::GOS)(
                args[0].getInt(), args[1].getDouble());
        if (r.error) {
            cvExpErrorLines(RWEString("Warning: ") + name(), r.message);
            return CvValue();
        }
        if (!(r.value >= 0.0 && r.value <= 1.0)) return CvValue();
        return CvValue(new CvExpDoubleAttr(r.value));
    });
}

int CvExpOffTrafficFunctionNode::preeval(RWEString& error, CvExpState* state,
                                         FilterableCollection* collection, RWOrdered* used,
                                         int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {INT, DOUBLE});
}

CvValue CvExpOffTrafficFunctionNode::evaluateCall(const CvValue* args, Filterable*, CvExpState*) {
    return cvExpWarnOnException(*this, [&] {
        const DoubleValue offered = offeredForCarried(args[0].getInt(), args[1].getDouble());
        return offered.isNull() ? CvValue() : CvValue(new CvExpDoubleAttr(offered.value()));
    });
}

int CvExpRequiredCircuitsFunctionNode::preeval(RWEString& error, CvExpState* state,
                                               FilterableCollection* collection, RWOrdered* used,
                                               int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return cvExpCheckArgTypes(*this, error, 0, {INT, DOUBLE, DOUBLE});
}

CvValue CvExpRequiredCircuitsFunctionNode::evaluateCall(const CvValue* args, Filterable*,
                                                        CvExpState*) {
    return cvExpWarnOnException(*this, [&] {
        const DoubleValue offered = offeredForCarried(args[0].getInt(), args[1].getDouble());
        if (offered.isNull()) return CvValue();
        // No traffic needs no circuits, whatever the design grade of service.
        if (offered.value() <= 0.0) return CvValue(new CvExpIntAttr(0));
        return cvExpIntResult(
            (_poisson ? GOS::Poisson::offered::Circuits : GOS::ErlangB::offered::Circuits)(
                args[2].getDouble(), offered.value()));
    });
}

// --- registration ------------------------------------------------------------------------

void cvExpTrafficFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Traffic";
    out.push_back({new CvExpGOSFunctionNode("gos", false), g,
                   "FLOAT gos(INT NUM_CIRCUITS, FLOAT OFFERED_TRAFFIC)",
                   "the Erlang B grade of service of the circuits at the offered traffic"});
    out.push_back({new CvExpGOSFunctionNode("gosP", true), g,
                   "FLOAT gosP(INT NUM_CIRCUITS, FLOAT OFFERED_TRAFFIC)",
                   "the Poisson grade of service of the circuits at the offered traffic"});
    out.push_back({new CvExpCircuitsFunctionNode("circuits", 0), g,
                   "INT circuits(FLOAT GOS, FLOAT OFFERED_TRAFFIC)",
                   "the fewest circuits reaching the grade of service at the offered traffic "
                   "(Erlang B)"});
    out.push_back({new CvExpCircuitsFunctionNode("circuitsP", 1), g,
                   "INT circuitsP(FLOAT GOS, FLOAT OFFERED_TRAFFIC)",
                   "the fewest circuits reaching the grade of service at the offered traffic "
                   "(Poisson)"});
    out.push_back({new CvExpTrafficOfferedFunctionNode("capacityB", 0), g,
                   "FLOAT capacityB(INT NUM_CIRCUITS, FLOAT GOS)",
                   "the traffic the circuits carry at the grade of service (Erlang B)"});
    out.push_back({new CvExpTrafficOfferedFunctionNode("capacity", 0), g,
                   "FLOAT capacity(INT NUM_CIRCUITS, FLOAT GOS)",
                   "the traffic the circuits carry at the grade of service (Erlang B)"});
    out.push_back({new CvExpTrafficOfferedFunctionNode("capacityP", 1), g,
                   "FLOAT capacityP(INT NUM_CIRCUITS, FLOAT GOS)",
                   "the traffic the circuits carry at the grade of service (Poisson)"});
    out.push_back({new CvExpGosCarriedFunctionNode("gosCarried", 0), g,
                   "FLOAT gosCarried(INT NUM_CIRCUITS, FLOAT CARRIED_TRAFFIC)",
                   "the Erlang B grade of service of the circuits carrying the traffic"});
    out.push_back({new CvExpGosCarriedFunctionNode("gosCarriedP", 1), g,
                   "FLOAT gosCarriedP(INT NUM_CIRCUITS, FLOAT CARRIED_TRAFFIC)",
                   "the Poisson grade of service of the circuits carrying the traffic"});
    out.push_back({new CvExpRequiredCircuitsFunctionNode("requiredCircuits", 0), g,
                   "INT requiredCircuits(FLOAT CIRCUITS, FLOAT CARRIED_TRAFFIC, FLOAT DESIGN_GOS)",
                   "the circuits needed for the design grade of service at the traffic the "
                   "circuits carry (Erlang B)"});
    out.push_back({new CvExpRequiredCircuitsFunctionNode("requiredCircuitsP", 1), g,
                   "INT requiredCircuitsP(FLOAT CIRCUITS, FLOAT CARRIED_TRAFFIC, FLOAT DESIGN_GOS)",
                   "the circuits needed for the design grade of service at the traffic the "
                   "circuits carry (Poisson)"});
    out.push_back({new CvExpOffTrafficFunctionNode("offTraffic", 0), g,
                   "FLOAT offTraffic(INT NUM_CIRCUITS, FLOAT CARRIED_TRAFFIC)",
                   "the traffic offered to the circuits carrying the traffic (Erlang B)"});
    out.push_back({new CvExpOffTrafficFunctionNode("offTrafficP", 1), g,
                   "FLOAT offTrafficP(INT NUM_CIRCUITS, FLOAT CARRIED_TRAFFIC)",
                   "the traffic offered to the circuits carrying the traffic (Poisson)"});
    cvExpErlangCFunctions(out);
    cvExpKaufmanRobertsFunctions(out);
}

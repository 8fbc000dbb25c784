#include "functions/vectorfunctions.h"

#include "builtinfunctions.h"
#include "formula/literals.h"

namespace {
CvValue integer(int v) {
    return CvValue(new CvExpIntAttr(v));
}
CvValue number(double v) {
    return CvValue(new CvExpDoubleAttr(v));
}
}  // namespace

CvExpNode* CvExpVectorFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                       CvExpNode* weight) {
    auto* copy = static_cast<CvExpVectorFunctionNode*>(clone());
    for (auto& a : copy->_args) a.reset(a->warpForAggregation(aggregator, path, weight));
    return copy;
}

int CvExpVectorFunctionNode::preevalNumeric(RWEString& error, CvExpState* state,
                                            FilterableCollection* collection, RWOrdered* used,
                                            int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    for (int i = 0; i < entries(); ++i) {
        const AttributeType type = arg(i)->returnType();
        if (type != INT && type != DOUBLE) {
            error = RWEString("Argument Type Mismatch: Function ") + name() + "(), argument #" +
                    RWEString(i) + " is not numeric.";
            return 0;
        }
        if (i == 0 || type == DOUBLE) _returnType = type;
    }
    return 1;
}

int CvExpVectorFunctionNode::preevalSameType(int first, RWEString& error, CvExpState* state,
                                             FilterableCollection* collection, RWOrdered* used,
                                             int options) {
    if (first == 0 && !CvExpFunctionNode::preeval(error, state, collection, used, options))
        return 0;
    _returnType = arg(first)->returnType();
    for (int i = first + 1; i < entries(); ++i) {
        if (arg(i)->returnType() == _returnType) continue;
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). All vectored arguments must be the same type.\n" + asString();
        return 0;
    }
    return 1;
}

// --- vsum --------------------------------------------------------------------------------

int CvExpVSumFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalNumeric(error, state, collection, used, options);
}

CvValue CvExpVSumFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    double sum = 0.0;
    bool any = false;
    for (int i = 0; i < entries(); ++i) {
        const CvValue v = evaluateArg(i, object, state);
        if (v.isNull()) continue;
        sum += v.getDouble();
        any = true;
    }
    if (!any) return CvValue();
    // An INT sum that leaves the int range comes back as a DOUBLE.
    if (_returnType == DOUBLE || sum > 2147483647.0 || sum < -2147483644.0) return number(sum);
    return integer(static_cast<int>(sum));
}

// --- vmin, vmax --------------------------------------------------------------------------

namespace {
// The smallest (less) or greatest value not null, in the node's result type; null for none.
CvValue extreme(CvExpFunctionNode& node, bool less, Filterable* object, CvExpState* state) {
    bool any = false;
    double d = 0.0;
    int n = 0;
    const bool asDouble = node.returnType() == DOUBLE;
    for (int i = 0; i < node.entries(); ++i) {
        const CvValue v = node.evaluateArg(i, object, state);
        if (v.isNull()) continue;
        if (asDouble) {
            const double x = v.getDouble();
            if (!any || (less ? x < d : x > d)) d = x;
        } else {
            const int x = v.getInt();
            if (!any || (less ? x < n : x > n)) n = x;
        }
        any = true;
    }
    if (!any) return CvValue();
    return asDouble ? number(d) : integer(n);
}
}  // namespace

int CvExpVMinFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalNumeric(error, state, collection, used, options);
}

CvValue CvExpVMinFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    return extreme(*this, true, object, state);
}

int CvExpVMaxFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    return preevalNumeric(error, state, collection, used, options);
}

CvValue CvExpVMaxFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    return extreme(*this, false, object, state);
}

// --- vmean, vcount -----------------------------------------------------------------------

int CvExpVMeanFunctionNode::preeval(RWEString& error, CvExpState* state,
                                    FilterableCollection* collection, RWOrdered* used,
                                    int options) {
    if (!preevalNumeric(error, state, collection, used, options)) return 0;
    _returnType = DOUBLE;
    return 1;
}

CvValue CvExpVMeanFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < entries(); ++i) {
        const CvValue v = evaluateArg(i, object, state);
        if (v.isNull()) continue;
        sum += v.getDouble();
        ++count;
    }
    return count ? number(sum / count) : CvValue();
}

int CvExpVCountFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = INT;
    return 1;
}

CvValue CvExpVCountFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    int count = 0;
    for (int i = 0; i < entries(); ++i)
        if (!evaluateArg(i, object, state).isNull()) ++count;
    return integer(count);
}

// --- vector, coalesce --------------------------------------------------------------------

int CvExpVIndexFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!checkArgType(0, INT, error, 1)) return 0;
    return preevalSameType(1, error, state, collection, used, options);
}

CvValue CvExpVIndexFunctionNode::evaluateCall(const CvValue* args, Filterable* object,
                                              CvExpState* state) {
    const CvValue& v = args[0];
    const int k = v.getInt();
    if (k < 0 || k >= entries() - 1) return CvValue();
    return evaluateArg(k + 1, object, state);
}

int CvExpVCoalesceFunctionNode::preeval(RWEString& error, CvExpState* state,
                                        FilterableCollection* collection, RWOrdered* used,
                                        int options) {
    return preevalSameType(0, error, state, collection, used, options);
}

CvValue CvExpVCoalesceFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                 CvExpState* state) {
    for (int i = 0; i < entries(); ++i) {
        CvValue v = evaluateArg(i, object, state);
        if (!v.isNull()) return v;
    }
    return CvValue();
}

void cvExpVectorFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Package";
    out.push_back({new CvExpVSumFunctionNode("vsum"), g,
                   "ATTR vsum(EXPRESSION E1 [, EXPRESSION E2, ...] )",
                   "the sum of the arguments that are not null"});
    out.push_back({new CvExpVMinFunctionNode("vmin"), g,
                   "ATTR vmin(EXPRESSION E1 [, EXPRESSION E2, ...] )",
                   "the smallest argument that is not null"});
    out.push_back({new CvExpVMaxFunctionNode("vmax"), g,
                   "ATTR vmax(EXPRESSION E1 [, EXPRESSION E2, ...] )",
                   "the greatest argument that is not null"});
    out.push_back({new CvExpVMeanFunctionNode("vmean"), g,
                   "ATTR vmean(EXPRESSION E1 [, EXPRESSION E2, ...] )",
                   "the mean of the arguments that are not null"});
    out.push_back({new CvExpVCountFunctionNode("vcount"), g,
                   "ATTR vcount(EXPRESSION E1 [, EXPRESSION E2, ...] )",
                   "the number of arguments that are not null"});
    out.push_back({new CvExpVIndexFunctionNode("vector"), "System",
                   "ATTR vector(INT V, ATTR A0, ATTR A1, ...)", "the argument A at position V"});
    out.push_back({new CvExpVCoalesceFunctionNode("coalesce"), "System",
                   "ATTR coalesce(ATTR A0, ATTR A1, ...)", "the first argument that is not null"});
}

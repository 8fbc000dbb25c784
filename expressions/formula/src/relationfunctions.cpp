#include "functions/relationfunctions.h"

#include <vector>

#include "builtinfunctions.h"
#include "formula/attlist.h"
#include "formula/literals.h"
#include "kit/collections.h"
#include "relationsupport.h"

namespace {
// Bridge and bridgeList: local in the current package, R a relation, remote (and result)
// in the package at the end of R, local and remote comparable.
int preevalBridge(CvExpFunctionNode& call, RWEString& error, CvExpState* state,
                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!call.checkNumArgs(error)) return 0;
    if (!call.preevalArg(0, error, state, collection, used, options)) return 0;
    if (!call.preevalArg(1, error, state, collection, used, options | 16)) return 0;
    if (!cvExpCheckRelationArg(call, 1, error)) return 0;
    FilterableCollection* end = cvExpPathInfo(call.arg(1)).endCollection;
    for (int i = 2; i < call.entries(); ++i)
        if (!call.preevalArg(i, error, state, end, used, options)) return 0;
    const AttributeType local = call.arg(0)->returnType();
    const AttributeType remote = call.arg(2)->returnType();
    if (CvValue::canCompare(local, remote)) return 1;
    error = RWEString("Incompatible arguments: Cannot compare ") + CvValue::toString(local) +
            " with " + CvValue::toString(remote) + "\n" + call.asString();
    return 0;
}

// The objects over R (argument 1) whose remote value (argument 2) equals the local value,
// in delivery order; stops after the first when `first`.
std::vector<RWCollectable*> bridgeMatches(CvExpFunctionNode& call, Filterable* object,
                                          CvExpState* state, bool first) {
    std::vector<RWCollectable*> matches;
    const CvValue local = call.evaluateArg(0, object, state);
    if (local.isNull() || !object || !object->isValid()) return matches;
    const CvExpPathInfo path = cvExpPathInfo(call.arg(1));
    if (!path.spec) return matches;
    CvExpObjectGatherer objects;
    objects.gather(*object, *path.spec);
    for (RWCollectable* item : objects.objects()) {
        Filterable related = cvExpHandle(item);
        const CvValue remote = call.arg(2)->evaluate(&related, state);
        if (remote.isNull()) continue;
        const CvValue equal = remote.EQ(local);
        if (equal.isNull() || equal.getInt() != 1) continue;
        matches.push_back(item);
        if (first) break;
    }
    return matches;
}
}  // namespace

// --- bridge ------------------------------------------------------------------------------

int CvExpBridgeFunctionNode::checkForRelation(int index, RWEString& error) {
    return cvExpCheckRelationArg(*this, index, error);
}

int CvExpBridgeFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!preevalBridge(*this, error, state, collection, used, options)) return 0;
    _returnType = arg(3)->returnType();
    return 1;
}

int CvExpBridgeFunctionNode::optimise(CvExpState* state) {
    cvExpOptimiseArgs(*this, state);
    return isConstant();
}

CvValue CvExpBridgeFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    const std::vector<RWCollectable*> match = bridgeMatches(*this, object, state, true);
    if (match.empty()) return CvValue();
    Filterable related = cvExpHandle(match.front());
    return arg(3)->evaluate(&related, state);
}

CvExpNode* CvExpBridgeFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                       CvExpNode* weight) {
    CvExpMinMaxFunctionNode max("max", 0);
    RWOrdered args;
    for (int i = 0; i < entries(); ++i)
        args.insert(i == 1 ? arg(i)->clone()
                           : arg(i)->warpForAggregation(&max, RWEString(), weight));
    auto* bridge = new CvExpBridgeFunctionNode(name());
    bridge->init(args);
    if (path.isNull() || !aggregator) return bridge;
    return aggregator->cloneAggregator(path, bridge);
}

// --- bridgeList --------------------------------------------------------------------------

int CvExpBridgeListFunctionNode::checkForRelation(int index, RWEString& error) {
    return cvExpCheckRelationArg(*this, index, error);
}

int CvExpBridgeListFunctionNode::preeval(RWEString& error, CvExpState* state,
                                         FilterableCollection* collection, RWOrdered* used,
                                         int options) {
    return preevalBridge(*this, error, state, collection, used, options);
}

int CvExpBridgeListFunctionNode::optimise(CvExpState* state) {
    cvExpOptimiseArgs(*this, state);
    return isConstant();
}

FilterableCollection* CvExpBridgeListFunctionNode::endCollection() {
    return entries() > 1 ? cvExpPathInfo(arg(1)).endCollection : nullptr;
}

const FilterableCollection* CvExpBridgeListFunctionNode::endCollection() const {
    return entries() > 1 ? cvExpPathInfo(arg(1)).endCollection : nullptr;
}

CvValue CvExpBridgeListFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                  CvExpState* state) {
    const std::vector<RWCollectable*> matches = bridgeMatches(*this, object, state, false);
    if (matches.empty()) return CvValue();
    auto* list = new AttList();
    const CvValue result(list);
    for (RWCollectable* item : matches) list->addFilterable(cvExpHandle(item));
    return result;
}

// --- packageName -------------------------------------------------------------------------

int CvExpPackageNameFunctionNode::preeval(RWEString& error, CvExpState* state,
                                          FilterableCollection* collection, RWOrdered* used,
                                          int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (entries() && !cvExpIsAttrNode(arg(0))) {
        error = RWEString("Argument Type Mismatch: Function ") + name() +
                "(). RELATION/ATTR expected, not " + arg(0)->returnTypeAsString() + ".\n" +
                asString();
        return 0;
    }
    FilterableCollection* package = collection;
    // A to-one relation is resolved as an attribute of its own package: the package meant
    // is the one it leads to.
    if (entries() && !arg(0)->isRelationNode(&package))
        package = cvExpPathInfo(arg(0)).endCollection;
    cacheResult(package ? CvValue(new CvExpStringAttr(package->collectionName())) : CvValue());
    return 1;
}

int CvExpPackageNameFunctionNode::optimise(CvExpState*) {
    setConstant();
    return 1;
}

CvValue CvExpPackageNameFunctionNode::evaluate(Filterable*, CvExpState*) {
    return _cachedResult;
}

// --- rank --------------------------------------------------------------------------------

int CvExpRankFunctionNode::checkForRelation(int index, RWEString& error) {
    return cvExpCheckRelationArg(*this, index, error);
}

int CvExpRankFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!checkNumArgs(error)) return 0;
    if (!preevalArg(0, error, state, collection, used, options)) return 0;
    if (!preevalArg(1, error, state, collection, used, options | 16)) return 0;
    if (!checkForRelation(1, error)) return 0;
    FilterableCollection* end = cvExpPathInfo(arg(1)).endCollection;
    if (!preevalArg(2, error, state, end, used, options)) return 0;
    if (!CvValue::isNumericType(arg(0)->returnType()) ||
        !CvValue::isNumericType(arg(2)->returnType())) {
        error = RWEString("Expressions must both return numeric types not ") +
                arg(0)->returnTypeAsString() + " and " + arg(2)->returnTypeAsString() + "\n" +
                asString();
        return 0;
    }
    if (entries() < 4) return 1;
    if (!preevalArg(3, error, state, end, used, options)) return 0;
    if (CvValue::isNumericType(arg(3)->returnType())) return 1;
    error = RWEString("\"Include in rank\" test must return numeric not ") +
            arg(3)->returnTypeAsString() + "\n" + asString();
    return 0;
}

int CvExpRankFunctionNode::optimise(CvExpState* state) {
    cvExpOptimiseArgs(*this, state);
    setProtectedExpression();
    return isConstant();
}

CvValue CvExpRankFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    const CvValue a = evaluateArg(0, object, state);
    if (a.isNull() || !object || !object->isValid()) return CvValue();
    const CvExpPathInfo path = cvExpPathInfo(arg(1));
    if (!path.spec) return CvValue();
    CvExpObjectGatherer objects;
    if (!objects.gather(*object, *path.spec)) return CvValue();
    // The rank is 1 + the number of kept values that sort before A: counted in one pass,
    // without storing or sorting the values.
    const double key = a.getDouble();
    int kept = 0;
    int before = 0;
    for (RWCollectable* item : objects.objects()) {
        Filterable related = cvExpHandle(item);
        if (entries() > 3) {
            const CvValue include = arg(3)->evaluate(&related, state);
            if (!include.isNull() && include.getDouble() == 0.0) continue;
        }
        const CvValue b = arg(2)->evaluate(&related, state);
        if (b.isNull()) continue;
        ++kept;
        const double v = b.getDouble();
        if (_descending ? v > key : v < key) ++before;
    }
    if (!kept) return CvValue();
    return CvValue(new CvExpIntAttr(before + 1));
}

// --- evaluate node -----------------------------------------------------------------------

int CvExpEvaluateFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    if (!CvExpFiltBaseFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!preevalArg(0, error, state, collection, used, options | 16)) return 0;
    if (!checkForRelation(0, error, 0)) return 0;
    if (entries() < 2) {
        // Nothing to evaluate over the relation: say so, as for any short call.
        error = RWEString("Invalid number of arguments for function ") + name() +
                "(). Expected 2 arguments, not " + RWEString(entries()) + ".\n" + asString();
        return 0;
    }
    const int result =
        preevalArg(1, error, state, cvExpPathInfo(arg(0)).endCollection, used, options);
    _returnType = arg(1)->returnType();
    return result;
}

CvValue CvExpEvaluateFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    const CvValue cached = CvExpFiltBaseFunctionNode::evaluate(object, state);
    if (!cached.isNull() || entries() < 2) return cached;
    const CvExpPathInfo path = cvExpPathInfo(arg(0));
    if (!path.spec || !object || !object->isValid()) return CvValue();
    Filterable target = object->filterableGet(*path.spec, 0, 1);
    // No object over R: E sees no object rather than an empty handle.
    return arg(1)->evaluate(target.isValid() ? &target : nullptr, state);
}

void CvExpEvaluateFunctionNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (!entries()) return;
    arg(0)->collectionsUsed(collection, used);
    FilterableCollection* end = cvExpPathInfo(arg(0)).endCollection;
    if (entries() > 1 && end) arg(1)->collectionsUsed(*end, used);
}

// --- registration ------------------------------------------------------------------------

void cvExpRankFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "System";
    out.push_back({new CvExpRankFunctionNode("rankAscending", 0), g,
                   "INT rankAscending(NUMBER A, RELN R, NUMBER B [, ATTR INCLUDE ])",
                   "the rank of A among the values of B over R, smallest first"});
    out.push_back({new CvExpRankFunctionNode("rankDescending", 1), g,
                   "INT rankDescending(NUMBER A, RELN R, NUMBER B [, ATTR INCLUDE ])",
                   "the rank of A among the values of B over R, largest first"});
}

void cvExpBridgeFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Package";
    out.push_back({new CvExpBridgeFunctionNode("bridge"), g,
                   "ATTR bridge(EXPR local, RELN R, EXPR remote, EXPR result)",
                   "result on the first object over R whose remote value equals local"});
    out.push_back({new CvExpBridgeListFunctionNode("bridgeList"), g,
                   "LIST bridgeList(EXPR local, RELN R, EXPR remote)",
                   "the objects over R whose remote value equals local"});
    out.push_back({new CvExpAGGRFunctionNode(), g, "FLOAT aggr(RELATION R [,EXPRESSION E])",
                   "Special aggregation functor which acts as a placeholder for real "
                   "aggregation function."});
    out.push_back({new CvExpPackageNameFunctionNode("packageName"), g,
                   "STRING packageName([RELATION R])",
                   "the name of the current package, or of the package at the end of R"});
}

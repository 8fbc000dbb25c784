#include "functions/protectfunctions.h"

#include <memory>

#include "builtinfunctions.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "kit/collections.h"

int CvExpProtectFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = arg(0)->returnType();
    return 1;
}

CvValue CvExpProtectFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    return evaluateArg(0, object, state);
}

int CvExpProtectFunctionNode::optimise(CvExpState* state) {
    if (entries()) {
        CvExpNode* e = arg(0);
        if (e->optimise(state)) setConstant();
        if (e->isLinearPolynomial()) {
            setLinearPolynomial();
            setMaxLinearPolynomial();
        }
    }
    setProtectedExpression();
    return isConstant();
}

CvExpNode* CvExpProtectFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                        CvExpNode*) {
    if (!entries()) return clone();
    CvExpIntAttrNode one("1");
    std::unique_ptr<CvExpNode> warped(arg(0)->warpForAggregation(aggregator, RWEString(), &one));
    if (!path.isNull() && aggregator) return aggregator->cloneAggregator(path, warped.release());
    RWOrdered args;
    args.insert(warped.release());
    CvExpProtectFunctionNode* node = fresh();
    node->init(args);
    return node;
}

int CvExpPercentFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    for (int i = 0; i < entries(); ++i)
        if (!checkForNumericType(i, error, true)) return 0;
    return 1;
}

CvValue CvExpPercentFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                               CvExpState* state) {
    const CvValue b = evaluateArg(1, object, state);
    if (!b.isNull() && b.getDouble() != 0.0) {
        const CvValue a = evaluateArg(0, object, state);
        if (!a.isNull()) return CvValue(new CvExpDoubleAttr(a.getDouble() / b.getDouble() * 100.0));
    }
    double fallback = 0.0;
    if (entries() > 2) {
        const CvValue c = evaluateArg(2, object, state);
        if (!c.isNull()) fallback = c.getDouble();
    }
    return CvValue(new CvExpDoubleAttr(fallback));
}

void cvExpProtectFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "System";
    out.push_back({new CvExpProtectFunctionNode(), g, "ATTR protect(EXPR E)",
                   "E, kept whole when the expression is rewritten for aggregated data"});
    out.push_back({new CvExpElemProtectFunctionNode(), g, "ATTR elemprotect(EXPR E)",
                   "E, kept whole when the expression is rewritten for aggregated data"});
}

void cvExpPercentFunctions(std::vector<CvExpBuiltinFunction>& out) {
    out.push_back({new CvExpPercentFunctionNode("percent"), "Math",
                   "FLOAT percent(NUMBER A, NUMBER B, [NUMBER C])",
                   "A as a percentage of B, or C (else 0.0) when B is 0 or null"});
}

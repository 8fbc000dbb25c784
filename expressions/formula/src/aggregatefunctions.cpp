#include "formula/aggregatefunctions.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "builtinfunctions.h"
#include "formula/attrnode.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formula/operatornodes.h"
#include "kit/collections.h"
#include "relationsupport.h"

namespace {
bool isTrue(const CvValue& v) {
    return !v.isNull() && v.getInt() == 1;
}

CvValue doubleValue(double v) {
    return CvValue(new CvExpDoubleAttr(v));
}

// Feeds every entry, in order, to the accumulator and answers its result.
CvValue reduce(CvExpFiltBaseAccumulator&& accumulator, CvValueCollection& values) {
    const int n = values.entries();
    for (int i = 0; i < n; ++i) accumulator.accumulate(values.value(i));
    return accumulator.result();
}

// Orders two list entries by their bodies; equal and incomparable values count as equal.
int rwCvValueCompare(const void* a, const void* b) {
    const CvValue x(static_cast<CvValueBody*>(*static_cast<RWCollectable* const*>(a)));
    const CvValue y(static_cast<CvValueBody*>(*static_cast<RWCollectable* const*>(b)));
    if (isTrue(x.LT(y))) return -1;
    if (isTrue(x.GT(y))) return 1;
    return 0;
}
}  // namespace

// --- count -------------------------------------------------------------------------------

int CvExpCountFunctionNode::preeval(RWEString& error, CvExpState* state,
                                    FilterableCollection* collection, RWOrdered* used,
                                    int options) {
    if (!CvExpFiltBaseFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (!entries()) return 1;
    if (!preevalArg(0, error, state, collection, used, options | 16)) return 0;
    return checkForRelation(0, error, 1);
}

int CvExpCountFunctionNode::countRelated(Filterable* object, CvExpState* state) {
    CvExpObjectGatherer objects;
    if (arg(0)->returnType() == LIST) {
        // A list value (for example of bridgeList) counts the distinct objects it holds.
        const CvValue list = evaluateArg(0, object, state);
        if (!list.isNull()) list.fetchFilterables(objects);
    } else {
        const CvExpPathInfo path = cvExpPathInfo(arg(0));
        if (path.spec) objects.gather(*object, *path.spec);
    }
    return static_cast<int>(objects.entries());
}

CvValue CvExpCountFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                             CvExpState* state) {
    if (!object || !object->isValid()) return CvValue(new CvExpIntAttr(0));
    if (!entries()) {
        FilterableCollection* package = object->collection();
        const CvValue result(new CvExpIntAttr(package ? package->nFilterables() : 0));
        addToCache(object, result);
        return result;
    }
    return cachedWhenPackageWide(object, CvValue(new CvExpIntAttr(countRelated(object, state))));
}

void CvExpCountFunctionNode::collectionsUsed(FilterableCollection& collection, RWOrdered& used) {
    if (entries()) {
        CvExpFunctionNode::collectionsUsed(collection, used);
        return;
    }
    if (!used.contains(&collection)) used.insert(&collection);
}

// --- min, max ----------------------------------------------------------------------------

int CvExpMinMaxFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = getArgAttrType();
    return 1;
}

CvValue CvExpMinMaxFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                              CvExpState* state) {
    CvExpMinMaxAccumulator accumulator(_min);
    return doAccumulateEvaluate(accumulator, object, state);
}

CvValue CvExpMinMaxFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    return reduce(CvExpMinMaxAccumulator(_min), values);
}

CvExpNode* CvExpMinMaxFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return constantOrOverPath(new CvExpMinMaxFunctionNode(name().data(), _min), path, argument);
}

// --- sum ---------------------------------------------------------------------------------

int CvExpSumFunctionNode::preeval(RWEString& error, CvExpState* state,
                                  FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = getArgAttrType();
    return requireNumeric(error);
}

CvValue CvExpSumFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvExpSumAccumulator accumulator(_returnType == INT ? CvExpSumAccumulator::integerSum
                                                       : CvExpSumAccumulator::doubleSum);
    return doAccumulateEvaluate(accumulator, object, state);
}

CvValue CvExpSumFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    double sum = 0.0;
    const int n = values.entries();
    for (int i = 0; i < n; ++i) sum += values.value(i).getDouble();
    return CvExpSumAccumulator::sumValue(sum, _returnType == INT);
}

CvExpNode* CvExpSumFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    if (!path.isNull() && argument && argument->isConstant()) {
        // Summing a constant over a path: count(path) * constant.
        RWOrdered countArgs;
        countArgs.insert(new CvExpFilterableAttrNode(path.data(), nullptr));
        auto* count = new CvExpCountFunctionNode("count");
        count->init(countArgs);
        auto* product = new CvExpMultiplicationNode();
        product->init(count, argument);
        return product;
    }
    return overPath(new CvExpSumFunctionNode(name().data()), path, argument);
}

// --- mean, average -----------------------------------------------------------------------

int CvExpMeanFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return requireNumeric(error);
}

CvValue CvExpMeanFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    CvExpSumAccumulator accumulator(CvExpSumAccumulator::mean);
    return doAccumulateEvaluate(accumulator, object, state);
}

CvValue CvExpMeanFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    return reduce(CvExpSumAccumulator(CvExpSumAccumulator::mean), values);
}

CvExpNode* CvExpMeanFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return constantOrOverPath(new CvExpMeanFunctionNode(name().data()), path, argument);
}

// --- variance, stddev --------------------------------------------------------------------

int CvExpVarianceFunctionNode::preeval(RWEString& error, CvExpState* state,
                                       FilterableCollection* collection, RWOrdered* used,
                                       int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    return requireNumeric(error);
}

// Both forms run the same accumulator, so a list and an expression over the same values
// agree to the last bit.
CvValue CvExpVarianceFunctionNode::evaluateCall(const CvValue*, Filterable* object,
                                                CvExpState* state) {
    CvExpVarianceAccumulator accumulator(isStdDev());
    return doAccumulateEvaluate(accumulator, object, state);
}

CvValue CvExpVarianceFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    return reduce(CvExpVarianceAccumulator(isStdDev()), values);
}

CvExpNode* CvExpVarianceFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    if (!path.isNull() && argument && argument->isConstant()) {
        delete argument;
        return new CvExpDoubleAttrNode(doubleValue(0.0));
    }
    auto* fresh = isStdDev() ? new CvExpStdDevFunctionNode(name().data())
                             : new CvExpVarianceFunctionNode(name().data());
    return overPath(fresh, path, argument);
}

// --- mode --------------------------------------------------------------------------------

int CvExpModeFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = getArgAttrType();
    return 1;
}

namespace {
struct ModeInfo {
    CvValue value;
    int count;
};
}  // namespace

CvValue CvExpModeFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    // One pass: values are bucketed by their text and counted by value equality; the
    // entries keep the order of first appearance, so ties resolve the same in every run.
    std::vector<ModeInfo> counted;
    std::unordered_map<std::string, std::vector<size_t>> byText;
    const int n = values.entries();
    RWEString text;
    for (int i = 0; i < n; ++i) {
        const CvValue v = values.value(i);
        v.valueAsString(text);
        std::vector<size_t>& bucket = byText[std::string(text.data(), text.length())];
        bool found = false;
        for (size_t k : bucket)
            if (isTrue(counted[k].value.EQ(v))) {
                ++counted[k].count;
                found = true;
                break;
            }
        if (!found) {
            bucket.push_back(counted.size());
            counted.push_back({v, 1});
        }
    }
    if (counted.empty()) return CvValue();
    int best = 0;
    CvValue result;
    for (const ModeInfo& m : counted) {
        if (m.count > best) {
            best = m.count;
            result = m.value;
        } else if (m.count == best && isTrue(m.value.LT(result))) {
            result = m.value;
        }
    }
    return result;
}

CvExpNode* CvExpModeFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return constantOrOverPath(new CvExpModeFunctionNode(name().data()), path, argument);
}

// --- median ------------------------------------------------------------------------------

int CvExpMedianFunctionNode::preeval(RWEString& error, CvExpState* state,
                                     FilterableCollection* collection, RWOrdered* used,
                                     int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = getArgAttrType();
    if (CvValue::isNumericType(_returnType)) _returnType = DOUBLE;
    return 1;
}

CvValue CvExpMedianFunctionNode::evaluateList(CvValueCollection& values, Filterable*) {
    values.sort(rwCvValueCompare);
    const int n = values.entries();
    if (n % 2) {
        const CvValue middle = values.value(n / 2);
        return middle.isNumeric() ? doubleValue(middle.getDouble()) : middle;
    }
    const CvValue lower = values.value(n / 2 - 1);
    if (!lower.isNumeric()) return lower;
    return doubleValue((lower.getDouble() + values.value(n / 2).getDouble()) * 0.5);
}

CvExpNode* CvExpMedianFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return constantOrOverPath(new CvExpMedianFunctionNode(name().data()), path, argument);
}

// --- AGGR --------------------------------------------------------------------------------

int CvExpAGGRFunctionNode::preeval(RWEString& error, CvExpState* state,
                                   FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFiltListFunctionNode::preeval(error, state, collection, used, options)) return 0;
    _returnType = getArgAttrType();
    return 1;
}

CvValue CvExpAGGRFunctionNode::evaluateList(CvValueCollection&, Filterable*) {
    return CvValue();
}

CvExpNode* CvExpAGGRFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return CvExpNode::cloneAggregator(path, argument);
}

CvExpNode* CvExpAGGRFunctionNode::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                     CvExpNode* weight) {
    if (!aggregator || !entries()) return clone();
    if (arg(0)->returnType() == LIST) {
        cvExpMessage("WARPING a list-based AGGR.");
        std::unique_ptr<CvExpNode> made(aggregator->cloneAggregator(RWEString(), nullptr));
        auto* aggregate = dynamic_cast<CvExpFunctionNode*>(made.get());
        if (!aggregate) return clone();
        RWOrdered args;
        for (int i = 0; i < entries(); ++i) args.insert(arg(i)->clone());
        aggregate->init(args);
        made.release();
        return path.isNull() ? aggregate : aggregator->cloneAggregator(path, aggregate);
    }
    const RWEString qualified =
        path.isNull() ? arg(0)->asString() : path + "." + arg(0)->asString();
    if (entries() < 2) return aggregator->cloneAggregator(qualified, nullptr);
    if (arg(1)->isProtectedExpression())
        return aggregator->cloneAggregator(
            qualified, arg(1)->warpForAggregation(aggregator, RWEString(), weight));
    return arg(1)->warpForAggregation(aggregator, qualified, weight);
}

// --- nullout -----------------------------------------------------------------------------

int CvExpNulloutFunctionNode::preeval(RWEString& error, CvExpState* state,
                                      FilterableCollection* collection, RWOrdered* used,
                                      int options) {
    if (CvExpFiltListFunctionNode::preeval(error, state, collection, used, options))
        _returnType = getArgAttrType();
    return 1;
}

CvValue CvExpNulloutFunctionNode::evaluate(Filterable*, CvExpState*) {
    return CvValue();
}

CvValue CvExpNulloutFunctionNode::evaluateList(CvValueCollection&, Filterable*) {
    return CvValue();
}

CvExpNode* CvExpNulloutFunctionNode::cloneAggregator(const RWEString& path, CvExpNode* argument) {
    return overPath(new CvExpNulloutFunctionNode(), path, argument);
}

// --- registration ------------------------------------------------------------------------

void cvExpAggregateFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Package";
    out.push_back({new CvExpCountFunctionNode("count"), g, "INT count([RELATION R])",
                   "the number of objects of the package, or of the objects related over R"});
    out.push_back({new CvExpMinMaxFunctionNode("min", 1), g, "ATTR min(RELATION R [,EXPRESSION E])",
                   "the smallest value of R, or of E over the objects related over R"});
    out.push_back({new CvExpMinMaxFunctionNode("max", 0), g, "ATTR max(RELATION R [,EXPRESSION E])",
                   "the largest value of R, or of E over the objects related over R"});
    out.push_back({new CvExpSumFunctionNode("sum"), g, "ATTR sum(RELATION R [,EXPRESSION E])",
                   "the sum of the values of R, or of E over the objects related over R"});
    out.push_back({new CvExpMeanFunctionNode("mean"), g, "FLOAT mean(RELATION R [,EXPRESSION E])",
                   "the mean of the values of R, or of E over the objects related over R"});
    out.push_back({new CvExpMeanFunctionNode("average"), g,
                   "FLOAT average(RELATION R [,EXPRESSION E])",
                   "the mean of the values of R, or of E over the objects related over R"});
    out.push_back({new CvExpVarianceFunctionNode("variance"), g,
                   "FLOAT variance(RELATION R [,EXPRESSION E])",
                   "the population variance of the values of R, or of E over R"});
    out.push_back({new CvExpStdDevFunctionNode("stddev"), g,
                   "FLOAT stddev(RELATION R [,EXPRESSION E])",
                   "the population standard deviation of the values of R, or of E over R"});
    out.push_back({new CvExpModeFunctionNode("mode"), g, "ATTR mode(RELATION R [,EXPRESSION E])",
                   "the most frequent value of R, or of E over R (the smallest of a tie)"});
    out.push_back({new CvExpMedianFunctionNode("median"), g,
                   "ATTR median(RELATION R [,EXPRESSION E])",
                   "the central value of R, or of E over the objects related over R"});
}

#include "functions/kaufmanfunctions.h"

#include <algorithm>

#include "builtinfunctions.h"
#include "trafficmath/trafficmath.h"
#include "trafficsupport.h"

namespace {
// A blocking probability the model accepts: 0.0 to 1.0 (not a NaN).
bool isProbability(double p) {
    return p >= 0.0 && p <= 1.0;
}
}  // namespace

int CvExpKaufmanRoberts::optimise(CvExpState* state) {
    return cvExpOptimiseProtected(*this, state);
}

CvExpNode* CvExpKaufmanRoberts::warpForAggregation(CvExpNode* aggregator, RWEString path,
                                                   CvExpNode* unit) {
    auto* copy = static_cast<CvExpKaufmanRoberts*>(clone());
    copy->_args.clear();
    return cvExpWarpOverMaximum(*this, copy, aggregator, path, unit);
}

int CvExpKaufmanRoberts::preeval(RWEString& error, CvExpState* state,
                                 FilterableCollection* collection, RWOrdered* used, int options) {
    if (!CvExpFunctionNode::preeval(error, state, collection, used, options)) return 0;
    if (_indexArg >= 0 && !checkArgType(_indexArg, INT, error, 1)) return 0;
    if (_capacityArg >= 0 && !checkArgType(_capacityArg, INT, error, 1)) return 0;
    if (_probabilityArg >= 0 && !checkArgType(_probabilityArg, DOUBLE, error, 1)) return 0;
    // An incomplete last pair fails on its missing class.
    for (int i = _fixedArgs; i < entries(); i += 2)
        if (!checkArgType(i, DOUBLE, error, 1) || !checkArgType(i + 1, INT, error, 1)) return 0;
    return 1;
}

CvValue CvExpKaufmanRoberts::evaluateCall(const CvValue*, Filterable* object, CvExpState* state) {
    auto fixed = [&](int position, CvValue& value) {
        if (position < 0) return true;
        value = evaluateArg(position, object, state);
        return !value.isNull();
    };
    CvValue index, capacity, probability;
    if (!fixed(_indexArg, index) || !fixed(_capacityArg, capacity) ||
        !fixed(_probabilityArg, probability))
        return CvValue();

    // The pre-evaluated argument count keeps the pairs within the arrays; the bound also
    // holds for a call evaluated without it.
    int classes[maxPairs];
    double traffic[maxPairs];
    int n = 0;
    for (int i = _fixedArgs; i + 1 < entries() && n < maxPairs; i += 2) {
        const CvValue a = evaluateArg(i, object, state);
        if (a.isNull()) continue;
        const CvValue b = evaluateArg(i + 1, object, state);
        if (b.isNull()) continue;
        traffic[n] = std::clamp(a.getDouble(), 0.0, 1.0);
        classes[n] = std::max(b.getInt(), 0);
        ++n;
    }
    if (n == 0) return CvValue();
    if (_indexArg >= 0 && index.getInt() >= n) return CvValue();
    CvKaufmanRoberts model(n, classes, traffic);
    return kaufmanEvaluate(model, index, capacity, probability);
}

CvValue CvExpKaufmanRobertsMinC::kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index, CvValue&,
                                                 CvValue& probability) {
    const double p = probability.getDouble();
    if (!isProbability(p)) return CvValue();
    return cvExpIntResult(model.MinC(index.getInt(), p));
}

CvValue CvExpKaufmanRobertsAllC::kaufmanEvaluate(CvKaufmanRoberts& model, CvValue&, CvValue&,
                                                 CvValue& probability) {
    const double p = probability.getDouble();
    if (!isProbability(p)) return CvValue();
    return cvExpIntResult(model.AllC(p));
}

CvValue CvExpKaufmanRobertsPB::kaufmanEvaluate(CvKaufmanRoberts& model, CvValue& index,
                                               CvValue& capacity, CvValue&) {
    return cvExpDoubleResult(model.PB(index.getInt(), capacity.getInt()));
}

CvValue CvExpKaufmanRobertsMaxPB::kaufmanEvaluate(CvKaufmanRoberts& model, CvValue&,
                                                  CvValue& capacity, CvValue&) {
    return cvExpDoubleResult(model.MaxPB(capacity.getInt()));
}

void cvExpKaufmanRobertsFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Traffic";
    out.push_back({new CvExpKaufmanRobertsMinC(), g,
                   "INT KaufmanMinC( INT INDEX, DOUBLE P, A1, B1, ... , An, Bn )",
                   "the least link capacity at which service INDEX is blocked less than P "
                   "(Kaufman-Roberts)"});
    out.push_back({new CvExpKaufmanRobertsAllC(), g,
                   "INT KaufmanAllC( DOUBLE P, A1, B1, ... , An, Bn )",
                   "the least link capacity at which every service is blocked less than P "
                   "(Kaufman-Roberts)"});
    out.push_back({new CvExpKaufmanRobertsPB(), g,
                   "DOUBLE KaufmanPB( INT INDEX, INT C, A1, B1, ... , An, Bn )",
                   "the blocking probability of service INDEX on a link of capacity C "
                   "(Kaufman-Roberts)"});
    out.push_back({new CvExpKaufmanRobertsMaxPB(), g,
                   "DOUBLE KaufmanMaxPB( INT C, A1, B1, ... , An, Bn )",
                   "the greatest blocking probability of any service on a link of capacity C "
                   "(Kaufman-Roberts)"});
}

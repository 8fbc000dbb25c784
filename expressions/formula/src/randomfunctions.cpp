#include "functions/randomfunctions.h"

#include <cmath>

#include "builtinfunctions.h"
#include "formula/literals.h"
#include "kitext/exception.h"
#include "sysutil/random.h"

CvExpRandomFunctionNode::CvExpRandomFunctionNode(std::shared_ptr<CvRandom> generator)
    : CvExpFunctionNode("rand", 0, 0, DOUBLE), _generator(std::move(generator)) {}

CvValue CvExpRandomFunctionNode::evaluate(Filterable*, CvExpState*) {
    double x = _generator->rand();
    // The generator may round up to 1.0; the function promises values below 1.
    if (x >= 1.0) x = std::nextafter(1.0, 0.0);
    return CvValue(new CvExpDoubleAttr(x));
}

CvExpRandomPoissonFunctionNode::CvExpRandomPoissonFunctionNode(std::shared_ptr<CvRandom> generator)
    : CvExpFunctionNode("randPoisson", 1, 0, INT), _generator(std::move(generator)) {}

int CvExpRandomPoissonFunctionNode::preeval(RWEString& error, CvExpState* state,
                                            FilterableCollection* collection, RWOrdered* used,
                                            int options) {
    return CvExpFunctionNode::preeval(error, state, collection, used, options);
}

CvValue CvExpRandomPoissonFunctionNode::evaluate(Filterable* object, CvExpState* state) {
    const CvValue mean = evaluateArg(0, object, state);
    if (mean.isNull()) return CvValue();
    try {
        return CvValue(new CvExpIntAttr(
            _generator->poissonDistribution(static_cast<float>(mean.getDouble()))));
    } catch (const CvException&) {
        // A mean the generator cannot draw from (not finite, or too large).
        cvExpCallMessage("Expression Error: Mean out of range in function ", *this, object);
        return CvValue();
    }
}

void cvExpRandomFunctions(std::vector<CvExpBuiltinFunction>& out) {
    const char* g = "Random number 0 <= x <= 1";
    out.push_back({new CvExpRandomFunctionNode(cvExpSharedRandomUnsafe()), g, "FLOAT rand()",
                   "a uniform random number from 0 up to but excluding 1"});
    out.push_back({new CvExpRandomPoissonFunctionNode(cvExpSharedRandomUnsafe()), g,
                   "INT randPoisson(FLOAT mean)", "a Poisson-distributed random count"});
}

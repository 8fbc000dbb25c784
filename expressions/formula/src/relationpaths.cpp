// The one place where the relation functions read resolved paths and the package result
// cache.
#include "formula/aggregatefunctions.h"
#include "formula/filterable.h"
#include "relationsupport.h"

CvExpPathInfo cvExpPathInfo(const CvExpNode*) {
    // Attribute references are not resolved into paths yet.
    return CvExpPathInfo();
}

CvValue CvExpFiltBaseFunctionNode::evaluate(Filterable*, CvExpState*) {
    if (isConstant()) return _cachedResult;
    return CvValue();
}

int CvExpFiltBaseFunctionNode::addToCache(Filterable*, const CvValue&) {
    return 0;
}

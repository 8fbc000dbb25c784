// The one place where the relation functions read resolved paths and the package result
// cache.
#include "formula/aggregatefunctions.h"
#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "relationsupport.h"

CvExpPathInfo cvExpPathInfo(const CvExpNode* node) {
    CvExpPathInfo info;
    const auto* reference =
        cvExpIsAttrNode(node) ? dynamic_cast<const CvExpFilterableAttrNode*>(node) : nullptr;
    if (!reference || !reference->spec()) return info;
    // The functions follow the path through the objects' non-const interface; they never
    // change it.
    info.spec = const_cast<TraversalSpec*>(reference->spec());
    info.specifiesAttr = info.spec->specifiesAttr();
    info.isMultiple = info.spec->isMultiple();
    info.packageWide = info.spec->fromCollection();
    info.attrType = info.spec->attrType();
    info.endCollection = info.spec->endCollection();
    return info;
}

CvValue CvExpFiltBaseFunctionNode::evaluateCall(const CvValue*, Filterable* object, CvExpState*) {
    if (!object || !object->isValid()) return CvValue();
    FilterableCollection* package = object->collection();
    if (!package || (entries() && !isPackageWide())) return CvValue();
    CvValue result;
    package->findInResultCache(asString(), result);
    return result;
}

int CvExpFiltBaseFunctionNode::addToCache(Filterable* object, const CvValue& value) {
    if (!object || !object->isValid()) return 0;
    FilterableCollection* package = object->collection();
    if (!package) return 0;
    RWOrdered used(5);
    collectionsUsed(*package, used);
    return package->addToResultCache(asString(), value, used);
}

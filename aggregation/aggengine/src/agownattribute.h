// The path of an expression that is one attribute of the object itself: such an expression
// is read straight from the object's cell (CvObjectBody::ownNumber) where the cell is a
// plain number, instead of through a value body.
#pragma once

#include "formula/attrnode.h"
#include "formula/expression.h"
#include "formula/traversal.h"

// The attribute's path, else null.
inline TraversalSpec* ownAttribute(CvExpression& e) {
    if (e.postponed()) return nullptr;
    auto* node = dynamic_cast<CvExpFilterableAttrNode*>(e.root());
    TraversalSpec* spec = node ? node->plainSpec() : nullptr;
    return spec && spec->nAssociations() == 0 && !spec->fromCollection() ? spec : nullptr;
}

// How the operator nodes read their operands' values into scalars on the hot path: literal
// and plain attribute operands are read in place instead of through their
// evaluateScalar().
#pragma once

#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"

// Forced inline: these run once per operand and evaluation.
#define CV_EXP_INLINE inline __attribute__((always_inline))

namespace cvformula {

// The operand's value into `out`, as its evaluateScalar() gives it.
CV_EXP_INLINE void scalarOf(CvExpNode* node, Filterable* object, CvExpState* state, CvScalar& out) {
    switch (node->readAs()) {
        case CvExpNode::readLiteral:
            return out.borrow(static_cast<CvExpLiteralAttrNode*>(node)->value().body());
        case CvExpNode::readAttribute:
            if (!object || !object->isValid()) return;
            return out.read(object->specAttrBody(
                *static_cast<CvExpFilterableAttrNode*>(node)->plainSpec(), 0, 1));
        default:
            return node->evaluateScalar(object, state, out);
    }
}

}  // namespace cvformula

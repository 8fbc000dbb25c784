// How the operator nodes read their operands' values into scalars on the hot path: the
// exact literal body classes unbox without a virtual call, and literal and plain attribute
// operands are read in place instead of through their evaluateScalar().
#pragma once

#include <typeinfo>

#include "formula/attrnode.h"
#include "formula/filterable.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"

// Forced inline: these run once per operand and evaluation.
#define CV_EXP_INLINE inline __attribute__((always_inline))

namespace cvformula {

// CvScalar::borrow, with the literal INT, DOUBLE and truth bodies recognised by their
// class (the class test of their unbox()) before the virtual call.
CV_EXP_INLINE void borrow(CvScalar& out, const CvValueBody* b) {
    if (b) {
        const std::type_info& type = typeid(*b);
        if (&type == &typeid(CvExpDoubleAttr)) {
            out.body = b;
            return out.setDouble(static_cast<const CvExpDoubleAttr*>(b)->value());
        }
        if (&type == &typeid(CvExpIntAttr) || &type == &typeid(CvExpBooleanAttr)) {
            out.body = b;
            return out.setInt(static_cast<const CvExpIntAttr*>(b)->value());
        }
    }
    out.borrow(b);
}

// CvScalar::read, the same way.
CV_EXP_INLINE void read(CvScalar& out, CvValueBody* b) {
    if (b && b->references() == 0) return out.read(b);
    borrow(out, b);
}

// The operand's value into `out`, as its evaluateScalar() gives it.
CV_EXP_INLINE void scalarOf(CvExpNode* node, Filterable* object, CvExpState* state, CvScalar& out) {
    switch (node->readAs()) {
        case CvExpNode::readLiteral:
            return borrow(out, static_cast<CvExpLiteralAttrNode*>(node)->value().body());
        case CvExpNode::readAttribute:
            if (!object || !object->isValid()) return;
            return read(out, object->specAttrBody(
                                 *static_cast<CvExpFilterableAttrNode*>(node)->plainSpec(), 0, 1));
        default:
            return node->evaluateScalar(object, state, out);
    }
}

}  // namespace cvformula

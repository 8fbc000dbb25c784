// Exact argument-type checks shared by the text, date and time functions.
#pragma once

#include <initializer_list>

#include "formula/functionnode.h"

// Checks the arguments present, in order, against `types` with the base's exact check;
// the first failure leaves its message in `error` and answers 0. Absent optional
// arguments are not checked.
inline int cvExpCheckArgTypes(CvExpFunctionNode& node, RWEString& error, int first,
                              std::initializer_list<AttributeType> types) {
    int index = first;
    for (AttributeType type : types) {
        if (index >= node.entries()) break;
        if (!node.checkArgType(index, type, error, 1)) return 0;
        ++index;
    }
    return 1;
}

// The message for a first argument of the wrong type: "Argument Type Mismatch: Function
// f(). <expected> expected, not <type>." and the call's text on the next line.
inline RWEString cvExpFirstArgMismatch(const CvExpFunctionNode& node, const RWEString& expected) {
    return RWEString("Argument Type Mismatch: Function ") + node.name() + "(). " + expected +
           " expected, not " + node.arg(0)->returnTypeAsString() + ".\n" + node.asString();
}

// Class::preeval: Base's pre-evaluation, then the exact types of the arguments from
// `first` on.
#define CV_EXP_TYPED_PREEVAL(Class, Base, first, ...)                                         \
    int Class::preeval(RWEString& error, CvExpState* state, FilterableCollection* collection, \
                       RWOrdered* used, int options) {                                        \
        return Base::preeval(error, state, collection, used, options) &&                      \
               cvExpCheckArgTypes(*this, error, first, {__VA_ARGS__});                        \
    }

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

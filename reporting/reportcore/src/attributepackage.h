// The attribute registration that the engine and the gateway factory share: the context
// whose package holds a dictionary attribute in a report gateway, and the aggregation and
// type of its column.
#pragma once

#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "kitext/rwestring.h"

namespace reportcore {

struct AttributePackage {
    PREntityContext* context = nullptr;  // null: the attribute has no package
    bool forced = false;                 // its own context, which has a shadow (always aggregated)
};

// The parent of the context named after the attribute's collection (a table's context hangs
// below its entity), else its own context when that has a shadow, else the parent of its own
// context.
inline AttributePackage attributePackage(PRAttribute* attribute, PREntityContext* named) {
    PREntityContext* own = attribute->entityContext();
    if (named) return {named->parent(), false};
    if (own && own->relation(3)) return {own, true};
    if (own) return {own->parent(), false};
    return {};
}

// The aggregation of an aggregated attribute's column, from the aggregation class of its
// aggregator: "mean" is written "avg" (and is a mean), "nullout" "NULL", others as they are.
struct ColumnAggregation {
    RWEString function;
    bool mean = false;
};

inline ColumnAggregation columnAggregation(const RWEString& aggregationClass) {
    if (aggregationClass == "mean") return {"avg", true};
    if (aggregationClass == "nullout") return {"NULL", false};
    return {aggregationClass, false};
}

// The type of an attribute's package column: a mean, and a sum of integer counters (which
// leaves the 32-bit range long before its counters do), are double.
inline AttributeType columnType(AttributeType type, const ColumnAggregation& aggregation) {
    return type == INT && (aggregation.mean || aggregation.function == "sum") ? DOUBLE : type;
}

}  // namespace reportcore

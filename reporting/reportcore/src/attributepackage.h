// The context whose package holds a dictionary attribute in a report gateway, shared by the
// engine's registration and the gateway factory.
#pragma once

#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"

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

}  // namespace reportcore

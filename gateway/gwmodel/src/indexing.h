// What the index families share: the key order, the object of an iterator item and the
// name of a column type in messages.
#pragma once

#include "formula/value.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

namespace gwmodel {

inline bool keyLess(const CvKey* a, const CvKey* b) {
    return a->compareTo(b) < 0;
}

// The object of an iterator item, or null for anything else.
inline CvObjectBody* objectOf(RWCollectable* item) {
    return dynamic_cast<CvObjectBody*>(item);
}

inline RWEString typeName(AttributeType type) {
    return CvValue::toString(type);
}

}  // namespace gwmodel

#include "sysutil/indexable.h"

int Indexable::compareTo(const Indexable&) const {
    return 0;
}

int IndexableInteger::compareTo(const Indexable& other) const {
    const auto* o = dynamic_cast<const IndexableInteger*>(&other);
    if (!o) return Indexable::compareTo(other);
    return value_ < o->value_ ? -1 : (o->value_ < value_ ? 1 : 0);
}

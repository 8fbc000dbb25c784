#include "kit/collectabledate.h"

RWDEFINE_COLLECTABLE(RWCollectableDate, __RWCOLLECTABLEDATE)

RWCollectableDate::~RWCollectableDate() = default;

int RWCollectableDate::compareTo(const RWCollectable* other) const {
    auto* d = dynamic_cast<const RWCollectableDate*>(other);
    if (!d) return RWCollectable::compareTo(other);
    return RWDate::compareTo(*d);
}

bool RWCollectableDate::isEqual(const RWCollectable* other) const {
    auto* d = dynamic_cast<const RWCollectableDate*>(other);
    return d && julian() == d->julian();
}

#include "kitext/collectables.h"

#include <climits>
#include <cmath>

RWECollectableDouble::~RWECollectableDouble() = default;
RWECollectableRegexp::~RWECollectableRegexp() = default;

int RWECollectableDouble::compareTo(const RWCollectable* other) const {
    const auto* d = dynamic_cast<const RWECollectableDouble*>(other);
    if (!d) return RWCollectable::compareTo(other);
    if (value_ < d->value_) return -1;
    if (value_ > d->value_) return 1;
    return 0;
}

unsigned RWECollectableDouble::hash() const {
    const double v = value_;
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0) {  // the unsigned range
        if (v >= 4294967295.0) return UINT_MAX;
        return static_cast<unsigned>(v);
    }
    if (v <= -2147483648.0) return static_cast<unsigned>(INT_MIN);
    return static_cast<unsigned>(static_cast<int>(v));
}

bool RWECollectableDouble::isEqual(const RWCollectable* other) const {
    const auto* d = dynamic_cast<const RWECollectableDouble*>(other);
    return d && d->value_ == value_;
}

// RWCollectableDate: a date that lives in the kit's collections; equal, ordered and
// hashed by its Julian day.
#pragma once

#include "kit/collectable.h"
#include "kit/time.h"

class RWCollectableDate : public RWCollectable, public RWDate {
    RWDECLARE_COLLECTABLE(RWCollectableDate)
  public:
    RWCollectableDate() = default;  // today, as RWDate
    explicit RWCollectableDate(const RWDate& d) : RWDate(d) {}
    RWCollectableDate(const RWCollectableDate&) = default;
    RWCollectableDate& operator=(const RWCollectableDate&) = default;
    ~RWCollectableDate() override;

    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override { return static_cast<unsigned>(julian()); }
    bool isEqual(const RWCollectable* other) const override;
    using RWDate::compareTo;
};

// TSInstance: the key of one broken busy-hour period, an instance id (the collectable
// integer) and a time stamp, with a full key text that takes part in no comparison.
#pragma once

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class TSInstance : public RWCollectableInt {
  public:
    TSInstance(int instanceId, const RWTime& tstamp, const RWEString& fullKey);
    ~TSInstance() override;

    int instanceId() const { return value(); }
    RWTime tstamp() const { return _tstamp; }
    RWEString fullKey() const { return _fullKey; }

    // By instance id, then time stamp; another kind of collectable orders as the plain
    // collectable integer does.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    RWTime _tstamp;
    RWEString _fullKey;
};

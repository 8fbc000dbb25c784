#include "trafficstore/tsinstance.h"

TSInstance::TSInstance(int instanceId, const RWTime& tstamp, const RWEString& fullKey)
    : RWCollectableInt(instanceId), _tstamp(tstamp), _fullKey(fullKey) {}

TSInstance::~TSInstance() = default;

int TSInstance::compareTo(const RWCollectable* other) const {
    if (int c = RWCollectableInt::compareTo(other)) return c;
    const auto* b = dynamic_cast<const TSInstance*>(other);
    return b ? _tstamp.compareTo(b->_tstamp) : 0;
}

bool TSInstance::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

unsigned TSInstance::hash() const {
    const unsigned long s = _tstamp.seconds();
    return RWCollectableInt::hash() + static_cast<unsigned>(s ^ (s >> 32));
}

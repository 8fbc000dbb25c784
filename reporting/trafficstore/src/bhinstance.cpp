#include "trafficstore/bhinstance.h"

#include <algorithm>

#include "predict/bhdata.h"
#include "reportdefs/timetruncator.h"
#include "trafficstore/bhinterval.h"

BHInstance::BHInstance(const RWEString& instanceId, const RWEString& fullKey,
                       BusyHourDeterminerDef* def, std::pmr::memory_resource* memory)
    : RWCollectableString(instanceId), _def(def), _allocator(memory), _intervals(memory), _fullKey(fullKey) {
    _intervals.reserve(7);
}

BHInstance::~BHInstance() {
    for (BHInterval* interval : _intervals) _allocator.delete_object(interval);
}

BHInterval& BHInstance::intervalFor(const RWTime& start) {
    // Ascending starts: the common case is the last period, checked first.
    if (!_intervals.empty() && _intervals.back()->start() == start) return *_intervals.back();
    auto pos = std::lower_bound(_intervals.begin(), _intervals.end(), start,
                                [](const BHInterval* i, const RWTime& t) { return i->start() < t; });
    if (pos != _intervals.end() && (*pos)->start() == start) return **pos;
    BHInterval* made = _allocator.new_object<BHInterval>(start, _def, _allocator.resource());
    try {
        _intervals.insert(pos, made);
    } catch (...) {
        _allocator.delete_object(made);
        throw;
    }
    return *made;
}

void BHInstance::accumulate(const BHData& sample) {
    accumulate(sample.periodStart, sample.hour, sample.value, sample.nhValue);
}

void BHInstance::accumulate(const RWTime& periodStart, const RWTime& hour, double value, double nhValue) {
    // The samples of a walk mostly fall into the last period.
    BHInterval* last = _intervals.empty() ? nullptr : _intervals.back();
    (last != nullptr && last->start() == periodStart ? *last : intervalFor(periodStart)).offer(hour, value, nhValue);
}

void BHInstance::accumulate(BHInstance* other, TimeTruncator* truncator) {
    if (other == nullptr || other == this) return;
    for (BHInterval* interval : other->_intervals) {
        if (!interval->start().isValid()) continue;
        intervalFor(truncator->truncateTime(interval->start())).accumulate(interval);
    }
}

BHInterval* BHInstance::getInterval(RWTime start) const {
    auto pos = std::lower_bound(_intervals.begin(), _intervals.end(), start,
                                [](const BHInterval* i, const RWTime& t) { return i->start() < t; });
    return pos != _intervals.end() && (*pos)->start() == start ? *pos : nullptr;
}

double BHInstance::value(int i, int n) const {
    return i >= 0 && i < intervals() ? interval(i)->value(n) : 0.0;
}

int BHInstance::valueIsNull(int i, int n) const {
    return i >= 0 && i < intervals() ? interval(i)->valueIsNull(n) : 1;
}

RWTime BHInstance::time(int i, int n) const {
    return i >= 0 && i < intervals() ? interval(i)->time(n) : RWTime(0UL);
}

double BHInstance::totalValue() const {
    double sum = 0.0;
    for (const auto& interval : _intervals) sum += interval->totalValue();
    return sum;
}

double BHInstance::meanValue() const {
    double sum = 0.0;
    int count = 0;
    for (const auto& interval : _intervals) {
        sum += interval->totalValue();
        count += interval->valuesNotNull();
    }
    return count < 1 ? 0.0 : sum / count;
}

BHInstanceTimes::BHInstanceTimes(int instanceId) : RWCollectableInt(instanceId) { _times.reserve(64); }

BHInstanceTimes::~BHInstanceTimes() = default;

void BHInstanceTimes::addTime(RWTime t) {
    auto pos = std::lower_bound(_times.begin(), _times.end(), t);
    if (pos == _times.end() || *pos != t) _times.insert(pos, t);
}

InstanceTimeDescriptor::~InstanceTimeDescriptor() = default;

int InstanceTimeDescriptor::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const InstanceTimeDescriptor*>(other);
    if (o == nullptr) return RWCollectable::compareTo(other);
    if (instanceId != o->instanceId) return instanceId < o->instanceId ? -1 : 1;
    return time.compareTo(o->time);
}

unsigned InstanceTimeDescriptor::hash() const {
    const auto s = static_cast<uint64_t>(time.seconds());
    return static_cast<unsigned>(s ^ (s >> 32)) + static_cast<unsigned>(instanceId);
}

bool InstanceTimeDescriptor::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }

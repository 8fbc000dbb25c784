// The busy-hour record of one instance (BHInstance: its periods in time order, with the
// roll-up into coarser periods), the distinct busy hours of an ancestor (BHInstanceTimes),
// and the (instance id, time) key InstanceTimeDescriptor.
#pragma once

#include <memory>
#include <memory_resource>
#include <vector>

#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class BHData;
class BHInterval;
class BusyHourDeterminerDef;
class TimeTruncator;

class BHInstance : public RWCollectableString {
  public:
    // The record's intervals and their samples take their memory from `memory` (a manager
    // passes the store of all its records, which frees it at once when the records go).
    BHInstance(const RWEString& instanceId, const RWEString& fullKey, BusyHourDeterminerDef* def,
               std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
    BHInstance(const BHInstance&) = delete;
    BHInstance& operator=(const BHInstance&) = delete;
    ~BHInstance() override;

    RWEString instanceId() const { return RWEString(static_cast<const RWCString&>(*this)); }
    const RWEString& fullKey() const { return _fullKey; }

    void accumulate(const BHData& sample);
    // The same for a sample given by its parts.
    void accumulate(const RWTime& periodStart, const RWTime& hour, double value, double nhValue);
    // The interval of the latest period, null when there is none.
    const BHInterval* latestInterval() const { return _intervals.empty() ? nullptr : _intervals.back(); }
    BHInterval* latestInterval() { return _intervals.empty() ? nullptr : _intervals.back(); }
    // Each of other's intervals (but those starting at the zero time) into the period of
    // this record that the truncator gives its start.
    void accumulate(BHInstance* other, TimeTruncator* truncator);

    BHInterval* getInterval(RWTime start) const;
    int intervals() const { return static_cast<int>(_intervals.size()); }
    BHInterval* interval(int i) const { return _intervals[static_cast<size_t>(i)]; }
    double value(int i, int n) const;
    int valueIsNull(int i, int n) const;
    RWTime time(int i, int n) const;
    double totalValue() const;
    double meanValue() const;

  private:
    BHInterval& intervalFor(const RWTime& start);

    BusyHourDeterminerDef* _def;
    // Owned, made and destroyed through the allocator, ascending starts.
    std::pmr::polymorphic_allocator<BHInterval> _allocator;
    std::pmr::vector<BHInterval*> _intervals;
    RWEString _fullKey;
};

class BHInstanceTimes : public RWCollectableInt {
  public:
    explicit BHInstanceTimes(int instanceId);
    ~BHInstanceTimes() override;

    int instanceId() const { return value(); }
    int times() const { return static_cast<int>(_times.size()); }
    RWTime time(int i) const { return _times[static_cast<size_t>(i)]; }
    void addTime(RWTime t);

  private:
    std::vector<RWTime> _times;
};

class InstanceTimeDescriptor : public RWCollectable {
  public:
    InstanceTimeDescriptor(int instanceId, const RWTime& time) : instanceId(instanceId), time(time) {}
    ~InstanceTimeDescriptor() override;
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    int instanceId;
    RWTime time;
};

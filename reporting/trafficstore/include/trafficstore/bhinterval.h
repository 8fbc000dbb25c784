// Busy-hour samples (BHValue) and the ranked samples of one period of one instance
// (BHInterval): busiest first, at most startFromNth + numberOfHours of them.
#pragma once

#include <memory_resource>
#include <vector>

#include "kit/collectable.h"
#include "kit/time.h"
#include "sysutil/doublevalue.h"

class BHData;
class BusyHourDeterminerDef;

class BHValue : public RWCollectable {
  public:
    // DBL_MAX / 2: the N-high value that means "no value".
    static const double nullNHValue;

    explicit BHValue(const BHData& sample);
    BHValue(const RWTime& hour, double value, double nhValue)
        : hour(hour), value(value), nhValue(nhValue) {}
    BHValue(const BHValue&) = default;
    BHValue& operator=(const BHValue&) = default;
    ~BHValue() override;

    BHValue* clone() const { return new BHValue(*this); }
    // Busier first; NaN values after every number; equal values by hour in the direction
    // of BHData::useFirstBHWhenEqual(). -1, 0 or 1.
    int compareTo(const RWCollectable* other) const override;
    int compare(const BHValue& other) const;
    // Of the bit pattern of value.
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;
    int nhValueIsNull() const;

    RWTime hour;
    double value;
    double nhValue;
};

class BHInterval : public RWCollectable {
  public:
    // def is not owned; null only for search keys. The samples take their memory from
    // `memory`.
    BHInterval(RWTime start, BusyHourDeterminerDef* def,
               std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
    BHInterval(const BHInterval&) = delete;
    BHInterval& operator=(const BHInterval&) = delete;
    ~BHInterval() override;

    // By start: -1, 0 or 1.
    int compareTo(const RWCollectable* other) const override;
    unsigned hash() const override;
    bool isEqual(const RWCollectable* other) const override;

    void accumulate(const BHData& sample);
    void accumulate(const BHValue& sample);
    // The same as accumulate() of a sample of these parts; a sample that ranks after the
    // last of a full window (a smaller value) is dropped here, without a call.
    void offer(const RWTime& hour, double value, double nhValue) {
        if (_values.size() >= _limit && (_values.empty() || value < _values.back().value)) return;
        rank(hour, value, nhValue);
    }
    // Ranks a copy of each of other's samples; other is left unchanged.
    void accumulate(BHInterval* other);

    // Positions n count after the passed-over samples.
    RWTime getNthBusiestHour(int n) const;   // zero time past the end
    double getNthBusiestValue(int n) const;  // -1.0 past the end
    RWTime time(int n) const { return getNthBusiestHour(n); }
    double value(int n) const;     // the N-high value; 0.0 past the end
    int valueIsNull(int n) const;  // 1 past the end or for a null N-high value

    int startFromNth() const;
    int busiestHours() const;
    int values() const { return static_cast<int>(_values.size()); }
    int valuesNotNull() const;
    double totalValue() const;
    double meanValue() const;

    void filterPercentile(int p);
    DoubleValue nHigh(int n, int maxFilter, double factor) const;
    void normalizeNHigh(int n, int maxFilter, double factor);
    void clearAndDestroy() { _values.clear(); }

    const RWTime& start() const { return _start; }
    // The kept samples, busiest first.
    const std::pmr::vector<BHValue>& samples() const { return _values; }

  private:
    const BHValue* at(int n) const;
    // Ranks the sample (hour, value, N-high value) into the window; the sample's parts are
    // copies, so that a sample of this window may be passed.
    void rank(RWTime hour, double value, double nhValue);

    BusyHourDeterminerDef* _def;
    RWTime _start;
    std::pmr::vector<BHValue> _values;
    size_t _limit;
};

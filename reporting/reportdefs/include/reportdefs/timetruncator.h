// Time truncators: map a time to the start of the busy-hour period that holds it.
#pragma once

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class TimeTruncator {
  public:
    virtual ~TimeTruncator();
    virtual RWTime truncateTime(const RWTime& time) = 0;
    virtual RWEString label() = 0;
};

// The periods of one time-aggregation level (local zone).
class TruncateToPeriod : public TimeTruncator {
  public:
    explicit TruncateToPeriod(CvTimeAggregation level) : _level(level) {}
    RWTime truncateTime(const RWTime& time) override;
    // The level's description; empty when it has none.
    RWEString label() override;

  private:
    const CvTimeAggregation _level;
};

// One period for every time: 1 January 1995, 00:00 local.
class TruncateToUnity : public TimeTruncator {
  public:
    TruncateToUnity() = default;
    RWTime truncateTime(const RWTime& time) override;
    RWEString label() override;  // "All Times"
};

// BHBuilder: what receives the busy-hour records of a determiner (the instance builder of
// the report engine, the forecasting library's projected busy-hour builders).
#pragma once

#include <iosfwd>

#include "kit/time.h"
#include "kitext/rwestring.h"

class BHData;

class BHBuilder {
  public:
    virtual ~BHBuilder();
    virtual void accumulate(const BHData& data) = 0;
    // The entity whose periods an invalid row breaks; empty when none.
    virtual RWEString brokenEntityId() = 0;
    virtual void brokenPeriod(const RWEString& instanceId, const RWTime& period) = 0;
    virtual void dump(std::ostream& out) = 0;
};

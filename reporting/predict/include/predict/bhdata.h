// BHData: one evaluated busy-hour sample of an instance, copied by value; and the
// process-wide switch that breaks ties between samples of equal ranking value.
#pragma once

#include "kit/time.h"
#include "kitext/rwestring.h"

class BHData {
  public:
    // The N-high value that means "no value": DBL_MAX / 2 (bits 0x7FDFFFFFFFFFFFFF).
    static const double nullValue;

    BHData(const RWEString& instanceId, const RWEString& keyText, const RWTime& periodStart,
           const RWTime& hour, double value, double nhValue);

    // Non-zero: of two samples with equal ranking value the earlier hour ranks first
    // (the default); zero: the later one.
    static int useFirstBHWhenEqual();
    static void useFirstBHWhenEqual(int on);
    // The same switch under the name the report configuration calls.
    static void setUseFirstBHWhenEqual(int on) { useFirstBHWhenEqual(on); }

    RWEString instanceId;
    RWEString keyText;
    RWTime periodStart;
    RWTime hour;
    double value;
    double nhValue;
};

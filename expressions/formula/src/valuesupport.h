// Conversions and warning lines shared by the value bodies and the nodes.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "kitext/rwestring.h"

class CvValuePool;

// The link between a pool and the bodies it made. It outlives the pool while any of
// those bodies exists, so that a body released after its pool is gone finds out
// (pool is then null) instead of writing into the dead pool.
struct CvValuePoolAnchor {
    explicit CvValuePoolAnchor(CvValuePool* owner) : pool(owner) {}
    void attach() { refs.fetch_add(1, std::memory_order_relaxed); }
    void detach() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    std::atomic<CvValuePool*> pool;
    std::atomic<long> refs{1};  // the pool's own reference
};

namespace cvformula {

// Truncation toward zero, saturating at the int limits; NaN gives 0.
int toInt(double d);
// The double narrowed to float; values beyond the float range become infinities.
float toFloat(double d);
// The value truncated toward zero and taken modulo 2^32; NaN gives 0.
unsigned hashOfDouble(double d);
// The leading number of a text as atof reads it.
double leadingDouble(const char* text);

// Whether an integer operator's result stays an INT: results outside the int range (with
// three values of margin below) become doubles instead of wrapping.
inline bool fitsIntResult(double r) {
    return !(std::isnan(r) || r > 2147483647.0 || r < -2147483644.0);
}

// A julian day moved by a number of days; 0 (the invalid date) for an invalid start or a
// day outside the representable range.
inline uint32_t shiftedDay(uint32_t day, int64_t days) {
    if (day == 0) return 0;
    const int64_t d = static_cast<int64_t>(day) + days;
    return d < 1 || d > int64_t(UINT32_MAX) ? 0 : static_cast<uint32_t>(d);
}

// A kit second count moved by a number of seconds; 0 (the invalid time) for an invalid
// start or a time before the kit's epoch.
inline unsigned long shiftedSeconds(unsigned long start, int64_t seconds) {
    if (start == 0) return 0;
    const int64_t s = static_cast<int64_t>(start) + seconds;
    return s < 1 ? 0 : static_cast<unsigned long>(s);
}

// One whole line to standard output under the process-wide output lock, flushed.
void warningLine(const RWCString& text);

}  // namespace cvformula

// Conversions and warning lines shared by the value bodies and the nodes.
#pragma once

#include <atomic>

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
// The leading integer of a text as atoi reads it (blanks, sign, digits), saturated at
// the int limits; *fits tells whether it was within them.
int leadingInt(const char* text, bool* fits = nullptr);
// The leading number of a text as atof reads it.
double leadingDouble(const char* text);

// One whole line to standard output under the process-wide output lock, flushed.
void warningLine(const RWCString& text);

}  // namespace cvformula

// Helpers shared by the value kinds.
#pragma once

#include <cstdint>

#include "formula/literals.h"

// An integer result where it fits (above the integer markers), else a double, as integer
// arithmetic of the old model answers.
inline CvValueBody* intOrDouble(double x) {
    if (!(x <= 2147483647.0 && x >= -2147483644.0)) return new CvExpDoubleAttr(x);
    return new CvExpIntAttr(static_cast<int>(x));
}

inline CvValueBody* intOrDouble(int64_t x) {
    if (x > 2147483647LL || x < -2147483644LL) return new CvExpDoubleAttr(static_cast<double>(x));
    return new CvExpIntAttr(static_cast<int>(x));
}

// The four-state table of values that keep their state in the value slot: valid(v) and
// isNull(v) on a slot with null, invalid and both markers; `reset` gives the ordinary
// value that leaves a marker state.
template <class T>
struct SlotMarkers {
    T null, invalid, both;
    bool isNull(const T& slot) const { return slot == null || slot == both; }
    bool valid(const T& slot) const { return !(slot == invalid || slot == both); }

    template <class Reset>
    void setValid(T& slot, int v, Reset reset) const {
        if (v) {
            if (!valid(slot)) slot = reset();
        } else {
            slot = isNull(slot) ? both : invalid;
        }
    }
    template <class Reset>
    void setNull(T& slot, int v, Reset reset) const {
        if (v)
            slot = valid(slot) ? null : both;
        else if (isNull(slot))
            slot = reset();
    }
};

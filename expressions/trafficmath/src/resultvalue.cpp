#include "trafficmath/resultvalue.h"

#include <cmath>

bool IEEE::uncomputable(double value) {
    return !std::isfinite(value);
}

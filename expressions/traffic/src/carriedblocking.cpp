// The entry points of the carried-blocking family.
#include "traffic/carriedblocking.h"

#include <cmath>

#include "sysutil/doublevalue.h"

namespace {

DoubleValue blockingFor(int N, double C, float (*routine)(double, double, double)) {
    DoubleValue result;
    if (!std::isfinite(C) || static_cast<double>(N) < C || C < 0.0) return result;
    const double p = routine(N, C * 100.0, 0.0);
    // A computation that failed is no answer, least of all "no blocking".
    if (std::isnan(p)) return result;
    result = p < 0.0 ? 0.0 : p;
    return result;
}

}  // namespace

DoubleValue cvProbabilityOfBlockingE(int N, double C) {
    return blockingFor(N, C, Eng_p_of_b);
}

DoubleValue cvProbabilityOfBlockingP(int N, double C) {
    return blockingFor(N, C, Eng_p_of_b_p);
}

#include "trafficmath/molina.h"

#include <cmath>

#include "trafficmath/distributions.h"

double Molina::blocking(double m, double a) {
    if (std::isnan(a) || std::isnan(m)) return NAN;
    if (std::isinf(a)) return 1.0;
    if (a > plainLimit) return TrafficDistributions::poissonTail(m, a);
    double term = 1.0;
    double sum = 0.0;
    for (double k = 0.0; k < m; k += 1.0) {
        if (k > 0.0) term = term * a / k;
        const double next = sum + term;
        // Past the mode the terms only shrink: once one leaves the sum unchanged, all later
        // ones do too, and stopping gives the same bits as summing on.
        if (next == sum && k >= a) break;
        sum = next;
    }
    const double p = 1.0 - std::exp(-a) * sum;
    return plainLosesTail(p, m, a) ? TrafficDistributions::poissonTail(m, a) : p;
}

#include "trafficmath/distributions.h"

#include <cmath>

namespace {

constexpr double kLnSqrt2Pi = 0.918938533204672741780329736406;
constexpr double kLn2Pi = 1.837877066409345483560659472811;
// Terms below this share of the sum no longer change it.
constexpr double kNegligible = 1.0e-17;

double logGamma(double x) {
    int sign = 0;
    return lgamma_r(x, &sign);  // lgamma() writes the global signgam: not thread-safe
}

// ln(n!) - ln(sqrt(2 pi n) (n/e)^n), the error of Stirling's formula.
double stirlingError(double n) {
    constexpr double s0 = 1.0 / 12.0, s1 = 1.0 / 360.0, s2 = 1.0 / 1260.0, s3 = 1.0 / 1680.0,
                     s4 = 1.0 / 1188.0;
    if (n <= 15.0) return logGamma(n + 1.0) - (n + 0.5) * std::log(n) + n - kLnSqrt2Pi;
    const double nn = n * n;
    if (n > 500.0) return (s0 - s1 / nn) / n;
    if (n > 80.0) return (s0 - (s1 - s2 / nn) / nn) / n;
    if (n > 35.0) return (s0 - (s1 - (s2 - s3 / nn) / nn) / nn) / n;
    return (s0 - (s1 - (s2 - (s3 - s4 / nn) / nn) / nn) / nn) / n;
}

// x ln(x / np) + np - x, computed without cancellation when x is close to np.
double deviance(double x, double np) {
    if (std::fabs(x - np) < 0.1 * (x + np)) {
        double v = (x - np) / (x + np);
        double s = (x - np) * v;
        double ej = 2.0 * x * v;
        v = v * v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v;
            const double next = s + ej / (2 * j + 1);
            if (next == s) return next;
            s = next;
        }
    }
    return x * std::log(x / np) + np - x;
}

}  // namespace

double TrafficDistributions::poissonProbability(double k, double lambda) {
    if (lambda == 0.0) return k == 0.0 ? 1.0 : 0.0;
    if (k == 0.0) return std::exp(-lambda);
    return std::exp(-stirlingError(k) - deviance(k, lambda)) / std::sqrt(2.0 * M_PI * k);
}

double TrafficDistributions::poissonTail(double m, double lambda) {
    if (m <= 0.0) return 1.0;
    if (std::isinf(m)) return 0.0;
    if (m > lambda) {
        // Upper tail: terms fall from k = m on.
        double term = poissonProbability(m, lambda);
        double sum = 0.0;
        for (double k = m, n = 0.0; n < maxTerms; k += 1.0, n += 1.0) {
            sum += term;
            term = term * lambda / (k + 1.0);
            if (!(term > sum * kNegligible)) break;
        }
        return sum;
    }
    // Lower tail below m <= lambda: terms fall from k = m - 1 down to 0.
    double term = poissonProbability(m - 1.0, lambda);
    double sum = 0.0;
    for (double k = m - 1.0, n = 0.0; n < maxTerms; k -= 1.0, n += 1.0) {
        sum += term;
        if (k == 0.0) break;
        term = term * k / lambda;
        if (!(term > sum * kNegligible)) break;
    }
    return sum >= 1.0 ? 0.0 : 1.0 - sum;
}

double TrafficDistributions::binomialProbability(double k, double n, double p) {
    const double q = 1.0 - p;
    if (p == 0.0) return k == 0.0 ? 1.0 : 0.0;
    if (q == 0.0) return k == n ? 1.0 : 0.0;
    if (k == 0.0) {
        if (n == 0.0) return 1.0;
        return std::exp(p < 0.1 ? -deviance(n, n * q) - n * p : n * std::log(q));
    }
    if (k == n) return std::exp(q < 0.1 ? -deviance(n, n * p) - n * q : n * std::log(p));
    const double lc = stirlingError(n) - stirlingError(k) - stirlingError(n - k) -
                      deviance(k, n * p) - deviance(n - k, n * q);
    const double lf = kLn2Pi + std::log(k) + std::log1p(-k / n);
    return std::exp(lc - 0.5 * lf);
}

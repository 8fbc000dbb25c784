// Erlang-B and Poisson dimensioning operations.
#include "traffic/gos.h"

#include <cmath>

#include "kitext/rwestring.h"
#include "trafficmath/molina.h"
#include "trafficmath/distributions.h"

namespace {

constexpr int kMax = TrafficLimits::maxCircuits;
constexpr double kTolerance = 0.001;
// Growing steps of the carried-traffic search taken one multiple at a time before the
// search gallops; real inputs never need more.
constexpr int kPlainGrowth = 16;

using Result = ResultValue<double>;
using Count = ResultValue<int>;

// B(n, A) by the recurrence B(k) = A B(k-1) / (k + A B(k-1)), k a double counting from 1.
// Once B has underflowed to 0 it stays 0, so the loop stops there.
double erlangB(int n, double a) {
    double b = 1.0;
    double k = 1.0;
    for (int i = 1; i <= n; ++i, k += 1.0) {
        const double ab = a * b;
        b = ab / (k + ab);
        if (b == 0.0) break;
    }
    return b;
}

double poissonB(int n, double a) {
    if (n == 0) return 1.0;
    const double p = Molina::blocking(n, a);
    return p < 0.0 ? 0.0 : p;
}

// B >= 1 - n/A for either model (n circuits carry at most n erlangs), so no count below
// A (1 - g) meets g: when that is above kMax, so is the answer.
bool beyondBound(double g, double a) {
    return a * (1.0 - g) > kMax;
}

// The fewest circuits whose Erlang-B grade of service at `a` is g or better (0 < g < 1),
// or -1 when that is more than kMax.
int erlangCircuits(double g, double a) {
    if (beyondBound(g, a)) return -1;
    double b = 1.0;
    double k = 1.0;
    for (int n = 1; n <= kMax; ++n, k += 1.0) {
        const double ab = a * b;
        b = ab / (k + ab);
        if (b <= g) return n;
    }
    return -1;
}

// The first n in [from, kMax] whose accurately summed Poisson tail is g or better, by
// bisection (the tail falls as n grows); -1 when there is none.
int poissonCircuitsFrom(int from, double g, double a) {
    if (TrafficDistributions::poissonTail(kMax, a) > g) return -1;
    int lo = from - 1;  // known to miss g (or below the range)
    int hi = kMax;      // known to meet it
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (TrafficDistributions::poissonTail(mid, a) <= g) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// The same for the Poisson model.
int poissonCircuits(double g, double a) {
    if (beyondBound(g, a)) return -1;
    if (a > Molina::plainLimit) {
        const int floorCount = static_cast<int>(a * (1.0 - g));
        return poissonCircuitsFrom(floorCount > 1 ? floorCount : 1, g, a);
    }
    // One running partial sum serves every candidate: the same sums, in the same order,
    // as computing each candidate afresh.
    const double e = std::exp(-a);
    double term = 1.0;
    double sum = 0.0;
    for (int n = 1; n <= kMax; ++n) {
        const double k = n - 1;
        if (k > 0.0) term = term * a / k;
        const double next = sum + term;
        const bool settled = next == sum && k >= a;
        sum = next;
        double p = 1.0 - e * sum;
        // Where the plain sum has lost the tail the scaled tail takes over, as in poissonB.
        if (Molina::plainLosesTail(p, n, a)) return poissonCircuitsFrom(n, g, a);
        if (p < 0.0) p = 0.0;
        if (p <= g) return n;
        // The plain sum can no longer fall; an accurate tail takes over.
        if (settled) return poissonCircuitsFrom(n, g, a);
    }
    return -1;
}

// Bisection for the offered traffic at which n circuits reach g (0 < g < 1): the last
// midpoint evaluated. It also stops when the midpoint equals an end, where a gap wider
// than the tolerance can no longer shrink (traffic near 1e13 and above).
double offeredFor(int n, double g, double (*blocking)(int, double)) {
    double lo = 0.0;
    double hi = n / (1.0 - g);
    double m;
    do {
        m = (hi + lo) * 0.5;
        if (m == lo || m == hi) break;
        if (blocking(n, m) > g) {
            hi = m;
        } else {
            lo = m;
        }
    } while (hi - lo > kTolerance);
    return m;
}

// The outcome of the Erlang-B search for the offered traffic that n circuits carry as c:
// the last traffic tried and its grade of service.
struct CarriedSearch {
    double offered;
    double gos;
    bool found;
};

// Raises the upper bound by n until the group carries c, then bisects.
class OfferedForCarried {
  public:
    OfferedForCarried(int n, double c) : _n(n), _dn(n), _c(c) {}

    CarriedSearch run() {
        double h = _dn;
        double lo = _c;
        double hi = _dn;
        double a = 9999.0 * _dn;
        double b = 1.0;
        bool growing = true;
        int grown = 0;
        while (std::fabs(h - _c) > kTolerance) {
            if (growing && grown == kPlainGrowth) {
                // Saturated groups need the upper bound raised by many multiples of n:
                // find the first multiple that ends the growth by galloping instead.
                double j;
                if (!gallop(grown, j)) return {a, b, false};
                a = j * _dn;
                b = erlangB(_n, a);
                h = a - a * b;
                lo = (j - 1.0) * _dn;
                hi = a;
                growing = false;
                continue;
            }
            a = growing ? hi : (hi + lo) * 0.5;
            b = erlangB(_n, a);
            h = a - a * b;
            if (growing) {
                if (h >= _c) {
                    growing = false;
                } else {
                    lo = a;
                    hi = hi + _dn;
                    ++grown;
                }
            } else {
                // The interval cannot shrink any further: rounding keeps h away from c.
                if (a == lo || a == hi) break;
                if (h > _c) {
                    hi = a;
                } else {
                    lo = a;
                }
            }
        }
        return {a, b, true};
    }

  private:
    // Whether the growing phase ends at the upper bound j n: as the loop above decides it.
    bool endsGrowth(double j) const {
        const double a = j * _dn;
        const double h = a - a * erlangB(_n, a);
        return h >= _c || !(std::fabs(h - _c) > kTolerance);
    }

    // The least j > known (multiples up to `known` do not end the growth), keeping j n
    // an exact integer as the repeated additions of the plain search do.
    bool gallop(int known, double& found) const {
        const double last = std::floor(0x1p52 / _dn);
        double lo = known;
        double hi = 0.0;
        for (double step = 1.0;; step *= 2.0) {
            const double j = lo + step < last ? lo + step : last;
            if (endsGrowth(j)) {
                hi = j;
                break;
            }
            if (j == last) return false;
            lo = j;
        }
        while (hi - lo > 1.0) {
            const double mid = std::floor((lo + hi) * 0.5);
            if (endsGrowth(mid)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        found = hi;
        return true;
    }

    const int _n;
    const double _dn;
    const double _c;
};

bool carriedOutOfRange(int n, double c) {
    return c < 0.0 || n < 0 || c >= n || n > kMax || !std::isfinite(c);
}

Result carriedOfferedFailure(int n, double c) {
    return Result::failure(RWEString::format(
        "Offered Traffic For Carried Traffic Calculation. Parameters out of range:  circuits = "
        "%d, traffic_carried = %lf",
        n, c));
}

Result carriedGosFailure(int n, double c) {
    return Result::failure(RWEString::format(
        "GOS For Carried GOS Calculation. Parameters out of range:  circuits = %d, "
        "traffic_carried = %lf",
        n, c));
}

bool designOutOfRange(int n, double c, double d) {
    return carriedOutOfRange(n, c) || d < 0.0 || d > 1.0 || !std::isfinite(d);
}

bool gosOutOfRange(double g) {
    return g < 0.0 || g > 1.0 || !std::isfinite(g);
}

bool trafficOutOfRange(double a) {
    return a < 0.0 || !std::isfinite(a);
}

bool searchCircuitsOutOfRange(int n) {
    return n < 0 || n > kMax;
}

// The circuits question of either model: its special answers, then its search.
template <class Failure>
Count circuitsFor(double g, double a, int (*search)(double, double), Failure failure) {
    if (gosOutOfRange(g) || trafficOutOfRange(a)) return failure();
    if (g == 0.0) return Count::ok(-1);
    if (g == 1.0) return Count::ok(0);
    const int n = search(g, a);
    return n < 0 ? failure() : Count::ok(n);
}

// The offered-traffic question of either model: its special answers, then the bisection.
template <class Failure>
Result offeredTrafficFor(int n, double g, double (*blocking)(int, double), Failure failure) {
    if (gosOutOfRange(g) || searchCircuitsOutOfRange(n)) return failure();
    if (g == 0.0 || g == 1.0 || n == 0) return Result::ok(-1.0);
    return Result::ok(offeredFor(n, g, blocking));
}

// The traffic carried at an offered traffic; the -1 answers are multiplied as well.
Result capacityOf(Result offered, double g) {
    if (!offered.error) offered.value = offered.value * (1.0 - g);
    return offered;
}

}  // namespace

namespace GOS {

ResultValue<double> ErlangB::offered::GOS(int N, double A) {
    // With both above the bound the recurrence would run for more than kMax steps before
    // its value underflows; with either within it, it ends within about kMax steps.
    if (N < 0 || trafficOutOfRange(A) || (N > kMax && A > kMax)) {
        return Result::failure(RWEString::format(
            "Grade of service calculation. Parameters out of range:  circuits=%d, offered "
            "traffic=%lf",
            N, A));
    }
    return Result::ok(N < 1 ? 1.0 : erlangB(N, A));
}

ResultValue<int> ErlangB::offered::Circuits(double g, double A) {
    return circuitsFor(g, A, erlangCircuits, [&] {
        return Count::failure(RWEString::format(
            "Circuits calculation. Parameters out of range:  gos=%lf, offered traffic=%lf", g, A));
    });
}

ResultValue<double> ErlangB::offered::Offered(int N, double g) {
    return offeredTrafficFor(N, g, erlangB, [&] {
        return Result::failure(RWEString::format(
            "Traffic offered calculation. Parameters out of range:  circuits=%d, gos=%lf", N, g));
    });
}

ResultValue<double> ErlangB::offered::Capacity(int N, double g) {
    return capacityOf(Offered(N, g), g);
}

ResultValue<double> ErlangB::carried::Offered(int N, double C) {
    if (carriedOutOfRange(N, C)) return carriedOfferedFailure(N, C);
    const CarriedSearch s = OfferedForCarried(N, C).run();
    return s.found ? Result::ok(s.offered) : carriedOfferedFailure(N, C);
}

ResultValue<double> ErlangB::carried::GOS(int N, double C) {
    if (carriedOutOfRange(N, C)) return carriedGosFailure(N, C);
    const CarriedSearch s = OfferedForCarried(N, C).run();
    return s.found ? Result::ok(s.gos) : carriedGosFailure(N, C);
}

ResultValue<int> ErlangB::carried::Required(int N, double C, double d) {
    auto failure = [&] {
        return Count::failure(
            RWEString::format("Circuits For Required Circuits Calculation. "
                              "Parameters out of range:  circuits = %d, "
                              "traffic_carried = %lf, design_gos = %lf",
                              N, C, d));
    };
    if (designOutOfRange(N, C, d)) return failure();
    const CarriedSearch s = OfferedForCarried(N, C).run();
    if (!s.found) return failure();
    if (d >= 1.0) return Count::ok(0);
    // No special answer for d = 0: the recurrence runs until B underflows to 0.
    const int n = erlangCircuits(d, s.offered);
    return n < 0 ? failure() : Count::ok(n);
}

ResultValue<double> Poisson::offered::GOS(int N, double A) {
    if (N < 0 || trafficOutOfRange(A)) {
        return Result::failure(
            RWEString::format("Poisson grade of service calculation. Parameters "
                              "out of range: circuits=%d, offered "
                              "traffic=%lf",
                              N, A));
    }
    return Result::ok(poissonB(N, A));
}

ResultValue<int> Poisson::offered::Circuits(double g, double A) {
    return circuitsFor(g, A, poissonCircuits, [&] {
        return Count::failure(
            RWEString::format("Poisson circuits calculation. Parameters out of "
                              "range: gos=%lf, offered traffic=%lf",
                              g, A));
    });
}

ResultValue<double> Poisson::offered::Offered(int N, double g) {
    return offeredTrafficFor(N, g, poissonB, [&] {
        return Result::failure(
            RWEString::format("Poisson traffic offered calculation. Parameters "
                              "out of range:  circuits=%d, gos=%lf",
                              N, g));
    });
}

ResultValue<double> Poisson::offered::Capacity(int N, double g) {
    return capacityOf(Offered(N, g), g);
}

ResultValue<double> Poisson::carried::Offered(int N, double C) {
    const Result g = ErlangB::carried::GOS(N, C);
    if (g.error) return g;
    return Poisson::offered::Offered(N, g.value);
}

ResultValue<double> Poisson::carried::GOS(int N, double C) {
    const Result a = ErlangB::carried::Offered(N, C);
    if (a.error) return a;
    return Result::ok(poissonB(N, a.value));
}

ResultValue<int> Poisson::carried::Required(int N, double C, double d) {
    auto failure = [&] {
        return Count::failure(RWEString::format(
            "Required Circuits Poisson . Parameters out of range:  circuits = %d, "
            "traffic_carried = %lf, dgos = %lf",
            N, C, d));
    };
    if (designOutOfRange(N, C, d)) return failure();
    const CarriedSearch s = OfferedForCarried(N, C).run();
    if (!s.found) return failure();
    const Count n = Poisson::offered::Circuits(d, s.offered);
    return n.error ? failure() : n;
}

}  // namespace GOS

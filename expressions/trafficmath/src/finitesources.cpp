// Engset and binomial grade of service for a finite number of sources.
#include <algorithm>
#include <cmath>

#include "kitext/rwestring.h"
#include "trafficmath/distributions.h"
#include "trafficmath/trafficmath.h"

namespace {

constexpr int kMax = TrafficLimits::maxCircuits;
constexpr double kNegligible = 1.0e-17;

}  // namespace

ResultValue<double> GOS::Engset::GOS(int servers, int sources, double traffic) {
    if (servers < 0 || sources < 1 || sources > kMax || !std::isfinite(traffic) || traffic < 0.0) {
        return ResultValue<double>::failure(RWEString::format(
            "Engset grade of service. Parameters out of range: servers=%d, sources=%d, "
            "traffic=%lf",
            servers, sources, traffic));
    }
    // The recurrence of Erlang B with the traffic of the sources still idle; it reaches 0
    // once there are more servers than sources.
    double e = 1.0;
    const int last = std::min(servers, sources + 1);
    for (int j = 1; j <= last && e != 0.0; ++j) {
        const double x = (sources - j + 1) * traffic * e;
        e = x / (j + x);
    }
    return ResultValue<double>::ok(e);
}

ResultValue<double> GOS::Binomial::GOS(int servers, int sources, double traffic) {
    if (servers < 0 || sources < 1 || sources > kMax || !(traffic >= 0.0 && traffic <= 1.0)) {
        return ResultValue<double>::failure(RWEString::format(
            "Binomial grade of service. Parameters out of range: servers=%d, sources=%d, "
            "traffic=%lf",
            servers, sources, traffic));
    }
    const int others = sources - 1;
    if (servers == 0) return ResultValue<double>::ok(1.0);
    if (servers > others || traffic == 0.0) return ResultValue<double>::ok(0.0);
    if (traffic == 1.0) return ResultValue<double>::ok(1.0);
    // Sum Pr[k busy] for k >= servers outward from the largest term, so that no term that
    // matters underflows.
    const double a = traffic;
    const double n = others;
    const double mode = std::min(n, std::floor((n + 1.0) * a));
    const double start = std::max(static_cast<double>(servers), mode);
    const double first = TrafficDistributions::binomialProbability(start, n, a);
    double sum = first;
    double term = first;
    for (double k = start; k < n; k += 1.0) {
        term = term * (n - k) / (k + 1.0) * a / (1.0 - a);
        sum += term;
        if (!(term > sum * kNegligible)) break;
    }
    term = first;
    for (double k = start; k > servers; k -= 1.0) {
        term = term * k / (n - k + 1.0) * (1.0 - a) / a;
        sum += term;
        if (!(term > sum * kNegligible)) break;
    }
    return ResultValue<double>::ok(std::min(1.0, sum));
}

// Erlang C (M/M/c) delay formulas.
#include <cmath>

#include "kitext/rwestring.h"
#include "trafficmath/trafficmath.h"

namespace {

constexpr int kMax = TrafficLimits::maxCircuits;

// The Erlang-B value by its recurrence, which stays within 0..1 for any traffic.
double erlangB(int circuits, double traffic) {
    double b = 1.0;
    double k = 1.0;
    for (int i = 1; i <= circuits && b != 0.0; ++i, k += 1.0) {
        const double ab = traffic * b;
        b = ab / (k + ab);
    }
    return b;
}

// C(c, a) from the Erlang-B value b of the same circuits and traffic.
double waitingFromB(int c, double a, double b) {
    return c * b / (c - a * (1.0 - b));
}

double waitProbability(int c, double a) {
    return a >= c ? 1.0 : waitingFromB(c, a, erlangB(c, a));
}

double longWaitProbability(int c, double a, double d, double h) {
    if (a >= c) return 1.0;
    return waitProbability(c, a) * std::exp(-(c - a) * d / h);
}

bool finite(double a, double b, double c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// The checks shared by the four operations on (c, a, d, h).
bool delayArgumentsValid(int c, double a, double d, double h) {
    return finite(a, d, h) && c >= 1 && c <= kMax && a >= 0.0 && d >= 0.0 && h > 0.0;
}

template <class T>
ResultValue<T> delayFailure(const char* what, int c, double a, double d, double h) {
    return ResultValue<T>::failure(RWEString::format(
        "Erlang C %s. Parameters out of range: circuits=%d, offered traffic=%lf, delay=%lf, "
        "holding time=%lf",
        what, c, a, d, h));
}

bool criticalArgumentsValid(double q, double d, double h) {
    return finite(q, d, h) && q > 0.0 && q <= 1.0 && d >= 0.0 && h > 0.0;
}

ResultValue<double> critical(const char* what, int c, double q, double d, double h) {
    if (!criticalArgumentsValid(q, d, h) || c < 1 || c > kMax) {
        return ResultValue<double>::failure(RWEString::format(
            "Erlang C %s. Parameters out of range: circuits=%d, probability=%lf, delay=%lf, "
            "holding time=%lf",
            what, c, q, d, h));
    }
    if (q == 1.0) return ResultValue<double>::ok(c);
    // P(W > d) rises from 0 at no traffic to 1 at c erlangs: bisect for the last traffic
    // that stays within q.
    double lo = 0.0, hi = c;
    for (int step = 0; step < 200 && hi - lo > hi * 1.0e-12; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (mid == lo || mid == hi) break;
        if (longWaitProbability(c, mid, d, h) <= q) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return ResultValue<double>::ok(lo);
}

}  // namespace

ResultValue<double> TrafficErlangC::DelayProbability::Acceptable(const int c, const double a,
                                                                 const double d, const double h) {
    if (!delayArgumentsValid(c, a, d, h)) {
        return delayFailure<double>("delay probability", c, a, d, h);
    }
    return ResultValue<double>::ok(waitProbability(c, a));
}

ResultValue<double> TrafficErlangC::DelayProbability::Unacceptable(const int c, const double a,
                                                                   const double d, const double h) {
    if (!delayArgumentsValid(c, a, d, h)) {
        return delayFailure<double>("unacceptable delay probability", c, a, d, h);
    }
    return ResultValue<double>::ok(longWaitProbability(c, a, d, h));
}

ResultValue<double> TrafficErlangC::Delay::All(const int c, const double a, const double d,
                                               const double h) {
    if (!delayArgumentsValid(c, a, d, h) || a >= c) {
        return delayFailure<double>("mean delay of all calls", c, a, d, h);
    }
    return ResultValue<double>::ok(waitProbability(c, a) * h / (c - a));
}

ResultValue<double> TrafficErlangC::Delay::Delayed(const int c, const double a, const double d,
                                                   const double h) {
    if (!delayArgumentsValid(c, a, d, h) || a >= c) {
        return delayFailure<double>("mean delay of delayed calls", c, a, d, h);
    }
    return ResultValue<double>::ok(h / (c - a));
}

ResultValue<double> TrafficErlangC::Offered(const int c, const double q, const double d,
                                            const double h) {
    return critical("critical offered traffic", c, q, d, h);
}

ResultValue<double> TrafficErlangC::Carried(const int c, const double q, const double d,
                                            const double h) {
    return critical("critical carried traffic", c, q, d, h);
}

ResultValue<int> TrafficErlangC::Circuits(double carried, double q, double d, double h) {
    auto failure = [&] {
        return ResultValue<int>::failure(RWEString::format(
            "Erlang C circuits. Parameters out of range: carried traffic=%lf, probability=%lf, "
            "delay=%lf, holding time=%lf",
            carried, q, d, h));
    };
    if (!criticalArgumentsValid(q, d, h) || !std::isfinite(carried) || carried < 0.0 ||
        carried >= kMax) {
        return failure();
    }
    // The smallest stable group has more circuits than erlangs; the Erlang-B value is
    // then advanced one circuit at a time.
    int c = static_cast<int>(std::floor(carried)) + 1;
    double b = erlangB(c, carried);
    for (; c <= kMax; ++c) {
        const double wait = waitingFromB(c, carried, b) * std::exp(-(c - carried) * d / h);
        if (wait <= q) return ResultValue<int>::ok(c);
        const double ab = carried * b;
        b = ab / ((c + 1.0) + ab);
    }
    return failure();
}

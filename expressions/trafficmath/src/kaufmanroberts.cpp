// The Kaufman-Roberts recursion over link occupancy.
#include <algorithm>
#include <cmath>

#include "kitext/rwestring.h"
#include "trafficmath/trafficmath.h"

namespace {

constexpr int kMax = TrafficLimits::maxCircuits;
// Values are scaled down by an exact power of two before they can overflow.
constexpr double kRescaleAbove = 0x1p800;
constexpr int kRescaleExponent = -800;

// A sum with Neumaier's compensation, so that sliding a window (adding the newest state,
// removing the oldest) keeps its accuracy.
class CompensatedSum {
  public:
    void add(double x) {
        const double t = _sum + x;
        _carry += std::fabs(_sum) >= std::fabs(x) ? (_sum - t) + x : (x - t) + _sum;
        _sum = t;
    }
    double value() const { return _sum + _carry; }
    void reset(double v) {
        _sum = v;
        _carry = 0.0;
    }
    void scale(int exponent) {
        _sum = std::ldexp(_sum, exponent);
        _carry = std::ldexp(_carry, exponent);
    }

  private:
    double _sum = 0.0;
    double _carry = 0.0;
};

// The unnormalised occupancy q(0..j) of a link whose capacity grows one unit per advance().
// Only the last (widest bandwidth + 1) values are kept: nothing reads further back.
class Occupancy {
  public:
    Occupancy(const std::vector<int>& bandwidth, const std::vector<double>& traffic)
        : _bandwidth(bandwidth), _window(bandwidth.size()), _sinceExact(bandwidth.size(), 0) {
        const int widest = *std::max_element(bandwidth.begin(), bandwidth.end());
        _ring.assign(static_cast<size_t>(widest) + 1, 0.0);
        _ring[0] = 1.0;
        _load.resize(bandwidth.size());
        for (size_t k = 0; k < bandwidth.size(); ++k) {
            _load[k] = traffic[k] * bandwidth[k];
            if (bandwidth[k] > 0) _window[k].reset(1.0);
        }
    }

    int capacity() const { return _j; }

    void advance() {
        const int j = _j + 1;
        double sum = 0.0;
        for (size_t k = 0; k < _bandwidth.size(); ++k) {
            if (_bandwidth[k] > 0 && _bandwidth[k] <= j) sum += _load[k] * at(j - _bandwidth[k]);
        }
        const double q = sum / j;
        _ring[slot(j)] = q;
        _j = j;
        _total += q;
        for (size_t k = 0; k < _bandwidth.size(); ++k) {
            const int b = _bandwidth[k];
            if (b == 0) continue;
            _window[k].add(q);
            if (j - b >= 0) _window[k].add(-at(j - b));
            // A fresh exact sum every b steps keeps the rounding of the sliding sum bounded.
            if (++_sinceExact[k] >= b) recompute(k);
        }
        if (q > kRescaleAbove || _total > kRescaleAbove) rescale();
    }

    // The blocking of class k at the current capacity; exact recomputes the window first.
    double blocking(size_t k, bool exact) {
        const int b = _bandwidth[k];
        if (b == 0) return 0.0;
        if (b > _j) return 1.0;
        if (exact) recompute(k);
        return std::min(1.0, std::max(0.0, _window[k].value() / _total));
    }

  private:
    size_t slot(int j) const { return static_cast<size_t>(j) % _ring.size(); }
    double at(int j) const { return _ring[slot(j)]; }

    void recompute(size_t k) {
        double sum = 0.0;
        for (int i = std::max(0, _j - _bandwidth[k] + 1); i <= _j; ++i) sum += at(i);
        _window[k].reset(sum);
        _sinceExact[k] = 0;
    }

    void rescale() {
        for (double& v : _ring) v = std::ldexp(v, kRescaleExponent);
        _total = std::ldexp(_total, kRescaleExponent);
        for (CompensatedSum& w : _window) w.scale(kRescaleExponent);
    }

    const std::vector<int>& _bandwidth;
    std::vector<double> _load;
    std::vector<double> _ring;
    std::vector<CompensatedSum> _window;
    std::vector<int> _sinceExact;
    int _j = 0;
    double _total = 1.0;
};

ResultValue<int> invalidClasses() {
    return ResultValue<int>::failure("Kaufman-Roberts. Class descriptions invalid.");
}

}  // namespace

CvKaufmanRoberts::CvKaufmanRoberts(const int n, const int* classes, const double* traffic) {
    if (n > 0 && classes != nullptr && traffic != nullptr) {
        _bandwidth.assign(classes, classes + n);
        _traffic.assign(traffic, traffic + n);
    }
}

CvKaufmanRoberts::CvKaufmanRoberts(const int n)
    : _bandwidth(static_cast<size_t>(std::max(n, 0)), 0),
      _traffic(static_cast<size_t>(std::max(n, 0)), 0.0) {}

void CvKaufmanRoberts::setTraffic(int i, double traffic, int serviceClass) {
    if (i < 0 || static_cast<size_t>(i) >= _traffic.size()) return;
    _traffic[static_cast<size_t>(i)] = traffic;
    _bandwidth[static_cast<size_t>(i)] = serviceClass;
}

bool CvKaufmanRoberts::verifyClasses() const {
    if (_traffic.empty()) return false;
    for (size_t k = 0; k < _traffic.size(); ++k) {
        if (!(_traffic[k] >= 0.0 && _traffic[k] <= kMax)) return false;
        if (_bandwidth[k] < 0 || _bandwidth[k] > kMax) return false;
    }
    return true;
}

// Class i = -1 means every class.
ResultValue<int> CvKaufmanRoberts::search(int i, double p) const {
    if (!verifyClasses()) return invalidClasses();
    Occupancy link(_bandwidth, _traffic);
    const size_t first = i < 0 ? 0 : static_cast<size_t>(i);
    const size_t last = i < 0 ? _bandwidth.size() : first + 1;
    for (;;) {
        bool below = true;
        for (size_t k = first; k < last && below; ++k) {
            // A sliding value that passes is confirmed by an exact one.
            below = link.blocking(k, false) < p && link.blocking(k, true) < p;
        }
        if (below) return ResultValue<int>::ok(link.capacity());
        if (link.capacity() == kMax) break;
        link.advance();
    }
    return ResultValue<int>::failure(RWEString::format(
        "Kaufman-Roberts capacity. No capacity up to %d keeps the blocking below %lf", kMax, p));
}

ResultValue<int> CvKaufmanRoberts::MinC(int i, double p) const {
    if (i < 0 || static_cast<size_t>(i) >= _traffic.size() || !(p > 0.0 && p <= 1.0)) {
        return ResultValue<int>::failure(RWEString::format(
            "Kaufman-Roberts capacity. Parameters out of range: class=%d, probability=%lf", i, p));
    }
    return search(i, p);
}

ResultValue<int> CvKaufmanRoberts::AllC(double p) const {
    if (!(p > 0.0 && p <= 1.0)) {
        return ResultValue<int>::failure(RWEString::format(
            "Kaufman-Roberts capacity. Parameters out of range: probability=%lf", p));
    }
    return search(-1, p);
}

ResultValue<double> CvKaufmanRoberts::blocking(int i, int capacity) const {
    if (!verifyClasses()) return ResultValue<double>::failure(invalidClasses());
    Occupancy link(_bandwidth, _traffic);
    while (link.capacity() < capacity) link.advance();
    const size_t first = i < 0 ? 0 : static_cast<size_t>(i);
    const size_t last = i < 0 ? _bandwidth.size() : first + 1;
    double worst = 0.0;
    for (size_t k = first; k < last; ++k) worst = std::max(worst, link.blocking(k, true));
    return ResultValue<double>::ok(worst);
}

ResultValue<double> CvKaufmanRoberts::PB(int i, const int capacity) const {
    if (i < 0 || static_cast<size_t>(i) >= _traffic.size() || capacity < 0 || capacity > kMax) {
        return ResultValue<double>::failure(RWEString::format(
            "Kaufman-Roberts blocking. Parameters out of range: class=%d, capacity=%d", i,
            capacity));
    }
    return blocking(i, capacity);
}

ResultValue<double> CvKaufmanRoberts::MaxPB(const int capacity) const {
    if (capacity < 0 || capacity > kMax) {
        return ResultValue<double>::failure(RWEString::format(
            "Kaufman-Roberts blocking. Parameters out of range: capacity=%d", capacity));
    }
    return blocking(-1, capacity);
}

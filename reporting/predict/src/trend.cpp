// Least-squares lines and Pearson's correlation over trend series.
#include "predict/trend.h"

#include <cmath>

namespace {

// Means and centred sums of squares and products of (time in periods, value).
struct Sums {
    double sxx = 0.0, syy = 0.0, sxy = 0.0, mx = 0.0, my = 0.0;
};

Sums sums(const RWTValOrderedVector<DataTrendPair>& points, double period) {
    Sums s;
    const size_t n = points.entries();
    // The first time as origin keeps the squares of large kit-second times exact enough.
    const double origin = n ? points[0].time() : 0.0;
    for (size_t i = 0; i < n; ++i) {
        s.mx += (points[i].time() - origin) / period;
        s.my += points[i].value();
    }
    s.mx /= static_cast<double>(n);
    s.my /= static_cast<double>(n);
    for (size_t i = 0; i < n; ++i) {
        const double dx = (points[i].time() - origin) / period - s.mx;
        const double dy = points[i].value() - s.my;
        s.sxx += dx * dx;
        s.syy += dy * dy;
        s.sxy += dx * dy;
    }
    s.mx += origin / period;
    return s;
}

}  // namespace

LinearTrender::~LinearTrender() = default;

bool LinearTrender::fit(const RWTValOrderedVector<DataTrendPair>& points, int secondsPerPeriod, double& slope,
                        double& intercept) const {
    if (points.entries() < 2) return false;
    const Sums s = sums(points, secondsPerPeriod < 1 ? 1.0 : secondsPerPeriod);
    if (s.sxx == 0.0) return false;
    slope = s.sxy / s.sxx;
    intercept = s.my - slope * s.mx;
    return true;
}

PearsonCorrelator::~PearsonCorrelator() = default;

bool PearsonCorrelator::correlate(const RWTValOrderedVector<DataTrendPair>& points, double& r) const {
    if (points.entries() < 2) return false;
    const Sums s = sums(points, 1.0);
    if (s.sxx == 0.0 || s.syy == 0.0) return false;
    r = s.sxy / std::sqrt(s.sxx * s.syy);
    return true;
}

int DataTrend::buildTrend(DataTrendAccess& access, const LinearTrender& trender,
                          const PearsonCorrelator& correlator) {
    _series.clear();
    const int n = access.keys();
    const int period = access.secondsPerPeriod();
    for (int i = 0; i < n; ++i) {
        RWTValOrderedVector<DataTrendPair> points;
        access.getData(i, points);
        Series s;
        s.key = access.key(i);
        s.samples = static_cast<int>(points.entries());
        double slope = 0.0, intercept = 0.0, r = 0.0;
        if (trender.fit(points, period, slope, intercept)) {
            s.b = slope;
            s.a = intercept;
        }
        if (correlator.correlate(points, r)) s.r = r;
        _series.push_back(s);
    }
    return n;
}

const DataTrend::Series* DataTrend::at(int k) const {
    return k >= 0 && k < series() ? &_series[static_cast<size_t>(k)] : nullptr;
}

int DataTrend::key(int k) const { return at(k) ? at(k)->key : 0; }
DoubleValue DataTrend::b(int k) const { return at(k) ? at(k)->b : DoubleValue(); }
DoubleValue DataTrend::a(int k) const { return at(k) ? at(k)->a : DoubleValue(); }
DoubleValue DataTrend::correlation(int k) const { return at(k) ? at(k)->r : DoubleValue(); }
int DataTrend::samples(int k) const { return at(k) ? at(k)->samples : 0; }

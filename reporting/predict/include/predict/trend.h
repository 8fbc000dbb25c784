// Trends of the forecasting library: DataTrend fits one straight line per series of a
// DataTrendAccess (LinearTrender: least squares, the slope per period of the access) and
// measures how well the points follow it (PearsonCorrelator).
#pragma once

#include <vector>

#include "kit/tcollections.h"
#include "predict/datatrend.h"
#include "sysutil/doublevalue.h"

class LinearTrender {
  public:
    virtual ~LinearTrender();
    // The least-squares line through the points, with the times counted in periods of
    // secondsPerPeriod seconds (a value below 1 counts as 1 second). False, and the outputs
    // left alone, with fewer than two points or when all points share one time.
    virtual bool fit(const RWTValOrderedVector<DataTrendPair>& points, int secondsPerPeriod, double& slope,
                     double& intercept) const;
};

class PearsonCorrelator {
  public:
    virtual ~PearsonCorrelator();
    // Pearson's correlation of time and value. False with fewer than two points or when the
    // times or the values are all equal (the correlation is not defined).
    virtual bool correlate(const RWTValOrderedVector<DataTrendPair>& points, double& r) const;
};

class DataTrend {
  public:
    // Fits every series of the access; answers the number of series.
    int buildTrend(DataTrendAccess& access, const LinearTrender& trender, const PearsonCorrelator& correlator);

    // Per series k (0 .. series() - 1, in the access's order): its key, the slope per period
    // and the intercept (null when no line fits), the correlation (null when not defined) and
    // the number of points. An index out of range answers null and 0.
    int series() const { return static_cast<int>(_series.size()); }
    int key(int k) const;
    DoubleValue b(int k) const;
    DoubleValue a(int k) const;
    DoubleValue correlation(int k) const;
    int samples(int k) const;

  private:
    struct Series {
        int key = 0;
        DoubleValue a, b, r;
        int samples = 0;
    };
    const Series* at(int k) const;
    std::vector<Series> _series;
};

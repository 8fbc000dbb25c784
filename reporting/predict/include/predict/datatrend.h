// The trend-data source of the forecasting library: numbered series of (time, value)
// points that a trend builder reads.
#pragma once

#include "kit/tcollections.h"
#include "kit/time.h"

// One point: a time in kit seconds (as a double) and a value.
class DataTrendPair {
  public:
    DataTrendPair() = default;
    DataTrendPair(double time, double value) : _time(time), _value(value) {}
    double time() const { return _time; }
    double value() const { return _value; }
    friend bool operator==(const DataTrendPair& a, const DataTrendPair& b) {
        return a._time == b._time && a._value == b._value;
    }

  private:
    double _time = 0.0;
    double _value = 0.0;
};

class DataTrendAccess {
  public:
    virtual ~DataTrendAccess();
    virtual int keys() = 0;
    virtual int key(int i) = 0;
    // Appends the points of series i to out.
    virtual void getData(int i, RWTValOrderedVector<DataTrendPair>& out) = 0;
    virtual RWTime firstTime() = 0;
    virtual RWTime lastTime() = 0;
    virtual int secondsPerPeriod() = 0;
};

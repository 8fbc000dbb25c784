#include "trafficstore/bhinterval.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"
#include "tracelog/trace.h"

const double BHValue::nullNHValue = std::bit_cast<double>(uint64_t{0x7FDFFFFFFFFFFFFF});

namespace {
CvEnvironment debugPercentile("CV_DEBUG_PERCENTILE");
CvEnvironment debugNormalized("CV_DEBUG_NORMALIZED");

int threeWay(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The rank order of a sample (value, hour) against another: busier first, NaN after every
// number, equal values by hour. -1, 0 or 1.
int rankOrder(double value, const RWTime& hour, const BHValue& other) {
    // Both comparisons fail when either value is NaN.
    if (value > other.value) return -1;
    if (value < other.value) return 1;
    const bool nanThis = std::isnan(value);
    const bool nanOther = std::isnan(other.value);
    if (nanThis != nanOther) return nanThis ? 1 : -1;  // NaN after every number
    const int byHour = threeWay(hour.seconds(), other.hour.seconds());
    return BHData::useFirstBHWhenEqual() != 0 ? byHour : -byHour;
}
}  // namespace

BHValue::BHValue(const BHData& sample)
    : hour(sample.hour), value(sample.value), nhValue(sample.nhValue) {}

BHValue::~BHValue() = default;

int BHValue::compare(const BHValue& other) const { return rankOrder(value, hour, other); }

int BHValue::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const BHValue*>(other);
    if (o == nullptr) {
        // Reported, not aborted: a foreign object orders as the plain collectable does.
        CvTraceStatic::output("BHValue::compareTo", "Unable to cast to BHValue");
        return RWCollectable::compareTo(other);
    }
    return compare(*o);
}

unsigned BHValue::hash() const {
    const auto bits = std::bit_cast<uint64_t>(value);
    return static_cast<unsigned>(bits ^ (bits >> 32));
}

bool BHValue::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }

int BHValue::nhValueIsNull() const { return nhValue == nullNHValue ? 1 : 0; }

BHInterval::BHInterval(RWTime start, BusyHourDeterminerDef* def, std::pmr::memory_resource* memory)
    : _def(def),
      _start(start),
      _values(memory),
      _limit(def != nullptr ? static_cast<size_t>(std::max(0, def->startFromNth)) +
                                  static_cast<size_t>(std::max(0, def->numberOfHours))
                            : 0) {
    // Nothing reserved: the window may be far wider than the samples that arrive.
}

BHInterval::~BHInterval() = default;

int BHInterval::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const BHInterval*>(other);
    if (o == nullptr) return RWCollectable::compareTo(other);
    return _start.compareTo(o->_start);
}

unsigned BHInterval::hash() const {
    const auto s = static_cast<uint64_t>(_start.seconds());
    return static_cast<unsigned>(s ^ (s >> 32));
}

bool BHInterval::isEqual(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const BHInterval*>(other);
    return o != nullptr && o->_start == _start;
}

void BHInterval::accumulate(const BHData& sample) { rank(sample.hour, sample.value, sample.nhValue); }

void BHInterval::accumulate(const BHValue& sample) { rank(sample.hour, sample.value, sample.nhValue); }

void BHInterval::rank(RWTime hour, double value, double nhValue) {
    const size_t n = _values.size();
    if (n >= _limit) {
        // A sample that ranks at or below the last of a full interval is dropped before
        // anything is copied.
        if (n == 0 || rankOrder(value, hour, _values.back()) >= 0) return;
    } else if (_values.capacity() == 0) {
        // A small window is reserved whole with its first sample (one allocation, not one
        // per doubling); a wide one grows with the samples that arrive.
        _values.reserve(std::min<size_t>(_limit, 8));
    }
    // Windows are short: the place is found from the back (the samples are in strict rank
    // order, so an equal one is met on the way).
    size_t at = n;
    for (; at > 0; --at) {
        const int c = rankOrder(value, hour, _values[at - 1]);
        if (c == 0) return;  // equal sample kept once
        if (c > 0) break;
    }
    // The samples from the place on move back by one by assignment (no sample is made or
    // destroyed but the one added); in a full interval the last one, which ranks after the
    // sample, drops out, so that the vector never grows past the window.
    const bool full = n >= _limit;
    if (!full) _values.emplace_back(hour, value, nhValue);
    for (size_t i = full ? n - 1 : n; i > at; --i) _values[i] = _values[i - 1];
    BHValue& slot = _values[at];
    slot.hour = hour;
    slot.value = value;
    slot.nhValue = nhValue;
}

void BHInterval::accumulate(BHInterval* other) {
    if (other == nullptr || other == this) return;
    for (const BHValue& v : other->_values) accumulate(v);
}

const BHValue* BHInterval::at(int n) const {
    if (n < 0) return nullptr;
    const size_t i = static_cast<size_t>(n) + static_cast<size_t>(std::max(0, startFromNth()));
    return i < _values.size() ? &_values[i] : nullptr;
}

RWTime BHInterval::getNthBusiestHour(int n) const {
    const BHValue* v = at(n);
    return v != nullptr ? v->hour : RWTime(0UL);
}

double BHInterval::getNthBusiestValue(int n) const {
    const BHValue* v = at(n);
    return v != nullptr ? v->value : -1.0;
}

double BHInterval::value(int n) const {
    const BHValue* v = at(n);
    return v != nullptr ? v->nhValue : 0.0;
}

int BHInterval::valueIsNull(int n) const {
    const BHValue* v = at(n);
    return v == nullptr || v->nhValueIsNull() != 0 ? 1 : 0;
}

int BHInterval::startFromNth() const { return _def != nullptr ? _def->startFromNth : 0; }

int BHInterval::busiestHours() const { return _def != nullptr ? _def->numberOfHours : 0; }

int BHInterval::valuesNotNull() const {
    return static_cast<int>(std::count_if(_values.begin(), _values.end(),
                                          [](const BHValue& v) { return v.nhValueIsNull() == 0; }));
}

double BHInterval::totalValue() const {
    double sum = 0.0;
    for (const BHValue& v : _values)
        if (v.nhValueIsNull() == 0) sum += v.nhValue;
    return sum;
}

double BHInterval::meanValue() const {
    const int n = valuesNotNull();
    return n < 1 ? 0.0 : totalValue() / n;
}

void BHInterval::filterPercentile(int p) {
    static const char* fn = "BHInterval::filterPercentile()";
    const int count = values();
    RWEString line("Percentile=");
    line += RWEString(p, RWEString::formatInt);
    line += " Count=";
    line += RWEString(count, RWEString::formatInt);
    line += " Start=";
    line += _start.asString();
    CvTraceStatic::output(fn, line.data());
    if (count < 2) return;
    const bool debug = debugPercentile.isSet();
    if (debug) {
        RWEString max("Max: ");
        max += RWEString(_values.front().value, RWEString::formatDouble);
        max += " ";
        max += _values.front().hour.asString();
        CvTraceStatic::output(fn, max.data());
    }
    const double scaled = std::trunc(static_cast<double>(p) * static_cast<double>(count - 1) / 100.0);
    // Clipped in double first, so that no integer conversion can overflow.
    const double raw = std::clamp(static_cast<double>(count) - scaled - 1.0, 0.0,
                                  static_cast<double>(count - 1));
    const auto pos = static_cast<size_t>(raw);
    const BHValue keeper = _values[pos];
    _values.clear();
    _values.push_back(keeper);
    if (debug) {
        RWEString keep("Keeper: ");
        keep += " Pos=";
        keep += RWEString(static_cast<int>(pos), RWEString::formatInt);
        keep += "  Value=";
        keep += RWEString(keeper.value, RWEString::formatDouble);
        keep += "  ";
        keep += keeper.hour.asString();
        CvTraceStatic::output(fn, keep.data());
    }
}

DoubleValue BHInterval::nHigh(int n, int maxFilter, double factor) const {
    DoubleValue result;
    const int end = std::min(n, values());
    if (maxFilter >= end) return result;
    if (maxFilter < 0) maxFilter = 0;
    double sum = 0.0;
    for (int i = maxFilter; i < end; ++i) sum += _values[static_cast<size_t>(i)].value;
    const double mean0 = sum / (end - maxFilter);
    const double threshold = factor * mean0;
    int k = 0;
    for (int i = maxFilter - 1; i >= 0; --i) {
        const double v = _values[static_cast<size_t>(i)].value;
        if (!(v < threshold)) break;
        sum += v;
        ++k;
    }
    result = k > 0 ? sum / (end - maxFilter + k) : mean0;
    return result;
}

void BHInterval::normalizeNHigh(int n, int maxFilter, double factor) {
    const int c = values();
    if (n > c) {
        const int d = n - maxFilter;
        maxFilter = d < c ? c - d : 0;
        n = c;
    }
    if (debugNormalized.isSet()) {
        RWEString line("Normalize: ");
        line += _start.asString();
        line += "  N=";
        line += RWEString(n, RWEString::formatInt);
        line += "  maxfilter=";
        line += RWEString(maxFilter, RWEString::formatInt);
        CvTraceStatic::output("BHInterval::NormalizeNHigh", line.data());
    }
    // Nothing to filter, or an empty window below the filter (its mean is undefined).
    if (maxFilter <= 0 || n <= maxFilter) return;
    double sum = 0.0;
    for (int i = maxFilter; i < n; ++i) sum += _values[static_cast<size_t>(i)].value;
    const double threshold = factor * (sum / (n - maxFilter));
    for (int i = 0; i < maxFilter && !_values.empty(); ++i) {
        if (_values.front().value < threshold) break;
        _values.erase(_values.begin());
    }
}

// Projected busy hours: the weekday values per instance, week and hour, the builders that
// feed them, the trend source of the weekly forecasts and the stored-row collector.
#include "predict/pabh.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "kit/leadingnumber.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "predict/bhdata.h"

namespace {

const char* const kStampFormat = "%Y-%m-%d %H:%M:%S";

std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string row(int id, int instanceId, const RWTime& week, int hour, const PABHDataset::Weekdays& values,
                char sep) {
    std::string line = std::to_string(id) + sep + std::to_string(instanceId) + sep +
                       week.asString(kStampFormat).data() + sep + std::to_string(hour);
    for (const DoubleValue& v : values) {
        line += sep;
        if (!v.isNull()) line += number(v.value());
    }
    return line;
}

// A whole field as a number; null for an empty or non-numeric one.
DoubleValue parseValue(const RWEString& text) {
    if (text.isNull()) return DoubleValue();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.data(), &end);
    if (end == text.data() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return DoubleValue();
    return DoubleValue(v);
}

}  // namespace

// PABHDataset

PABHDataset::PABHDataset(CvTimeAggregation aggregation) : _aggregation(aggregation) {}

RWTime PABHDataset::weekStart(const RWTime& time) const { return CvTimeAggregation(TimeAggWeek).truncate(time); }

void PABHDataset::addSample(int instanceId, const RWTime& time, double value) {
    if (!time.isValid() || !std::isfinite(value)) return;
    const RWTime week = weekStart(time);
    const int day = static_cast<int>(RWDate(time).weekDay()) - 1;
    Cell& cell = _data[instanceId][week.seconds()][static_cast<int>(time.hour())][static_cast<size_t>(day)];
    ++cell.count;
    cell.mean += (value - cell.mean) / cell.count;
}

void PABHDataset::setHour(int instanceId, const RWTime& week, int hour, const Weekdays& values) {
    if (hour < 0 || hour > 23 || !week.isValid()) return;
    auto& cells = _data[instanceId][weekStart(week).seconds()][hour];
    for (size_t d = 0; d < 7; ++d) cells[d] = Cell{0.0, 0, values[d]};
}

void PABHDataset::compute() {
    // The weekday means are kept up to date as samples arrive: nothing is left to finish.
}

const PABHDataset::Hours* PABHDataset::hoursOf(int instanceId, const RWTime& time) const {
    const auto i = _data.find(instanceId);
    if (i == _data.end() || !time.isValid()) return nullptr;
    const auto w = i->second.find(weekStart(time).seconds());
    return w == i->second.end() ? nullptr : &w->second;
}

PABHDataset::Weekdays PABHDataset::weekdayValues(int instanceId, const RWTime& time, int hour) const {
    Weekdays out;
    const Hours* hours = hoursOf(instanceId, time);
    if (!hours) return out;
    const auto h = hours->find(hour);
    if (h == hours->end()) return out;
    for (size_t d = 0; d < 7; ++d) out[d] = h->second[d].current();
    return out;
}

int PABHDataset::busiestHour(int instanceId, const RWTime& time) const {
    const Hours* hours = hoursOf(instanceId, time);
    if (!hours) return -1;
    int best = -1;
    double bestMean = 0.0;
    for (const auto& [hour, cells] : *hours) {
        double mean = 0.0;
        int n = 0;
        for (const Cell& c : cells) {
            const DoubleValue v = c.current();
            if (v.isNull()) continue;
            ++n;
            mean += (v.value() - mean) / n;
        }
        if (n == 0) continue;
        if (best < 0 || mean > bestMean) {
            best = hour;
            bestMean = mean;
        }
    }
    return best;
}

DoubleValue PABHDataset::forecastPABH(int instanceId, const RWTime& time, int n) const {
    if (n < 1) return DoubleValue();
    const int hour = busiestHour(instanceId, time);
    if (hour < 0) return DoubleValue();
    std::vector<double> values;
    for (const DoubleValue& v : weekdayValues(instanceId, time, hour))
        if (!v.isNull()) values.push_back(v.value());
    std::sort(values.begin(), values.end(), std::greater<double>());
    const size_t k = std::min(values.size(), static_cast<size_t>(n));
    // A running mean with each term divided before the difference: neither a sum nor the
    // difference of two values at the ends of the range can overflow.
    double mean = 0.0;
    for (size_t i = 0; i < k; ++i) {
        const double count = static_cast<double>(i + 1);
        mean += values[i] / count - mean / count;
    }
    return DoubleValue(mean);
}

std::vector<int> PABHDataset::instances() const {
    std::vector<int> out;
    for (const auto& entry : _data) out.push_back(entry.first);
    return out;
}

std::vector<RWTime> PABHDataset::weeks(int instanceId) const {
    std::vector<RWTime> out;
    const auto i = _data.find(instanceId);
    if (i != _data.end())
        for (const auto& entry : i->second) out.emplace_back(entry.first);
    return out;
}

void PABHDataset::collect(PABHCollector& collector) const {
    for (const auto& [instance, weeks] : _data)
        for (const auto& [week, hours] : weeks)
            for (const auto& [hour, cells] : hours) {
                Weekdays values;
                bool any = false;
                for (size_t d = 0; d < 7; ++d) {
                    values[d] = cells[d].current();
                    any = any || !values[d].isNull();
                }
                if (any) collector.add(instance, RWTime(week), hour, values);
            }
}

void PABHDataset::dump(std::ostream& out) const {
    for (const auto& [instance, weeks] : _data)
        for (const auto& [week, hours] : weeks)
            for (const auto& [hour, cells] : hours) {
                Weekdays values;
                for (size_t d = 0; d < 7; ++d) values[d] = cells[d].current();
                out << row(0, instance, RWTime(week), hour, values, '|') << '\n';
            }
}

// PABHBuilder

PABHBuilder::PABHBuilder(PABHDataset* dataset, int days) : _dataset(dataset), _days(days) {}

PABHBuilder::~PABHBuilder() = default;

void PABHBuilder::accumulate(const BHData& data) {
    if (_dataset) _dataset->addSample(rwLeadingInt(data.instanceId.data()), data.hour, data.value);
}

RWEString PABHBuilder::brokenEntityId() { return RWEString(); }

void PABHBuilder::brokenPeriod(const RWEString&, const RWTime&) {}

void PABHBuilder::dump(std::ostream& out) {
    if (_dataset) _dataset->dump(out);
}

void PABHBuilder::read(int instanceId, const RWTime&, const RWTime& tstamp, Tokenizer& rest, char separator) {
    const RWEString hourText = rest.next(separator);
    const DoubleValue hour = parseValue(hourText);
    // The range first: a cast of a value outside int is undefined.
    if (hour.isNull() || hour.value() < 0 || hour.value() > 23 || hour.value() != std::floor(hour.value()))
        throw CvException((RWEString("PABHBuilder::read(): not an hour of the day: ") + hourText).data());
    PABHDataset::Weekdays values;
    for (DoubleValue& v : values) v = parseValue(rest.next(separator));
    if (_dataset) _dataset->setHour(instanceId, tstamp, static_cast<int>(hour.value()), values);
}

BDAVBuilder::~BDAVBuilder() = default;

// PABHDataAccess

PABHDataAccess::PABHDataAccess(const PABHDataset* dataset, int n)
    : _dataset(dataset), _n(n), _instances(dataset ? dataset->instances() : std::vector<int>()) {}

PABHDataAccess::~PABHDataAccess() = default;

int PABHDataAccess::keys() { return static_cast<int>(_instances.size()); }

int PABHDataAccess::key(int i) { return i >= 0 && i < keys() ? _instances[static_cast<size_t>(i)] : 0; }

void PABHDataAccess::getData(int i, RWTValOrderedVector<DataTrendPair>& out) {
    if (i < 0 || i >= keys()) return;
    const int instance = _instances[static_cast<size_t>(i)];
    for (const RWTime& week : _dataset->weeks(instance)) {
        const DoubleValue v = _dataset->forecastPABH(instance, week, _n);
        if (!v.isNull()) out.append(DataTrendPair(static_cast<double>(week.seconds()), v.value()));
    }
}

RWTime PABHDataAccess::firstTime() {
    RWTime first(0UL);
    for (int instance : _instances)
        for (const RWTime& week : _dataset->weeks(instance))
            if (!first.isValid() || week < first) first = week;
    return first;
}

RWTime PABHDataAccess::lastTime() {
    RWTime last(0UL);
    for (int instance : _instances)
        for (const RWTime& week : _dataset->weeks(instance))
            if (last < week) last = week;
    return last;
}

int PABHDataAccess::secondsPerPeriod() { return 7 * 86400; }

// PABHCollector

PABHCollector::PABHCollector(int busyHourId, DataBuffer& buffer) : _busyHourId(busyHourId), _buffer(buffer) {}

RWEString PABHCollector::schema() const {
    RWEString text("  <SCHEMA>\n   <CLASS Name=\"rg_pabh_tmp\">\n");
    text += "    <DATAMEMBER Type=\"INT\" Name=\"summary_id\"/>\n";
    text += "    <DATAMEMBER Type=\"INT\" Name=\"instance_id\"/>\n";
    text += "    <DATAMEMBER Type=\"DATE\" Name=\"tstamp\" Format=\"%Y-%m-%d %H:%M:%S\"/>\n";
    text += "    <DATAMEMBER Type=\"INT\" Name=\"hour\"/>\n";
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
        text += "    <DATAMEMBER Type=\"DOUBLE\" Name=\"";
        text += day;
        text += "Value\"/>\n";
    }
    text += "   </CLASS>\n  </SCHEMA>\n";
    return text;
}

void PABHCollector::add(int instanceId, const RWTime& weekStart, int hour, const PABHDataset::Weekdays& values) {
    const std::string line =
        " <OBJECT> <![CDATA[" + row(_busyHourId, instanceId, weekStart, hour, values, '|') + "]]> </OBJECT>\n";
    _buffer.append(line.data(), static_cast<unsigned>(line.size()));
    ++_rows;
}

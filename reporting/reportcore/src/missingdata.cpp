#include "reportcore/missingdata.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment missingDataMax("CvMissingDataMax");

const char* const kLimitExceeded =
    "** ERROR: There are additional missing hours, however the report limit has been exceeded. **";
const char* const kTerminated = "** MISSING DATA REPORT TERMINATED **";

// Bytes over the shorter length, then the shorter first.
int compareNames(const RWEString& a, const RWEString& b) {
    const size_t n = std::min(a.length(), b.length());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

// The sorted order of the section: compareTo, and among rows that compare equal (days of
// two instances of the same name) the instance id, so that the rows kept at the limit do
// not depend on the order the instances were stored in.
bool sortsBefore(const MissingRow& a, const MissingRow& b) {
    const int c = MissingRow::compare(a, b);
    if (c) return c < 0;
    return compareNames(a.day()->missingInstance()->Id(), b.day()->missingInstance()->Id()) < 0;
}

}  // namespace

int getMaxMissingRows() {
    const RWCString text = missingDataMax.text();
    const long long value = rwLeadingInteger(text.data(), LLONG_MIN, LLONG_MAX).value;
    if (value > 10000) return 10000;
    if (value < 300) return 300;
    return static_cast<int>(value);
}

// MissingDay

MissingDay::MissingDay(MissingInstance* instance, const RWDate& day)
    : RWCollectableDate(day), _instance(instance) {}

MissingDay::MissingDay(const MissingDay& other) : RWCollectableDate(other), _instance(other._instance) {}

MissingDay::~MissingDay() = default;

void MissingDay::add(const RWTime& time) {
    _hours.insert(std::upper_bound(_hours.begin(), _hours.end(), time), time);
}

RWEString MissingDay::description(const RWEString& separator) const {
    RWEString text = _instance ? _instance->instanceName() : RWEString();
    text.append(separator);
    text.append(asString("%Y-%m-%d"));
    text.append(separator);
    for (size_t i = 0; i < _hours.size(); ++i) {
        if (i) text.append(", ");
        text.append(_hours[i].asString("%H:%M"));
    }
    return text;
}

// MissingInstance

MissingInstance::MissingInstance(const RWEString& id, const RWEString& name)
    : RWCollectableString(id), _instanceName(name) {
    _days.reserve(64);
}

MissingInstance::~MissingInstance() = default;

void MissingInstance::add(const RWTime& time) {
    const RWDate day(time);
    auto at = std::lower_bound(_days.begin(), _days.end(), day,
                               [](const std::unique_ptr<MissingDay>& d, const RWDate& date) { return *d < date; });
    if (at == _days.end() || !(**at == day)) at = _days.insert(at, std::make_unique<MissingDay>(this, day));
    (*at)->add(time);
}

MissingDay* MissingInstance::missingDay(int i) const {
    return i >= 0 && i < missingDays() ? _days[static_cast<size_t>(i)].get() : nullptr;
}

void MissingInstance::collectDays(RWCollection& rows) const {
    for (const auto& d : _days) rows.insert(new MissingRow(d.get()));
}

// MissingRow

MissingRow::~MissingRow() = default;

int MissingRow::compare(const MissingRow& a, const MissingRow& b) {
    if (a._day == b._day) return 0;
    if (!a._day || !b._day) return a._day ? 1 : -1;
    const MissingInstance* ia = a._day->missingInstance();
    const MissingInstance* ib = b._day->missingInstance();
    if (ia != ib) {
        const int c = compareNames(ia ? ia->instanceName() : RWEString(), ib ? ib->instanceName() : RWEString());
        if (c) return c;
    }
    return a._day->RWDate::compareTo(*b._day);
}

int MissingRow::compareTo(const RWCollectable* other) const {
    const auto* row = dynamic_cast<const MissingRow*>(other);
    return row ? compare(*this, *row) : RWCollectable::compareTo(other);
}

unsigned MissingRow::hash() const {
    if (!_day) return 0;
    const MissingInstance* instance = _day->missingInstance();
    return _day->hash() + (instance ? rweStringHash(instance->instanceName()) : 0u);
}

RWEString MissingRow::description(const RWEString& separator) const {
    return _day ? _day->description(separator) : RWEString();
}

// MissingDataTable

MissingDataTable::MissingDataTable() { _instances.reserve(61); }

MissingDataTable::~MissingDataTable() { clean(); }

void MissingDataTable::add(const RWEString& id, const RWEString& name, const RWTime& time) {
    auto [at, made] = _instances.try_emplace(id.str());
    if (made) at->second = std::make_unique<MissingInstance>(id, name);
    at->second->add(time);
}

void MissingDataTable::clean() { _instances.clear(); }

MissingInstance* MissingDataTable::instance(const RWEString& id) const {
    const auto at = _instances.find(id.str());
    return at == _instances.end() ? nullptr : at->second.get();
}

void MissingDataTable::collectDays(RWCollection& rows) const {
    for (const auto& [id, instance] : _instances) instance->collectDays(rows);
}

void MissingDataTable::collectRows(std::vector<MissingRow>& rows) const {
    rows.reserve(rows.size() + static_cast<size_t>(dayCount()));
    for (const auto& [id, instance] : _instances)
        for (int d = 0; d < instance->missingDays(); ++d) rows.emplace_back(instance->missingDay(d));
}

int MissingDataTable::dayCount() const {
    int n = 0;
    for (const auto& [id, instance] : _instances) n += instance->missingDays();
    return n;
}

// ReportDetailMissing

ReportDetailMissing::ReportDetailMissing(MissingDataTable& table, const RWEString& nameHeading,
                                         CvTimeAggregation aggregation, double confidenceFactor)
    : ReportDetail(confidenceFactor, RWEString()), _nameHeading(nameHeading), _max(getMaxMissingRows()) {
    const TimeAggregationType code = aggregation.type();
    if (code == TimeAggMonth || code == TimeAggWeek || code == TimeAggYear) {
        _periodHeading = aggregation.aggregationDesc();
    } else {
        _periodHeading = "Day";
        _hoursHeading = "Hours";
    }
    // Every row, then the first _max of the sorted order: which days are kept must not
    // depend on the order the instances are stored in.
    table.collectRows(_missingRows);
    const size_t keep = static_cast<size_t>(_max);
    if (_missingRows.size() > keep) {
        std::nth_element(_missingRows.begin(), _missingRows.begin() + static_cast<long>(keep), _missingRows.end(),
                         sortsBefore);
        _missingRows.resize(keep);
    }
    std::sort(_missingRows.begin(), _missingRows.end(), sortsBefore);
}

ReportDetailMissing::~ReportDetailMissing() = default;

RWEString ReportDetailMissing::columnHeadings(int line) {
    if (line >= 2) return RWEString();
    return _nameHeading + separator() + _periodHeading + separator() + _hoursHeading;
}

int ReportDetailMissing::rows() {
    const int n = static_cast<int>(_missingRows.size());
    return n == _max ? n + 2 : n;
}

RWEString ReportDetailMissing::row(int i) {
    if (i < 0 || i >= rows()) return RWEString();
    if (i < _max) return _missingRows[static_cast<size_t>(i)].description(separator());
    return i == _max ? RWEString(kLimitExceeded) : RWEString(kTerminated);
}

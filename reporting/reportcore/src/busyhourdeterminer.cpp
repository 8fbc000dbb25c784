// The busy-hour row walk: key expressions, the driver, the determiner and the instance
// builder.
#include "reportcore/busyhourdeterminer.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/attributes.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "predict/bhdata.h"
#include "reportcore/basicevaluationcontext.h"
#include "reportdefs/timetruncator.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"

namespace {

CvEnvironment STRIDE("CvBusyHourStride");

// How many row times a walk keeps converted before it starts afresh.
constexpr size_t kKnownTimes = 65536;

// Texts looked up by view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

bool compiled(const CvExpression& e) { return e.root() != nullptr && e.isValid(); }

// The integer as a decimal number, written into text (its buffer is reused).
void setDecimal(RWEString& text, int value) {
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<size_t>(end - digits);
    std::string& s = text.str();
    // Successive ids mostly have the same number of digits: written over in place (a few
    // bytes, copied in line).
    if (s.size() == n) {
        char* const out = s.data();
        for (size_t k = 0; k < n; ++k) out[k] = digits[k];
    } else {
        s.assign(digits, n);
    }
}

// A row's values are read as scalars: their null test is the one the evaluation made, and
// each value is read from the body it came from, as the boxed value would read it.
int intOf(const CvScalar& s) { return s.body ? s.body->getInt() : s.box().getInt(); }

RWEString decimal(int value) {
    RWEString text;
    setDecimal(text, value);
    return text;
}

// While a driver walks, its determiners share the record of the current row.
class SharedRowScope {
  public:
    SharedRowScope(const std::vector<BusyHourDeterminer*>& determiners, BHRowRecord* row,
                   BHRowRecord* BusyHourDeterminer::*member)
        : _determiners(determiners), _member(member) {
        for (BusyHourDeterminer* d : _determiners) d->*_member = row;
    }
    ~SharedRowScope() {
        for (BusyHourDeterminer* d : _determiners) d->*_member = nullptr;
    }
    SharedRowScope(const SharedRowScope&) = delete;
    SharedRowScope& operator=(const SharedRowScope&) = delete;

  private:
    const std::vector<BusyHourDeterminer*>& _determiners;
    BHRowRecord* BusyHourDeterminer::*_member;
};

}  // namespace

int getBusyHourStride() {
    if (!STRIDE.isSet()) return 5;
    const RWCString text = STRIDE.text();
    const long value = rwLeadingLong(text.data());
    if (value < 1) return 1;
    if (value > 30) return 30;
    return static_cast<int>(value);
}

BHData& BHRowRecord::whole() {
    if (!textWritten) {
        setDecimal(record.instanceId, instanceId);
        textWritten = true;
    }
    return record;
}

// BHInstanceBuilder

BHInstanceBuilder::~BHInstanceBuilder() = default;

void BHInstanceBuilder::accumulate(const BHData& data) { _manager->accumulate(data); }

RWEString BHInstanceBuilder::brokenEntityId() { return _manager->brokenEntityId(); }

void BHInstanceBuilder::brokenPeriod(const RWEString& instanceId, const RWTime& period) {
    _manager->brokenPeriod(instanceId, period);
}

void BHInstanceBuilder::dump(std::ostream& out) { _manager->dump(out); }

// BusyHourDeterminer

BusyHourDeterminer::BusyHourDeterminer(BusyHourDeterminerDef def, TimeTruncator* truncator,
                                       BHBuilder* builder)
    : _def(std::move(def)), _truncator(truncator), _builder(builder) {
    // Exactly the instance builder: a builder derived from it may accumulate otherwise.
    if (builder != nullptr && typeid(*builder) == typeid(BHInstanceBuilder))
        _manager = static_cast<BHInstanceBuilder*>(builder)->manager();
}

BusyHourDeterminer::~BusyHourDeterminer() = default;

RWTime BusyHourDeterminer::truncateTime(const RWTime& time) { return _truncator->truncateTime(time); }

int BusyHourDeterminer::process(int instanceId, const RWTime& time, const CvValue& value, int valid) {
    // Rows of one hour usually follow each other: the last truncation serves again.
    if (!_lastKnown || time != _lastTime) periodOf(time);
    BHRowRecord* row = sharedRow(instanceId, time, value);
    if (valid == 0 || row == nullptr || _manager == nullptr) return processOther(instanceId, time, value, valid, row);
    if (row->valueIsNull) return 0;
    // The manager is handed the record's parts: the id text is not needed.
    _manager->accumulate(instanceId, _lastPeriod, time, row->record.value, row->record.nhValue);
    return 1;
}

__attribute__((noinline)) void BusyHourDeterminer::periodOf(const RWTime& time) {
    auto known = _periods.find(time.seconds());
    if (known == _periods.end()) {
        if (_periods.size() >= kKnownTimes) _periods.clear();
        known = _periods.emplace(time.seconds(), truncateTime(time)).first;
    }
    _lastPeriod = known->second;
    _lastTime = time;
    _lastKnown = true;
}

__attribute__((noinline)) int BusyHourDeterminer::processOther(int instanceId, const RWTime& time,
                                                               const CvValue& value, int valid, BHRowRecord* row) {
    const RWTime period = _lastPeriod;
    if (valid != 0) {
        if (row != nullptr) {
            if (row->valueIsNull) return 0;
            BHData& whole = row->whole();
            whole.periodStart = period;
            record(whole);
            return 1;
        }
        if (value.isNull()) return 0;
        record(BHData(decimal(instanceId), RWEString(), period, time, value.getDouble(), 0.0));
        return 1;
    }
    if (!_builder->brokenEntityId().isNull())
        _builder->brokenPeriod(row != nullptr ? row->whole().instanceId : decimal(instanceId), period);
    return 0;
}

BHRowRecord* BusyHourDeterminer::sharedRow(int instanceId, const RWTime& time, const CvValue& value) const {
    BHRowRecord* row = _row;
    return row != nullptr && row->value == &value && row->instanceId == instanceId && row->record.hour == time
               ? row
               : nullptr;
}

void BusyHourDeterminer::accumulate(const BHData& data) { record(data); }

void BusyHourDeterminer::record(const BHData& data) {
    if (_manager != nullptr)
        _manager->accumulate(data);
    else
        _builder->accumulate(data);
}

void BusyHourDeterminer::dump(std::ostream& out) { _builder->dump(out); }

// BHExpressions

BHExpressions::BHExpressions(const RWEString& validityText) : _validityText(validityText) {}

BHExpressions::~BHExpressions() = default;

void BHExpressions::createKeyExpressions(FilterableCollection* package) {
    _instanceIdExpression = std::make_unique<CvExpression>("instance_id", nullptr, package);
    _timeStampExpression = std::make_unique<CvExpression>("TimeAndElement.tstamp", nullptr, package);
    _validityExpression = std::make_unique<CvExpression>(_validityText.data(), nullptr, package);
    // The parser keeps a tree for names that do not resolve: an expression counts as compiled
    // only when it is valid as well.
    const char* const prefix = "BHEvaluationDriver::createKeyExpressions failed: ";
    if (!compiled(*_instanceIdExpression))
        throw CvException((RWEString(prefix) + "instance_id").data());
    if (!compiled(*_timeStampExpression))
        throw CvException((RWEString(prefix) + "TimeAndElement.tstamp").data());
    if (!compiled(*_validityExpression))
        throw CvException((RWEString(prefix) + _validityText).data());
}

// BHEvaluationDriver

BHEvaluationDriver::BHEvaluationDriver(CvGateway* gateway, const RWEString& validityText,
                                       BasicEvaluationContext* context)
    : BHExpressions(validityText), _gateway(gateway), _context(context) {}

BHEvaluationDriver::~BHEvaluationDriver() = default;

void BHEvaluationDriver::addDeterminer(BusyHourDeterminer* determiner) { _determiners.push_back(determiner); }

RWTime BHEvaluationDriver::getTime(const RWEString& text) {
    GetDate date(text.data(), "%Y-%m-%d %H:%M:%S");
    return date.isValid() ? date.time() : RWTime(0UL);
}

int BHEvaluationDriver::goFigure(FilterableCollection* package, const RWEString& expressionText) {
    if (package == nullptr) throw CvException("BHEvaluationDriver::goFigure(): no package");
    createKeyExpressions(package);
    CvExpression busyHour(expressionText.data(), nullptr, package);
    int any = 0;
    RWEString stamp, lastStamp;
    std::string_view stampText;
    // The text cell of the last row's time stamp, when it came from one.
    bool haveCell = false, sameCell = false;
    const CvColumn* lastColumn = nullptr;
    CvRowRef lastCell;
    RWTime rowTime(0UL);
    bool haveTime = false;
    std::unordered_map<std::string, RWTime, TextHash, std::equal_to<>> times;
    BHRowRecord shared;
    const SharedRowScope sharing(_determiners, &shared, &BusyHourDeterminer::_row);
    const BHValidity* known = _knownValidity;
    if (known && (_context || known->package != package || known->text != _validityText ||
                  known->rows.size() != static_cast<size_t>(package->nFilterables())))
        known = nullptr;
    for (int i = 0; i < package->nFilterables(); ++i) {
        Filterable row = package->filterable(i);
        CvExpState* state = nullptr;
        if (_context) {
            _context->initialiseRun(nullptr, &row);
            state = _context->state();
        }
        // Each value is read as soon as it is evaluated and let go before the next one, so
        // that the value pool hands the same bodies out again row after row.
        int instanceId = 0;
        {
            CvScalar id, time;
            _instanceIdExpression->evaluateScalar(&row, state, id);
            _timeStampExpression->evaluateScalar(&row, state, time);
            if (id.isNull() || time.isNull()) {
                throw CvException(
                    (RWEString("Program Error. instance_id and tstamp attributes not valid on busy hour "
                               "cluster entity package: ") +
                     package->collectionName())
                        .data());
            }
            instanceId = intOf(id);
            // The data model's text cell is read in place (it outlives the row's value),
            // and not at all when it is the cell of the row before (the rows of one time
            // stamp share their time object); any other value is written out as text.
            sameCell = false;
            if (time.body != nullptr && typeid(*time.body) == typeid(CvStringAttribute)) {
                const auto* cell = static_cast<const CvStringAttribute*>(time.body);
                const CvRowRef at = cell->rowRef();
                sameCell = haveCell && cell->column() == lastColumn && at.segment == lastCell.segment &&
                           at.row == lastCell.row;
                if (!sameCell) {
                    stampText = cell->cell().view();
                    lastColumn = cell->column();
                    lastCell = at;
                    haveCell = true;
                }
            } else {
                haveCell = false;
                if (time.body)
                    time.body->valueAsString(stamp);
                else
                    time.box().valueAsString(stamp);
                stampText = stamp.view();
            }
        }
        int valid = 0;
        if (known) {
            const std::optional<int>& validity = known->rows[static_cast<size_t>(i)];
            if (!validity) {
                ++_invalidCount;
            } else {
                ++_validCount;
                valid = *validity;
            }
        } else {
            CvScalar validity;
            _validityExpression->evaluateScalar(&row, state, validity);
            if (validity.isNull()) {
                ++_invalidCount;
            } else {
                ++_validCount;
                valid = intOf(validity);
            }
        }
        bool valueIsNull = true;
        const CvValue value = [&] {
            CvScalar result;
            busyHour.evaluateScalar(&row, state, result);
            valueIsNull = result.isNull();
            return result.release();
        }();
        // Rows of one time stamp usually follow each other: parse a text once. A package
        // sorted by instance brings the same texts again for every instance: each text is
        // parsed once per walk (the parse converts the local time through the C library).
        if (!sameCell && (!haveTime || stampText != lastStamp.view())) {
            auto known = times.find(stampText);
            if (known == times.end()) {
                if (times.size() >= kKnownTimes) times.clear();
                known = times.emplace(std::string(stampText), getTime(RWEString(RWCString(stampText)))).first;
            }
            rowTime = known->second;
            lastStamp.str().assign(stampText);
            haveTime = true;
        }
        if (_determiners.empty()) continue;
        // The row's record once for every determiner: id text, time and value.
        shared.instanceId = instanceId;
        shared.value = &value;
        shared.valueIsNull = valueIsNull;
        shared.textWritten = false;
        shared.record.hour = rowTime;
        shared.record.value = shared.valueIsNull ? 0.0 : value.getDouble();
        for (BusyHourDeterminer* d : _determiners)
            if (d->process(instanceId, rowTime, value, valid)) any = 1;
    }
    return any;
}

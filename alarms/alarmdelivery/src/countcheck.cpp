#include "countcheck.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "alarmcore/threshold.h"
#include "formula/value.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"

namespace {

// A column's cell as number() reads it, in place where the column's values are plain (asked
// once per task).
CvScalar::Kind read(CvColumn* column, bool inPlace, const CvObjectBody& object, int& i, double& d) {
    return inPlace ? column->cellNumber(object.rowRef(), i, d) : column->number(object.rowRef(), i, d);
}

// A plain column's cell as a number; false for a null or anything not a plain number.
bool numberOf(CvColumn* column, bool inPlace, const CvObjectBody& object, double& out) {
    int i = 0;
    double d = 0.0;
    switch (read(column, inPlace, object, i, d)) {
        case CvScalar::Int:
            out = i;
            return true;
        case CvScalar::Double:
            out = d;
            return true;
        default:
            return false;
    }
}

// The value of the limit as the filter text writes it, when that text is a plain decimal.
bool plainLimit(double value, double& out) {
    RWEString text;
    text.appendFormat(RWEString::formatDouble, value);
    if (text.isNull()) return false;
    for (const char* c = text.data(); *c; ++c)
        if (!(*c >= '0' && *c <= '9') && *c != '.' && *c != '-') return false;
    out = std::strtod(text.data(), nullptr);
    return true;
}

CvColumn* plainColumn(CvPackage* package, const RWEString& name) {
    if (package->attrIndex(name.data()) < 0 || package->relationColumn(name)) return nullptr;
    return package->column(name);
}

}  // namespace

bool CvSaRelatedValues::gather(const CvObjectBody& instance) {
    if (_instance == &instance) return _plain;
    _instance = &instance;
    _plain = false;
    _n = 0;
    const int m = _relation->cardinality(instance.rowRef());
    if (m < 0 || static_cast<size_t>(m) > kept) return false;
    for (int j = 0; j < m; ++j) {
        CvObjectBody* object = _relation->object(instance.rowRef(), j);
        if (!object) continue;
        if (object->package() != _current) return false;
        for (size_t k = 0; k < _n; ++k)
            if (_objects[k] == object) return false;
        if (!numberOf(_offsets, _offsetsInPlace, *object, _offset[_n])) return false;
        _objects[_n++] = object;
    }
    _plain = true;
    return true;
}

std::unique_ptr<CvSaRelatedValues> CvSaCountCheck::relatedValues(CvPackage* instances) {
    CvRelationColumn* relation = instances ? instances->relationColumn("cValues") : nullptr;
    CvPackage* current = relation ? relation->toPackage() : nullptr;
    CvColumn* offsets = current ? plainColumn(current, "TimeOffset") : nullptr;
    if (!offsets) return nullptr;
    return std::make_unique<CvSaRelatedValues>(relation, current, offsets, offsets->numbersInPlace());
}

std::unique_ptr<CvSaCountCheck> CvSaCountCheck::of(const CvSaThreshold& threshold, const RWEString& filterSpec,
                                                   const RWEString& messageSpec, CvSaRelatedValues* related) {
    if (!related) return nullptr;
    const int aggregator = threshold.aggregatorId();
    if (aggregator != 1 && aggregator != 4 && aggregator != 5) return nullptr;
    // A single leaf: its own piece is the whole filter.
    if (threshold.isOperator() || threshold.entries() != 0 || filterSpec != threshold.createFilter())
        return nullptr;
    const RWEString& op = threshold.operatorText();
    Order order;
    if (op == "<")
        order = Less;
    else if (op == "<=")
        order = LessOrEqual;
    else if (op == ">")
        order = Greater;
    else if (op == ">=")
        order = GreaterOrEqual;
    else
        return nullptr;
    double limit = 0.0;
    if (!plainLimit(threshold.thresholdValue(), limit)) return nullptr;
    CvColumn* field = plainColumn(related->current(), "field_" + RWEString(threshold.fieldId()));
    if (!field) return nullptr;
    std::unique_ptr<CvSaCountCheck> check(new CvSaCountCheck(&threshold, related, field, field->numbersInPlace(), threshold.hystRange(), order,
                                                             limit, threshold.hystCount()));
    // The message "<text>" + cValues[TimeOffset < R].field_F + "<text>" of a single leaf
    // whose texts hold neither quotes nor escapes.
    RWEString list;
    list.appendFormat("\" + cValues[TimeOffset < %d].field_%d + \"", threshold.hystRange(), threshold.fieldId());
    const std::string_view spec = messageSpec.view(), middle = list.view();
    const size_t at = spec.find(middle);
    if (aggregator == 1 && threshold.hystRange() > 1 && messageSpec == threshold.createMessageExpression() &&
        at != std::string_view::npos && spec.find(middle, at + 1) == std::string_view::npos) {
        const std::string_view before = spec.substr(0, at), after = spec.substr(at + middle.size());
        const auto plain = [](std::string_view text) { return text.find_first_of("\"\\") == std::string_view::npos; };
        if (plain(before) && plain(after)) {
            check->_plainMessage = true;
            check->_before = RWEString(std::string(before));
            check->_after = RWEString(std::string(after));
        }
    }
    return check;
}

bool CvSaCountCheck::message(const CvObjectBody& instance, RWEString& out) const {
    if (!_plainMessage || !_related->gather(instance)) return false;
    // As the list of a path to many values: "{", the texts of the window's non-null values
    // joined by ", ", "}".
    out = _before;
    out += "{";
    bool first = true;
    const size_t n = _related->entries();
    for (size_t i = 0; i < n; ++i) {
        if (!(_related->offset(i) < _window)) continue;
        // A plain column's value is its number's default text.
        int integer = 0;
        double number = 0.0;
        const CvScalar::Kind kind =
            _fieldInPlace ? _field->cellNumber(_related->object(i)->rowRef(), integer, number) : CvScalar::Boxed;
        if (kind == CvScalar::Null) continue;
        if (kind == CvScalar::Int || kind == CvScalar::Double) {
            if (!first) out += ", ";
            first = false;
            out += kind == CvScalar::Int ? RWEString(integer) : RWEString(number);
            continue;
        }
        const CvValue value(_field->value(_related->object(i)->rowRef()));
        if (value.isNull()) continue;
        if (!first) out += ", ";
        first = false;
        if (!value.isEmpty()) value.appendValueAsString(out);
    }
    out += "}";
    out += _after;
    return true;
}

int CvSaCountCheck::holds(const CvObjectBody& instance) const {
    if (!_related->gather(instance)) return -1;
    int passing = 0;
    const size_t n = _related->entries();
    for (size_t i = 0; i < n; ++i) {
        double value = 0.0;
        if (!numberOf(_field, _fieldInPlace, *_related->object(i), value)) return -1;
        bool holds = false;
        switch (_order) {
            case Less:
                holds = value < _limit;
                break;
            case LessOrEqual:
                holds = value <= _limit;
                break;
            case Greater:
                holds = value > _limit;
                break;
            case GreaterOrEqual:
                holds = value >= _limit;
                break;
        }
        if (holds && _related->offset(i) < _window) ++passing;
    }
    return passing >= _count ? 1 : 0;
}

// Index keys: int, double, dual-int, string and compound keys, their texts, null tests,
// hashes and order (kinds first, then values).
#include "gwmodel/indexes.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "gwmodel/attributes.h"
#include "gwmodel/segments.h"
#include "bytes.h"

namespace {

template <class T>
int order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int kindOrder(const CvKey* a, const RWCollectable* other, const CvKey*& b) {
    b = static_cast<const CvKey*>(other);
    return order(static_cast<int>(a->kind()), static_cast<int>(b->kind()));
}

}  // namespace

CvKey::~CvKey() = default;

RWEString CvIntKey::stringValue() const {
    return RWEString(value_);
}

int CvIntKey::isNull() const {
    return value_ == cvNullIntCell ? 1 : 0;
}

int CvIntKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    return order(value_, static_cast<const CvIntKey*>(b)->value_);
}

RWEString CvDoubleKey::stringValue() const {
    return RWEString(value_, "%1.14G");
}

int CvDoubleKey::isNull() const {
    return value_ == cvNullDoubleCell ? 1 : 0;
}

unsigned CvDoubleKey::hash() const {
    if (std::isnan(value_)) return 0;
    int64_t whole;
    if (value_ >= 9223372036854775807.0)
        whole = std::numeric_limits<int64_t>::max();
    else if (value_ <= -9223372036854775808.0)
        whole = std::numeric_limits<int64_t>::min();
    else
        whole = static_cast<int64_t>(value_);
    const uint64_t u = static_cast<uint64_t>(whole);
    return static_cast<unsigned>(u ^ (u >> 32));
}

int CvDoubleKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    const double v = static_cast<const CvDoubleKey*>(b)->value_;
    const bool an = std::isnan(value_), bn = std::isnan(v);
    if (an || bn) return an && bn ? 0 : (an ? 1 : -1);
    return order(value_, v);
}

RWEString CvDualIntKey::stringValue() const {
    return RWEString(first_) + "|" + RWEString(second_);
}

int CvDualIntKey::isNull() const {
    return first_ == cvNullIntCell || second_ == cvNullIntCell ? 1 : 0;
}

unsigned CvDualIntKey::hash() const {
    return 37u * static_cast<unsigned>(first_) + static_cast<unsigned>(second_);
}

int CvDualIntKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    const auto* d = static_cast<const CvDualIntKey*>(b);
    if (int c = order(first_, d->first_)) return c;
    return order(second_, d->second_);
}

int CvStringKey::compareTo(const RWCollectable* other) const {
    const CvKey* b;
    if (int k = kindOrder(this, other, b)) return k;
    return gwmodel::byteCompare(value_, static_cast<const CvStringKey*>(b)->value_);
}

void CvCompoundKey::append(const CvValue& value, bool& any) {
    if (!value.isNull()) {
        value.appendValueAsString(value_);
        any = true;
    }
    value_.append("7");
}

CvCompoundKey::CvCompoundKey(RWIterator& columns, CvObjectBody* object)
    : CvStringKey(RWEString(), object) {
    bool any = false;
    while (RWCollectable* item = columns()) {
        auto* column = static_cast<CvColumn*>(item);
        append(CvValue(column->value(object->rowRef())), any);
    }
    if (!any) value_ = RWEString::_nullString;
}

CvCompoundKey::CvCompoundKey(const std::vector<CvColumn*>& columns, CvObjectBody* object)
    : CvStringKey(RWEString(), object) {
    bool any = false;
    for (CvColumn* column : columns) append(CvValue(column->value(object->rowRef())), any);
    if (!any) value_ = RWEString::_nullString;
}

CvCompoundKey::CvCompoundKey(CvValueCollection& values) : CvStringKey(RWEString(), nullptr) {
    bool any = false;
    const int n = values.entries();
    for (int i = 0; i < n; ++i) append(values.value(i), any);
    if (!any) value_ = RWEString::_nullString;
}

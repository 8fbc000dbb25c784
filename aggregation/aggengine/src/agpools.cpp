#include "aggengine/agpools.h"

#include <cstdint>
#include <cstring>
#include <functional>

#include "aggcore/agpackage.h"

namespace {

template <class P>
int addressOrder(const P* a, const P* b) {
    std::less<const P*> before;
    if (before(a, b)) return -1;
    if (before(b, a)) return 1;
    return 0;
}

// Byte order over the shorter length; on a common prefix the shorter text first.
int textOrder(const RWEString& a, const RWEString& b) {
    const size_t n = std::min(a.length(), b.length());
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

}  // namespace

// ---- value lists

CvAgValueList::CvAgValueList(int capacity) : CvValueList(capacity) {}

CvAgValueList::~CvAgValueList() = default;

void CvAgValueList::init(CvObjectBody* object, CvColumn* column) {
    object_ = object;
    column_ = column;
    added_ = 0;
    sum_ = 0.0;
    summed_ = 0;
    numbers_.clear();
    numberKind_ = CvScalar::Null;
    hasBest_ = false;
    best_ = 0;
    clear();
}

int CvAgValueList::add(CvValue value) {
    ++added_;
    return CvValueList::add(value);
}

int CvAgValueList::compareTo(const RWCollectable* other) const {
    return addressOrder(object_, static_cast<const CvAgValueList*>(other)->object_);
}

bool CvAgValueList::isEqual(const RWCollectable* other) const {
    return object_ == static_cast<const CvAgValueList*>(other)->object_;
}

unsigned CvAgValueList::hash() const {
    const auto a = static_cast<int32_t>(reinterpret_cast<uintptr_t>(object_));
    return static_cast<unsigned>(a ^ (a >> 3));
}

// ---- value pairs

CvAgValuePair::CvAgValuePair(CvColumn* column, CvValue& first, CvValue& second)
    : column(column), first(first), second(second) {}

CvAgValuePair::~CvAgValuePair() = default;

int CvAgValuePair::compareTo(const RWCollectable* other) const {
    const auto* o = static_cast<const CvAgValuePair*>(other);
    if (const int c = addressOrder(column, o->column)) return c;
    if (const int c = first.compareTo(o->first)) return c < 0 ? -1 : 1;
    const int c = second.compareTo(o->second);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool CvAgValuePair::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

unsigned CvAgValuePair::hash() const {
    return first.hash() ^ second.hash();
}

int CvAgValuePair::sortFunction(const RWCollectable* a, const RWCollectable* b) {
    return a->compareTo(b);
}

// ---- the pools

CvAgObjectValueManager::CvAgObjectValueManager(int batch) : CvAgBatchPool(batch) {}

CvAgObjectValueManager::~CvAgObjectValueManager() = default;

CvAgObjectValue* CvAgObjectValueManager::make() {
    return new CvAgObjectValue;
}

void CvAgObjectValueManager::reset(CvAgObjectValue& object) {
    CvValue none;
    object.init(nullptr, none);
}

CvAgValueListManager::CvAgValueListManager(int batch) : CvAgBatchPool(batch) {}

CvAgValueListManager::~CvAgValueListManager() = default;

CvAgValueList* CvAgValueListManager::make() {
    return new CvAgValueList(64);
}

void CvAgValueListManager::reset(CvAgValueList& list) {
    list.init(nullptr, nullptr);
}

// ---- failure records

CvAgCDLFailure::~CvAgCDLFailure() = default;

void CvAgCDLFailure::init(const RWEString& mobile, const RWEString& dialedDigits,
                          const RWEString& accessTime, const RWEString& group) {
    mobile_ = mobile;
    dialedDigits_ = dialedDigits;
    accessTime_ = accessTime;
    group_ = group;
}

int CvAgCDLFailure::compareTo(const RWCollectable* other) const {
    return textOrder(mobile_, static_cast<const CvAgCDLFailure*>(other)->mobile_);
}

bool CvAgCDLFailure::isEqual(const RWCollectable* other) const {
    const auto* o = static_cast<const CvAgCDLFailure*>(other);
    return mobile_.length() == o->mobile_.length() &&
           std::memcmp(mobile_.data(), o->mobile_.data(), mobile_.length()) == 0;
}

unsigned CvAgCDLFailure::hash() const {
    return RWCString::hash(mobile_);
}

CvAgCDLFailureManager::CvAgCDLFailureManager(int batch) : batch_(batch) {}

CvAgCDLFailureManager::~CvAgCDLFailureManager() {
    for (CvAgCDLFailure* r : free_) delete r;
}

CvAgCDLFailure* CvAgCDLFailureManager::getObject() {
    if (free_.empty() && batch_ > 0) {
        free_.reserve(static_cast<size_t>(batch_));
        for (int i = 0; i < batch_; ++i) free_.push_back(new CvAgCDLFailure);
    }
    if (free_.empty()) return nullptr;
    CvAgCDLFailure* r = free_.back();
    free_.pop_back();
    return r;
}

void CvAgCDLFailureManager::freeObject(CvAgCDLFailure* record) {
    if (record) free_.push_back(record);
}

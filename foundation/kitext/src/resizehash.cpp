#include "kitext/resizehash.h"

#include <algorithm>
#include <climits>

namespace {
unsigned clampUnsigned(unsigned long long v) {
    return v > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
}

unsigned twice(size_t n) {
    return clampUnsigned(2ull * n);
}
}  // namespace

RWEResizeHashTable::RWEResizeHashTable(unsigned buckets, unsigned loadFactor)
    : RWHashTable(buckets),
      loadFactor_(loadFactor ? loadFactor : 1),
      threshold_(clampUnsigned(1ull * this->buckets() * loadFactor_)) {}

RWEResizeHashTable::~RWEResizeHashTable() = default;

RWCollectable* RWEResizeHashTable::insert(RWCollectable* item) {
    const size_t n = entries();
    if (n > threshold_) {
        if (2 * n > buckets()) resize(PrimeNumber::next(twice(n)));
        threshold_ = clampUnsigned(1ull * buckets() * loadFactor_);
    }
    return RWHashTable::insert(item);
}

RWCollectable* RWEResizeHashTable::insertunique(RWCollectable* item) {
    if (contains(item)) return nullptr;
    return insert(item);
}

void RWEResizeHashTable::primeresize(unsigned n) {
    if (n > buckets()) resize(PrimeNumber::next(n));
    threshold_ = clampUnsigned(1ull * buckets() * loadFactor_);
}

RWEResizeSet::RWEResizeSet(unsigned buckets) : RWSet(buckets) {}
RWEResizeSet::~RWEResizeSet() = default;

RWCollectable* RWEResizeSet::insert(RWCollectable* item) {
    if (entries() >= buckets()) resize(PrimeNumber::next(twice(buckets())));
    return RWSet::insert(item);
}

RWCollectable* RWEResizeSet::insertunique(RWCollectable* item) {
    if (contains(item)) return nullptr;
    return insert(item);
}

RWEResizeIdentitySet::RWEResizeIdentitySet(unsigned buckets)
    : RWIdentitySet(buckets), threshold_(buckets) {}
RWEResizeIdentitySet::~RWEResizeIdentitySet() = default;

void RWEResizeIdentitySet::grow() {
    if (entries() >= threshold_) {
        if (2ull * buckets() <= UINT_MAX) resize(PrimeNumber::next(twice(buckets())));
        threshold_ = clampUnsigned(buckets());
    }
}

RWCollectable* RWEResizeIdentitySet::insert(RWCollectable* item) {
    grow();
    return RWIdentitySet::insert(item);
}

RWCollectable* RWEResizeIdentitySet::insertunique(RWCollectable* item) {
    grow();
    return RWIdentitySet::insert(item);
}

void RWEResizeIdentitySet::primeresize(unsigned n) {
    if (n > buckets()) resize(PrimeNumber::next(n));
    threshold_ = clampUnsigned(buckets());
}

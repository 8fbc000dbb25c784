#include "kit/collections.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "kit/exceptions.h"
#include "kit/vstream.h"
#include "persist.h"

namespace {
[[noreturn]] void indexError(const char* what, size_t i, size_t n) {
    throw RWBoundsErr(std::string(what) + ": index " + std::to_string(i) + " out of range [0," +
                      std::to_string(n) + ")");
}
}  // namespace

RWIterator::~RWIterator() = default;
RWCollection::~RWCollection() = default;

bool RWCollection::contains(const RWCollectable* target) const {
    return find(target) != nullptr;
}

void RWCollection::removeAndDestroy(const RWCollectable* target) {
    delete remove(target);
}

void RWCollection::clearAndDestroy() {
    std::unordered_set<RWCollectable*> distinct;
    auto it = newIterator();
    while (RWCollectable* c = (*it)()) distinct.insert(c);
    clear();
    for (RWCollectable* c : distinct) delete c;
}

size_t RWCollection::occurrencesOf(const RWCollectable* target) const {
    size_t n = 0;
    auto it = newIterator();
    while (RWCollectable* c = (*it)())
        if (c->isEqual(target)) ++n;
    return n;
}

void RWCollection::apply(RWapplyCollectable fn, void* data) {
    auto it = newIterator();
    while (RWCollectable* c = (*it)()) fn(c, data);
}

unsigned RWCollection::binaryStoreSize() const {
    unsigned n = 4;
    auto it = newIterator();
    while (RWCollectable* c = (*it)()) n += kitpersist::storeSize(c);
    return n;
}

void RWCollection::saveGuts(RWvostream& s) const {
    s << static_cast<unsigned>(entries());
    auto it = newIterator();
    while (RWCollectable* c = (*it)()) s << c;
}

// The items are shared, not owned: a failed restore frees them. An item the collection
// does not take (a second equal item of a set) would be lost, so the stream is bad.
void RWCollection::restoreGuts(RWvistream& s) {
    const uint32_t n = rwRestoreCount(s);
    for (uint32_t i = 0; i < n; ++i) {
        RWCollectable* c = nullptr;
        s >> c;
        if (c && insert(c) != c) throw RWxmsg("RWvistream: collection item not accepted");
    }
}

// RWOrdered
RWDEFINE_COLLECTABLE(RWOrdered, __RWORDERED)

RWOrdered::RWOrdered(size_t capacity) {
    items_.reserve(capacity);
}

RWCollectable* RWOrdered::insert(RWCollectable* item) {
    items_.push_back(item);
    return item;
}

RWCollectable* RWOrdered::insertAt(size_t i, RWCollectable* item) {
    if (i > items_.size()) indexError("RWOrdered::insertAt", i, items_.size() + 1);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i), item);
    return item;
}

RWCollectable*& RWOrdered::at(size_t i) {
    if (i >= items_.size()) indexError("RWOrdered", i, items_.size());
    return items_[i];
}
RWCollectable* RWOrdered::at(size_t i) const {
    if (i >= items_.size()) indexError("RWOrdered", i, items_.size());
    return items_[i];
}

size_t RWOrdered::index(const RWCollectable* target) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] && items_[i]->isEqual(target)) return i;
    return RW_NPOS;
}

RWCollectable* RWOrdered::find(const RWCollectable* target) const {
    const size_t i = index(target);
    return i == RW_NPOS ? nullptr : items_[i];
}

RWCollectable* RWOrdered::remove(const RWCollectable* target) {
    const size_t i = index(target);
    return i == RW_NPOS ? nullptr : removeAt(i);
}

RWCollectable* RWOrdered::removeAt(size_t i) {
    if (i >= items_.size()) indexError("RWOrdered::removeAt", i, items_.size());
    RWCollectable* c = items_[i];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    return c;
}

void RWOrdered::reshape(size_t n) {
    if (n > items_.capacity()) items_.reserve(n);
}

std::unique_ptr<RWIterator> RWOrdered::newIterator() const {
    return std::make_unique<RWOrderedIterator>(*this);
}

RWCollectable* RWOrderedIterator::operator()() {
    const size_t next = pos_ == RW_NPOS ? 0 : pos_ + 1;
    if (next >= o_.entries()) {
        pos_ = o_.entries();
        return nullptr;
    }
    pos_ = next;
    return o_.items()[pos_];
}

RWCollectable* RWOrderedIterator::key() const {
    return pos_ < o_.entries() ? o_.items()[pos_] : nullptr;
}

// Sorted vector
bool rwBSearch(const RWCollectable* key, RWCollectable* const* items, size_t n, size_t& pos) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (items[mid]->compareTo(key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    pos = lo;
    return lo < n && items[lo]->compareTo(key) == 0;
}

RWDEFINE_COLLECTABLE(RWSortedVector, __RWSORTEDVECTOR)

RWCollectable* RWSortedVector::insert(RWCollectable* item) {
    // Upper bound: after the items already equal to the new one.
    size_t lo = 0, hi = items_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (items_[mid]->compareTo(item) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), item);
    return item;
}

RWCollectable* RWSortedVector::insertAt(size_t, RWCollectable* item) {
    return insert(item);
}

size_t RWSortedVector::index(const RWCollectable* target) const {
    size_t pos = 0;
    return rwBSearch(target, items_.data(), items_.size(), pos) ? pos : RW_NPOS;
}

RWCollectable* RWSortedVector::find(const RWCollectable* target) const {
    const size_t i = index(target);
    return i == RW_NPOS ? nullptr : items_[i];
}

RWCollectable* RWSortedVector::remove(const RWCollectable* target) {
    const size_t i = index(target);
    return i == RW_NPOS ? nullptr : removeAt(i);
}

size_t RWSortedVector::occurrencesOf(const RWCollectable* target) const {
    size_t i = index(target), n = 0;
    if (i == RW_NPOS) return 0;
    while (i < items_.size() && items_[i]->compareTo(target) == 0) ++i, ++n;
    return n;
}

// Hash tables
RWDEFINE_COLLECTABLE(RWHashTable, __RWHASHTABLE)

RWHashTable::RWHashTable(size_t buckets) {
    resetBuckets(buckets);
}
RWHashTable::RWHashTable(const RWHashTable& other) = default;
RWHashTable& RWHashTable::operator=(const RWHashTable& other) = default;
RWHashTable::~RWHashTable() = default;

unsigned RWHashTable::hashOf(const RWCollectable* item) const {
    return item->hash();
}
bool RWHashTable::same(const RWCollectable* a, const RWCollectable* b) const {
    return a->isEqual(b);
}

void RWHashTable::resetBuckets(size_t n) {
    n = std::max<size_t>(n, 1);
    heads_.assign(n, kNone);
    tails_.assign(n, kNone);
    nodes_.clear();
    free_ = kNone;
    count_ = 0;
}

void RWHashTable::link(unsigned hash, RWCollectable* item) {
    uint32_t i;
    if (free_ != kNone) {
        i = free_;
        free_ = nodes_[i].next;
        nodes_[i] = {hash, kNone, item};
    } else {
        i = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back({hash, kNone, item});
    }
    const uint32_t b = bucketIndex(hash);
    if (tails_[b] == kNone)
        heads_[b] = i;
    else
        nodes_[tails_[b]].next = i;
    tails_[b] = i;
    ++count_;
}

void RWHashTable::unlink(uint32_t bucket, uint32_t prev, uint32_t node) {
    const uint32_t next = nodes_[node].next;
    if (prev == kNone)
        heads_[bucket] = next;
    else
        nodes_[prev].next = next;
    if (tails_[bucket] == node) tails_[bucket] = prev;
    nodes_[node].item = nullptr;
    nodes_[node].next = free_;
    free_ = node;
    --count_;
}

RWCollectable* RWHashTable::insert(RWCollectable* item) {
    if (!item) return nullptr;
    link(hashOf(item), item);
    return item;
}

RWCollectable* RWHashTable::find(const RWCollectable* target) const {
    if (!target) return nullptr;
    return findHashed(target, hashOf(target));
}

RWCollectable* RWHashTable::findHashed(const RWCollectable* target, unsigned hash) const {
    if (!target) return nullptr;
    for (uint32_t i = heads_[bucketIndex(hash)]; i != kNone; i = nodes_[i].next)
        if (nodes_[i].hash == hash && same(nodes_[i].item, target)) return nodes_[i].item;
    return nullptr;
}

RWCollectable* RWHashTable::remove(const RWCollectable* target) {
    if (!target) return nullptr;
    const unsigned h = hashOf(target);
    const uint32_t b = bucketIndex(h);
    for (uint32_t prev = kNone, i = heads_[b]; i != kNone; prev = i, i = nodes_[i].next)
        if (nodes_[i].hash == h && same(nodes_[i].item, target)) {
            RWCollectable* c = nodes_[i].item;
            unlink(b, prev, i);
            return c;
        }
    return nullptr;
}

void RWHashTable::clear() {
    resetBuckets(heads_.size());
}

size_t RWHashTable::occurrencesOf(const RWCollectable* target) const {
    if (!target) return 0;
    size_t n = 0;
    const unsigned h = hashOf(target);
    for (uint32_t i = heads_[bucketIndex(h)]; i != kNone; i = nodes_[i].next)
        if (nodes_[i].hash == h && same(nodes_[i].item, target)) ++n;
    return n;
}

void RWHashTable::resize(size_t n) {
    std::vector<Node> all;
    all.reserve(count_);
    for (uint32_t head : heads_)
        for (uint32_t i = head; i != kNone; i = nodes_[i].next) all.push_back(nodes_[i]);
    resetBuckets(n);
    nodes_.reserve(all.size());
    for (const Node& node : all) link(node.hash, node.item);
}

std::vector<RWCollectable*> RWHashTable::items() const {
    std::vector<RWCollectable*> all;
    all.reserve(count_);
    for (uint32_t head : heads_)
        for (uint32_t i = head; i != kNone; i = nodes_[i].next) all.push_back(nodes_[i].item);
    return all;
}

std::unique_ptr<RWIterator> RWHashTable::newIterator() const {
    return std::make_unique<RWHashTableIterator>(*this);
}

RWCollectable* RWHashTableIterator::operator()() {
    if (!begun_) {
        begun_ = true;
        bucket_ = 0;
        next_ = t_.heads_.empty() ? kNone : t_.heads_[0];
        nextPrev_ = kNone;
    }
    while (next_ == kNone) {
        if (bucket_ + 1 >= t_.heads_.size()) {
            bucket_ = t_.heads_.size();
            cur_ = kNone;
            return nullptr;
        }
        ++bucket_;
        next_ = t_.heads_[bucket_];
        nextPrev_ = kNone;
    }
    cur_ = next_;
    curPrev_ = nextPrev_;
    curBucket_ = bucket_;
    nextPrev_ = cur_;
    next_ = t_.nodes_[cur_].next;
    return t_.nodes_[cur_].item;
}

RWCollectable* RWHashTableIterator::key() const {
    if (cur_ == kNone || cur_ >= t_.nodes_.size()) return nullptr;
    return t_.nodes_[cur_].item;
}

void RWHashTableIterator::reset() {
    begun_ = false;
    cur_ = kNone;
}

RWCollectable* RWHashTableIterator::remove() {
    RWCollectable* c = key();
    if (!c) return nullptr;
    const_cast<RWHashTable&>(t_).unlink(static_cast<uint32_t>(curBucket_), curPrev_, cur_);
    nextPrev_ = curPrev_;  // the walk goes on from the removed item's successor
    cur_ = kNone;
    return c;
}

RWDEFINE_COLLECTABLE(RWSet, __RWSET)

RWCollectable* RWSet::insert(RWCollectable* item) {
    if (!item) return nullptr;
    if (RWCollectable* present = find(item)) return present;
    return RWHashTable::insert(item);
}

RWDEFINE_COLLECTABLE(RWIdentitySet, __RWIDENTITYSET)

unsigned RWIdentitySet::hashOf(const RWCollectable* item) const {
    const auto a = reinterpret_cast<uintptr_t>(item);
    return static_cast<unsigned>((a >> 4) ^ (a >> 32));
}
bool RWIdentitySet::same(const RWCollectable* a, const RWCollectable* b) const {
    return a == b;
}

// Dictionary: associations own nothing; the dictionary's copy shares keys and values.
RWDEFINE_COLLECTABLE(RWHashDictionary, __RWHASHDICTIONARY)

RWHashDictionary::RWHashDictionary(const RWHashDictionary& other) : RWSet(other.buckets()) {
    *this = other;
}

RWHashDictionary& RWHashDictionary::operator=(const RWHashDictionary& other) {
    if (this == &other) return *this;
    clear();
    resetBuckets(other.buckets());
    for (RWCollectable* c : other.items()) {
        auto* a = static_cast<RWCollectableAssociation*>(c);
        insertKeyAndValue(a->key(), a->value());
    }
    return *this;
}

RWHashDictionary::~RWHashDictionary() {
    clear();
}

namespace {
// A probe that hashes and compares like the key it wraps.
RWCollectableAssociation probe(const RWCollectable* key) {
    return RWCollectableAssociation(const_cast<RWCollectable*>(key), nullptr);
}
RWCollectableAssociation* assoc(RWCollectable* c) {
    return static_cast<RWCollectableAssociation*>(c);
}
}  // namespace

RWCollectable* RWHashDictionary::insertKeyAndValue(RWCollectable* key, RWCollectable* value) {
    if (!key) return nullptr;
    auto p = probe(key);
    if (RWCollectable* present = RWSet::find(&p)) return assoc(present)->key();
    RWHashTable::insert(new RWCollectableAssociation(key, value));
    return key;
}

RWCollectable* RWHashDictionary::insert(RWCollectable* item) {
    auto* a = dynamic_cast<RWCollectableAssociation*>(item);
    if (!a) return nullptr;
    auto p = probe(a->key());
    if (RWCollectable* present = RWSet::find(&p)) return present;
    return RWHashTable::insert(a);  // the dictionary owns its associations
}

RWCollectable* RWHashDictionary::findKeyAndValue(const RWCollectable* key,
                                                 RWCollectable*& value) const {
    if (!key) return nullptr;
    auto p = probe(key);
    RWCollectable* c = RWSet::find(&p);
    if (!c) return nullptr;
    value = assoc(c)->value();
    return assoc(c)->key();
}

RWCollectable* RWHashDictionary::findValue(const RWCollectable* key) const {
    RWCollectable* v = nullptr;
    return findKeyAndValue(key, v) ? v : nullptr;
}

RWCollectable* RWHashDictionary::find(const RWCollectable* key) const {
    RWCollectable* v = nullptr;
    return findKeyAndValue(key, v);
}

RWCollectable* RWHashDictionary::removeKeyAndValue(const RWCollectable* key,
                                                   RWCollectable*& value) {
    if (!key) return nullptr;
    auto p = probe(key);
    std::unique_ptr<RWCollectable> c(RWHashTable::remove(&p));
    if (!c) return nullptr;
    value = assoc(c.get())->value();
    return assoc(c.get())->key();
}

RWCollectable* RWHashDictionary::removeKeyAndValue(const RWCollectable* key) {
    RWCollectable* v = nullptr;
    return removeKeyAndValue(key, v);
}

RWCollectable* RWHashDictionary::remove(const RWCollectable* key) {
    return removeKeyAndValue(key);
}

// The dictionary owns its associations: each is taken from the stream as owned, so no
// association can belong to two dictionaries, and one it refuses is freed at once.
void RWHashDictionary::restoreGuts(RWvistream& s) {
    const uint32_t n = rwRestoreCount(s);
    for (uint32_t i = 0; i < n; ++i) {
        std::unique_ptr<RWCollectable> item(rwRestoreOwned(s));
        auto* a = dynamic_cast<RWCollectableAssociation*>(item.get());
        if (!a || !a->key()) throw RWxmsg("RWvistream: dictionary item without a key");
        if (insert(a) != a) throw RWxmsg("RWvistream: dictionary key stored twice");
        item.release();
    }
}

void RWHashDictionary::clear() {
    for (RWCollectable* c : items()) delete c;
    RWHashTable::clear();
}

void RWHashDictionary::clearAndDestroy() {
    std::unordered_set<RWCollectable*> distinct;
    for (RWCollectable* c : items()) {
        if (assoc(c)->key()) distinct.insert(assoc(c)->key());
        if (assoc(c)->value()) distinct.insert(assoc(c)->value());
    }
    clear();
    for (RWCollectable* c : distinct) delete c;
}

void RWHashDictionary::applyToKeyAndValue(void (*fn)(RWCollectable*, RWCollectable*, void*),
                                          void* data) {
    for (RWCollectable* c : items()) fn(assoc(c)->key(), assoc(c)->value(), data);
}

RWCollectable* RWHashDictionaryIterator::operator()() {
    RWCollectable* c = it_();
    return c ? assoc(c)->key() : nullptr;
}
RWCollectable* RWHashDictionaryIterator::key() const {
    RWCollectable* c = it_.key();
    return c ? assoc(c)->key() : nullptr;
}
RWCollectable* RWHashDictionaryIterator::value() const {
    RWCollectable* c = it_.key();
    return c ? assoc(c)->value() : nullptr;
}

// Bit vector
void RWBitVec::setBit(size_t i) {
    if (i >= bits_.size()) indexError("RWBitVec", i, bits_.size());
    bits_[i] = true;
}
void RWBitVec::clearBit(size_t i) {
    if (i >= bits_.size()) indexError("RWBitVec", i, bits_.size());
    bits_[i] = false;
}
bool RWBitVec::testBit(size_t i) const {
    if (i >= bits_.size()) indexError("RWBitVec", i, bits_.size());
    return bits_[i];
}
size_t RWBitVec::count() const {
    return static_cast<size_t>(std::count(bits_.begin(), bits_.end(), true));
}

#include "kitext/ordered.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <vector>

namespace {
using Items = std::vector<RWCollectable*>;

Incrementer* policyOr(Incrementer* p) {
    return p ? p : BasicIncrementer::global();
}

// The growth rule: a full vector is reshaped to what the policy gives for its capacity
// (always leaving room for one more item).
void grow(RWOrdered& v, Incrementer* policy) {
    if (v.entries() < v.capacity()) return;
    const size_t cap = v.capacity();
    const size_t next = policy->increment(static_cast<unsigned>(std::min<size_t>(cap, UINT32_MAX)));
    v.reshape(std::max(next, v.entries() + 1));
}

int compareSlots(const void* a, const void* b) {
    const RWCollectable* x = *static_cast<RWCollectable* const*>(a);
    const RWCollectable* y = *static_cast<RWCollectable* const*>(b);
    return x->compareTo(y);
}

int compareAddressSlots(const void* a, const void* b) {
    const auto x = reinterpret_cast<uintptr_t>(*static_cast<RWCollectable* const*>(a));
    const auto y = reinterpret_cast<uintptr_t>(*static_cast<RWCollectable* const*>(b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool addressBelow(const RWCollectable* a, const RWCollectable* b) {
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
}

void qsortItems(Items& items, RWESlotCompare cmp) {
    if (items.size() > 1) std::qsort(items.data(), items.size(), sizeof(RWCollectable*), cmp);
}

// One-pass block removal. The victims are taken in order until `locate` finds one in the
// vector; from that position one compacting pass drops each item that `match`es the
// current victim and moves on to the next victim. Victims left over (listed out of the
// vector's order) are then removed one by one, each with the first item it matches.
// Removed items go to `removed` in removal order.
template <class Locate, class Match>
size_t blockRemove(Items& items, const RWOrdered& victims, Locate locate, Match match,
                   Items& removed) {
    const size_t m = victims.entries();
    size_t v = 0, start = RW_NPOS;
    for (; v < m; ++v) {
        if (victims[v] && (start = locate(victims[v])) != RW_NPOS) break;
    }
    if (start == RW_NPOS || start >= items.size()) return 0;
    size_t write = start;
    for (size_t read = start; read < items.size(); ++read) {
        RWCollectable* item = items[read];
        if (v < m && victims[v] && match(item, victims[v])) {
            removed.push_back(item);
            ++v;
        } else {
            items[write++] = item;
        }
    }
    items.resize(write);
    for (; v < m; ++v) {
        const RWCollectable* victim = victims[v];
        if (!victim) continue;
        for (size_t i = 0; i < items.size(); ++i)
            if (match(items[i], victim)) {
                removed.push_back(items[i]);
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    return removed.size();
}

// Deletes each removed object once, unless the vector still holds it.
void destroyRemoved(const Items& removed, const Items& kept) {
    std::unordered_set<RWCollectable*> doomed(removed.begin(), removed.end());
    for (RWCollectable* c : kept) doomed.erase(c);
    for (RWCollectable* c : doomed) delete c;
}

// Appends every item of `it`; with a positive count hint that will not fit, reshapes
// once to the final size instead of growing step by step.
void appendAll(RWOrdered& v, RWIterator& it, int count, Incrementer* policy) {
    if (count > 0 && count + v.entries() >= v.capacity()) {
        v.reshape(count + v.entries());
        while (RWCollectable* c = it()) v.RWOrdered::insertAt(v.entries(), c);
        return;
    }
    while (RWCollectable* c = it()) {
        grow(v, policy);
        v.RWOrdered::insertAt(v.entries(), c);
    }
}
}  // namespace

RWEDuplicateNotifier::~RWEDuplicateNotifier() = default;

// RWEOrdered

RWEOrdered::RWEOrdered(size_t capacity, Incrementer* incrementer)
    : RWOrdered(capacity), incrementer_(policyOr(incrementer)) {}
RWEOrdered::~RWEOrdered() = default;
RWEOpenCollection::~RWEOpenCollection() = default;

void RWEOrdered::clearAndDestroy() {
    if (items_.empty()) {
        clear();
        return;
    }
    RWOrdered::clearAndDestroy();
}

RWCollectable* RWEOrdered::insert(RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(items_.size(), item);
}

RWCollectable* RWEOrdered::insertAt(size_t i, RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(i, item);
}

RWCollectable* RWEOrdered::insertunique(RWCollectable* item) {
    if (contains(item)) return nullptr;
    insert(item);
    return item;
}

RWCollectable* RWEOpenCollection::insertunique(RWCollectable* item) {
    return RWOrdered::insert(item);
}

void RWEOrdered::freeSpace(size_t n) {
    if (capacity() < entries() + n) reshape(entries() + n);
}

void RWEOrdered::sort(RWESlotCompare cmp) {
    if (cmp) qsortItems(items_, cmp);
}

void RWEOrdered::sort(RWECollectableCompare cmp) {
    const int n = static_cast<int>(items_.size());
    if (cmp)
        RWEQuickSort::sortByFunction(items_.data(), n, cmp);
    else
        RWEQuickSort::sort(items_.data(), n);
}

void RWEOrdered::sort(RWECollectableDataCompare cmp, void* data) {
    RWEQuickSort::sortByFunctionWithData(items_.data(), static_cast<int>(items_.size()), cmp, data);
}

size_t RWEOrdered::identityBlockRemove(RWOrdered& victims) {
    Items removed;
    auto locate = [this](const RWCollectable* v) {
        const auto it = std::find(items_.begin(), items_.end(), v);
        return it == items_.end() ? RW_NPOS : static_cast<size_t>(it - items_.begin());
    };
    auto same = [](const RWCollectable* item, const RWCollectable* v) { return item == v; };
    return blockRemove(items_, victims, locate, same, removed);
}

void RWEOrdered::invertedRemove(RWCollection& probe, RWCollection& removed) {
    size_t write = 0;
    Items taken;
    for (RWCollectable* item : items_) {
        if (item && probe.find(item))
            taken.push_back(item);
        else
            items_[write++] = item;
    }
    items_.resize(write);
    for (RWCollectable* item : taken) removed.insert(item);
}

// RWESortedVector

RWESortedVector::RWESortedVector(size_t capacity, Incrementer* incrementer)
    : RWSortedVector(capacity), incrementer_(policyOr(incrementer)) {}
RWESortedVector::~RWESortedVector() = default;

void RWESortedVector::incrementer(Incrementer* incrementer) {
    incrementer_ = policyOr(incrementer);
}

RWCollectable* RWESortedVector::insert(RWCollectable* item) {
    if (!item) return nullptr;  // a null item cannot be ordered
    grow(*this, incrementer_);
    return RWSortedVector::insert(item);
}

RWCollectable* RWESortedVector::append(RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(items_.size(), item);
}

RWCollectable* RWESortedVector::insertAt(size_t i, RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(i, item);
}

RWCollectable* RWESortedVector::insertunique(RWCollectable* item) {
    if (!item) return nullptr;
    size_t pos = 0;
    if (rwBSearch(item, items_.data(), items_.size(), pos)) return nullptr;
    while (pos < items_.size() && items_[pos]->compareTo(item) < 0) ++pos;
    grow(*this, incrementer_);
    return RWOrdered::insertAt(pos, item);
}

size_t RWESortedVector::rank(const RWCollectable* item) const {
    size_t pos = 0;
    rwBSearch(item, items_.data(), items_.size(), pos);
    while (pos > 0 && !(items_[pos - 1]->compareTo(item) < 0)) --pos;
    return pos;
}

size_t RWESortedVector::indexWith(const RWCollectable* item, RWESlotCompare cmp) const {
    if (!cmp) cmp = compareSlots;
    size_t lo = 0, hi = items_.size();
    while (lo < hi) {  // lower bound: the first position found
        const size_t mid = lo + (hi - lo) / 2;
        if (cmp(&items_[mid], &item) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (lo < items_.size() && cmp(&items_[lo], &item) == 0) ? lo : RW_NPOS;
}

void RWESortedVector::blockInsert(RWIterator& it, RWESVsortType type, int count) {
    appendAll(*this, it, count, incrementer_);
    sort(type, nullptr);
}

void RWESortedVector::sort(RWESVsortType type, RWESlotCompare cmp) {
    if (type == RWESVquickSort)
        RWEQuickSort::sort(items_.data(), static_cast<int>(items_.size()));
    else if (type == RWESVqsort)
        qsortItems(items_, cmp ? cmp : compareSlots);
}

size_t RWESortedVector::comparedBlockRemove(RWOrdered& victims, RWESlotCompare cmp) {
    if (!cmp) cmp = compareSlots;
    Items removed;
    auto locate = [this, cmp](const RWCollectable* v) { return indexWith(v, cmp); };
    auto match = [cmp](const RWCollectable* item, const RWCollectable* v) {
        return cmp(&item, &v) == 0;
    };
    return blockRemove(items_, victims, locate, match, removed);
}

size_t RWESortedVector::identityBlockRemove(RWOrdered& victims) {
    Items removed;
    // The first entry of the victim's run, then along the run to the object itself.
    auto locate = [this](const RWCollectable* v) {
        size_t i = index(v);
        if (i == RW_NPOS) return RW_NPOS;
        for (; i < items_.size() && items_[i]->compareTo(v) == 0; ++i)
            if (items_[i] == v) return i;
        return RW_NPOS;
    };
    auto same = [](const RWCollectable* item, const RWCollectable* v) { return item == v; };
    return blockRemove(items_, victims, locate, same, removed);
}

size_t RWESortedVector::blockRemoveAndDestroy(RWOrdered& victims) {
    Items removed;
    auto locate = [this](const RWCollectable* v) { return index(v); };
    auto match = [](const RWCollectable* item, const RWCollectable* v) {
        return item == v || v->isEqual(item);
    };
    const size_t n = blockRemove(items_, victims, locate, match, removed);
    destroyRemoved(removed, items_);
    return n;
}

size_t RWESortedVector::removeDuplicates(RWEDuplicateNotifier* notifier) {
    const size_t n = items_.size();
    std::vector<char> drop(n, 0);
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && items_[j]->compareTo(items_[i]) == 0) drop[j++] = 1;
        i = j;
    }
    std::unordered_set<RWCollectable*> kept;
    for (size_t i = 0; i < n; ++i)
        if (!drop[i]) kept.insert(items_[i]);
    // Tell the notifier about every object that is about to go, once, while the vector
    // is still whole. An entry whose object also stays (the same object stored twice)
    // only loses the entry.
    Items doomed;
    std::unordered_set<RWCollectable*> told;
    for (size_t i = 0; i < n; ++i) {
        if (!drop[i] || kept.count(items_[i]) || !told.insert(items_[i]).second) continue;
        doomed.push_back(items_[i]);
        if (notifier) notifier->duplicate(*this, items_[i]);
    }
    // One compacting pass by position: exactly the entries collected above go.
    size_t write = 0;
    for (size_t i = 0; i < n; ++i)
        if (!drop[i]) items_[write++] = items_[i];
    items_.resize(write);
    for (RWCollectable* c : doomed) delete c;
    return n - write;
}

// RWESortedIdentityVector

RWESortedIdentityVector::RWESortedIdentityVector(size_t capacity, Incrementer* incrementer)
    : RWSortedVector(capacity), incrementer_(policyOr(incrementer)) {}
RWESortedIdentityVector::~RWESortedIdentityVector() = default;

size_t RWESortedIdentityVector::upperBound(const RWCollectable* item) const {
    return static_cast<size_t>(std::upper_bound(items_.begin(), items_.end(), item, addressBelow) -
                               items_.begin());
}

size_t RWESortedIdentityVector::index(const RWCollectable* item) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), item, addressBelow);
    return (it != items_.end() && *it == item) ? static_cast<size_t>(it - items_.begin()) : RW_NPOS;
}

bool RWESortedIdentityVector::contains(const RWCollectable* item) const {
    return index(item) != RW_NPOS;
}

RWCollectable* RWESortedIdentityVector::find(const RWCollectable* item) const {
    const size_t i = index(item);
    return i == RW_NPOS ? nullptr : items_[i];
}

RWCollectable* RWESortedIdentityVector::insert(RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(upperBound(item), item);
}

RWCollectable* RWESortedIdentityVector::insertunique(RWCollectable* item) {
    if (index(item) != RW_NPOS) return nullptr;
    const size_t pos = upperBound(item);
    grow(*this, incrementer_);
    return RWOrdered::insertAt(pos, item);
}

size_t RWESortedIdentityVector::occurrencesOf(const RWCollectable* item) const {
    size_t i = index(item), n = 0;
    if (i == RW_NPOS) return 0;
    for (; i < items_.size(); ++i)
        if (items_[i] == item) ++n;
    return n;
}

RWCollectable* RWESortedIdentityVector::remove(const RWCollectable* item) {
    const size_t i = index(item);
    return i == RW_NPOS ? nullptr : removeAt(i);
}

RWCollectable* RWESortedIdentityVector::insertAt(size_t i, RWCollectable* item) {
    grow(*this, incrementer_);
    return RWOrdered::insertAt(i, item);
}

void RWESortedIdentityVector::blockInsert(RWIterator& it, RWESVsortType, int count) {
    appendAll(*this, it, count, incrementer_);
    qsortItems(items_, compareAddressSlots);
}

void RWESortedIdentityVector::sort(RWESVsortType, RWESlotCompare cmp) {
    qsortItems(items_, cmp ? cmp : compareAddressSlots);
}

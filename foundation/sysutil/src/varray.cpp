#include "sysutil/varray.h"

#include <cstdint>
#include <cstdlib>

namespace {
int compareAddresses(const void* a, const void* b) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// qsort_r hands the comparison through its context argument, so sorts in different
// threads need no shared state.
int slotAdapter(const void* a, const void* b, void* context) {
    const VArray::Compare cmp = *static_cast<const VArray::Compare*>(context);
    return cmp(*static_cast<void* const*>(a), *static_cast<void* const*>(b));
}
}  // namespace

VArray::VArray(int capacity, int increment, Compare compare)
    : items_(capacity < 1 ? 2 : capacity, nullptr),
      increment_(increment < 1 ? 1 : increment),
      compare_(compare ? compare : compareAddresses) {}

VArray::VArray(VArray& other)
    : items_(other.items_.begin(), other.items_.begin() + other.count_),
      count_(other.count_),
      increment_(other.increment_),
      compare_(other.compare_) {}

VArray::~VArray() = default;

void VArray::resize(int n) {
    if (n <= 0) return;
    if (n < count_) n = count_;
    items_.resize(n, nullptr);
}

void VArray::growIfFull() {
    if (count_ == capacity()) items_.resize(items_.size() + increment_, nullptr);
}

void* VArray::at(int i) const {
    return (i >= 0 && i < count_) ? items_[i] : nullptr;
}

void VArray::replace(int i, void* item) {
    if (i >= 0 && i < count_) items_[i] = item;
}

void VArray::add(void* item) {
    growIfFull();
    items_[count_++] = item;
    sortedBy_ = nullptr;
}

void VArray::addcontents(VArray& other) {
    const int n = other.count_;  // `other` may be this array
    resize(count_ + n);
    for (int i = 0; i < n; ++i) add(other.items_[i]);
}

void VArray::insert(int i, void* item) {
    if (i < 0) i = 0;
    if (i > count_) i = count_;
    growIfFull();
    for (int k = count_; k > i; --k) items_[k] = items_[k - 1];
    items_[i] = item;
    ++count_;
    sortedBy_ = nullptr;
}

void* VArray::insert(void* item) {
    if (sortedBy_ != compare_) sort();
    int low = 0, high = count_;  // upper bound: after every entry not greater than item
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (compare_(items_[middle], item) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    insert(low, item);
    return item;
}

int VArray::remove(void* item) {
    const int i = linearSearch(item);
    if (i < 0) return 0;
    return removeatindex(i) != nullptr ? 1 : 0;
}

void* VArray::removeatindex(int i) {
    if (i < 0 || i >= count_) return nullptr;
    void* item = items_[i];
    for (int k = i; k + 1 < count_; ++k) items_[k] = items_[k + 1];
    items_[--count_] = nullptr;
    return item;
}

void VArray::sort(Compare cmp) {
    if (!cmp) return;
    ::qsort_r(items_.data(), count_, sizeof(void*), slotAdapter, &cmp);
    sortedBy_ = cmp;
}

void VArray::sort() {
    sort(compare_);
}

int VArray::binarysearch(void* item) {
    int low = 0, high = count_ - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int c = compare_(item, items_[middle]);
        if (c == 0) return middle;
        if (c > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

int VArray::linearSearch(void* item) const {
    for (int i = 0; i < count_; ++i)
        if (compare_ == compareAddresses ? items_[i] == item : compare_(items_[i], item) == 0)
            return i;
    return -1;
}

int VArray::find(void* item) {
    return sortedBy_ == compare_ ? binarysearch(item) : linearSearch(item);
}

int VArray::includes(void* item) {
    return find(item) >= 0 ? 1 : 0;
}

int VArray::indexof(void* item) {
    return find(item);
}

void* VArray::retrieve(void* item) {
    const int i = find(item);
    return i >= 0 ? items_[i] : nullptr;
}

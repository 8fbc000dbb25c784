#include "sysutil/indextable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iostream>
#include <utility>

#include "kit/sync.h"
#include "sysutil/indexable.h"
#include "sysutil/olist.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

// The tables' quicksort over slots 1 .. n (as `Slots::get`/`set` see them through 0-based
// indexes): a pseudo-random pivot, straight insertion for runs shorter than 7, and the
// larger run waiting on the stack while the smaller is sorted. Since the waiting run is
// always the larger, at most log2(n) runs wait, far below the stack's 50.
template <class Slots>
void quicksortSlots(Slots& s, int n) {
    using V = typename Slots::Value;
    auto at = [&s](int i) { return s.get(i - 1); };
    auto put = [&s](int i, V v) { s.set(i - 1, std::move(v)); };
    int stack[100];
    int top = 0;
    int l = 1;
    int r = n;
    long long x = 0;
    for (;;) {
        if (r - l < 7) {
            for (int j = l + 1; j <= r; ++j) {
                V a = at(j);
                int i = j - 1;
                while (i >= 1 && s.cmp(at(i), a) > 0) {
                    put(i + 1, at(i));
                    --i;
                }
                put(i + 1, a);
            }
            if (top == 0) return;
            r = stack[--top];
            l = stack[--top];
            continue;
        }
        x = (211 * x + 1663) % 7875;
        const int q = l + static_cast<int>((static_cast<long long>(r - l + 1) * x) / 7875);
        V a = at(q);
        put(q, at(l));
        int i = l;
        int j = r;
        for (;;) {
            while (j >= 1 && s.cmp(a, at(j)) < 0) --j;
            if (j <= i) {
                put(i, a);
                break;
            }
            put(i, at(j));
            ++i;
            while (i <= n && s.cmp(a, at(i)) > 0) ++i;
            if (j <= i) {
                put(j, a);
                i = j;
                break;
            }
            put(j, at(i));
            --j;
        }
        if (r - i >= i - l) {
            stack[top++] = i + 1;
            stack[top++] = r;
            r = i - 1;
        } else {
            stack[top++] = l;
            stack[top++] = i - 1;
            l = i + 1;
        }
    }
}

// The binary search of all tables. cmpAt(i) is negative when item i orders before the
// probe, 0 when equal. Returns whether an equal item was found; `at` is its index, or
// the insertion position when none was.
template <class CmpAt>
bool binarySearch(int count, CmpAt cmpAt, int& at) {
    int lo = 0;
    int hi = count;
    int mid = count / 2;
    while (lo <= hi && mid < count) {
        const int c = cmpAt(mid);
        if (c == 0) {
            at = mid;
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
        mid = (lo + hi) / 2;
    }
    at = lo;
    return false;
}

int compareKeys(unsigned long a, unsigned long b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

struct ByCompareTo {
    using Value = Indexable*;
    Indexable** a;
    Indexable* get(int i) const { return a[i]; }
    void set(int i, Indexable* v) { a[i] = v; }
    static int cmp(const Indexable* x, const Indexable* y) { return x->compareTo(*y); }
};

struct ByKey {
    using Value = Indexable*;
    Indexable** a;
    Indexable* get(int i) const { return a[i]; }
    void set(int i, Indexable* v) { a[i] = v; }
    static int cmp(const Indexable* x, const Indexable* y) {
        return compareKeys(x->key(), y->key());
    }
};

struct KeyedSlots {
    using Value = std::pair<void*, int>;
    void** items;
    int* keys;
    Value get(int i) const { return {items[i], keys[i]}; }
    void set(int i, const Value& v) {
        items[i] = v.first;
        keys[i] = v.second;
    }
    static int cmp(const Value& x, const Value& y) {
        return x.second < y.second ? -1 : (y.second < x.second ? 1 : 0);
    }
};

template <class Slots>
void sortItems(Indexable** a, int n) {
    Slots slots{a};
    quicksortSlots(slots, n);
}

void writeError(const char* text) {
    cvWriteText(std::cerr, text);
}

void writeError(const char* text, long key) {
    cvWriteLine(std::cerr, text + std::to_string(key));
}

}  // namespace

// ---- IndexableTable

IndexableTable::IndexableTable(int n)
    : items_(new Indexable*[n < 1 ? 256 : n]()), capacity_(n < 1 ? 256 : n) {}

IndexableTable::~IndexableTable() = default;

Indexable* IndexableTable::operator[](int i) const {
    return i >= 0 && i < count_ ? items_[i] : nullptr;
}

Indexable* IndexableTable::removeat(int i, int keepOrder) {
    if (i < 0 || i >= count_) return nullptr;
    Indexable** a = items_.get();
    Indexable* x = a[i];
    if (sorted_ && keepOrder) {
        std::memmove(a + i, a + i + 1, sizeof(Indexable*) * static_cast<size_t>(count_ - i - 1));
    } else {
        a[i] = a[count_ - 1];
        sorted_ = 0;
    }
    a[--count_] = nullptr;
    return x;
}

void IndexableTable::removeall() {
    std::fill(items_.get(), items_.get() + count_, nullptr);
    count_ = 0;
}

void IndexableTable::clearanddestroy() {
    for (int i = 0; i < count_; ++i) delete items_[i];
    removeall();
}

Indexable* IndexableTable::pop() {
    if (count_ == 0) return nullptr;
    Indexable* x = items_[--count_];
    items_[count_] = nullptr;
    return x;
}

void IndexableTable::popanddestroy() {
    delete pop();
}

std::unique_ptr<Olist> IndexableTable::olist() const {
    auto list = std::make_unique<Olist>();
    for (int i = 0; i < count_; ++i) list->append(items_[i]);
    return list;
}

void IndexableTable::make_new_block(int n) {
    n = std::max(n, 0);
    if (n == capacity_) return;
    std::unique_ptr<Indexable*[]> block(new Indexable*[n]());
    count_ = std::min(count_, n);
    std::copy(items_.get(), items_.get() + count_, block.get());
    items_ = std::move(block);
    capacity_ = n;
}

void IndexableTable::size(int n, ResizePolicy r) {
    n = std::max(n, 0);
    if (n > capacity_)
        make_new_block(n);
    else if (n > count_ && r != GROW_ONLY)
        make_new_block(n);
    else if (n < count_ && r == SHRINK_TRUNCATE)
        make_new_block(n);
}

// Doubles a full array; an array resized to nothing grows to one entry.
void IndexableTable::makeRoom() {
    if (count_ < capacity_) return;
    make_new_block(capacity_ == 0 ? 1 : static_cast<int>(std::min(2L * capacity_, long{INT_MAX})));
}

int IndexableTable::appendItem(Indexable* x, bool inOrder) {
    makeRoom();
    items_[count_++] = x;
    if (sorted_ && count_ >= 2 && !inOrder) sorted_ = 0;
    return count_ - 1;
}

int IndexableTable::insertItem(int pos, Indexable* x) {
    makeRoom();
    Indexable** a = items_.get();
    std::memmove(a + pos + 1, a + pos, sizeof(Indexable*) * static_cast<size_t>(count_ - pos));
    a[pos] = x;
    ++count_;
    return pos;
}

// ---- BinaryTable

BinaryTable::BinaryTable(int n) : IndexableTable(n) {}

void BinaryTable::sort() {
    if (!sorted_) sortItems<ByCompareTo>(items_.get(), count_);
    sorted_ = 1;
}

void BinaryTable::quicksort(Indexable** a, int n) {
    if (a) sortItems<ByCompareTo>(a + 1, n);
}

int BinaryTable::add(Indexable* x, InsertionPolicy p) {
    if (!x) return -1;
    if (p != APPEND_ANY) {
        int at = where(*x);
        if (at < 0) {
            writeError("BinaryTable::add() duplicate key error.\n");
            return -1;
        }
        if (p == SORTED_UNIQUE && count_ > 0) return insertItem(at, x);
    }
    return appendItem(x, count_ == 0 || items_[count_ - 1]->compareTo(*x) < 0);
}

bool BinaryTable::locate(const Indexable& probe, int& at) {
    sort();
    Indexable** a = items_.get();
    return binarySearch(
        count_, [&](int i) { return a[i]->compareTo(probe); }, at);
}

int BinaryTable::where(const Indexable& probe) {
    int at;
    return locate(probe, at) ? -1 : at;
}

int BinaryTable::insertat(Indexable* x, int pos) {
    if (!x) return -1;
    Indexable** a = items_.get();
    if (sorted_ && count_ > 0 && pos >= 0 && pos < count_) {
        const bool fits = a[pos]->compareTo(*x) > 0 && (pos == 0 || a[pos - 1]->compareTo(*x) < 0);
        return fits ? insertItem(pos, x) : -1;
    }
    return appendItem(x, count_ == 0 || a[count_ - 1]->compareTo(*x) < 0);
}

int BinaryTable::find(const Indexable& probe) {
    int at;
    return locate(probe, at) ? at : -1;
}

Indexable* BinaryTable::retrieve(const Indexable& probe) {
    int at;
    return locate(probe, at) ? items_[at] : nullptr;
}

Indexable* BinaryTable::remove(const Indexable& probe) {
    int at;
    return locate(probe, at) ? removeat(at, 1) : nullptr;
}

// ---- Indextable

Indextable::Indextable(int n) : IndexableTable(n) {}

void Indextable::sort() {
    if (!sorted_) sortItems<ByKey>(items_.get(), count_);
    sorted_ = 1;
}

void Indextable::quicksort(Indexable** a, int n) {
    if (a) sortItems<ByKey>(a + 1, n);
}

int Indextable::add(Indexable* x, InsertionPolicy p) {
    if (!x) return -1;
    if (p != APPEND_ANY) {
        int at = where(x->key());
        if (at < 0) {
            // The key prints as the signed number it was made from.
            writeError("Indextable::add() duplicate key error. KEY=", static_cast<long>(x->key()));
            return -1;
        }
        if (p == SORTED_UNIQUE && count_ > 0) return insertItem(at, x);
    }
    return appendItem(x, count_ == 0 || items_[count_ - 1]->key() <= x->key());
}

void Indextable::add(Olist* list) {
    if (!list) return;
    Olist_iterator it(list);
    while (void* v = it()) {
        auto* x = static_cast<Indexable*>(v);
        int at = where(x->key());
        if (at >= 0) insertat(x, at);
    }
}

bool Indextable::locate(unsigned long key, int& at) {
    sort();
    Indexable** a = items_.get();
    return binarySearch(
        count_, [&](int i) { return compareKeys(a[i]->key(), key); }, at);
}

int Indextable::where(unsigned long key) {
    int at;
    return locate(key, at) ? -1 : at;
}

int Indextable::insertat(Indexable* x, int pos) {
    if (!x) return -1;
    Indexable** a = items_.get();
    const unsigned long k = x->key();
    if (sorted_ && count_ > 0 && pos >= 0 && pos < count_) {
        const bool fits = a[pos]->key() > k && (pos == 0 || a[pos - 1]->key() < k);
        return fits ? insertItem(pos, x) : -1;
    }
    return appendItem(x, count_ == 0 || a[count_ - 1]->key() <= k);
}

int Indextable::find(unsigned long key) {
    int at;
    return locate(key, at) ? at : -1;
}

Indexable* Indextable::retrieve(unsigned long key) {
    int at;
    return locate(key, at) ? items_[at] : nullptr;
}

Indexable* Indextable::remove(unsigned long key) {
    int at;
    return locate(key, at) ? removeat(at, 1) : nullptr;
}

void Indextable::remove(Indexable* x) {
    if (x) remove(x->key());
}

Indexable* Indextable::supercede(Indexable* x) {
    if (!x) return nullptr;
    int at;
    if (!locate(x->key(), at)) {
        add(x, APPEND_UNIQUE);
        return nullptr;
    }
    std::swap(items_[at], x);
    return x;
}

// ---- Itable_iterator

Indexable* Itable_iterator::operator()() {
    if (!table_ || position_ >= table_->size()) return nullptr;
    return (*table_)[position_++];
}

void Itable_iterator::restart(Indextable* t) {
    position_ = 0;
    if (t) table_ = t;
}

void Itable_iterator::removehere() {
    if (!table_ || position_ <= 0) return;
    --position_;
    table_->removeat(position_, 0);
}

// ---- BTable

BTable::BTable(KeyFunction keyfn, int n) : keyfn_(keyfn) {
    make_new_block(nullptr, 0, n < 10 ? 10 : n);
}

BTable::~BTable() = default;

void** BTable::make_new_block(void** old, int oldsize, int more) {
    const int n = static_cast<int>(
        std::clamp(long{std::max(oldsize, 0)} + std::max(more, 0), 0L, long{INT_MAX}));
    const int kept = std::min({std::max(oldsize, 0), capacity_, n});
    std::unique_ptr<void*[]> items(new void*[n]());
    std::unique_ptr<int[]> keys(new int[n]());
    if (old) std::copy(old, old + kept, items.get());
    if (keys_) std::copy(keys_.get(), keys_.get() + kept, keys.get());
    items_ = std::move(items);
    keys_ = std::move(keys);
    capacity_ = n;
    count_ = std::min(count_, kept);
    return items_.get();
}

void BTable::sortIfDue() {
    if (sorted_) return;
    for (int i = 0; i < count_; ++i) keys_[i] = keyfn_(items_[i]);
    KeyedSlots slots{items_.get(), keys_.get()};
    quicksortSlots(slots, count_);
    sorted_ = 1;
}

void BTable::quicksort(void** items, int* keys, int n) {
    if (!items || !keys || n < 2) return;
    KeyedSlots slots{items + 1, keys + 1};
    quicksortSlots(slots, n);
}

int BTable::search(int key, int& at) const {
    const int* k = keys_.get();
    return binarySearch(
               count_, [&](int i) { return k[i] < key ? -1 : (key < k[i] ? 1 : 0); }, at)
               ? 1
               : 0;
}

void BTable::add(void* item, int) {
    if (!item || !keyfn_) return;
    const int k = keyfn_(item);
    sortIfDue();
    int at;
    if (search(k, at)) {
        writeError("BTable::add() duplicate id error. KEY=", k);
        return;
    }
    if (count_ == capacity_) make_new_block(items_.get(), capacity_, 80);
    const bool inOrder = count_ == 0 || !(keyfn_(items_[count_ - 1]) > k);
    items_[count_] = item;
    keys_[count_] = k;
    ++count_;
    if (!inOrder) sorted_ = 0;
}

void* BTable::retrieve(int key) {
    int at = find(key);
    return at < 0 ? nullptr : items_[at];
}

int BTable::find(int key) {
    sortIfDue();
    int at;
    return search(key, at) ? at : -1;
}

void BTable::remove(int key) {
    int at = find(key);
    if (at >= 0) removeEntry(at);
}

void BTable::remove(void* item) {
    if (item && keyfn_) remove(keyfn_(item));
}

void BTable::removeEntry(int i) {
    void** a = items_.get();
    int* k = keys_.get();
    std::memmove(a + i, a + i + 1, sizeof(void*) * static_cast<size_t>(count_ - i - 1));
    std::memmove(k + i, k + i + 1, sizeof(int) * static_cast<size_t>(count_ - i - 1));
    --count_;
    a[count_] = nullptr;
}

void BTable::removeat(int i, int keepOrder) {
    if (i < 0 || i >= count_) return;
    if (keepOrder) {
        removeEntry(i);
        return;
    }
    items_[i] = items_[count_ - 1];
    keys_[i] = keys_[count_ - 1];
    items_[--count_] = nullptr;
    sorted_ = 0;
}

void BTable::removeall() {
    std::fill(items_.get(), items_.get() + count_, nullptr);
    count_ = 0;
}

void* BTable::operator[](int i) const {
    return i >= 0 && i < count_ ? items_[i] : nullptr;
}

std::unique_ptr<Olist> BTable::olist() const {
    auto list = std::make_unique<Olist>();
    for (int i = 0; i < count_; ++i) list->append(items_[i]);
    return list;
}

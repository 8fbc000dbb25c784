#include "sysutil/keyedlist.h"

#include <climits>
#include <memory>

namespace {

Indexable* itemOf(const Olink* l) {
    return static_cast<Indexable*>(l->item);
}
unsigned long keyOf(const Olink* l) {
    return itemOf(l)->key();
}

}  // namespace

Ilist& Ilist::operator=(const Ilist& other) {
    Olist::operator=(other);
    return *this;
}

Indexable* Ilist::placeAfter(Olink* link, Indexable* item, int index) {
    cursor_ = linkAfter(link, item);
    cursorIndex_ = index;
    return item;
}

Indexable* Ilist::placeBefore(Olink* link, Indexable* item, int index) {
    cursor_ = linkBefore(link, item);
    cursorIndex_ = index;
    return item;
}

// Pending links (removed while an iterator is registered) hold no item: every step here
// goes from live link to live link, and indexes count live items only.
Indexable* Ilist::process(unsigned long key, Indexable* item) {
    if (count() == 0) {
        if (!item) return nullptr;
        cursor_ = append(item);
        cursorIndex_ = 0;
        return item;
    }
    if (!cursor_) return search(key, item, 0, count() - 1, head(), tail());

    const unsigned long ck = keyOf(cursor_);
    if (ck == key) return item ? nullptr : itemOf(cursor_);
    // The neighbours of the cursor's key (the checks keep the largest key from wrapping).
    if (ck != ULONG_MAX && key == ck + 1) {
        Olink* n = liveAfter(cursor_);
        if (n && keyOf(n) == key) {
            if (item) return nullptr;
            cursor_ = n;
            ++cursorIndex_;
            return itemOf(n);
        }
        return item ? placeAfter(cursor_, item, cursorIndex_ + 1) : nullptr;
    }
    if (key != ULONG_MAX && ck == key + 1) {
        Olink* p = liveBefore(cursor_);
        if (p && keyOf(p) == key) {
            if (item) return nullptr;
            cursor_ = p;
            --cursorIndex_;
            return itemOf(p);
        }
        return item ? placeBefore(cursor_, item, cursorIndex_) : nullptr;
    }
    if (ck < key) return search(key, item, cursorIndex_, count() - 1, cursor_, tail());
    return search(key, item, 0, cursorIndex_, head(), cursor_);
}

// Binary search on indexes lo .. hi, whose links are low and high; a probe walks from
// the low link.
Indexable* Ilist::search(unsigned long key, Indexable* item, int lo, int hi, Olink* low,
                         Olink* high) {
    for (;;) {
        if (low && key < keyOf(low)) return item ? placeBefore(low, item, lo) : nullptr;
        if (high && key > keyOf(high)) return item ? placeAfter(high, item, hi + 1) : nullptr;
        Olink* m = lo <= hi ? low : nullptr;
        const int mid = (lo + hi) / 2;
        for (int i = lo; m && i < mid; ++i) m = liveAfter(m);
        if (!m) {
            // Only a list whose order a caller broke gets here: place the item at the
            // end rather than lose it, and end the search.
            return item ? placeAfter(tail(), item, count()) : nullptr;
        }
        const unsigned long mk = keyOf(m);
        if (key == mk) {
            if (item) return nullptr;
            cursor_ = m;
            cursorIndex_ = mid;
            return itemOf(m);
        }
        if (key < mk) {
            hi = mid - 1;
            high = liveBefore(m);
        } else {
            lo = mid + 1;
            low = liveAfter(m);
        }
    }
}

Indexable* Ilist::insertafter(Olink* link, Indexable* item) {
    if (!link || !item) return nullptr;
    Olink* n = liveAfter(link);
    if (n && keyOf(n) == item->key()) return nullptr;
    linkAfter(link, item);
    cursor_ = nullptr;
    return item;
}

Indexable* Ilist::insertbefore(Olink* link, Indexable* item) {
    if (!link || !item) return nullptr;
    Olink* p = liveBefore(link);
    if (p && keyOf(p) == item->key()) return nullptr;
    linkBefore(link, item);
    cursor_ = nullptr;
    return item;
}

void Ilist::remove(void* item) {
    Olist::remove(item);
    cursor_ = nullptr;
}

void Ilist::removeall(int force) {
    Olist::removeall(force);
    cursor_ = nullptr;
    cursorIndex_ = 0;
}

Intilist::~Intilist() {
    clear();
}

bool Intilist::add(int value) {
    auto x = std::make_unique<IndexableInteger>(value);
    if (!process(static_cast<unsigned long>(value), x.get())) return false;
    x.release();
    return true;
}

void Intilist::clear() {
    for (Olink* l = head(); l; l = liveAfter(l)) delete itemOf(l);
    removeall(0);
}

const int* Intilist_iterator::operator()() {
    void* v = Olist_iterator::operator()();
    return v ? &static_cast<IndexableInteger*>(static_cast<Indexable*>(v))->value() : nullptr;
}

Intassoctable::~Intassoctable() {
    clear();
}

Intassocerror Intassoctable::associate(int key, int value, int replace) {
    const auto k = static_cast<unsigned long>(key);
    if (auto* a = static_cast<Intassoc*>(list_.process(k, nullptr))) {
        if (!replace) return INTASSOC_EXISTS;
        a->setValue(value);
        return INTASSOC_OK;
    }
    auto a = std::make_unique<Intassoc>(key, value);
    if (list_.process(k, a.get())) a.release();
    return INTASSOC_OK;
}

Intassocerror Intassoctable::item(int key, int& value) {
    auto* a = static_cast<Intassoc*>(list_.process(static_cast<unsigned long>(key), nullptr));
    if (!a) return INTASSOC_NOT_FOUND;
    value = a->value();
    return INTASSOC_OK;
}

Intassocerror Intassoctable::key(int& key, int value) {
    Intassocerror result = INTASSOC_NOT_FOUND;
    for (Olink* l = list_.head(); l; l = Olist::liveAfter(l)) {
        const auto* a = static_cast<const Intassoc*>(itemOf(l));
        if (a->value() == value) {
            key = a->intKey();
            result = INTASSOC_OK;
        }
    }
    return result;
}

void Intassoctable::clear() {
    for (Olink* l = list_.head(); l; l = Olist::liveAfter(l)) delete itemOf(l);
    list_.removeall(0);
}

Intassoc* Intassociterator::operator++() {
    void* v = it_();
    return v ? static_cast<Intassoc*>(static_cast<Indexable*>(v)) : nullptr;
}

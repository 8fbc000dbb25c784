#include "sysutil/olist.h"

#include <iostream>
#include <utility>
#include <vector>

#include "kit/sync.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

Olink* Olist::liveAfter(const Olink* l) {
    if (!l) return nullptr;
    Olink* n = l->next;
    while (n && n->deleted) n = n->next;
    return n;
}

Olink* Olist::liveBefore(const Olink* l) {
    if (!l) return nullptr;
    Olink* p = l->prev;
    while (p && p->deleted) p = p->prev;
    return p;
}

Olist::Olist(const Olist& other) {
    for (Olink* l = other.head(); l; l = liveAfter(l)) append(l->item);
}

Olist& Olist::operator=(const Olist& other) {
    if (this == &other) return *this;
    removeall(0);
    for (Olink* l = other.head(); l; l = liveAfter(l)) append(l->item);
    return *this;
}

Olist& Olist::operator+=(const Olist& other) {
    // Counted first: appending to the list being walked must not extend the walk.
    int n = other.count_;
    for (Olink* l = other.head(); l && n > 0; l = liveAfter(l), --n) append(l->item);
    return *this;
}

Olist::~Olist() {
    if (_itercount) {
        cvWriteLine(std::cout,
                    "\nOlist::~Olist() WARNING: _itercount is " + std::to_string(_itercount));
    }
    while (iterators_) {
        Olist_iterator* it = iterators_;
        iterators_ = it->nextIter_;
        it->list_ = nullptr;
        it->current_ = nullptr;
        it->prevIter_ = it->nextIter_ = nullptr;
    }
    freeAll();
}

void Olist::freeAll() {
    for (Olink* l = head_; l;) {
        Olink* n = l->next;
        delete l;
        l = n;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
}

Olink* Olist::linkAfter(Olink* l, void* item) {
    auto* n = new Olink;
    n->item = item;
    if (!l) {  // empty list
        head_ = tail_ = n;
    } else {
        n->prev = l;
        n->next = l->next;
        if (l->next)
            l->next->prev = n;
        else
            tail_ = n;
        l->next = n;
    }
    ++count_;
    return n;
}

Olink* Olist::linkBefore(Olink* l, void* item) {
    if (!l) return linkAfter(nullptr, item);
    auto* n = new Olink;
    n->item = item;
    n->next = l;
    n->prev = l->prev;
    if (l->prev)
        l->prev->next = n;
    else
        head_ = n;
    l->prev = n;
    ++count_;
    return n;
}

Olink* Olist::insert(void* item) {
    return head_ ? linkBefore(head_, item) : linkAfter(nullptr, item);
}

Olink* Olist::insert(void* item, int pos) {
    if (pos < 0 || pos == count_) return append(item);
    if (pos == 0) return insert(item);
    if (pos > count_) return nullptr;
    Olink* l = head();
    for (int i = 0; i < pos; ++i) l = liveAfter(l);
    return linkBefore(l, item);
}

Olink* Olist::insert(void* item, Olink* before) {
    if (!before || before == head_) return insert(item);
    return linkBefore(before, item);
}

Olink* Olist::append(void* item) {
    return linkAfter(tail_, item);
}

void Olist::unlink(Olink* l) {
    if (l->prev)
        l->prev->next = l->next;
    else
        head_ = l->next;
    if (l->next)
        l->next->prev = l->prev;
    else
        tail_ = l->prev;
}

void Olist::removeLink(Olink* l) {
    if (_itercount > 0) {
        l->item = nullptr;
        l->deleted = 1;
    } else {
        unlink(l);
        delete l;
    }
    --count_;
}

void Olist::remove(void* item) {
    if (!item || count_ == 0) return;
    Olink* h = head();
    Olink* t = tail();
    if (h->item == item) return removeLink(h);
    if (t->item == item) return removeLink(t);
    for (Olink* l = liveAfter(h); l && l != t; l = liveAfter(l))
        if (l->item == item) return removeLink(l);
}

void Olist::removeall(int force) {
    if (force) {
        freeAll();
        for (Olist_iterator* it = iterators_; it; it = it->nextIter_) it->current_ = nullptr;
    } else if (_itercount > 0) {
        for (Olink* l = head_; l; l = l->next) {
            l->item = nullptr;
            l->deleted = 1;
        }
        count_ = 0;
    } else {
        freeAll();
    }
}

void Olist::removeallpendingdelete() {
    // An iterator standing on a pending link moves to the live link it came from, so
    // that its next step still reaches the following live item.
    for (Olist_iterator* it = iterators_; it; it = it->nextIter_) {
        if (it->current_ && it->current_->deleted) {
            it->current_ = it->direction_ == OLIST_FORWARD ? liveBefore(it->current_)
                                                           : liveAfter(it->current_);
            if (!it->current_) it->fresh_ = 1;
        }
    }
    for (Olink* l = head_; l;) {
        Olink* n = l->next;
        if (l->deleted) {
            unlink(l);
            delete l;
        }
        l = n;
    }
}

Olink* Olist::head() const {
    Olink* l = head_;
    while (l && l->deleted) l = l->next;
    return l;
}

Olink* Olist::tail() const {
    Olink* l = tail_;
    while (l && l->deleted) l = l->prev;
    return l;
}

void Olist::deleteiterator() {
    if (_itercount > 0 && --_itercount == 0) removeallpendingdelete();
}

void Olist::attach(Olist_iterator* it) {
    it->prevIter_ = nullptr;
    it->nextIter_ = iterators_;
    if (iterators_) iterators_->prevIter_ = it;
    iterators_ = it;
    newiterator();
}

void Olist::detach(Olist_iterator* it) {
    if (it->prevIter_)
        it->prevIter_->nextIter_ = it->nextIter_;
    else
        iterators_ = it->nextIter_;
    if (it->nextIter_) it->nextIter_->prevIter_ = it->prevIter_;
    it->prevIter_ = it->nextIter_ = nullptr;
    deleteiterator();
}

int Olist::inlist(void* item) const {
    return indexof(item) >= 0 ? 1 : 0;
}

int Olist::indexof(void* item) const {
    int i = 0;
    for (Olink* l = head(); l; l = liveAfter(l), ++i)
        if (l->item == item) return i;
    return -1;
}

void* Olist::operator[](int i) const {
    if (i < 0 || i >= count_) return nullptr;
    Olink* l = head();
    while (i-- > 0) l = liveAfter(l);
    return l->item;
}

void Olist::sort(int (*cmp)(void*, void*)) {
    if (!cmp || count_ < 2) return;
    // Positions count live links only: pending links hold no item to compare.
    std::vector<Olink*> links;
    links.reserve(static_cast<size_t>(count_));
    for (Olink* l = head(); l; l = liveAfter(l)) links.push_back(l);
    const int n = static_cast<int>(links.size());
    for (int gap = n / 2; gap > 0; gap /= 2) {
        for (int i = gap; i < n; ++i) {
            for (int j = i - gap; j >= 0; j -= gap) {
                void*& a = links[static_cast<size_t>(j)]->item;
                void*& b = links[static_cast<size_t>(j + gap)]->item;
                if (!cmp(a, b)) break;
                std::swap(a, b);
            }
        }
    }
}

Olist_iterator::Olist_iterator(Olist* list, int wrap, Olistdirection dir)
    : list_(list), direction_(dir), wrap_(wrap) {
    if (list_) list_->attach(this);
}

Olist_iterator::~Olist_iterator() {
    if (list_) list_->detach(this);
}

void Olist_iterator::restart(Olist* list, Olistdirection dir) {
    if (list_) list_->detach(this);
    list_ = list;
    if (list_) list_->attach(this);
    direction_ = dir;
    fresh_ = 1;
    current_ = nullptr;
}

void* Olist_iterator::operator()() {
    if (!list_) {
        cvWriteText(std::cout, "Olist_iterator::operator() : NO LIST!");
        return nullptr;
    }
    const bool forward = direction_ == OLIST_FORWARD;
    if (fresh_) {
        fresh_ = 0;
        current_ = forward ? list_->head() : list_->tail();
        return current_ ? current_->item : nullptr;
    }
    if (current_) {
        current_ = forward ? Olist::liveAfter(current_) : Olist::liveBefore(current_);
        if (current_) return current_->item;
    }
    if (!wrap_) return nullptr;
    current_ = forward ? list_->head() : list_->tail();
    return current_ ? current_->item : nullptr;
}

Intolist::~Intolist() {
    clear();
}

void Intolist::clear() {
    for (Olink* l = head(); l; l = liveAfter(l)) delete static_cast<int*>(l->item);
    Olist::removeall(0);
}

int Intolist::operator[](int i) const {
    if (i < 0 || i >= count()) {
        cvWriteLine(std::cerr,
                    "Intolist::operator[](" + std::to_string(i) + ") : index out of bounds");
        return -1;
    }
    return *static_cast<int*>(Olist::operator[](i));
}

int Intolist::inlist(int value) const {
    for (Olink* l = head(); l; l = liveAfter(l))
        if (*static_cast<int*>(l->item) == value) return 1;
    return 0;
}

// Olist: a doubly linked list of untyped item pointers whose iterators register with it.
// While an iterator is registered, a removal only marks the link as pending (its item
// becomes null); walks step over pending links and the links are freed when the last
// iterator goes. So a callback may remove members of a list that is being walked. The
// list never owns its items, only its links.
#pragma once

// One link, created and freed only by its list.
struct Olink {
    Olink* next = nullptr;
    Olink* prev = nullptr;
    void* item = nullptr;
    int deleted = 0;  // 1: removal pending; skipped by every walk
};

enum Olistdirection { OLIST_FORWARD = 0, OLIST_BACKWARD = 1 };

class Olist_iterator;

class Olist {
  public:
    Olist() = default;
    // New links holding the other list's live items (the items are shared).
    Olist(const Olist& other);
    Olist& operator=(const Olist& other);
    // Appends the other list's live items; the list itself may be the other list.
    Olist& operator+=(const Olist& other);
    // Frees every link. Iterators still registered are detached (their walks end) and a
    // warning is written, since an iterator should not outlive its list.
    virtual ~Olist();

    Olink* insert(void* item);
    // pos < 0 or pos == count: append; 0: head; pos > count: nothing, null; otherwise
    // directly before the live item of index pos.
    Olink* insert(void* item, int pos);
    // Directly before `before`, a link of this list (null: at the head).
    Olink* insert(void* item, Olink* before);
    Olink* append(void* item);

    // Removes one occurrence: at the head, else at the tail, else the first interior one.
    virtual void remove(void* item);
    // force 0: with iterators registered the links become pending, else they are freed.
    // force non-zero: every link is freed at once; registered iterators lose their place.
    virtual void removeall(int force);
    void removeallpendingdelete();

    // First / last live link, null when there is none.
    Olink* head() const;
    Olink* tail() const;
    // For callers that walk the links themselves: pending links stay while counted.
    void newiterator() { ++_itercount; }
    void deleteiterator();

    int inlist(void* item) const;
    int indexof(void* item) const;
    void* operator[](int i) const;
    int count() const { return count_; }
    int itercount() const { return _itercount; }

    // Shell sort of the live items in place (links do not move). cmp(earlier, later)
    // answers non-zero when the two must be exchanged.
    void sort(int (*cmp)(void*, void*));

    // The first live link after / before l; null at the end.
    static Olink* liveAfter(const Olink* l);
    static Olink* liveBefore(const Olink* l);

  protected:
    // New link holding item directly after / before l (a link of this list).
    Olink* linkAfter(Olink* l, void* item);
    Olink* linkBefore(Olink* l, void* item);

  private:
    friend class Olist_iterator;
    void removeLink(Olink* l);
    void unlink(Olink* l);
    void freeAll();
    void attach(Olist_iterator* it);
    void detach(Olist_iterator* it);

    Olink* head_ = nullptr;
    Olink* tail_ = nullptr;
    int count_ = 0;
    int _itercount = 0;
    Olist_iterator* iterators_ = nullptr;  // the registered iterators, chained
};

class Olist_iterator {
  public:
    // wrap non-zero: after the end the walk starts again at the first live item.
    explicit Olist_iterator(Olist* list, int wrap = 0, Olistdirection dir = OLIST_FORWARD);
    ~Olist_iterator();
    Olist_iterator(const Olist_iterator&) = delete;
    Olist_iterator& operator=(const Olist_iterator&) = delete;

    void restart(Olist* list, Olistdirection dir = OLIST_FORWARD);
    // The next item in the walking direction; null at the end.
    void* operator()();
    Olink* getnextlink(Olink* l) const { return Olist::liveAfter(l); }
    Olink* getprevlink(Olink* l) const { return Olist::liveBefore(l); }
    // The list walked; null once the list has been destroyed.
    Olist* list() const { return list_; }

  private:
    friend class Olist;
    Olist* list_ = nullptr;
    Olink* current_ = nullptr;
    Olistdirection direction_;
    int fresh_ = 1;
    int wrap_;
    Olist_iterator* prevIter_ = nullptr;
    Olist_iterator* nextIter_ = nullptr;
};

// An Olist of heap-allocated ints (given with new) that the list owns.
class Intolist : public Olist {
  public:
    Intolist() = default;
    Intolist(const Intolist&) = delete;
    Intolist& operator=(const Intolist&) = delete;
    ~Intolist() override;

    // Deletes every value, then empties the list.
    void clear();
    // The value at index i; out of range: a message on standard error and -1.
    int operator[](int i) const;
    using Olist::inlist;
    int inlist(int value) const;
};

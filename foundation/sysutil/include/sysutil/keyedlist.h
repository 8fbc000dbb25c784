// Keyed lists: Ilist keeps Indexable items in ascending key order with unique keys and
// remembers the link last found or inserted (the cursor), so that runs of neighbouring
// keys cost constant time. Intilist is a sorted set of ints; Intassoctable associates an
// int value with an int key.
#pragma once

#include "sysutil/indexable.h"
#include "sysutil/olist.h"

class Ilist : public Olist {
  public:
    Ilist() = default;
    Ilist(const Ilist& other) : Olist(other) {}
    Ilist& operator=(const Ilist& other);

    // item null: the item with this key, or null. Otherwise inserts item (whose key is
    // `key`) at its ordered place and returns it; null when the key is present.
    Indexable* process(unsigned long key, Indexable* item);
    // New link holding item directly after / before `link` (the caller keeps the order);
    // null when the neighbour on that side holds item's key.
    Indexable* insertafter(Olink* link, Indexable* item);
    Indexable* insertbefore(Olink* link, Indexable* item);

    void remove(void* item) override;
    void removeall(int force) override;

    // The cursor's link (null when none) and its index among the items.
    Olink* cursor() const { return cursor_; }
    int cursorIndex() const { return cursorIndex_; }

  private:
    Indexable* search(unsigned long key, Indexable* item, int lo, int hi, Olink* low, Olink* high);
    Indexable* placeAfter(Olink* link, Indexable* item, int index);
    Indexable* placeBefore(Olink* link, Indexable* item, int index);

    Olink* cursor_ = nullptr;
    int cursorIndex_ = 0;
};

// A sorted set of ints, held as IndexableInteger items that the list owns.
class Intilist : public Ilist {
  public:
    Intilist() = default;
    Intilist(const Intilist&) = delete;
    Intilist& operator=(const Intilist&) = delete;
    ~Intilist() override;

    // Adds value unless present (as process with a new IndexableInteger, which the list
    // then owns); returns whether it was added.
    bool add(int value);
    void clear();
};

class Intilist_iterator : public Olist_iterator {
  public:
    explicit Intilist_iterator(Intilist* list) : Olist_iterator(list) {}
    // The next value, null at the end.
    const int* operator()();
};

// One association of an int value with an int key.
class Intassoc : public Indexable {
  public:
    Intassoc(int key, int value) : key_(key), value_(value) {}
    unsigned long key() const override { return static_cast<unsigned long>(key_); }
    int intKey() const { return key_; }
    int value() const { return value_; }
    void setValue(int value) { value_ = value; }

  private:
    int key_;
    int value_;
};

enum Intassocerror { INTASSOC_OK = 0, INTASSOC_EXISTS = 1, INTASSOC_NOT_FOUND = 2 };

class Intassoctable {
  public:
    Intassoctable() = default;
    Intassoctable(const Intassoctable&) = delete;
    Intassoctable& operator=(const Intassoctable&) = delete;
    ~Intassoctable();

    // A present key keeps its value unless replace is non-zero.
    Intassocerror associate(int key, int value, int replace);
    Intassocerror item(int key, int& value);
    // The key of an association holding value (the last in key order when several do).
    Intassocerror key(int& key, int value);
    void clear();
    int entries() const { return list_.count(); }

  private:
    friend class Intassociterator;
    Ilist list_;
};

// Walks the associations in key order (negative keys last).
class Intassociterator {
  public:
    explicit Intassociterator(Intassoctable& table) : it_(&table.list_) {}
    Intassoc* operator++();

  private:
    Olist_iterator it_;
};

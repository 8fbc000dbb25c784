// Array tables of item pointers found by binary search: BinaryTable orders Indexable
// items by compareTo, Indextable by their numeric key(), BTable orders untyped items by
// an int that a key function computes. Sorting is lazy: appends keep the sorted mark
// only while they arrive in order, and a lookup sorts first when the mark is clear. The
// tables do not own their items, except that clearanddestroy and popanddestroy delete
// them.
#pragma once

#include <memory>

class Indexable;
class Olist;

enum InsertionPolicy {
    APPEND_UNIQUE = 0,  // refuse an equal item, then append
    SORTED_UNIQUE = 1,  // refuse an equal item, then insert at the ordered position
    APPEND_ANY = 2      // append without check
};

enum ResizePolicy {
    GROW_ONLY = 0,       // only a request above the capacity changes anything
    SHRINK_KEEP = 1,     // also shrink the capacity down to the item count
    SHRINK_TRUNCATE = 2  // also shrink below the item count, dropping the items beyond
};

// The storage of BinaryTable and Indextable: a growable array of item pointers.
class IndexableTable {
  public:
    IndexableTable(const IndexableTable&) = delete;
    IndexableTable& operator=(const IndexableTable&) = delete;

    int size() const { return count_; }
    int capacity() const { return capacity_; }
    // 1 when the items are known to be in order, 0 when the next lookup sorts.
    int issorted() const { return sorted_; }
    // The array itself, valid until the next growth or resize.
    Indexable** first() { return items_.get(); }
    Indexable* operator[](int i) const;

    // keepOrder on a sorted table moves the later items down; otherwise the last item
    // fills the hole and the sorted mark is cleared.
    Indexable* removeat(int i, int keepOrder);
    void removeall();
    void clear() { removeall(); }
    void clearanddestroy();
    Indexable* pop();
    void popanddestroy();
    // A new list of the items in array order.
    std::unique_ptr<Olist> olist() const;
    void dirty() { sorted_ = 0; }

    // A new array of n entries holding the first min(count, n) items.
    void make_new_block(int n);
    void size(int n, ResizePolicy r);

  protected:
    explicit IndexableTable(int n);
    ~IndexableTable();

    // Appends x; the sorted mark survives only when inOrder says x orders after the
    // previous last item.
    int appendItem(Indexable* x, bool inOrder);
    // Puts x at pos, moving the items from pos on up one place.
    int insertItem(int pos, Indexable* x);
    void makeRoom();

    std::unique_ptr<Indexable*[]> items_;
    int count_ = 0;
    int capacity_;
    int sorted_ = 1;
};

class BinaryTable : public IndexableTable {
  public:
    // Capacity n, or 256 when n < 1.
    explicit BinaryTable(int n = 0);

    // The index at which x now stands; -1 for null x or a refused duplicate.
    int add(Indexable* x, InsertionPolicy p);
    // -1 when an equal item is present, else the insertion position.
    int where(const Indexable& probe);
    // x at pos when it fits there in a sorted table (else -1); appended otherwise.
    int insertat(Indexable* x, int pos);
    Indexable* retrieve(const Indexable& probe);
    int find(const Indexable& probe);
    Indexable* remove(const Indexable& probe);
    void sort();
    // Sorts a[1] .. a[n].
    static void quicksort(Indexable** a, int n);

  private:
    // Sorts if due, then searches: true when an equal item is at `at`, else `at` is the
    // insertion position.
    bool locate(const Indexable& probe, int& at);
};

class Indextable : public IndexableTable {
  public:
    explicit Indextable(int n = 0);

    int add(Indexable* x, InsertionPolicy p);
    // Inserts, at their ordered positions, the list's items whose keys are not present.
    void add(Olist* list);
    int where(unsigned long key);
    int insertat(Indexable* x, int pos);
    Indexable* retrieve(unsigned long key);
    int find(unsigned long key);
    Indexable* remove(unsigned long key);
    // Removes the item with x's key (not necessarily x).
    void remove(Indexable* x);
    // x replaces the item with its key, which is returned; else x is added, null returned.
    Indexable* supercede(Indexable* x);
    void sort();
    static void quicksort(Indexable** a, int n);

  private:
    bool locate(unsigned long key, int& at);
};

// Walks an Indextable by position.
class Itable_iterator {
  public:
    explicit Itable_iterator(Indextable* t) : table_(t) {}
    // The item at the position, advancing; null at the end.
    Indexable* operator()();
    void restart(Indextable* t = nullptr);
    // Removes the item last returned; the last item fills its place.
    void removehere();
    void stepback() {
        if (position_ > 0) --position_;
    }

  private:
    int position_ = 0;
    Indextable* table_;
};

// Untyped items ordered by the int that keyfn computes (again at every sort).
class BTable {
  public:
    using KeyFunction = int (*)(void*);

    // Capacity n, at least 10.
    BTable(KeyFunction keyfn, int n);
    virtual ~BTable();
    BTable(const BTable&) = delete;
    BTable& operator=(const BTable&) = delete;

    // Appends item unless its key is present (a message on standard error then).
    virtual void add(void* item, int unused = 0);
    // Replaces both arrays by arrays of oldsize + more entries holding the first
    // oldsize entries of `old` and of the key array; returns the new item array.
    virtual void** make_new_block(void** old, int oldsize, int more);

    void* retrieve(int key);
    int find(int key);
    void remove(int key);
    void remove(void* item);
    void removeat(int i, int keepOrder);
    void removeall();
    void clear() { removeall(); }
    void** first() { return items_.get(); }
    int size() const { return count_; }
    int capacity() const { return capacity_; }
    int issorted() const { return sorted_; }
    void* operator[](int i) const;
    std::unique_ptr<Olist> olist() const;
    // Sorts keys[1] .. keys[n], moving items[i] with keys[i].
    static void quicksort(void** items, int* keys, int n);

  private:
    void sortIfDue();
    int search(int key, int& at) const;
    void removeEntry(int i);

    KeyFunction keyfn_;
    std::unique_ptr<void*[]> items_;
    std::unique_ptr<int[]> keys_;
    int count_ = 0;
    int capacity_ = 0;
    int sorted_ = 1;
};

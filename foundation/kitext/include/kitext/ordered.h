// The extended vector collections: growth by a policy (Incrementer), insertion that
// refuses duplicates, and bulk operations that insert or remove many items with one sort
// or one compacting pass.
//
// Items belong to the caller; only clearAndDestroy, blockRemoveAndDestroy and
// removeDuplicates delete items, each object at most once and never one that stays in
// the collection.
#pragma once

#include "kit/collections.h"
#include "kitext/incrementer.h"
#include "kitext/quicksort.h"

// Sort kinds of the bulk insert and sort of the sorted vectors.
enum RWESVsortType { RWESVnoSort = 0, RWESVqsort = 1, RWESVquickSort = 2 };

// Comparison over two array slots, each holding an item pointer (the qsort shape).
using RWESlotCompare = int (*)(const void*, const void*);

// Told about each duplicate that removeDuplicates is about to remove and delete.
class RWEDuplicateNotifier {
  public:
    virtual ~RWEDuplicateNotifier();
    virtual void duplicate(RWCollection& collection, RWCollectable* item) = 0;
};

class RWEOrdered : public RWOrdered, public RWEUniqueInsertor {
  public:
    // A null policy means BasicIncrementer::global(). The policy is not owned.
    explicit RWEOrdered(size_t capacity = DEFAULT_CAPACITY, Incrementer* incrementer = nullptr);
    ~RWEOrdered() override;

    void clearAndDestroy() override;
    RWCollectable* insert(RWCollectable* item) override;
    RWCollectable* append(RWCollectable* item) { return insert(item); }
    RWCollectable* insertAt(size_t i, RWCollectable* item) override;
    RWCollectable* prepend(RWCollectable* item) { return insertAt(0, item); }
    RWCollectable* insertAfter(size_t i, RWCollectable* item) { return insertAt(i + 1, item); }
    // Null when an equal item (isEqual) is present; else inserts and returns the item.
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return RWOrdered::entries(); }

    virtual void sort(RWESlotCompare cmp);
    // A null comparison sorts by compareTo.
    virtual void sort(RWECollectableCompare cmp);
    virtual void sort(RWECollectableDataCompare cmp, void* data);

    // Makes room for n more items at once.
    void freeSpace(size_t n);
    // Removes exactly the objects listed (by identity), one entry per listed object, in
    // one pass when they come in the vector's order; returns the number removed.
    size_t identityBlockRemove(RWOrdered& victims);
    // Moves every item that `probe` finds into `removed`; the rest keep their order.
    void invertedRemove(RWCollection& probe, RWCollection& removed);

  protected:
    Incrementer* incrementer_;
};

// An RWEOrdered whose unique insert does not check: it appends.
class RWEOpenCollection : public RWEOrdered {
  public:
    using RWEOrdered::RWEOrdered;
    ~RWEOpenCollection() override;
    RWCollectable* insertunique(RWCollectable* item) override;
};

// Kept in compareTo order; equal items stay side by side (a new one after those present).
class RWESortedVector : public RWSortedVector, public RWEUniqueInsertor {
  public:
    explicit RWESortedVector(size_t capacity = DEFAULT_CAPACITY,
                             Incrementer* incrementer = nullptr);
    ~RWESortedVector() override;

    RWCollectable* insert(RWCollectable* item) override;
    // Positional: the order is not kept, the caller sorts afterwards.
    RWCollectable* append(RWCollectable* item);
    RWCollectable* insertAt(size_t i, RWCollectable* item) override;
    // Null when an item comparing equal is present; else inserts in order.
    RWCollectable* insertunique(RWCollectable* item) override;
    // The number of items that compare below `item`.
    virtual size_t rank(const RWCollectable* item) const;
    size_t entries() const override { return RWSortedVector::entries(); }

    // Binary search with a slot comparison: the first position found, or RW_NPOS.
    size_t indexWith(const RWCollectable* item, RWESlotCompare cmp) const;
    // Adds every item of `it`, then sorts once. A positive count is a hint of how many
    // items come, so that the vector is reshaped once.
    void blockInsert(RWIterator& it, RWESVsortType type, int count);
    // RWESVquickSort: by compareTo (cmp ignored); RWESVqsort: qsort by cmp, or by
    // compareTo when cmp is null; otherwise nothing.
    void sort(RWESVsortType type, RWESlotCompare cmp);

    // The block removals expect the victims in the vector's order and then work in one
    // pass; victims out of that order are still removed, one by one. Each returns the
    // number of items removed.
    // Items that cmp finds equal to a victim; not deleted.
    size_t comparedBlockRemove(RWOrdered& victims, RWESlotCompare cmp);
    // The very objects listed; not deleted.
    size_t identityBlockRemove(RWOrdered& victims);
    // Items that are a victim or that a victim isEqual; deleted.
    size_t blockRemoveAndDestroy(RWOrdered& victims);
    // Keeps the first item of each run of equal items and removes the others, telling the
    // notifier (may be null) about each before anything is removed; the removed objects
    // are deleted. Returns the number removed.
    size_t removeDuplicates(RWEDuplicateNotifier* notifier);

    void incrementer(Incrementer* incrementer);

  private:
    Incrementer* incrementer_;
};

// Kept in order of object address; "equal" means the same object.
class RWESortedIdentityVector : public RWSortedVector, public RWEUniqueInsertor {
  public:
    explicit RWESortedIdentityVector(size_t capacity = DEFAULT_CAPACITY,
                                     Incrementer* incrementer = nullptr);
    ~RWESortedIdentityVector() override;

    bool contains(const RWCollectable* item) const override;
    RWCollectable* find(const RWCollectable* item) const override;
    // After every entry of the same object, before the first higher address.
    RWCollectable* insert(RWCollectable* item) override;
    size_t occurrencesOf(const RWCollectable* item) const override;
    RWCollectable* remove(const RWCollectable* item) override;
    size_t index(const RWCollectable* item) const override;
    // Positional, with no order check.
    RWCollectable* insertAt(size_t i, RWCollectable* item) override;
    // Null when the object is present.
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return RWSortedVector::entries(); }

    // The type is ignored: qsort by address at the end.
    void blockInsert(RWIterator& it, RWESVsortType type, int count);
    // The type is ignored: qsort by cmp, or by address when cmp is null.
    void sort(RWESVsortType type, RWESlotCompare cmp);

  private:
    size_t upperBound(const RWCollectable* item) const;
    Incrementer* incrementer_;
};

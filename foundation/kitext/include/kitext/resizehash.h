// Hash collections that rehash themselves into a prime number of buckets as they fill.
// Each keeps its own growth rule:
//   RWEResizeHashTable    entries > buckets x loadFactor  -> next prime above 2 x entries
//   RWEResizeSet          entries >= buckets              -> next prime above 2 x buckets
//   RWEResizeIdentitySet  entries >= threshold (buckets)  -> next prime above 2 x buckets
// Removing items never shrinks a table. The items belong to the caller.
#pragma once

#include "kit/collections.h"
#include "kitext/incrementer.h"

class RWEResizeHashTable : public RWHashTable, public RWEUniqueInsertor {
  public:
    // A loadFactor of 0 counts as 1.
    RWEResizeHashTable(unsigned buckets, unsigned loadFactor);
    ~RWEResizeHashTable() override;

    RWCollectable* insert(RWCollectable* item) override;
    // Null when an equal item is present; else inserts and returns the item.
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return RWHashTable::entries(); }
    // Sizes the table for n items: rehashes to the first prime above n when n exceeds the
    // bucket count; the threshold is recomputed in every case.
    void primeresize(unsigned n);
    unsigned loadFactor() const { return loadFactor_; }
    unsigned threshold() const { return threshold_; }

  private:
    unsigned loadFactor_;
    unsigned threshold_;
};

class RWEResizeSet : public RWSet, public RWEUniqueInsertor {
  public:
    explicit RWEResizeSet(unsigned buckets);
    ~RWEResizeSet() override;

    // Grows when needed, then the set's insert (the item already present, if any).
    RWCollectable* insert(RWCollectable* item) override;
    // Null when an equal item is present; else inserts and returns the item.
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return RWSet::entries(); }
};

class RWEResizeIdentitySet : public RWIdentitySet, public RWEUniqueInsertor {
  public:
    explicit RWEResizeIdentitySet(unsigned buckets);
    ~RWEResizeIdentitySet() override;

    // Both grow when needed and return the set's answer: the object already present, or
    // the new item.
    RWCollectable* insert(RWCollectable* item) override;
    RWCollectable* insertunique(RWCollectable* item) override;
    size_t entries() const override { return RWIdentitySet::entries(); }
    void primeresize(unsigned n);
    unsigned threshold() const { return threshold_; }

  private:
    void grow();
    unsigned threshold_;
};

// VArray: a growable array of untyped pointers with a three-way comparison, optional
// sorting, sorted insertion, and searches that use binary search while the array is
// known to be sorted by its own comparison. It owns none of the items.
#pragma once

#include <vector>

class VArray {
  public:
    using Compare = int (*)(const void*, const void*);

    // A capacity below 1 becomes 2, an increment below 1 becomes 1; a null comparison
    // compares the pointer values (identity).
    VArray(int capacity, int increment, Compare compare);
    VArray(VArray& other);
    VArray& operator=(const VArray&) = delete;
    ~VArray();

    int count() const { return count_; }
    int capacity() const { return static_cast<int>(items_.size()); }

    // Exactly n slots, but never fewer than the entries; n <= 0 changes nothing.
    void resize(int n);
    void* at(int i) const;
    void replace(int i, void* item);
    void add(void* item);
    void addcontents(VArray& other);
    // Inserts at i, clamped to 0 .. count.
    void insert(int i, void* item);
    // Sorted insertion after every entry that does not compare greater; returns item.
    void* insert(void* item);
    int remove(void* item);
    void* removeatindex(int i);
    void sort(Compare cmp);
    void sort();
    int includes(void* item);
    int indexof(void* item);
    void* retrieve(void* item);
    int binarysearch(void* item);

  private:
    void growIfFull();
    int find(void* item);
    int linearSearch(void* item) const;

    std::vector<void*> items_;
    int count_ = 0;
    int increment_;
    Compare sortedBy_ = nullptr;
    Compare compare_;
};

// RWEQuickSort: the system's introsort over arrays of collectables, by compareTo or by
// a caller's comparison. A negative comparison result puts the first item first.
#pragma once

#include "kit/collectable.h"

using RWECollectableCompare = int (*)(const RWCollectable*, const RWCollectable*);
using RWECollectableDataCompare = int (*)(const RWCollectable*, const RWCollectable*, void*);

// The comparison objects the sort is instantiated with.
struct CompareRWCollectable {
    int operator()(const RWCollectable* a, const RWCollectable* b) const { return a->compareTo(b); }
};

struct CompareRWCollectableFunc {
    RWECollectableCompare fn;
    int operator()(const RWCollectable* a, const RWCollectable* b) const { return fn(a, b); }
};

struct CompareRWCollectableDataFunc {
    RWECollectableDataCompare fn;
    void* data;
    int operator()(const RWCollectable* a, const RWCollectable* b) const { return fn(a, b, data); }
};

class RWEQuickSort {
  public:
    static void sort(RWCollectable** array, int count);
    static void sortByFunction(RWCollectable** array, int count, RWECollectableCompare cmp);
    static void sortByFunctionWithData(RWCollectable** array, int count,
                                       RWECollectableDataCompare cmp, void* data);
};

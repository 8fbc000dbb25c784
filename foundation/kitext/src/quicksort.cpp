#include "kitext/quicksort.h"

#include "kitext/sortfunctions.h"

void RWEQuickSort::sort(RWCollectable** array, int count) {
    if (!array || count < 2) return;
    CvSortFunctions::introsort(array, array + count, CompareRWCollectable{});
}

void RWEQuickSort::sortByFunction(RWCollectable** array, int count, RWECollectableCompare cmp) {
    if (!array || count < 2 || !cmp) return;
    CvSortFunctions::introsort(array, array + count, CompareRWCollectableFunc{cmp});
}

void RWEQuickSort::sortByFunctionWithData(RWCollectable** array, int count,
                                          RWECollectableDataCompare cmp, void* data) {
    if (!array || count < 2 || !cmp) return;
    CvSortFunctions::introsort(array, array + count, CompareRWCollectableDataFunc{cmp, data});
}

// The system's introspective sort: quicksort with a median-of-three pivot, a depth limit
// of 2 x floor(log2 n) after which the range is heap-sorted, and a final insertion pass
// over segments of at most 16 items.
//
// `cmp(a, b)` returns a negative, zero or positive int; a sorts before b when
// cmp(b, a) > 0. Every scan is bounded by the range, so a comparison that is not a
// strict order (not-a-number values, inconsistent answers) still ends without leaving
// the array; on a proper order the scans make exactly the comparisons of the classic
// unguarded loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace CvSortFunctions {

// The first eight bytes of a text, zero-padded and read big-endian, as one number: texts
// whose numbers differ are in the order of their bytes compared unsigned (a shorter text
// first), so a sort decides most comparisons by these numbers without reading the texts.
inline uint64_t bytePrefix(std::string_view text) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return prefix;
}

inline constexpr long insertionThreshold = 16;

template <class T, class Compare>
inline bool before(Compare& cmp, const T& a, const T& b) {
    return cmp(b, a) > 0;
}

// The middle one of three by the comparison.
template <class T, class Compare>
const T& __cv_median(const T& a, const T& b, const T& c, Compare& cmp) {
    if (before(cmp, a, b)) {
        if (before(cmp, b, c)) return b;
        if (before(cmp, a, c)) return c;
        return a;
    }
    if (before(cmp, a, c)) return a;
    if (before(cmp, b, c)) return c;
    return b;
}

// Moves `value` down from `hole` into the heap first[0 .. len).
template <class T, class Compare>
void sift_down(T* first, long hole, long len, T value, Compare& cmp) {
    for (;;) {
        long child = 2 * hole + 1;
        if (child >= len) break;
        if (child + 1 < len && before(cmp, first[child], first[child + 1])) ++child;
        if (!before(cmp, value, first[child])) break;
        first[hole] = first[child];
        hole = child;
    }
    first[hole] = value;
}

template <class T, class Compare>
void make_heap(T* first, T* last, Compare& cmp) {
    const long len = last - first;
    for (long parent = len / 2 - 1; parent >= 0; --parent)
        sift_down(first, parent, len, first[parent], cmp);
}

template <class T, class Compare>
void heap_sort(T* first, T* last, Compare& cmp) {
    make_heap(first, last, cmp);
    for (long len = last - first; len > 1; --len) {
        T top = first[0];
        T moved = first[len - 1];
        first[len - 1] = top;
        sift_down(first, 0, len - 1, moved, cmp);
    }
}

// Splits [first, last) around pivot; returns the cut.
template <class T, class Compare>
T* partition(T* first, T* last, const T pivot, Compare& cmp) {
    T* left = first;
    T* right = last;
    for (;;) {
        while (left < last && before(cmp, *left, pivot)) ++left;
        --right;
        while (before(cmp, pivot, *right)) {
            if (right == first) break;
            --right;
        }
        if (!(left < right)) return left;
        std::swap(*left, *right);
        ++left;
    }
}

template <class T, class Compare>
void introsort_loop(T* first, T* last, long depthLimit, Compare& cmp) {
    while (last - first > insertionThreshold) {
        if (depthLimit == 0) {
            heap_sort(first, last, cmp);
            return;
        }
        --depthLimit;
        const T pivot = __cv_median(*first, first[(last - first) / 2], *(last - 1), cmp);
        T* cut = partition(first, last, pivot, cmp);
        introsort_loop(cut, last, depthLimit, cmp);
        last = cut;
    }
}

// Inserts first[i] into the sorted first[0 .. i).
template <class T, class Compare>
void linear_insert(T* first, T* i, Compare& cmp) {
    T value = *i;
    T* j = i;
    while (j > first && before(cmp, value, *(j - 1))) {
        *j = *(j - 1);
        --j;
    }
    *j = value;
}

template <class T, class Compare>
void insertion_sort(T* first, T* last, Compare& cmp) {
    if (first == last) return;
    for (T* i = first + 1; i < last; ++i) {
        if (before(cmp, *i, *first)) {
            T value = *i;
            for (T* j = i; j > first; --j) *j = *(j - 1);
            *first = value;
        } else {
            linear_insert(first, i, cmp);
        }
    }
}

template <class T, class Compare>
void introsort(T* first, T* last, Compare cmp) {
    const long n = last - first;
    if (n <= 0) return;
    long log2n = 0;
    for (long k = n; k > 1; k /= 2) ++log2n;
    introsort_loop(first, last, 2 * log2n, cmp);
    if (n > insertionThreshold) {
        insertion_sort(first, first + insertionThreshold, cmp);
        for (T* i = first + insertionThreshold; i < last; ++i) linear_insert(first, i, cmp);
    } else {
        insertion_sort(first, last, cmp);
    }
}

}  // namespace CvSortFunctions

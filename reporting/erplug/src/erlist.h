// Walks over the task and remote-job lists of a job and a remote job, in list order.
#pragma once

#include "kit/collections.h"

namespace erlist {

// The first item for which `pred` holds, or null.
template <class T, class Pred>
T* first(const RWOrdered& list, Pred pred) {
    for (size_t i = 0; i < list.entries(); ++i) {
        T* item = static_cast<T*>(list.at(i));
        if (pred(item)) return item;
    }
    return nullptr;
}

// Whether `pred` holds for every item; it stops at the first for which it does not.
template <class T, class Pred>
bool all(const RWOrdered& list, Pred pred) {
    return first<T>(list, [&](T* item) { return !pred(item); }) == nullptr;
}

template <class T, class F>
void each(const RWOrdered& list, F f) {
    for (size_t i = 0; i < list.entries(); ++i) f(static_cast<T*>(list.at(i)));
}

// Inserts the items in order into `c`; the entries of `c` afterwards.
inline int insertAll(const RWOrdered& list, RWCollection& c) {
    for (size_t i = 0; i < list.entries(); ++i) c.insert(list.at(i));
    return static_cast<int>(c.entries());
}

}  // namespace erlist

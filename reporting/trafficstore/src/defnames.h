// Byte-wise name order shared by the package and attribute definitions and their lists.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/collections.h"
#include "kitext/rwestring.h"

namespace defnames {

// Byte-wise over the shorter length; when that prefix is equal the shorter sorts first.
inline int compare(const RWEString& a, const RWEString& b) {
    const size_t n = a.length() < b.length() ? a.length() : b.length();
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return a.length() == b.length() ? 0 : (a.length() < b.length() ? -1 : 1);
}

inline bool same(const RWEString& a, const RWEString& b) {
    return a.length() == b.length() && compare(a, b) == 0;
}

// Takes `item` into `list`, kept in name order (after equal names), and answers it.
template <class T>
T* insertByName(std::vector<std::unique_ptr<T>>& list, T* item) {
    std::unique_ptr<T> owned(item);
    auto at = std::upper_bound(list.begin(), list.end(), item, [](const T* a, const std::unique_ptr<T>& b) {
        return compare(a->name(), b->name()) < 0;
    });
    list.insert(at, std::move(owned));
    return item;
}

// Destroys a table list's elements on every way out.
struct DestroyElements {
    RWOrdered& list;
    ~DestroyElements() { list.clearAndDestroy(); }
};

}  // namespace defnames

// The kit's typed vectors and hash map, thin wrappers over standard containers.
// Positional access is bounds-checked (RWBoundsErr).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/defs.h"
#include "kit/exceptions.h"

namespace rwkit {
[[noreturn]] inline void indexError(size_t i, size_t n) {
    throw RWBoundsErr("index " + std::to_string(i) + " out of range [0," + std::to_string(n) + ")");
}
}  // namespace rwkit

template <class T, class A = std::allocator<T>>
class RWTValOrderedVector {
  public:
    RWTValOrderedVector() = default;
    explicit RWTValOrderedVector(size_t capacity) { v_.reserve(capacity); }

    void insert(const T& x) { v_.push_back(x); }
    void append(const T& x) { v_.push_back(x); }
    void prepend(const T& x) { v_.insert(v_.begin(), x); }
    void insertAt(size_t i, const T& x) {
        if (i > v_.size()) rwkit::indexError(i, v_.size() + 1);
        v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(i), x);
    }
    size_t entries() const { return v_.size(); }
    bool isEmpty() const { return v_.empty(); }
    T& operator[](size_t i) { return at(i); }
    const T& operator[](size_t i) const { return at(i); }
    T& operator()(size_t i) { return at(i); }
    const T& operator()(size_t i) const { return at(i); }
    T& at(size_t i) {
        if (i >= v_.size()) rwkit::indexError(i, v_.size());
        return v_[i];
    }
    const T& at(size_t i) const {
        if (i >= v_.size()) rwkit::indexError(i, v_.size());
        return v_[i];
    }
    const T& first() const { return at(0); }
    const T& last() const { return at(v_.size() - 1); }
    size_t index(const T& x) const {
        auto it = std::find(v_.begin(), v_.end(), x);
        return it == v_.end() ? RW_NPOS : static_cast<size_t>(it - v_.begin());
    }
    bool contains(const T& x) const { return index(x) != RW_NPOS; }
    // Removes the first equal item.
    bool remove(const T& x) {
        const size_t i = index(x);
        if (i == RW_NPOS) return false;
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    T removeAt(size_t i) {
        T x = at(i);
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
        return x;
    }
    T removeFirst() { return removeAt(0); }
    T removeLast() { return removeAt(v_.size() - 1); }
    void clear() { v_.clear(); }
    void resize(size_t n) { v_.reserve(n); }

    auto begin() { return v_.begin(); }
    auto end() { return v_.end(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }
    std::vector<T, A>& vector() { return v_; }
    const std::vector<T, A>& vector() const { return v_; }

  private:
    std::vector<T, A> v_;
};

// Pointers to items; look-ups compare the items they point to (operator==).
template <class T>
class RWTPtrOrderedVector {
  public:
    RWTPtrOrderedVector() = default;
    explicit RWTPtrOrderedVector(size_t capacity) { v_.reserve(capacity); }

    void insert(T* p) { v_.push_back(p); }
    void append(T* p) { v_.push_back(p); }
    void prepend(T* p) { v_.insert(v_.begin(), p); }
    void insertAt(size_t i, T* p) {
        if (i > v_.size()) rwkit::indexError(i, v_.size() + 1);
        v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(i), p);
    }
    size_t entries() const { return v_.size(); }
    bool isEmpty() const { return v_.empty(); }
    T*& operator[](size_t i) { return at(i); }
    T* operator[](size_t i) const { return at(i); }
    T*& operator()(size_t i) { return at(i); }
    T* operator()(size_t i) const { return at(i); }
    T*& at(size_t i) {
        if (i >= v_.size()) rwkit::indexError(i, v_.size());
        return v_[i];
    }
    T* at(size_t i) const {
        if (i >= v_.size()) rwkit::indexError(i, v_.size());
        return v_[i];
    }
    T* first() const { return at(0); }
    T* last() const { return at(v_.size() - 1); }
    size_t index(const T* x) const {
        for (size_t i = 0; i < v_.size(); ++i)
            if (v_[i] == x || (v_[i] && x && *v_[i] == *x)) return i;
        return RW_NPOS;
    }
    T* find(const T* x) const {
        const size_t i = index(x);
        return i == RW_NPOS ? nullptr : v_[i];
    }
    bool contains(const T* x) const { return index(x) != RW_NPOS; }
    T* remove(const T* x) {
        const size_t i = index(x);
        return i == RW_NPOS ? nullptr : removeAt(i);
    }
    T* removeAt(size_t i) {
        T* p = at(i);
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
        return p;
    }
    void clear() { v_.clear(); }
    // Deletes every distinct item once.
    void clearAndDestroy() {
        std::sort(v_.begin(), v_.end());
        v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
        for (T* p : v_) delete p;
        v_.clear();
    }

    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }

  private:
    std::vector<T*> v_;
};

// Values kept in ascending order of Cmp; equal values go after those present.
template <class T, class Cmp = std::less<T>>
class RWTValSortedVector {
  public:
    void insert(const T& x) { v_.insert(std::upper_bound(v_.begin(), v_.end(), x, Cmp()), x); }
    size_t entries() const { return v_.size(); }
    bool isEmpty() const { return v_.empty(); }
    const T& operator[](size_t i) const { return at(i); }
    const T& operator()(size_t i) const { return at(i); }
    const T& at(size_t i) const {
        if (i >= v_.size()) rwkit::indexError(i, v_.size());
        return v_[i];
    }
    size_t index(const T& x) const {
        auto it = std::lower_bound(v_.begin(), v_.end(), x, Cmp());
        return (it != v_.end() && !Cmp()(x, *it)) ? static_cast<size_t>(it - v_.begin()) : RW_NPOS;
    }
    bool contains(const T& x) const { return index(x) != RW_NPOS; }
    bool remove(const T& x) {
        const size_t i = index(x);
        if (i == RW_NPOS) return false;
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    T removeAt(size_t i) {
        T x = at(i);
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(i));
        return x;
    }
    void clear() { v_.clear(); }
    auto begin() const { return v_.begin(); }
    auto end() const { return v_.end(); }

  private:
    std::vector<T> v_;
};

// A hash map with the caller's hash function. Its iteration order is unspecified: never
// use it for output whose order matters.
template <class K, class V, class H = std::hash<K>, class E = std::equal_to<K>>
class RWTValHashMap {
  public:
    using HashFunction = unsigned (*)(const K&);

    RWTValHashMap() : m_(1024, Hasher{}, E()) {}
    explicit RWTValHashMap(HashFunction fn, size_t buckets = 1024) : m_(buckets, Hasher{fn}, E()) {}

    // False (and no change) when the key is present.
    bool insert(const K& k, const V& v) { return m_.emplace(k, v).second; }
    bool insertKeyAndValue(const K& k, const V& v) { return insert(k, v); }
    bool contains(const K& k) const { return m_.count(k) != 0; }
    bool find(const K& k, V& out) const {
        auto it = m_.find(k);
        if (it == m_.end()) return false;
        out = it->second;
        return true;
    }
    bool findValue(const K& k, V& out) const { return find(k, out); }
    V& operator[](const K& k) { return m_[k]; }
    bool remove(const K& k) { return m_.erase(k) != 0; }
    size_t entries() const { return m_.size(); }
    bool isEmpty() const { return m_.empty(); }
    void clear() { m_.clear(); }
    auto begin() const { return m_.begin(); }
    auto end() const { return m_.end(); }
    auto begin() { return m_.begin(); }
    auto end() { return m_.end(); }

  private:
    struct Hasher {
        HashFunction fn = nullptr;
        size_t operator()(const K& k) const { return fn ? fn(k) : H()(k); }
    };
    std::unordered_map<K, V, Hasher, E> m_;
};

// ObjectIdIndex: a package's objects by id text, holding a DictionaryRef on each.
//
// The entries (a copy of the id, its hash and the handle) lie in one array in the order
// they came, a removal moving the last entry into the gap. The look-up is open addressing
// over a power-of-two table of 8-byte slots (the hash's low 32 bits and the entry's
// position) with linear probing, at most three quarters full: an insert or look-up reads
// one or two adjacent slots and compares an id only where the hash bits agree, instead
// of walking a chain of nodes scattered over the heap. The id is copied at insertion: the
// object may change its own id text later and is still found (and taken out) under the id
// it was indexed by, as a map keyed by strings does. A removed slot is filled by shifting
// the following ones back (no tombstones). Iteration order means nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oldgateway/attdictionary.h"

class ObjectIdIndex {
  public:
    ObjectIdIndex() = default;
    ObjectIdIndex(const ObjectIdIndex&) = delete;
    ObjectIdIndex& operator=(const ObjectIdIndex&) = delete;
    // The moved-from index is left empty.
    ObjectIdIndex(ObjectIdIndex&& other) noexcept
        : _entries(std::move(other._entries)), _slots(std::move(other._slots)) {
        other._entries.clear();
        other._slots.clear();
    }
    ObjectIdIndex& operator=(ObjectIdIndex&& other) noexcept {
        if (this != &other) {
            _entries = std::move(other._entries);
            _slots = std::move(other._slots);
            other._entries.clear();
            other._slots.clear();
        }
        return *this;
    }

    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

    // Room for `count` ids without growing.
    void reserve(size_t count) {
        _entries.reserve(count);
        size_t capacity = 16;
        while (capacity / 4 * 3 < count) capacity *= 2;
        if (capacity > _slots.size()) rehash(capacity);
    }

    // Indexes `object` under `id` unless the id is held already; the object is then left
    // alone. True when it was indexed.
    bool insert(std::string_view id, AttributeDictionary* object) {
        if ((_entries.size() + 1) * 4 > _slots.size() * 3) rehash(_slots.empty() ? 16 : _slots.size() * 2);
        const uint64_t hash = hashOf(id);
        size_t i = home(hash);
        for (; _slots[i]; i = next(i))
            if (holds(_slots[i], hash, id)) return false;
        _slots[i] = slotFor(hash, _entries.size());
        _entries.push_back({std::string(id), hash, DictionaryRef(object)});
        return true;
    }

    // Starts fetching the slot where id's look-up begins, for an insert or look-up soon
    // after (the table is far larger than the caches).
    void prefetch(std::string_view id) const {
        if (!_slots.empty()) __builtin_prefetch(&_slots[home(hashOf(id))]);
    }

    // The object indexed under id, or null.
    AttributeDictionary* find(std::string_view id) const {
        const size_t i = locate(id, hashOf(id));
        return i == npos ? nullptr : _entries[entryOf(_slots[i])].object.get();
    }

    // Takes the id's handle out of the index (empty when the id is not held, or when
    // `only` is given and another object is held under it).
    DictionaryRef take(std::string_view id, const AttributeDictionary* only = nullptr) {
        const size_t at = locate(id, hashOf(id));
        if (at == npos) return DictionaryRef();
        const size_t e = entryOf(_slots[at]);
        if (only && _entries[e].object.get() != only) return DictionaryRef();
        DictionaryRef taken = std::move(_entries[e].object);
        freeSlot(at);
        // The last entry fills the gap; its slot is pointed at the new place.
        const size_t last = _entries.size() - 1;
        if (e != last) {
            Entry& moved = _entries[last];
            size_t i = home(moved.hash);
            while (entryOf(_slots[i]) != last) i = next(i);
            _slots[i] = slotFor(moved.hash, e);
            _entries[e] = std::move(moved);
        }
        _entries.pop_back();
        return taken;
    }

    // Calls f(DictionaryRef&) on every held object.
    template <class F>
    void forEach(F f) {
        for (Entry& entry : _entries) f(entry.object);
    }

    // Lets every handle go.
    void clear() {
        std::vector<Entry>().swap(_entries);
        std::vector<uint64_t>().swap(_slots);
    }

  private:
    struct Entry {
        std::string id;
        uint64_t hash;
        DictionaryRef object;
    };
    static constexpr size_t npos = static_cast<size_t>(-1);

    static uint64_t hashOf(std::string_view id) {
        // Mixed so that the low bits, which pick the slot, depend on every byte.
        uint64_t h = std::hash<std::string_view>{}(id);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
    // A slot: the hash's low 32 bits above the entry's position plus one (0: free).
    static uint64_t slotFor(uint64_t hash, size_t entry) { return (hash << 32) | (entry + 1); }
    static size_t entryOf(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffULL) - 1; }
    size_t home(uint64_t hash) const { return static_cast<size_t>(hash) & (_slots.size() - 1); }
    size_t homeOfSlot(uint64_t slot) const { return static_cast<size_t>(slot >> 32) & (_slots.size() - 1); }
    size_t next(size_t i) const { return (i + 1) & (_slots.size() - 1); }

    // The slot is of the id: the hash bits agree, then the whole id.
    bool holds(uint64_t slot, uint64_t hash, std::string_view id) const {
        return (slot >> 32) == (hash & 0xffffffffULL) && _entries[entryOf(slot)].id == id;
    }

    size_t locate(std::string_view id, uint64_t hash) const {
        if (_slots.empty()) return npos;
        for (size_t i = home(hash); _slots[i]; i = next(i))
            if (holds(_slots[i], hash, id)) return i;
        return npos;
    }

    // Empties slot `at`, shifting back each following slot whose home does not lie
    // cyclically in (hole, slot].
    void freeSlot(size_t at) {
        size_t hole = at;
        _slots[hole] = 0;
        for (size_t j = next(hole); _slots[j]; j = next(j)) {
            const size_t h = homeOfSlot(_slots[j]);
            const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (stays) continue;
            _slots[hole] = _slots[j];
            _slots[j] = 0;
            hole = j;
        }
    }

    void rehash(size_t capacity) {
        _slots.assign(capacity, 0);
        for (size_t e = 0; e < _entries.size(); ++e) {
            size_t i = home(_entries[e].hash);
            while (_slots[i]) i = next(i);
            _slots[i] = slotFor(_entries[e].hash, e);
        }
    }

    std::vector<Entry> _entries;
    std::vector<uint64_t> _slots;
};

// ObjectIdIndex: a package's objects by id text, holding a DictionaryRef on each.
//
// Open addressing over a power-of-two table with linear probing, at most three quarters
// full; a slot keeps the id's hash, a copy of the id (short ids inline) and the handle, so
// an insert or look-up reads one or two adjacent slots instead of a chain of nodes
// scattered over the heap. The id is copied at insertion: the object may change its own
// id text later and is still found (and taken out) under the id it was indexed by, as a map
// keyed by strings does. Removal shifts the following slots back (no tombstones).
// Iteration order is the table's, which means nothing.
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
        : _slots(std::move(other._slots)), _size(std::exchange(other._size, 0)) {
        other._slots.clear();
    }
    ObjectIdIndex& operator=(ObjectIdIndex&& other) noexcept {
        if (this != &other) {
            _slots = std::move(other._slots);
            _size = std::exchange(other._size, 0);
            other._slots.clear();
        }
        return *this;
    }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    // Room for `count` ids without growing.
    void reserve(size_t count) {
        size_t capacity = 16;
        while (capacity / 4 * 3 < count) capacity *= 2;
        if (capacity > _slots.size()) rehash(capacity);
    }

    // Indexes `object` under `id` unless the id is held already; the object is then left
    // alone. True when it was indexed.
    bool insert(std::string_view id, AttributeDictionary* object) {
        if ((_size + 1) * 4 > _slots.size() * 3) rehash(_slots.empty() ? 16 : _slots.size() * 2);
        const uint64_t hash = hashOf(id);
        size_t i = home(hash);
        for (; _slots[i].object; i = next(i))
            if (_slots[i].hash == hash && _slots[i].id == id) return false;
        _slots[i].hash = hash;
        _slots[i].id.assign(id.data(), id.size());
        _slots[i].object = DictionaryRef(object);
        ++_size;
        return true;
    }

    // The object indexed under id, or null.
    AttributeDictionary* find(std::string_view id) const {
        const size_t i = locate(id);
        return i == npos ? nullptr : _slots[i].object.get();
    }

    // Takes the id's handle out of the index (empty when the id is not held, or when
    // `only` is given and another object is held under it).
    DictionaryRef take(std::string_view id, const AttributeDictionary* only = nullptr) {
        const size_t at = locate(id);
        if (at == npos || (only && _slots[at].object.get() != only)) return DictionaryRef();
        DictionaryRef taken = std::move(_slots[at].object);
        _slots[at].id.clear();
        --_size;
        // Backward shift: a following slot moves into the hole unless its home lies
        // cyclically in (hole, slot].
        size_t hole = at;
        for (size_t j = next(hole); _slots[j].object; j = next(j)) {
            const size_t h = home(_slots[j].hash);
            const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (stays) continue;
            _slots[hole] = std::move(_slots[j]);
            _slots[j].object = DictionaryRef();
            _slots[j].id.clear();
            hole = j;
        }
        return taken;
    }

    // Calls f(DictionaryRef&) on every held object.
    template <class F>
    void forEach(F f) {
        for (Slot& slot : _slots)
            if (slot.object) f(slot.object);
    }

    // Lets every handle go.
    void clear() {
        std::vector<Slot>().swap(_slots);
        _size = 0;
    }

  private:
    struct Slot {
        uint64_t hash = 0;
        std::string id;
        DictionaryRef object;  // empty: a free slot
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
    size_t home(uint64_t hash) const { return static_cast<size_t>(hash) & (_slots.size() - 1); }
    size_t next(size_t i) const { return (i + 1) & (_slots.size() - 1); }

    size_t locate(std::string_view id) const {
        if (_slots.empty()) return npos;
        const uint64_t hash = hashOf(id);
        for (size_t i = home(hash); _slots[i].object; i = next(i))
            if (_slots[i].hash == hash && _slots[i].id == id) return i;
        return npos;
    }

    void rehash(size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(_slots);
        for (Slot& slot : old) {
            if (!slot.object) continue;
            size_t i = home(slot.hash);
            while (_slots[i].object) i = next(i);
            _slots[i] = std::move(slot);
        }
    }

    std::vector<Slot> _slots;
    size_t _size = 0;
};

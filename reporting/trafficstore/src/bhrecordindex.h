// The id index of a busy-hour manager's records: open addressing over a power-of-two table
// of 8-byte slots (32 bits of the id's hash and the record's position) with linear probing,
// at most three quarters full. A lookup reads one or two adjacent slots and compares the id
// text only when the hash bits match; the node-based map it replaces cost a cache miss per
// node on every row of a busy-hour walk. The index holds positions only: keyAt(position)
// gives the id of the record at that position, which must stay unchanged while indexed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// FNV-1a over 64 bits: short for the short decimal ids; the index mixes it before use.
struct BHRecordIdHash {
    uint64_t operator()(std::string_view id) const {
        uint64_t h = 14695981039346656037ULL;
        for (const char c : id) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ULL;
        }
        return h;
    }
};

template <class Hash = BHRecordIdHash>
class BHRecordIndex {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    static uint64_t hashOf(std::string_view id) { return Hash{}(id); }

    // The position indexed under id, or npos; hash must be hashOf(id).
    template <class KeyAt>
    size_t find(std::string_view id, uint64_t hash, KeyAt keyAt) const {
        if (_slots.empty()) return npos;
        const auto tag = static_cast<uint32_t>(hash);
        for (size_t i = home(tag);; i = (i + 1) & _mask) {
            const Slot& slot = _slots[i];
            if (slot.position == 0) return npos;
            if (slot.tag == tag && keyAt(slot.position - 1) == id) return slot.position - 1;
        }
    }
    template <class KeyAt>
    size_t find(std::string_view id, KeyAt keyAt) const {
        return find(id, hashOf(id), keyAt);
    }

    // The id (of hash hashOf(id)) must not be indexed yet; positions below 2^32 - 1.
    void insert(uint64_t hash, size_t position) {
        if ((_size + 1) * 4 > _slots.size() * 3) grow();
        place(Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(position + 1)});
        ++_size;
    }

    size_t size() const { return _size; }
    size_t capacity() const { return _slots.size(); }

  private:
    // position is one past the record's position; 0 marks an empty slot.
    struct Slot {
        uint32_t tag = 0;
        uint32_t position = 0;
    };

    // The slot's 32 hash bits times the golden ratio, high bits: every bit counts, and the
    // table grows without hashing an id again.
    size_t home(uint32_t tag) const {
        return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15ULL) >> _shift);
    }

    void place(const Slot& s) {
        size_t i = home(s.tag);
        while (_slots[i].position != 0) i = (i + 1) & _mask;
        _slots[i] = s;
    }

    void grow() {
        std::vector<Slot> old(_slots.size() < 64 ? 64 : _slots.size() * 2);
        old.swap(_slots);
        _mask = _slots.size() - 1;
        _shift = 64;
        for (size_t n = _slots.size(); n > 1; n >>= 1) --_shift;
        for (const Slot& s : old)
            if (s.position != 0) place(s);
    }

    std::vector<Slot> _slots;
    size_t _mask = 0;
    int _shift = 64;
    size_t _size = 0;
};

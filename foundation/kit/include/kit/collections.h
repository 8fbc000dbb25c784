// The kit's collections of RWCollectable pointers. Collections do not own their items;
// only clearAndDestroy and removeAndDestroy delete them (each distinct item once).
// Hash tables chain items in insertion order and rehash by walking the old order, so
// with a fixed hash their iteration order is reproducible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/collectable.h"

class RWIterator {
  public:
    virtual ~RWIterator();
    // The next item, or null at the end.
    virtual RWCollectable* operator()() = 0;
    virtual RWCollectable* key() const = 0;  // the current item
    virtual void reset() = 0;
};

using RWapplyCollectable = void (*)(RWCollectable*, void*);

class RWCollection : public RWCollectable {
  public:
    static constexpr size_t DEFAULT_CAPACITY = 64;

    ~RWCollection() override;
    virtual RWCollectable* insert(RWCollectable* item) = 0;
    virtual size_t entries() const = 0;
    // The first item equal (isEqual) to `target`, or null.
    virtual RWCollectable* find(const RWCollectable* target) const = 0;
    virtual bool contains(const RWCollectable* target) const;
    // Removes the first equal item and returns it, or null.
    virtual RWCollectable* remove(const RWCollectable* target) = 0;
    virtual void removeAndDestroy(const RWCollectable* target);
    virtual void clear() = 0;
    // Deletes every distinct item once, then clears.
    virtual void clearAndDestroy();
    virtual size_t occurrencesOf(const RWCollectable* target) const;
    virtual void apply(RWapplyCollectable fn, void* data);
    virtual std::unique_ptr<RWIterator> newIterator() const = 0;
    bool isEmpty() const { return entries() == 0; }

    // Saves and restores the items recursively.
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;
};

// A vector of items in insertion order; positional access is bounds-checked.
class RWOrdered : public RWCollection {
    RWDECLARE_COLLECTABLE(RWOrdered)
  public:
    explicit RWOrdered(size_t capacity = DEFAULT_CAPACITY);

    RWCollectable* insert(RWCollectable* item) override;  // appends
    RWCollectable* append(RWCollectable* item) { return RWOrdered::insert(item); }
    RWCollectable* prepend(RWCollectable* item) { return insertAt(0, item); }
    virtual RWCollectable* insertAt(size_t i, RWCollectable* item);
    RWCollectable* insertAfter(size_t i, RWCollectable* item) { return insertAt(i + 1, item); }

    RWCollectable*& at(size_t i);
    RWCollectable* at(size_t i) const;
    RWCollectable*& operator[](size_t i) { return at(i); }
    RWCollectable* operator[](size_t i) const { return at(i); }
    RWCollectable*& operator()(size_t i) { return at(i); }
    RWCollectable* operator()(size_t i) const { return at(i); }
    RWCollectable* first() const { return items_.empty() ? nullptr : items_.front(); }
    RWCollectable* last() const { return items_.empty() ? nullptr : items_.back(); }

    // Position of the first equal item, or RW_NPOS.
    virtual size_t index(const RWCollectable* target) const;
    RWCollectable* find(const RWCollectable* target) const override;
    RWCollectable* remove(const RWCollectable* target) override;
    RWCollectable* removeAt(size_t i);
    RWCollectable* removeFirst() { return items_.empty() ? nullptr : removeAt(0); }
    RWCollectable* removeLast() { return items_.empty() ? nullptr : removeAt(items_.size() - 1); }
    size_t entries() const override { return items_.size(); }
    void clear() override { items_.clear(); }
    size_t capacity() const { return items_.capacity(); }
    void resize(size_t n) { reshape(n); }
    void reshape(size_t n);
    std::unique_ptr<RWIterator> newIterator() const override;

    const std::vector<RWCollectable*>& items() const { return items_; }
    std::vector<RWCollectable*>::const_iterator begin() const { return items_.begin(); }
    std::vector<RWCollectable*>::const_iterator end() const { return items_.end(); }

  protected:
    std::vector<RWCollectable*> items_;
};

class RWOrderedIterator : public RWIterator {
  public:
    explicit RWOrderedIterator(const RWOrdered& o) : o_(o) {}
    RWCollectable* operator()() override;
    RWCollectable* key() const override;
    void reset() override { pos_ = RW_NPOS; }

  private:
    const RWOrdered& o_;
    size_t pos_ = RW_NPOS;  // before the first item
};

// Binary search over items sorted by compareTo: true when an equal item exists; `pos`
// is then the first equal one, else where `key` would go.
bool rwBSearch(const RWCollectable* key, RWCollectable* const* items, size_t n, size_t& pos);

// Items kept sorted by compareTo. Equal items stay side by side; a new one goes after
// those already there.
class RWSortedVector : public RWOrdered {
    RWDECLARE_COLLECTABLE(RWSortedVector)
  public:
    explicit RWSortedVector(size_t capacity = DEFAULT_CAPACITY) : RWOrdered(capacity) {}
    RWCollectable* insert(RWCollectable* item) override;
    // Positional insertion would break the order: it inserts in sorted place instead.
    RWCollectable* insertAt(size_t i, RWCollectable* item) override;
    // Position of the first item that compares equal, or RW_NPOS.
    size_t index(const RWCollectable* target) const override;
    RWCollectable* find(const RWCollectable* target) const override;
    RWCollectable* remove(const RWCollectable* target) override;
    size_t occurrencesOf(const RWCollectable* target) const override;
};

// A hash table of items, duplicates allowed.
class RWHashTable : public RWCollection {
    RWDECLARE_COLLECTABLE(RWHashTable)
  public:
    explicit RWHashTable(size_t buckets = DEFAULT_CAPACITY);
    RWHashTable(const RWHashTable& other);
    RWHashTable& operator=(const RWHashTable& other);
    ~RWHashTable() override;

    RWCollectable* insert(RWCollectable* item) override;
    size_t entries() const override { return count_; }
    RWCollectable* find(const RWCollectable* target) const override;
    // find() with the target's hash worked out beforehand (`hash` must be what the table's
    // hash gives for it), so that a caller can hash outside its lock.
    RWCollectable* findHashed(const RWCollectable* target, unsigned hash) const;
    RWCollectable* remove(const RWCollectable* target) override;
    void clear() override;
    size_t occurrencesOf(const RWCollectable* target) const override;
    // Rehashes into n buckets (at least 1), keeping the chain order.
    virtual void resize(size_t n);
    size_t buckets() const { return heads_.size(); }
    std::unique_ptr<RWIterator> newIterator() const override;

    // Items in iteration order: bucket by bucket, each chain in insertion order.
    std::vector<RWCollectable*> items() const;

  protected:
    virtual unsigned hashOf(const RWCollectable* item) const;
    virtual bool same(const RWCollectable* a, const RWCollectable* b) const;
    // Empties the table into n buckets (at least 1); deletes nothing.
    void resetBuckets(size_t n);

    friend class RWHashTableIterator;
    // Chains over one node array: heads_[b] and tails_[b] are the first and last node of
    // bucket b and each node names the next of its chain. A node keeps the hash its item
    // was filed under, so a probe calls same() only for items of equal hash; removed nodes
    // go to a free chain and are reused.
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Node {
        unsigned hash;
        uint32_t next;
        RWCollectable* item;
    };
    uint32_t bucketIndex(unsigned hash) const {
        return static_cast<uint32_t>(hash % heads_.size());
    }
    void link(unsigned hash, RWCollectable* item);  // at the end of its chain
    void unlink(uint32_t bucket, uint32_t prev, uint32_t node);
    std::vector<uint32_t> heads_;
    std::vector<uint32_t> tails_;
    std::vector<Node> nodes_;
    uint32_t free_ = kNone;
    size_t count_ = 0;
};

class RWHashTableIterator : public RWIterator {
  public:
    explicit RWHashTableIterator(const RWHashTable& t) : t_(t) {}
    RWCollectable* operator()() override;
    RWCollectable* key() const override;
    void reset() override;
    // Removes the current item from the table and returns it.
    RWCollectable* remove();

  private:
    static constexpr uint32_t kNone = RWHashTable::kNone;
    const RWHashTable& t_;
    bool begun_ = false;
    size_t bucket_ = 0;        // the bucket of the walk
    uint32_t next_ = kNone;    // the node the walk returns next in that bucket
    uint32_t nextPrev_ = kNone;
    size_t curBucket_ = 0;     // the current item's node and the node before it
    uint32_t cur_ = kNone;
    uint32_t curPrev_ = kNone;
};

// A hash table that refuses an item equal to one it holds: insert returns the item
// already present.
class RWSet : public RWHashTable {
    RWDECLARE_COLLECTABLE(RWSet)
  public:
    explicit RWSet(size_t buckets = DEFAULT_CAPACITY) : RWHashTable(buckets) {}
    RWCollectable* insert(RWCollectable* item) override;
};

// A set whose equality is identity and whose hash is the address.
class RWIdentitySet : public RWSet {
    RWDECLARE_COLLECTABLE(RWIdentitySet)
  public:
    explicit RWIdentitySet(size_t buckets = DEFAULT_CAPACITY) : RWSet(buckets) {}

  protected:
    unsigned hashOf(const RWCollectable* item) const override;
    bool same(const RWCollectable* a, const RWCollectable* b) const override;
};

// Keys and values, both collectables, held as associations; keys are unique.
class RWHashDictionary : public RWSet {
    RWDECLARE_COLLECTABLE(RWHashDictionary)
  public:
    explicit RWHashDictionary(size_t buckets = DEFAULT_CAPACITY) : RWSet(buckets) {}
    RWHashDictionary(const RWHashDictionary& other);
    RWHashDictionary& operator=(const RWHashDictionary& other);
    ~RWHashDictionary() override;

    // Adds key and value; when an equal key is present nothing changes and its key is
    // returned.
    RWCollectable* insertKeyAndValue(RWCollectable* key, RWCollectable* value);
    RWCollectable* findValue(const RWCollectable* key) const;
    RWCollectable* findKeyAndValue(const RWCollectable* key, RWCollectable*& value) const;
    // Removes the key; returns the stored key and hands back its value.
    RWCollectable* removeKeyAndValue(const RWCollectable* key, RWCollectable*& value);
    RWCollectable* removeKeyAndValue(const RWCollectable* key);
    // Deletes every key and value once.
    void clearAndDestroy() override;
    void clear() override;
    // Takes an association (and ownership of it) unless its key is present; returns the
    // association held for that key.
    RWCollectable* insert(RWCollectable* item) override;
    RWCollectable* remove(const RWCollectable* key) override;      // returns the key
    RWCollectable* find(const RWCollectable* key) const override;  // returns the key
    void applyToKeyAndValue(void (*fn)(RWCollectable*, RWCollectable*, void*), void* data);
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
};

class RWHashDictionaryIterator : public RWIterator {
  public:
    explicit RWHashDictionaryIterator(const RWHashDictionary& d) : it_(d) {}
    RWCollectable* operator()() override;  // the next key
    RWCollectable* key() const override;
    RWCollectable* value() const;
    void reset() override { it_.reset(); }

  private:
    RWHashTableIterator it_;
};

// A fixed number of bits, indexed from 0; resize changes the number.
class RWBitVec {
  public:
    explicit RWBitVec(size_t n = 0, bool initial = false) : bits_(n, initial) {}
    size_t length() const { return bits_.size(); }
    void resize(size_t n) { bits_.resize(n, false); }
    void setBit(size_t i);
    void clearBit(size_t i);
    bool testBit(size_t i) const;
    bool operator[](size_t i) const { return testBit(i); }
    bool operator()(size_t i) const { return testBit(i); }
    size_t count() const;  // bits set
    bool operator==(const RWBitVec& o) const { return bits_ == o.bits_; }

  private:
    std::vector<bool> bits_;
};

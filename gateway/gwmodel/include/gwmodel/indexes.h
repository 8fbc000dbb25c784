// Package indexes: keys, the hashed and the sorted index, the function-based index, and
// the object comparators.
//
// An index maps the key of each object (made from its key columns) to the object. The key
// kind follows the key columns: one INT/UINT/TIME column an int key, one FLOAT/DOUBLE
// column a double key, one STRING column a string key, two INT columns a dual-int key,
// anything else a compound key (each value's text followed by the digit "7", unescaped).
// Keys hold their object without a reference; an index owns its keys, never its columns
// or objects. A failed build leaves the index unusable until a later build completes.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "formula/value.h"
#include "gwmodel/objects.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/smartptr.h"

class CvColumn;
class CvExpNode;
class CvExpState;
class CvExpression;
class CvObjectList;
class CvPackage;
class LogUser;

class CvKey : public RWCollectable {
  public:
    // OtherKind: keys of libraries above this one, ordered after every kind here.
    enum Kind { IntKind, DoubleKind, DualIntKind, StringKind, OtherKind };
    CvKey(Kind kind, CvObjectBody* object) : object(object), kind_(kind) {}
    ~CvKey() override;
    virtual RWEString stringValue() const = 0;
    virtual int isNull() const = 0;
    // Keys of different kinds order by kind and are never equal.
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    Kind kind() const { return kind_; }

    CvObjectBody* object;  // not owned; null for keys made from text or values

  private:
    Kind kind_;
};

class CvIntKey : public CvKey {
  public:
    CvIntKey(int value, CvObjectBody* object) : CvKey(IntKind, object), value_(value) {}
    RWEString stringValue() const override;
    int isNull() const override;
    unsigned hash() const override { return static_cast<unsigned>(value_); }
    int compareTo(const RWCollectable* other) const override;
    int value() const { return value_; }

  private:
    int value_;
};

// NaN sorts after every number and equals only NaN; the hash goes through a saturated
// 64-bit integer (NaN 0), so values from 0 below 2^32 hash to their truncation.
class CvDoubleKey : public CvKey {
  public:
    CvDoubleKey(double value, CvObjectBody* object) : CvKey(DoubleKind, object), value_(value) {}
    RWEString stringValue() const override;
    int isNull() const override;
    unsigned hash() const override;
    int compareTo(const RWCollectable* other) const override;
    double value() const { return value_; }

  private:
    double value_;
};

class CvDualIntKey : public CvKey {
  public:
    CvDualIntKey(int first, int second, CvObjectBody* object)
        : CvKey(DualIntKind, object), first_(first), second_(second) {}
    RWEString stringValue() const override;
    int isNull() const override;
    unsigned hash() const override;
    int compareTo(const RWCollectable* other) const override;
    int first() const { return first_; }
    int second() const { return second_; }

  private:
    int first_;
    int second_;
};

// Bytes compared unsigned, a proper prefix first; the empty text is null.
class CvStringKey : public CvKey {
  public:
    CvStringKey(const RWEString& value, CvObjectBody* object)
        : CvKey(StringKind, object), value_(value) {}
    RWEString stringValue() const override { return value_; }
    int isNull() const override { return value_.isNull() ? 1 : 0; }
    unsigned hash() const override { return value_.hash(); }
    int compareTo(const RWCollectable* other) const override;
    const RWEString& value() const { return value_; }

  protected:
    RWEString value_;
};

// A string key built from several values; equal to the string key of the same text.
class CvCompoundKey : public CvStringKey {
  public:
    // The index's key columns at the object's row.
    CvCompoundKey(RWIterator& columns, CvObjectBody* object);
    CvCompoundKey(const std::vector<CvColumn*>& columns, CvObjectBody* object);
    explicit CvCompoundKey(CvValueCollection& values);

  private:
    void append(const CvValue& value, bool& any);
};

class CvPackageIndex : public RWCollectableString {
  public:
    CvPackageIndex(CvPackage* package, const RWEString& name, int unique);
    CvPackageIndex(const CvPackageIndex& other, const RWEString& name);
    CvPackageIndex& operator=(const CvPackageIndex&) = delete;
    ~CvPackageIndex() override;

    // Answers the number of duplicate keys purged.
    virtual int build(CvObjectList& objects) = 0;
    virtual RWEString methodType() const = 0;
    virtual CvObjectBody* find(CvKey* key) = 0;
    virtual int getKeys(RWCollection& out) = 0;
    virtual int getSortedKeys(RWOrdered& out) = 0;
    virtual void remove(RWIterator& objects) = 0;
    virtual CvPackageIndex* clone(const RWEString& name) const = 0;
    // A key with no object read from its text form (its own stringValue).
    virtual SmartPtr<CvKey> makeKeyFromString(const RWEString& text) const;

    RWEString name() const { return RWEString(static_cast<const RWCString&>(*this)); }
    CvPackage* package() const { return package_; }
    RWEString packageName() const;
    RWEString fullName() const;
    LogUser* logUser() const;
    int unique() const { return unique_; }
    RWOrdered getColumns() const;
    const std::vector<CvColumn*>& columns() const { return columns_; }
    // An unknown attribute name throws.
    void addField(const RWEString& attributeName);
    int checkStructure(const RWOrdered& columns) const;
    int checkStructure(const std::vector<CvColumn*>& columns) const;

    // The key of one object during a build; a failure throws.
    CvKey* makeKey(CvObjectBody* object, int position) const;

  protected:
    // Hands a duplicate of a unique index to the package, which throws.
    void handDuplicate(CvKey* key);
    void trace(const char* function, const RWEString& message) const;
    static bool tracing();
    // The build pass's trace text.
    const char* passName() const;

  private:
    CvPackage* package_;
    std::vector<CvColumn*> columns_;
    int unique_;
};

class CvHashedIndex : public CvPackageIndex {
  public:
    static constexpr unsigned initialBuckets = 61;

    CvHashedIndex(CvPackage* package, const RWEString& name, int unique);
    CvHashedIndex(const CvHashedIndex& other, const RWEString& name);
    ~CvHashedIndex() override;

    int build(CvObjectList& objects) override;
    RWEString methodType() const override { return "Hashed"; }
    CvObjectBody* find(CvKey* key) override;
    int getKeys(RWCollection& out) override;
    int getSortedKeys(RWOrdered& out) override;
    // Matches objects by id (objects without id only themselves).
    void remove(RWIterator& objects) override;
    CvPackageIndex* clone(const RWEString& name) const override;
    // 0 (the key stays the caller's) when a unique index already holds an equal key.
    int insertKey(CvKey* key);
    int purgeDuplicates(std::vector<CvKey*>& duplicates);
    virtual void duplicate(CvKey* key) { handDuplicate(key); }

    unsigned buckets() const { return static_cast<unsigned>(heads_.size()); }
    size_t entries() const { return keys_.size(); }

  private:
    CvKey* lookup(const CvKey* key, unsigned hash) const;
    void link(size_t i);
    void rehash(unsigned buckets);
    void destroyKeys();

    std::vector<CvKey*> keys_;      // owned, in insertion order
    std::vector<unsigned> hashes_;  // of keys_, so that chains compare without a call
    std::vector<int32_t> heads_;
    std::vector<int32_t> next_;
};

class CvSortedIndex : public CvPackageIndex {
  public:
    CvSortedIndex(CvPackage* package, const RWEString& name, int unique);
    CvSortedIndex(const CvSortedIndex& other, const RWEString& name);
    ~CvSortedIndex() override;

    int build(CvObjectList& objects) override;
    RWEString methodType() const override { return "Sorted"; }
    // Binary search by key order.
    CvObjectBody* find(CvKey* key) override;
    int getKeys(RWCollection& out) override;
    int getSortedKeys(RWOrdered& out) override;
    // Matches objects by identity.
    void remove(RWIterator& objects) override;
    CvPackageIndex* clone(const RWEString& name) const override;
    int purgeDuplicates();
    virtual void duplicate(CvKey* key) { handDuplicate(key); }

    size_t entries() const { return keys_.size(); }

  protected:
    void destroyKeys();
    // Sorts once by key order (equal keys keep their order).
    void sortKeys();
    std::vector<CvKey*> keys_;  // owned

  private:
    // Copies the keys' values when every key is a dual-int key, else empties the copy.
    void copyDualInts();
    // The values of keys_ in the same order when they are all dual-int keys (bisected
    // without a call or a key to reach at each step); empty otherwise.
    std::vector<std::pair<int, int>> dualInts_;
};

// A unique sorted index keyed by an expression over the package's objects. The package's
// build empties it; the first lookup that brings a run state computes its keys.
class CvFunctionBasedIndex : public CvSortedIndex {
  public:
    CvFunctionBasedIndex(CvPackage* package, const RWEString& name,
                         SmartPtr<CvExpression> expression);
    ~CvFunctionBasedIndex() override;

    // Empties the index and marks it stale; the list is not read.
    int build(CvObjectList& objects) override;
    virtual int buildWithState(CvObjectList& objects, CvExpState* state);
    // Rebuilds a stale index with the state first.
    CvObjectBody* lookup(CvKey* key, CvExpState* state);
    // The key of the node's value on the object, of the kind the node's type gives.
    static SmartPtr<CvKey> makeKey(CvExpNode* node, CvObjectBody* object, CvExpState* state);
    int built() const { return built_; }
    CvExpression* expression() const { return expression_.get(); }

  private:
    RWMutexLock lock_;
    SmartPtr<CvExpression> expression_;
    int built_ = 0;
};

// Whether two objects count as the same (non-zero) or differ (0).
class CvObjectComparator {
  public:
    virtual ~CvObjectComparator();
    virtual int compare(CvObjectBody* first, CvObjectBody* second) = 0;
};

// Attribute by attribute through the values' EQ; a position the second object lacks
// counts as unequal.
class CvEqObjectComparator : public CvObjectComparator {
  public:
    explicit CvEqObjectComparator(int option = 0) : option_(option) {}
    int compare(CvObjectBody* first, CvObjectBody* second) override;

  private:
    [[maybe_unused]] int option_;  // accepted for callers, read by no comparison
};

// Stored cells of the first object's columns.
class CvRawObjectComparator : public CvObjectComparator {
  public:
    explicit CvRawObjectComparator(int option = 0) : option_(option) {}
    int compare(CvObjectBody* first, CvObjectBody* second) override;

  private:
    [[maybe_unused]] int option_;  // accepted for callers, read by no comparison
};

// Objects of two packages of the same width, columns paired by position in name order.
class CvTwinPackageComparator : public CvObjectComparator {
  public:
    int compare(CvObjectBody* first, CvObjectBody* second) override;
};

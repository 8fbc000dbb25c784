// Objects (row views of a package), object lists and row allocations.
//
// An object names one row of one package and reads and writes its cells through the
// package's columns. It is counted: every list, cluster and Filterable handle holding it
// adds one reference, and the holder releasing the last one destroys it. Its identity is
// its id text (taken once from the "Id" column); objects without an id are equal only to
// themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "formula/filterable.h"
#include "gwmodel/segments.h"
#include "kit/collectable.h"
#include "kit/time.h"

class CvColumn;
class CvPackage;
class CvObjectBody;
class RWCollection;
class RWOrdered;

// The value of a relation cell: one or more related objects. An object is the value of
// a one-to-one relation.
class CvRelation {
  public:
    virtual ~CvRelation();
    virtual int relations() = 0;
    virtual CvObjectBody* relation(int n) = 0;
};

class CvObjectBody : public CvFilterableBody, public CvRelation {
  public:
    CvObjectBody(CvPackage* package, CvRowRef row);
    ~CvObjectBody() override;

    // Bodies are made by the million and mostly die together: each thread cuts them from
    // chunks of its own, a chunk freed when its last body goes (any thread may delete).
    static void* operator new(std::size_t size);
    static void operator delete(void* body, std::size_t size) noexcept;

    // Id order: bytes unsigned, a proper prefix first; two empty ids give 0.
    int compareTo(const RWCollectable* other) const override;
    // The id's hash, or the address while the id is empty.
    unsigned hash() const override;
    // The same object, or both ids equal and not empty.
    bool isEqual(const RWCollectable* other) const override;
    bool matches(const CvObjectBody* other) const;

    RWEString idValue() const override { return id_; }
    // The "Id" cell, or null without such a column.
    CvValueBody* idAttribute() const override;
    // An unknown name throws CvException.
    CvValueBody* attrGet(const char* name) override;
    CvValueBody* attrGet(const int index) override;
    // The column's cell as a number where the column offers it (CvColumn::number).
    CvScalar::Kind ownNumber(int index, int& i, double& d) override;
    // The same for several columns, the package's columns and pool found once.
    void ownNumbers(const int* indexes, int count, CvOwnNumber* out) override;
    int attrIndex(const char* name) override;
    int attrExists(const char* name) override;
    int nAttributes() override;
    FilterableCollection* collection() override;

    // Paths through relation steps. Single-valued reads follow the first related object
    // of each step, multi-valued reads every one, depth first; an object passes a step's
    // filter only when the filter answers 1. With resolveSpecial non-zero a path that
    // starts at a whole package is read from that package's objects instead.
    CvValueBody* specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) override;
    int specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                     int resolveSpecial) override;
    CvFilterableBody* filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) override;
    int filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                       int resolveSpecial) override;

    int relations() override { return 1; }
    // Itself for 0; any other n throws CvException.
    CvObjectBody* relation(int n) override;

    // Takes the id from the column while it is empty; a null cell leaves it empty.
    void setIdValue(CvColumn& idColumn);
    // Forgets the id, for an object that is used again as a new one.
    void resetIdValue() { id_ = RWEString(); }
    void setValue(CvColumn& column, int value);
    void setValue(CvColumn& column, const RWEString& value);
    void setValue(CvColumn& column, const char* value);
    // The "__updateTime__" column when the package has one, else the column at
    // attribute position 0.
    RWTime lastUpdateTime();
    // Now for null.
    void setUpdateTime(RWTime* time);
    // 1 when every attribute is equal (CvValue::EQ), and with `withIds` the ids too.
    int valuesAreEqual(CvObjectBody& other, int withIds);
    // Not implemented: writes a warning line.
    void resetRelations(int);

    CvPackage* package() const { return package_; }
    CvRowRef rowRef() const { return row_; }

    // Holders' references (lists, clusters). release never destroys; drop destroys the
    // object at the last reference.
    void retain() { addReference(); }
    unsigned release() { return removeReference(); }
    void drop() {
        if (removeReference() == 0) delete this;
    }
    unsigned referenceCount() const { return references(); }

  private:
    CvColumn* updateTimeColumn();
    // The first object of the step at `depth` that passes its filter, or null.
    CvObjectBody* firstRelated(TraversalSpec& spec, int depth);
    // The first object of the path's start package that passes the path's start filter.
    static CvObjectBody* firstOfStart(TraversalSpec& spec);
    CvPackage* package_;
    CvRowRef row_;
    RWEString id_;
};

// An ordered list holding one reference on each of its objects.
class CvObjectList : public RWCollectable {
  public:
    explicit CvObjectList(unsigned capacity = 0);
    CvObjectList(const CvObjectList& other);
    CvObjectList& operator=(const CvObjectList& other);
    CvObjectList& operator+=(const CvObjectList& other);
    ~CvObjectList() override;

    // The shared empty list.
    static const CvObjectList& null();
    // By segment number, then row.
    static int rowRefSortFunction(const CvObjectBody* a, const CvObjectBody* b);

    virtual int insertFilterable(Filterable object);
    virtual int entries() const { return static_cast<int>(objects_.size()); }
    // Releases every reference (destroying objects at zero) and empties the list.
    virtual void clear();
    virtual void sort(int (*compare)(const CvObjectBody*, const CvObjectBody*));
    // With the caller's data handed to every comparison.
    virtual void sort(int (*compare)(const CvObjectBody*, const CvObjectBody*, void*), void* data);
    virtual Filterable filterable(int i) const { return Filterable(objects_[static_cast<size_t>(i)]); }

    const std::vector<CvObjectBody*>& objects() const { return objects_; }
    CvObjectBody* operator[](int i) const { return objects_[static_cast<size_t>(i)]; }
    // Adds a reference.
    void append(CvObjectBody* object);
    // Takes over a reference the caller holds.
    void adopt(CvObjectBody* object);
    // Removes the last object and hands its reference to the caller.
    CvObjectBody* takeLast();
    // Releases its own references, then holds other's objects with other's references,
    // touching none of them; other is left empty.
    void takeOver(CvObjectList& other);
    // Appends other's objects with other's references, touching none of them; other is
    // left empty.
    void adoptAll(CvObjectList& other);
    size_t capacity() const { return objects_.capacity(); }
    void reserve(size_t n);

    // The first matching object (same object, or same non-empty id) leaves the list; its
    // reference is released without destroying it.
    CvObjectBody* remove(CvObjectBody* object);
    // Each of other's objects in turn as above; the list itself is cleared.
    void remove(CvObjectList& other);
    // Moves the objects `which` contains into `removed`, references with them.
    void remove(RWCollection& which, RWCollection& removed);
    // Removes other's objects by identity in one pass, releasing (never the last)
    // references; the list itself is cleared.
    void fastRemoval(CvObjectList& other);
    // Removes the items by identity in one pass, releasing the references (destroying at
    // zero), and empties `items`.
    void fastRemoval(RWOrdered& items);

  private:
    // Grows as the list's policy says: below 3 by 4, else by min(2n, 131072).
    void grow();
    std::vector<CvObjectBody*> objects_;
};

// A run of consecutive fresh rows of one segment with their objects.
class CvObjectCluster : public RWCollectable {
  public:
    CvObjectCluster(uint16_t segment, uint16_t start, int length);
    ~CvObjectCluster() override;

    uint16_t segment() const { return segment_; }
    uint16_t start() const { return start_; }
    int length() const { return length_; }
    void add(CvObjectBody* object) { objects_.append(object); }
    CvObjectBody* body(int i) const { return objects_[i]; }
    int entries() const { return objects_.entries(); }
    int getObjects(CvObjectList& list) const;
    // Appends its objects to `list` with its own references: the cluster keeps its rows
    // and no objects.
    int handObjectsTo(CvObjectList& list);

  private:
    uint16_t segment_;
    uint16_t start_;
    int length_;
    CvObjectList objects_;
};

class CvObjectAllocationImp {
  public:
    CvObjectAllocationImp() = default;
    CvObjectAllocationImp(const CvObjectAllocationImp&) = delete;
    CvObjectAllocationImp& operator=(const CvObjectAllocationImp&) = delete;
    ~CvObjectAllocationImp();

    void addReference() { ++count_; }
    int removeReference() { return --count_; }
    // Takes ownership.
    void insert(CvObjectCluster* cluster) { clusters_.emplace_back(cluster); }
    int entries() const { return static_cast<int>(clusters_.size()); }
    CvObjectCluster* cluster(int i) const { return clusters_[static_cast<size_t>(i)].get(); }
    int getObjects(CvObjectList& list) const;
    int handObjectsTo(CvObjectList& list);

  private:
    int count_ = 0;
    std::vector<std::unique_ptr<CvObjectCluster>> clusters_;
};

// A counted handle on an allocation; copies stay on one thread.
class CvObjectAllocation {
  public:
    explicit CvObjectAllocation(CvObjectAllocationImp* imp);
    CvObjectAllocation(const CvObjectAllocation& other);
    CvObjectAllocation& operator=(const CvObjectAllocation& other);
    ~CvObjectAllocation();

    int entries() const { return imp_->entries(); }
    CvObjectCluster* cluster(int i) const { return imp_->cluster(i); }
    int getObjects(CvObjectList& list) const { return imp_->getObjects(list); }
    // Every cluster's objects to `list` with the clusters' references (no reference taken
    // or released per object); the clusters keep their rows only.
    int handObjectsTo(CvObjectList& list) const { return imp_->handObjectsTo(list); }
    CvObjectAllocationImp* implementation() const { return imp_; }

  private:
    void release();
    CvObjectAllocationImp* imp_;
};

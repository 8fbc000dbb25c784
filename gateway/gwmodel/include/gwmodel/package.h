// CvPackage: one named class of objects. It owns the typed columns (values in segments of
// its segment master), the objects that belong to it, a free list of ready-made unused
// objects, and the value pool its attribute values come from. It is the collection over
// which expressions run: attributes are its columns, numbered in name order.
//
// Rows are handed out from one open segment at a time (1024 rows unless a request asks
// for more, at most 65,535 per segment). Removed objects go to the free list and are
// reused; cleaners release segments without current objects.
//
// One thread changes a package at a time; values are drawn from 11 per-thread sub-pools.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "formula/filterable.h"
#include "formula/valuepool.h"
#include "gwmodel/attributes.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/relations.h"
#include "gwmodel/segments.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kit/tcollections.h"
#include "kit/time.h"

class CvEvent;
class CvFunctionBasedIndex;
class CvPackageIndex;
class CvPackageManager;
class CvRelationColumn;
class CvRelationSpec;
class CvPackageUpdateEvent;
class LogUser;

class CvPackage : public FilterableCollection, public CvSegmentClient, public CvValuePoolFactory {
  public:
    static constexpr int defaultSegmentLength = 1024;
    static constexpr int maxSegmentRows = 65535;
    static constexpr int subPools = 11;
    static constexpr int poolBlock = 512;

    CvPackage(const RWEString& name, LogUser* logUser);
    CvPackage(const RWEString& name, CvPackageManager* manager, LogUser* logUser);
    // The structure (columns in the source's name order) without objects.
    CvPackage(const CvPackage& other);
    CvPackage& operator=(const CvPackage&) = delete;
    ~CvPackage() override;

    virtual CvPackage* clone() const { return new CvPackage(*this); }
    // Same name and same package manager.
    bool operator==(const CvPackage& other) const;

    const RWEString& name() const { return name_; }
    void name(const RWEString& name) { name_ = name; }
    CvPackageManager* packageManager() const { return manager_; }
    void packageManager(CvPackageManager* manager) { manager_ = manager; }
    LogUser* logUser() override { return logUser_; }
    RWEString segmentClientName() const override { return name_; }

    // A block pool of 512 values over a new CvAttributeFactory; subclasses may differ.
    CvValuePool* createPool() override;
    CvValuePool* valuePool() const { return pool_.get(); }
    // Installs another pool (taken over) in place of the current one.
    void valuePool(CvValuePool* pool);
    RWTime loadTime() const { return loadTime_; }
    // Now for null.
    void setLoadTime(RWTime* time);
    // Grows with every load-time stamp and every update of the objects, so that two loads
    // within one second of the load time still tell apart (cached answers compare it).
    unsigned long loadCount() const { return loadCount_.load(); }

    // Columns. A second column of a name is not refused.
    virtual CvColumn* addAttributeColumn(const RWEString& name, AttributeType type);
    CvColumn* column(const RWEString& name) const;
    int nColumns() const { return static_cast<int>(byName_.size()); }
    // Adds the columns in creation order; answers `into`'s entries.
    int getColumns(RWCollection& into) const;
    const std::vector<CvColumn*>& columnsByName() const { return byName_; }
    // The columns named by the iterator's strings, in its order; an unknown name throws.
    RWOrdered fetchColumnList(RWIterator& names) const;
    virtual void copyColumns(const CvPackage& other);

    // Segments.
    int segmentLength() override { return segmentLength_; }
    int numDataSegments() const { return master_.numDataSegments(); }
    void deleteSegment(int segment) { master_.deleteSegment(segment); }
    CvSegmentMaster& segmentMaster() { return master_; }

    // Objects.
    CvObjectAllocation allocate(int n) { return allocateFree(n); }
    CvObjectAllocation allocateFree(int n);
    // From the end of the free list (refilled by a segment's worth when empty), with its
    // id forgotten; the caller gets the list's reference (count 0 unless others hold it).
    CvObjectBody* createObject();
    CvObjectBody* createManagedObject();
    void makeRoom(int n);
    void addObjects(const CvObjectList& list) { objects_ += list; }
    void freeObjects(const CvObjectList& list) { freeList_ += list; }
    // For each listed object the first matching package object leaves the package; the
    // objects removed go to the free list.
    void removeObjects(CvObjectList& list);
    void removeObjects(RWCollection& objects);
    // The list in package order, each object of the package once; anything else is a
    // program error that stops the process.
    void removeObjectsFast(CvObjectList& list);
    void removeObjectsFast(RWOrdered& objects);
    int getFreeList(CvObjectList& into) const;
    void clearFreeList();
    void clearObjectList() { objects_.clear(); }
    // Every object to the free list; with `all`, also the free list and every segment.
    void clear(int all);
    int getFilterables(CvObjectList& into) const;
    const CvObjectList& objects() const { return objects_; }
    const CvObjectList& freeList() const { return freeList_; }

    // Takes over the objects of an update event.
    virtual void update(CvPackageUpdateEvent& event);
    // A list that is emptied right after the next update: when that update's objects are
    // this list, their references move to the package instead of being copied (no
    // reference taken and dropped on each object). Null: none.
    void takeUpdateFrom(CvObjectList* batch) { takeable_ = batch; }
    // Makes `previous` (objects of this package that were current before an update) the
    // content again through an update event: they leave the free list, and the objects
    // current now that are not among them go to it.
    void restore(const CvObjectList& previous);
    // 1 when a selected event (bit set in `mask`) names the package (or an id of its set).
    int updateOnEvent(const RWTPtrOrderedVector<CvEvent>& events, const RWBitVec& mask);
    void addEventId(const RWEString& id);

    // The attribute catalogue of expressions.
    RWEString collectionName() const override { return name_; }
    int nFilterables() const override { return objects_.entries(); }
    Filterable filterable(int index) override { return objects_.filterable(index); }
    // By bisection in the name order; -1 when unknown.
    int attrIndex(const char* name) override;
    AttributeType attrType(int type) override { return static_cast<AttributeType>(type); }
    int attrExists(const char* name) override { return attrIndex(name) != -1 ? 1 : 0; }
    int nAttributes() override { return nColumns(); }
    RWEString getAttrName(int index) override;
    FilterableCollection* findCollection(const char* name) override;
    const RWOrdered& validAttributes() const override { return valid_; }
    void buildValidAttributes() override {}
    // Attribute paths (see packagepaths.cpp): relation steps with bracketed filters, a
    // PACKAGE(name)[filter] selector and the "primaryObject" prefix at the top level. Null
    // with a heading and a message for a bad path; never throws. A path of more than
    // maxPathSteps steps is refused, so compiling and following stay shallow.
    static constexpr int maxPathSteps = 1000;
    TraversalSpec* generateSpec(const char* path, RWEString* title, RWEString* message,
                                int attributeOnly, int extended, int depth) override;
    // An attribute of this package with its column's type; the integers are ignored.
    virtual TraversalSpec* generateAttributeSpec(const char* text, RWEString* title,
                                                 RWEString* message, int, int, int);
    // 0: the step is no package selector; 1: it is (`package` set, and `filter` when the
    // step has one, owned by the caller); 2: a selector that failed (messages written).
    int checkForPackageAndFilter(const RWEString& step, RWEString* title, RWEString* message,
                                 CvPackage*& package, Filter*& filter, int extended);
    // A path that starts with `specialName` compiled against the package manager's object
    // in focus (code 1 the primary object, else the selected one); null and `failed` 1 when
    // the prefix is there but cannot be used.
    TraversalSpec* testForSpecial(const char* specialName, const char* prefix, int code,
                                  int& failed, const char* text, RWEString* title,
                                  RWEString* message, int attributeOnly);
    virtual CvFilterableBody* getSpecialObject(TraversalSpec&, int, int) { return nullptr; }
    virtual int usesSpecial(const RWEString&, RWEString&) { return 0; }
    // The collection where the path ends (null past its last step), recording every
    // package passed and every collection its filters use in `used` once each.
    FilterableCollection* followSpec(TraversalSpec& spec, int step, RWOrdered* used,
                                     int followSpecial) override;
    // The path from every object that passes `filter` (only an answer of 1 passes). The
    // path is never changed, so several threads may follow one compiled path.
    int getAttrs(TraversalSpec& spec, CvValueCollection& values, Filter* filter) override;
    int getFilterables(TraversalSpec& spec, RWEUniqueInsertor& into, Filter* filter) override;

    // Indexes: hashed and sorted ones in name order (bytes), function-based ones by text.
    // "unique" (any case) makes a unique index; the method is "sorted" or "hashed" (any
    // case). A name used already or another method throws. Packages of other kinds may
    // make indexes of their own (insertIndex).
    virtual CvPackageIndex* addIndex(const RWEString& name, const RWEString& constraint,
                                     const RWEString& method);
    // One index per distinct text, compiled against this package; an invalid text throws.
    CvFunctionBasedIndex* functionBasedIndex(const RWEString& expression);
    CvPackageIndex* findIndex(const RWEString& name) const;
    int nIndexes() const { return static_cast<int>(indexes_.size()); }
    CvPackageIndex* index(int i) const { return indexes_[static_cast<size_t>(i)].get(); }
    int nFunctionBasedIndexes() const { return static_cast<int>(functionIndexes_.size()); }
    // The first unique index in name order, or null.
    CvPackageIndex* getUniqueIndex() const;
    // Builds every index over the objects (function-based ones are emptied and go stale);
    // a pass is repeated only while the previous one purged duplicates and the package
    // lost objects in it. Answers 1.
    int buildIndexes();
    // The duplicate handler of unique indexes: throws the unique-constraint violation.
    virtual void removeDuplicate(const RWEString& indexName, CvObjectBody* object,
                                 const RWEString& keyText);
    // Key columns by name for indexes copied from another package.
    void copyIndexes(const CvPackage& other);

    // Relations. Declarations are kept in name order; relation columns in creation order.
    const CvRelationSpec& addRelation(const CvRelationSpec& spec);
    int containsRelationSpec(const RWEString& name) const;
    const std::vector<CvRelationSpec>& relationSpecs() const { return relationSpecs_; }
    // Forward columns here and mirrors in the remote packages, for the declarations not
    // wired yet (a later definition adds only its own); the first failure throws and
    // leaves what was made before.
    void createRelationColumns();
    virtual CvRelationColumn* createRelationColumn(const RWEString& name, AttributeType type,
                                                   CvPackage* remote, CvPackageIndex* remoteIndex,
                                                   const CvRelationSpec& spec, int mirror);
    CvRelationColumn* relationColumn(const RWEString& name) const;
    CvRelationColumn* relationColumn(int i) const;
    CvRelationColumn* findDef(int i) const { return relationColumn(i); }
    int nRelations() const { return static_cast<int>(relations_.size()); }
    // RW_NPOS when none.
    size_t findRelationDefIndex(const RWEString& name) const;
    int hasUnbuiltRelations() const;
    // Builds the forward columns not yet built, in order; answers 1.
    int buildRelations();
    void clearRelations();
    void clearAndDeleteRelationColumns();
    CvRelationColumn* parentRelation() const;
    CvPackage* parentPackage() const;
    // The packages whose forward relations lead into this one, in wiring order, each
    // once: they are cleared and rebuilt when this package's objects are replaced.
    const std::vector<CvPackage*>& referringPackages() const { return referrers_; }

  protected:
    RWMutexLock& packageLock() { return lock_; }
    // Takes the index over into the name order; a name used already throws the
    // unique-constraint violation of addIndex.
    CvPackageIndex* insertIndex(std::unique_ptr<CvPackageIndex> index);

  private:
    // Appends the allocation's objects to the free list.
    void refill(int n);

    RWEString name_;
    CvSegmentMaster master_;
    int segmentLength_ = defaultSegmentLength;
    CvPackageManager* manager_ = nullptr;
    std::vector<std::unique_ptr<CvColumn>> created_;  // owning, creation order
    std::vector<CvColumn*> byName_;
    RWOrdered valid_;                                  // byName_ as collectables
    CvObjectList objects_;
    CvObjectList freeList_;
    CvObjectList* takeable_ = nullptr;  // see takeUpdateFrom
    std::vector<RWEString> eventIds_;  // sorted
    RWTime loadTime_;
    std::atomic<unsigned long> loadCount_{0};
    std::unique_ptr<CvValuePool> pool_;
    LogUser* logUser_ = nullptr;
    RWMutexLock lock_;
    int openSegment_ = -1;
    uint16_t nextRow_ = 0;
    uint16_t segmentRows_ = 0;
    // Destroyed before the columns and the segment master above.
    std::vector<std::unique_ptr<CvPackageIndex>> indexes_;                // name order
    std::vector<std::unique_ptr<CvFunctionBasedIndex>> functionIndexes_;  // text order
    std::vector<CvRelationSpec> relationSpecs_;                           // name order
    std::vector<std::unique_ptr<CvRelationColumn>> relations_;            // creation order
    std::vector<CvPackage*> referrers_;
};

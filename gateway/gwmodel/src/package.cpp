#include "gwmodel/package.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unordered_set>

#include "gwmodel/events.h"
#include "formula/traversal.h"
#include "gwmodel/packagemanager.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "bytes.h"

namespace {

bool nameLess(const CvColumn* a, const CvColumn* b) {
    return gwmodel::byteCompare(*a, *b) < 0;
}

}  // namespace

CvPackage::CvPackage(const RWEString& name, LogUser* logUser)
    : CvPackage(name, nullptr, logUser) {}

CvPackage::CvPackage(const RWEString& name, CvPackageManager* manager, LogUser* logUser)
    : name_(name), master_(this), manager_(manager), loadTime_(RWTime::now()),
      logUser_(logUser) {
    pool_ = std::make_unique<CvThreadedValuePool>(this, subPools);
}

CvPackage::CvPackage(const CvPackage& other)
    : FilterableCollection(), CvSegmentClient(), CvValuePoolFactory(), name_(other.name_),
      master_(this), segmentLength_(other.segmentLength_), manager_(other.manager_),
      loadTime_(RWTime::now()), logUser_(other.logUser_) {
    pool_ = std::make_unique<CvThreadedValuePool>(this, subPools);
    copyColumns(other);
    copyIndexes(other);
    relationSpecs_ = other.relationSpecs_;
}

CvPackage::~CvPackage() {
    objects_.clear();
    pool_.reset();
    freeList_.clear();
    valid_.clear();
    byName_.clear();
    created_.clear();
}

bool CvPackage::operator==(const CvPackage& other) const {
    return name_ == other.name_ && manager_ == other.manager_;
}

CvValuePool* CvPackage::createPool() {
    return new CvBlockValuePool(new CvAttributeFactory(), poolBlock);
}

void CvPackage::valuePool(CvValuePool* pool) {
    pool_.reset(pool);
}

void CvPackage::setLoadTime(RWTime* time) {
    loadTime_ = time ? *time : RWTime::now();
    ++loadCount_;
}

// --- columns --------------------------------------------------------------------------

CvColumn* CvPackage::addAttributeColumn(const RWEString& name, AttributeType type) {
    auto column = std::make_unique<CvColumn>(this, &master_, name, type);
    CvColumn* c = column.get();
    created_.push_back(std::move(column));
    const auto at = std::upper_bound(byName_.begin(), byName_.end(), c, nameLess);
    const size_t position = static_cast<size_t>(at - byName_.begin());
    byName_.insert(at, c);
    valid_.insertAt(position, c);
    return c;
}

CvColumn* CvPackage::column(const RWEString& name) const {
    const int i = const_cast<CvPackage*>(this)->attrIndex(name.data());
    return i < 0 ? nullptr : byName_[static_cast<size_t>(i)];
}

int CvPackage::getColumns(RWCollection& into) const {
    for (const auto& c : created_) into.insert(c.get());
    return static_cast<int>(into.entries());
}

RWOrdered CvPackage::fetchColumnList(RWIterator& names) const {
    RWOrdered found;
    while (RWCollectable* item = names()) {
        const RWCString& name = dynamic_cast<const RWCString&>(*item);
        CvColumn* c = column(RWEString(name));
        if (!c)
            throw CvException("Column name from repository not found in package definition: " +
                              name_ + "." + name);
        found.append(c);
    }
    return found;
}

void CvPackage::copyColumns(const CvPackage& other) {
    for (const CvColumn* c : other.byName_) addAttributeColumn(c->name(), c->declaredType());
}

int CvPackage::attrIndex(const char* name) {
    if (!name) return -1;
    const size_t n = std::strlen(name);
    size_t lo = 0, hi = byName_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const RWCString& s = *byName_[mid];
        const int c = gwmodel::byteCompare(s.data(), s.length(), name, n);
        if (c == 0) {
            // The first of equal names.
            size_t first = mid;
            while (first > 0 && static_cast<const RWCString&>(*byName_[first - 1]) == s) --first;
            return static_cast<int>(first);
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

RWEString CvPackage::getAttrName(int index) {
    return byName_.at(static_cast<size_t>(index))->name();
}

FilterableCollection* CvPackage::findCollection(const char* name) {
    return manager_ ? manager_->findCollection(name) : nullptr;
}

// --- rows and objects -----------------------------------------------------------------

CvObjectAllocation CvPackage::allocateFree(int n) {
    CvObjectAllocation allocation(new CvObjectAllocationImp());
    CvObjectAllocationImp* imp = allocation.implementation();
    while (n > 0) {
        if (openSegment_ < 0) {
            const int length = segmentLength();
            const int rows = n >= length ? std::min(n, maxSegmentRows) : length;
            openSegment_ = master_.addSegments(rows);
            nextRow_ = 0;
            segmentRows_ = static_cast<uint16_t>(rows);
        }
        const int k = std::min(n, segmentRows_ - nextRow_);
        const auto segment = static_cast<uint16_t>(openSegment_);
        auto cluster = std::make_unique<CvObjectCluster>(segment, nextRow_, k);
        for (int r = 0; r < k; ++r)
            cluster->add(new CvObjectBody(this, CvRowRef{segment, static_cast<uint16_t>(nextRow_ + r)}));
        imp->insert(cluster.release());
        n -= k;
        nextRow_ = static_cast<uint16_t>(nextRow_ + k);
        if (nextRow_ >= segmentRows_) openSegment_ = -1;
    }
    return allocation;
}

void CvPackage::refill(int n) {
    const CvObjectAllocation allocation = allocateFree(n);
    allocation.handObjectsTo(freeList_);
}

CvObjectBody* CvPackage::createObject() {
    if (freeList_.entries() == 0) refill(segmentLength());
    CvObjectBody* object = freeList_.takeLast();
    object->release();
    // A reused object is a new one: its id comes from its new cells.
    object->resetIdValue();
    return object;
}

CvObjectBody* CvPackage::createManagedObject() {
    CvObjectBody* object = createObject();
    objects_.append(object);
    return object;
}

void CvPackage::makeRoom(int n) {
    while (freeList_.entries() < n) refill(std::min(segmentLength(), n - freeList_.entries()));
}

void CvPackage::removeObjects(CvObjectList& list) {
    CvObjectList removed(static_cast<unsigned>(list.entries()));
    for (CvObjectBody* object : list.objects()) {
        // The package's reference is released (never destroying); `removed` takes one.
        if (CvObjectBody* gone = objects_.remove(object)) removed.append(gone);
    }
    freeList_ += removed;
}

void CvPackage::removeObjects(RWCollection& objects) {
    RWOrdered removed;
    objects_.remove(objects, removed);
    for (size_t i = 0; i < removed.entries(); ++i)
        freeList_.adopt(static_cast<CvObjectBody*>(removed.at(i)));
}

void CvPackage::removeObjectsFast(CvObjectList& list) {
    const int before = objects_.entries();
    objects_.fastRemoval(list);
    if (&list != &objects_ && before - objects_.entries() != list.entries()) {
        {
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            std::cerr << "CvPackage::removeObjects(CvObjectList& list) : program error" << std::endl;
        }
        std::abort();
    }
    freeList_ += list;
}

void CvPackage::removeObjectsFast(RWOrdered& objects) {
    for (size_t i = 0; i < objects.entries(); ++i)
        freeList_.append(static_cast<CvObjectBody*>(objects.at(i)));
    objects_.fastRemoval(objects);
}

int CvPackage::getFreeList(CvObjectList& into) const {
    into += freeList_;
    return into.entries();
}

void CvPackage::clearFreeList() {
    freeList_.clear();
    openSegment_ = -1;
}

void CvPackage::clear(int all) {
    freeList_ += objects_;
    objects_.clear();
    if (all) {
        freeList_.clear();
        master_.deleteAllSegments();
        openSegment_ = -1;
    }
}

int CvPackage::getFilterables(CvObjectList& into) const {
    into += objects_;
    return into.entries();
}

// --- events ---------------------------------------------------------------------------

void CvPackage::update(CvPackageUpdateEvent& event) {
    ++loadCount_;
    CvObjectList* batch = takeable_;
    takeable_ = nullptr;
    if (batch && &event.getPackageObjects() == batch && &event.getFreeListObjects() != batch)
        objects_.takeOver(*batch);
    else
        objects_ = event.getPackageObjects();
    freeList_ += event.getFreeListObjects();
    if (CvColumn* id = column("Id"))
        for (CvObjectBody* object : objects_.objects()) object->setIdValue(*id);
}

void CvPackage::restore(const CvObjectList& previous) {
    const std::unordered_set<const CvObjectBody*> kept(previous.objects().begin(),
                                                       previous.objects().end());
    const std::unordered_set<const CvObjectBody*> now(objects_.objects().begin(),
                                                      objects_.objects().end());
    CvObjectList dropped;
    for (CvObjectBody* o : objects_.objects())
        if (!kept.count(o)) dropped.append(o);
    CvObjectList back;
    for (CvObjectBody* o : previous.objects())
        if (!now.count(o)) back.append(o);
    CvObjectList stillFree(static_cast<unsigned>(freeList_.entries()));
    for (CvObjectBody* o : freeList_.objects())
        if (!kept.count(o)) stillFree.append(o);
    freeList_ = stillFree;
    CvPackageUpdateEvent event(*this, previous, dropped, back, dropped);
    update(event);
}

void CvPackage::addEventId(const RWEString& id) {
    const auto at = std::lower_bound(eventIds_.begin(), eventIds_.end(), id);
    if (at == eventIds_.end() || *at != id) eventIds_.insert(at, id);
}

int CvPackage::updateOnEvent(const RWTPtrOrderedVector<CvEvent>& events, const RWBitVec& mask) {
    RWTMonitor<RWMutexLock>::LockGuard guard(monitor());
    for (size_t i = 0; i < events.entries() && i < mask.length(); ++i) {
        if (!mask.testBit(i)) continue;
        const RWEString id = events[i]->getId();
        if (eventIds_.empty() ? id == name_
                              : std::binary_search(eventIds_.begin(), eventIds_.end(), id))
            return 1;
    }
    return 0;
}

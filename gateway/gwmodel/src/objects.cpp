#include "gwmodel/objects.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "formula/traversal.h"
#include "gwmodel/attributes.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "kitext/exception.h"
#include "kitext/incrementer.h"
#include "tracelog/trace.h"
#include "bytes.h"

namespace {

const char* const updateTimeName = "__updateTime__";

#if defined(__SANITIZE_ADDRESS__)
// A deleted body is poisoned until it is made again, so that a use after its delete still
// shows.
void poison(void* body, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(body, size);
}
void unpoison(void* body, std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(body, size);
}
#else
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

// An aligned run of object bodies. `live` counts the bodies not yet deleted and those not
// yet cut, plus one while the chunk is its thread's open chunk; the last release frees it.
// A body finds its chunk by its address.
struct BodyChunk {
    static constexpr std::size_t kBytes = 16384;
    std::atomic<std::size_t> live{capacity() + 1};
    std::size_t used = 0;  // bodies cut so far (the owning thread's only)

    static constexpr std::size_t slot() { return (sizeof(CvObjectBody) + 15) / 16 * 16; }
    static constexpr std::size_t first() { return 64; }
    static constexpr std::size_t capacity() { return (kBytes - first()) / slot(); }
    static BodyChunk* of(void* body) {
        return reinterpret_cast<BodyChunk*>(reinterpret_cast<std::uintptr_t>(body) & ~(kBytes - 1));
    }
    void release(std::size_t n) {
        if (live.fetch_sub(n, std::memory_order_acq_rel) == n) {
            this->~BodyChunk();
            std::free(this);
        }
    }
    // The owner is done cutting: the bodies never cut and the open reference go.
    void close() { release(capacity() - used + 1); }
};
static_assert(sizeof(BodyChunk) <= BodyChunk::first());

// The calling thread's open chunk, closed when the thread ends.
struct OpenChunk {
    BodyChunk* chunk = nullptr;
    ~OpenChunk() {
        if (chunk) chunk->close();
        chunk = nullptr;
    }
};

thread_local OpenChunk openChunk;

}  // namespace

CvRelation::~CvRelation() = default;

// --- CvObjectBody ---------------------------------------------------------------------

void* CvObjectBody::operator new(std::size_t size) {
    if (size != sizeof(CvObjectBody)) return ::operator new(size);
    BodyChunk*& open = openChunk.chunk;
    if (!open || open->used == BodyChunk::capacity()) {
        void* memory = std::aligned_alloc(BodyChunk::kBytes, BodyChunk::kBytes);
        if (!memory) throw std::bad_alloc();
        if (open) open->close();
        open = new (memory) BodyChunk;
        poison(reinterpret_cast<char*>(memory) + BodyChunk::first(), BodyChunk::kBytes - BodyChunk::first());
    }
    void* body = reinterpret_cast<char*>(open) + BodyChunk::first() + open->used++ * BodyChunk::slot();
    unpoison(body, size);
    return body;
}

void CvObjectBody::operator delete(void* body, std::size_t size) noexcept {
    if (!body) return;
    if (size != sizeof(CvObjectBody)) {
        // A derived class's body came from the global operator new (unsized: not every
        // compiler here offers the sized delete by default).
        ::operator delete(body);
        return;
    }
    poison(body, size);
    BodyChunk::of(body)->release(1);
}

CvObjectBody::CvObjectBody(CvPackage* package, CvRowRef row) : package_(package), row_(row) {}

CvObjectBody::~CvObjectBody() = default;

int CvObjectBody::compareTo(const RWCollectable* other) const {
    const auto* o = dynamic_cast<const CvObjectBody*>(other);
    if (!o) return RWCollectable::compareTo(other);
    return gwmodel::byteCompare(id_, o->id_);
}

unsigned CvObjectBody::hash() const {
    if (id_.isNull()) return static_cast<unsigned>(reinterpret_cast<uintptr_t>(this) >> 4);
    return id_.hash();
}

bool CvObjectBody::isEqual(const RWCollectable* other) const {
    return matches(dynamic_cast<const CvObjectBody*>(other));
}

bool CvObjectBody::matches(const CvObjectBody* other) const {
    if (!other) return false;
    if (other == this) return true;
    return !id_.isNull() && id_.length() == other->id_.length() && id_ == other->id_;
}

CvValueBody* CvObjectBody::idAttribute() const {
    CvColumn* id = package_->column("Id");
    return id ? id->value(row_) : nullptr;
}

CvValueBody* CvObjectBody::attrGet(const char* name) {
    const int i = package_->attrIndex(name);
    if (i < 0)
        throw CvException("Illegal access. Attribute not found: " + package_->collectionName() +
                          "." + (name ? name : ""));
    return attrGet(i);
}

CvValueBody* CvObjectBody::attrGet(const int index) {
    const auto& columns = package_->columnsByName();
    if (static_cast<unsigned>(index) >= columns.size()) return nullptr;
    return columns[static_cast<size_t>(index)]->value(row_);
}

CvScalar::Kind CvObjectBody::ownNumber(int index, int& i, double& d) {
    const auto& columns = package_->columnsByName();
    if (static_cast<unsigned>(index) >= columns.size()) return CvScalar::Boxed;
    return columns[static_cast<size_t>(index)]->number(row_, i, d);
}

void CvObjectBody::ownNumbers(const int* indexes, int count, CvOwnNumber* out) {
    const auto& columns = package_->columnsByName();
    const CvValuePool* pool = package_->valuePool();
    for (int k = 0; k < count; ++k) {
        CvOwnNumber& n = out[k];
        const auto index = static_cast<unsigned>(indexes[k]);
        if (index >= columns.size()) {
            n.kind = CvScalar::Boxed;
            continue;
        }
        CvColumn* column = columns[index];
        n.kind = column->package() == package_ ? column->number(pool, row_, n.i, n.d)
                                               : column->number(row_, n.i, n.d);
    }
}

int CvObjectBody::attrIndex(const char* name) {
    return package_->attrIndex(name);
}

int CvObjectBody::attrExists(const char* name) {
    return package_->attrIndex(name) != -1 ? 1 : 0;
}

int CvObjectBody::nAttributes() {
    return package_->nAttributes();
}

FilterableCollection* CvObjectBody::collection() {
    return package_;
}

CvObjectBody* CvObjectBody::relation(int n) {
    if (n == 0) return this;
    throw CvException(RWEString::format(
        "CvObjectBody::relation(int n). Index out of bounds %d. RelationOne has fixed cardinality.", n));
}

void CvObjectBody::setIdValue(CvColumn& idColumn) {
    if (!id_.isNull()) return;
    const CvValue value(idColumn.value(row_));
    if (!value.isNull()) value.valueAsString(id_);
}

void CvObjectBody::setValue(CvColumn& column, int value) {
    column.segment(row_.segment)->setInt(row_.row, value);
}

void CvObjectBody::setValue(CvColumn& column, const RWEString& value) {
    column.segment(row_.segment)->setString(row_.row, value);
}

void CvObjectBody::setValue(CvColumn& column, const char* value) {
    column.segment(row_.segment)->setString(row_.row, value);
}

CvColumn* CvObjectBody::updateTimeColumn() {
    if (CvColumn* c = package_->column(updateTimeName)) return c;
    const auto& columns = package_->columnsByName();
    if (columns.empty())
        throw CvException("Package " + package_->collectionName() + " has no update time column.");
    return columns.front();
}

RWTime CvObjectBody::lastUpdateTime() {
    return updateTimeColumn()->segment(row_.segment)->timeValue(row_.row);
}

void CvObjectBody::setUpdateTime(RWTime* time) {
    updateTimeColumn()->segment(row_.segment)->setTime(row_.row, time ? *time : RWTime::now());
}

int CvObjectBody::valuesAreEqual(CvObjectBody& other, int withIds) {
    if (withIds && !(id_.length() == other.id_.length() && id_ == other.id_)) return 0;
    const int m = nAttributes();
    for (int i = 0; i < m; ++i) {
        const CvValue a(attrGet(i));
        const CvValue b(other.attrGet(i));
        const CvValue equal = a.EQ(b);
        if (equal.isNull() || equal.getInt() == 0) return 0;
    }
    return 1;
}

void CvObjectBody::resetRelations(int) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << "WARNING:: resetRelations not yet implemented." << std::endl;
}

// --- CvObjectList ---------------------------------------------------------------------

CvObjectList::CvObjectList(unsigned capacity) {
    objects_.reserve(capacity);
}

CvObjectList::CvObjectList(const CvObjectList& other) : RWCollectable(other) {
    objects_.reserve(other.objects_.size());
    for (CvObjectBody* o : other.objects_) append(o);
}

CvObjectList& CvObjectList::operator=(const CvObjectList& other) {
    if (&other == this) return *this;
    clear();
    objects_.reserve(other.objects_.size());
    for (CvObjectBody* o : other.objects_) append(o);
    return *this;
}

CvObjectList& CvObjectList::operator+=(const CvObjectList& other) {
    if (&other == this) return *this;
    if (other.objects_.size() * 10 >= objects_.size())
        reserve(objects_.size() + other.objects_.size());
    for (CvObjectBody* o : other.objects_) append(o);
    return *this;
}

CvObjectList::~CvObjectList() {
    CvObjectList::clear();
}

const CvObjectList& CvObjectList::null() {
    static const CvObjectList empty;
    return empty;
}

int CvObjectList::rowRefSortFunction(const CvObjectBody* a, const CvObjectBody* b) {
    const int d = static_cast<int>(a->rowRef().segment) - static_cast<int>(b->rowRef().segment);
    if (d != 0) return d;
    return static_cast<int>(a->rowRef().row) - static_cast<int>(b->rowRef().row);
}

void CvObjectList::grow() {
    const size_t n = objects_.capacity();
    objects_.reserve(2 * n <= 4 ? n + 4 : n + std::min<size_t>(2 * n, 131072));
}

void CvObjectList::reserve(size_t n) {
    if (n > objects_.capacity()) objects_.reserve(n);
}

void CvObjectList::append(CvObjectBody* object) {
    object->retain();
    adopt(object);
}

void CvObjectList::adopt(CvObjectBody* object) {
    if (objects_.size() == objects_.capacity()) grow();
    objects_.push_back(object);
}

CvObjectBody* CvObjectList::takeLast() {
    if (objects_.empty()) return nullptr;
    CvObjectBody* o = objects_.back();
    objects_.pop_back();
    return o;
}

int CvObjectList::insertFilterable(Filterable object) {
    if (!object.isValid()) return 0;
    auto* body = dynamic_cast<CvObjectBody*>(const_cast<CvFilterableBody*>(object.body()));
    if (!body) return 0;
    append(body);
    return 1;
}

void CvObjectList::takeOver(CvObjectList& other) {
    if (&other == this) return;
    clear();
    objects_.swap(other.objects_);
}

void CvObjectList::adoptAll(CvObjectList& other) {
    if (&other == this) return;
    if (other.objects_.size() * 10 >= objects_.size())
        reserve(objects_.size() + other.objects_.size());
    for (CvObjectBody* o : other.objects_) adopt(o);
    other.objects_.clear();
}

void CvObjectList::clear() {
    // Taken out first: destroying an object must not see a half-cleared list.
    std::vector<CvObjectBody*> gone;
    gone.swap(objects_);
    for (CvObjectBody* o : gone) o->drop();
    gone.clear();
    objects_.swap(gone);
}

void CvObjectList::sort(int (*compare)(const CvObjectBody*, const CvObjectBody*)) {
    std::stable_sort(objects_.begin(), objects_.end(),
                     [compare](const CvObjectBody* a, const CvObjectBody* b) {
                         return compare(a, b) < 0;
                     });
}

void CvObjectList::sort(int (*compare)(const CvObjectBody*, const CvObjectBody*, void*),
                        void* data) {
    std::stable_sort(objects_.begin(), objects_.end(),
                     [compare, data](const CvObjectBody* a, const CvObjectBody* b) {
                         return compare(a, b, data) < 0;
                     });
}

CvObjectBody* CvObjectList::remove(CvObjectBody* object) {
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        if ((*it)->matches(object)) {
            CvObjectBody* found = *it;
            objects_.erase(it);
            found->release();
            return found;
        }
    }
    return nullptr;
}

void CvObjectList::remove(CvObjectList& other) {
    if (&other == this) {
        clear();
        return;
    }
    for (CvObjectBody* o : other.objects_) remove(o);
}

void CvObjectList::remove(RWCollection& which, RWCollection& removed) {
    size_t kept = 0;
    for (CvObjectBody* o : objects_) {
        if (which.contains(o))
            removed.insert(o);
        else
            objects_[kept++] = o;
    }
    objects_.resize(kept);
}

void CvObjectList::fastRemoval(CvObjectList& other) {
    if (&other == this) {
        clear();
        return;
    }
    const auto& listed = other.objects_;
    size_t k = 0, kept = 0;
    for (CvObjectBody* o : objects_) {
        if (k < listed.size() && o == listed[k]) {
            o->release();
            ++k;
        } else {
            objects_[kept++] = o;
        }
    }
    objects_.resize(kept);
    if (k == listed.size()) return;
    // Listed objects out of package order: one more pass over what is left.
    std::unordered_set<const CvObjectBody*> rest(listed.begin() + static_cast<long>(k), listed.end());
    kept = 0;
    for (CvObjectBody* o : objects_) {
        if (rest.erase(o)) {
            o->release();
        } else {
            objects_[kept++] = o;
        }
    }
    objects_.resize(kept);
}

void CvObjectList::fastRemoval(RWOrdered& items) {
    std::unordered_set<const CvObjectBody*> which;
    for (size_t i = 0; i < items.entries(); ++i)
        which.insert(static_cast<const CvObjectBody*>(items.at(i)));
    size_t kept = 0;
    std::vector<CvObjectBody*> removed;
    for (CvObjectBody* o : objects_) {
        if (which.erase(o))
            removed.push_back(o);
        else
            objects_[kept++] = o;
    }
    objects_.resize(kept);
    for (CvObjectBody* o : removed) o->drop();
    items.clear();
}

// --- clusters and allocations ---------------------------------------------------------

CvObjectCluster::CvObjectCluster(uint16_t segment, uint16_t start, int length)
    : segment_(segment), start_(start), length_(length),
      objects_(static_cast<unsigned>(std::max(length, 0))) {}

CvObjectCluster::~CvObjectCluster() = default;

int CvObjectCluster::getObjects(CvObjectList& list) const {
    list += objects_;
    return list.entries();
}

int CvObjectCluster::handObjectsTo(CvObjectList& list) {
    list.adoptAll(objects_);
    return list.entries();
}

CvObjectAllocationImp::~CvObjectAllocationImp() = default;

int CvObjectAllocationImp::getObjects(CvObjectList& list) const {
    for (const auto& c : clusters_) c->getObjects(list);
    return list.entries();
}

int CvObjectAllocationImp::handObjectsTo(CvObjectList& list) {
    for (const auto& c : clusters_) c->handObjectsTo(list);
    return list.entries();
}

CvObjectAllocation::CvObjectAllocation(CvObjectAllocationImp* imp) : imp_(imp) {
    imp_->addReference();
}

CvObjectAllocation::CvObjectAllocation(const CvObjectAllocation& other) : imp_(other.imp_) {
    imp_->addReference();
}

CvObjectAllocation& CvObjectAllocation::operator=(const CvObjectAllocation& other) {
    if (other.imp_ == imp_) return *this;
    other.imp_->addReference();
    release();
    imp_ = other.imp_;
    return *this;
}

CvObjectAllocation::~CvObjectAllocation() {
    release();
}

void CvObjectAllocation::release() {
    if (imp_->removeReference() == 0) delete imp_;
}

// --- paths through relations ------------------------------------------------------------

namespace {

bool passes(FilteredAssociation* step, CvObjectBody* object) {
    Filter* filter = step->filter();
    return !filter || filter->apply(Filterable(object)) == 1;
}

}  // namespace

CvObjectBody* CvObjectBody::firstRelated(TraversalSpec& spec, int depth) {
    FilteredAssociation* step = spec.association(depth);
    CvColumn* relation = package_->findDef(step->relationIndex());
    if (!relation || relation->cardinality(row_) < 1) return nullptr;
    CvObjectBody* next = relation->object(row_, 0);
    return next && passes(step, next) ? next : nullptr;
}

CvObjectBody* CvObjectBody::firstOfStart(TraversalSpec& spec) {
    auto* start = dynamic_cast<CvPackage*>(spec.startCollection());
    if (!start) return nullptr;
    Filter* filter = spec.filter();
    for (CvObjectBody* o : start->objects().objects())
        if (!filter || filter->apply(Filterable(o)) == 1) return o;
    return nullptr;
}

// A path that starts at a package (resolveSpecial 1 and the path marked so) is followed
// from that package's objects; nested calls pass 0, the start being resolved.
CvValueBody* CvObjectBody::specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) {
    if (resolveSpecial && spec.fromCollection()) {
        CvObjectBody* first = firstOfStart(spec);
        return first ? first->specAttrGet(spec, 0, 0) : nullptr;
    }
    if (depth >= spec.nAssociations()) return attrGet(spec.attrIndex());
    CvObjectBody* next = firstRelated(spec, depth);
    return next ? next->specAttrGet(spec, depth + 1, 0) : nullptr;
}

CvFilterableBody* CvObjectBody::filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) {
    if (resolveSpecial && spec.fromCollection()) {
        CvObjectBody* first = firstOfStart(spec);
        if (!first || spec.nAssociations() == 0) return first;
        return first->filterableGet(spec, 0, 0);
    }
    const int n = spec.nAssociations();
    if (depth >= n) return nullptr;
    CvObjectBody* next = firstRelated(spec, depth);
    if (!next || depth + 1 >= n) return next;
    return next->filterableGet(spec, depth + 1, 0);
}

int CvObjectBody::specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                               int resolveSpecial) {
    if (resolveSpecial && spec.fromCollection() && spec.startCollection())
        return spec.startCollection()->getAttrs(spec, values, spec.filter());
    if (depth < spec.nAssociations()) {
        FilteredAssociation* step = spec.association(depth);
        CvColumn* relation = package_->findDef(step->relationIndex());
        const int m = relation ? relation->cardinality(row_) : 0;
        for (int j = 0; j < m; ++j) {
            CvObjectBody* next = relation->object(row_, j);
            if (next && passes(step, next)) next->specAttrsGet(spec, values, depth + 1, 0);
        }
    } else {
        values.add(CvValue(attrGet(spec.attrIndex())));  // a null value is not stored
    }
    return values.entries();
}

int CvObjectBody::filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                                 int resolveSpecial) {
    if (resolveSpecial && spec.fromCollection() && spec.startCollection())
        return static_cast<int>(spec.startCollection()->getFilterables(spec, out, spec.filter()));
    const int n = spec.nAssociations();
    if (depth < n) {
        FilteredAssociation* step = spec.association(depth);
        CvColumn* relation = package_->findDef(step->relationIndex());
        const int m = relation ? relation->cardinality(row_) : 0;
        for (int j = 0; j < m; ++j) {
            CvObjectBody* next = relation->object(row_, j);
            if (!next || !passes(step, next)) continue;
            if (depth + 1 < n)
                next->filterablesGet(spec, out, depth + 1, 0);
            else
                out.insertunique(next);
        }
    }
    return static_cast<int>(out.entries());
}

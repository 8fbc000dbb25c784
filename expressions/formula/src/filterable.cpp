#include "formula/filterable.h"

#include "formula/cacheentry.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/resizehash.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment specTrace("CV_EXP_SPEC_TRACE");
const CvEnvironment cacheTrace("CV_EXP_CACHE_TRACE");
}  // namespace

Filterable::Filterable(CvFilterableBody* body) : _body(body) {
    if (_body) _body->_references.addReference();
}

Filterable::Filterable(const Filterable& other) : Filterable(other._body) {}

Filterable& Filterable::operator=(const Filterable& other) {
    // Take the new reference before dropping the old one: both may be the same body.
    CvFilterableBody* old = _body;
    _body = other._body;
    if (_body) _body->_references.addReference();
    if (old && old->_references.removeReference() == 0) delete old;
    return *this;
}

Filterable::~Filterable() {
    if (_body && _body->_references.removeReference() == 0) delete _body;
}

RWEString Filterable::idValue() const {
    return _body->idValue();
}
CvValue Filterable::idAttribute() const {
    return CvValue(_body->idAttribute());
}
CvValue Filterable::attrGet(const char* name) const {
    return CvValue(_body->attrGet(name));
}
CvValue Filterable::attrGet(const int index) const {
    return CvValue(_body->attrGet(index));
}
CvValue Filterable::specAttrGet(TraversalSpec& spec, int depth, int resolveSpecial) const {
    return CvValue(_body->specAttrGet(spec, depth, resolveSpecial));
}
int Filterable::attrIndex(const char* name) const {
    return _body->attrIndex(name);
}
int Filterable::attrExists(const char* name) const {
    return _body->attrExists(name);
}
int Filterable::nAttributes() const {
    return _body->nAttributes();
}
FilterableCollection* Filterable::collection() const {
    return _body->collection();
}
int Filterable::specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth,
                             int resolveSpecial) const {
    return _body->specAttrsGet(spec, values, depth, resolveSpecial);
}
int Filterable::filterablesGet(TraversalSpec& spec, RWEUniqueInsertor& out, int depth,
                               int resolveSpecial) const {
    return _body->filterablesGet(spec, out, depth, resolveSpecial);
}
Filterable Filterable::filterableGet(TraversalSpec& spec, int depth, int resolveSpecial) const {
    return Filterable(_body->filterableGet(spec, depth, resolveSpecial));
}

CvFilterableBody::~CvFilterableBody() = default;

void CvFilterableBody::ownNumbers(const int* indexes, int count, CvOwnNumber* out) {
    for (int k = 0; k < count; ++k) out[k].kind = ownNumber(indexes[k], out[k].i, out[k].d);
}

CvValueBody* CvFilterableBody::specAttrGet(TraversalSpec& spec, int depth, int) {
    if (depth != spec.nAssociations()) return nullptr;
    return attrGet(spec.attrIndex());
}

int CvFilterableBody::specAttrsGet(TraversalSpec& spec, CvValueCollection& values, int depth, int) {
    if (depth != spec.nAssociations())
        throw CvException("Error specAttrsGet() called with associations.");
    values.add(CvValue(attrGet(spec.attrIndex())));
    return values.entries();
}

CvFilterableBody* CvFilterableBody::filterableGet(TraversalSpec&, int, int) {
    throw CvException("Error CvFilterableBody::filterableGet() called.");
}

int CvFilterableBody::filterablesGet(TraversalSpec&, RWEUniqueInsertor&, int, int) {
    throw CvException("Error CvFilterableBody::filterablesGet() called.");
}

FilterableCollection::FilterableCollection()
    : _resultCache(std::make_unique<RWEResizeHashTable>(53, 2)) {}

FilterableCollection::~FilterableCollection() {
    changed(DESTROYING);
    LockGuard guard(monitor());
    _resultCache->clearAndDestroy();
}

TraversalSpec* FilterableCollection::generateSpec(const char* path, RWEString* title,
                                                  RWEString* message, int, int, int) {
    if (attrExists(path)) {
        auto* spec = new TraversalSpec(this, 0);
        spec->text(path);
        spec->specifyAttr(path, attrIndex(path));
        return spec;
    }
    if (!message && !specTrace) return nullptr;
    const RWEString text =
        RWEString(path ? path : "") + " is not a valid attribute of " + collectionName();
    if (specTrace) CvTraceStatic::output("FilterableCollection::generateSpec()", text.data());
    if (title) *title = "Attribute Spec Invalid";
    if (message) *message = text;
    return nullptr;
}

FilterableCollection* FilterableCollection::followSpec(TraversalSpec& spec, int depth,
                                                       RWOrdered* used, int) {
    if (used && !used->find(this)) used->insert(this);
    return depth == spec.nAssociations() ? this : nullptr;
}

void FilterableCollection::clearResultCache() {
    if (cacheTrace)
        CvTraceStatic::output(
            "FilterableCollection::clearResultCache()",
            (RWEString("CV_EXP_CACHE_TRACE: Clearing result cache for ") + collectionName())
                .data());
    LockGuard guard(monitor());
    _resultCache->clearAndDestroy();
}

int FilterableCollection::findInResultCache(RWEString key, CvValue& out) {
    int found = 0;
    {
        const RWCollectableString probe(key);
        std::unique_ptr<CvExpCacheEntry> staleEntry;
        LockGuard guard(monitor());
        auto* entry = static_cast<CvExpCacheEntry*>(_resultCache->find(&probe));
        if (entry && entry->stale()) {
            _resultCache->remove(entry);
            staleEntry.reset(entry);  // destroyed after the lock is released
        } else if (entry) {
            out = entry->value();
            found = 1;
        }
    }
    if (cacheTrace)
        CvTraceStatic::output("FilterableCollection::findInResultCache()",
                              (RWEString(found ? "Found" : "Did not find") + " result for " + key +
                               " in cache " + collectionName())
                                  .data());
    return found;
}

int FilterableCollection::addToResultCache(RWEString key, CvValue value, RWOrdered& collections) {
    if (cacheTrace) {
        RWEString text("NULL");
        if (!value.isNull()) value.valueAsString(text);
        CvTraceStatic::output(" FilterableCollection::addToResultCache()",
                              (RWEString("Adding result to cache for") + collectionName() + " (" +
                               key + " = " + text + " ) ")
                                  .data());
    }
    auto entry = std::make_unique<CvExpCacheEntry>(key, value, collections);
    {
        LockGuard guard(monitor());
        if (!_resultCache->insert(entry.get())) return 0;
    }
    entry.release();
    return 1;
}

TraversalSpec* FilterableCollection::generateSpecWithSpecial(const char* path, RWEString* title,
                                                             RWEString* message,
                                                             int relationAsAttribute) {
    return generateSpec(path, title, message, relationAsAttribute, 0, 0);
}

int FilterableCollection::postponeExpressionBuild(RWEString, int) {
    return 0;
}

int FilterableCollection::getAttrs(TraversalSpec&, CvValueCollection&, Filter*) {
    return 0;
}

int FilterableCollection::getFilterables(TraversalSpec&, RWEUniqueInsertor&, Filter*) {
    return 0;
}

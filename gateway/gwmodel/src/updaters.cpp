#include "gwmodel/updaters.h"

#include <iostream>

#include "gwmodel/events.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment uploadTrace("CVG_UPLOAD_TRACE");

// Makes the event, traces it and hands it to the package.
void apply(const char* function, CvPackage& package, const CvObjectList& objects,
           const CvObjectList& freed, const CvObjectList& added, const CvObjectList& removed) {
    CvPackageUpdateEvent event(package, objects, freed, added, removed);
    if (uploadTrace) gwmodel::traceTo(package.logUser(), function, event.traceMessage());
    package.update(event);
}

void printKey(const char* label, CvKey* key) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::_ostream_lock);
    std::cout << label << key->stringValue().data() << std::endl;
}

}  // namespace

CvPackageUpdater::~CvPackageUpdater() = default;

void CvAppendUpdater::update(CvPackage& package, CvObjectList& batch) {
    if (package.nFilterables() == 0) {
        // Nothing to keep: the batch is the new content (a merged list would be its copy).
        apply("CvAppendUpdater::update()", package, batch, CvObjectList::null(), batch,
              CvObjectList::null());
        return;
    }
    CvObjectList objects(static_cast<unsigned>(package.nFilterables() + batch.entries()));
    package.getFilterables(objects);
    objects += batch;
    apply("CvAppendUpdater::update()", package, objects, CvObjectList::null(), batch,
          CvObjectList::null());
}

void CvReplaceUpdater::update(CvPackage& package, CvObjectList& batch) {
    CvObjectList current(static_cast<unsigned>(package.nFilterables()));
    package.getFilterables(current);
    apply("CvReplaceUpdater::update()", package, batch, current, batch, current);
}

CvMergeUpdater::CvMergeUpdater(CvObjectComparator* comparator)
    : comparator_(comparator ? comparator : new CvRawObjectComparator(0)) {}

CvMergeUpdater::~CvMergeUpdater() = default;

void CvMergeUpdater::update(CvPackage& package, CvObjectList& batch) {
    const char* const function = "CvMergeUpdater::update()";
    CvObjectList current(static_cast<unsigned>(package.nFilterables()));
    package.getFilterables(current);
    if (current.entries() == 0) {
        apply(function, package, batch, CvObjectList::null(), batch, CvObjectList::null());
        return;
    }
    CvPackageIndex* unique = package.getUniqueIndex();
    if (!unique)
        throw CvException("Cannot do Merge Update on package " + package.collectionName() +
                          ". It has no unique indexes");

    std::unique_ptr<CvPackageIndex> incoming(unique->clone("CvMergeUpdater." + unique->name()));
    incoming->build(batch);
    RWOrdered batchKeys(static_cast<size_t>(batch.entries()));
    RWOrdered currentKeys(static_cast<size_t>(current.entries()));
    incoming->getSortedKeys(batchKeys);
    unique->getSortedKeys(currentKeys);

    CvObjectList objects(static_cast<unsigned>(batch.entries()));
    CvObjectList freed;
    CvObjectList added;
    CvObjectList removed;
    size_t b = 0;
    size_t c = 0;
    while (b < batchKeys.entries() || c < currentKeys.entries()) {
        auto* bk = b < batchKeys.entries() ? static_cast<CvKey*>(batchKeys[b]) : nullptr;
        auto* ck = c < currentKeys.entries() ? static_cast<CvKey*>(currentKeys[c]) : nullptr;
        const int order = !ck ? -1 : !bk ? 1 : bk->compareTo(ck);
        if (order < 0) {
            added.append(bk->object);
            objects.append(bk->object);
            ++b;
        } else if (order > 0) {
            freed.append(ck->object);
            removed.append(ck->object);
            ++c;
        } else {
            if (comparator_->compare(ck->object, bk->object)) {
                objects.append(ck->object);
                freed.append(bk->object);
            } else {
                added.append(bk->object);
                objects.append(bk->object);
                freed.append(ck->object);
                removed.append(ck->object);
            }
            ++b;
            ++c;
        }
    }
    apply(function, package, objects, freed, added, removed);
}

const RWEString CvPackageUpdaterFactory::_REPLACE = "replace";
const RWEString CvPackageUpdaterFactory::_MERGE = "merge";
const RWEString CvPackageUpdaterFactory::_APPEND = "append";

CvPackageUpdater* CvPackageUpdaterFactory::createUpdater(const RWEString& type) {
    if (type.compareTo(_REPLACE, RWCString::ignoreCase) == 0) return new CvReplaceUpdater;
    if (type.compareTo(_MERGE, RWCString::ignoreCase) == 0) return new CvMergeUpdater;
    if (type.compareTo(_APPEND, RWCString::ignoreCase) == 0) return new CvAppendUpdater;
    throw CvException("Unknown package updater type: " + type);
}

CvObjectDiffHandler::~CvObjectDiffHandler() = default;

void CvObjectDiffHandler::added(CvKey* key) {
    printKey("ADDED: ", key);
}
void CvObjectDiffHandler::removed(CvKey* key) {
    printKey("REMOVED: ", key);
}
void CvObjectDiffHandler::changed(CvKey* first, CvKey*) {
    printKey("CHANGED: ", first);
}

#include "formula/cacheentry.h"

#include "formula/filterable.h"
#include "kit/collections.h"

CvExpCacheEntryUpdater::~CvExpCacheEntryUpdater() = default;

void CvExpCacheEntryUpdater::updateFrom(RWEModel* model, RWEModelChangeType type) {
    _entry->updateFrom(model, type);
    RWEModelClient::updateFrom(model, type);
}

CvExpCacheEntry::CvExpCacheEntry(const RWEString& key, const CvValue& value, RWOrdered& sources)
    : RWCollectableString(key),
      _updater(std::make_unique<CvExpCacheEntryUpdater>(this)),
      _value(value) {
    _sources.reserve(sources.entries());
    for (RWCollectable* item : sources) {
        auto* collection = static_cast<FilterableCollection*>(item);
        _sources.push_back(collection);
        _updater->registerWith(collection);
    }
}

CvExpCacheEntry::~CvExpCacheEntry() {
    detachAll();
}

void CvExpCacheEntry::detachAll() {
    std::vector<FilterableCollection*> sources;
    {
        std::lock_guard<std::mutex> hold(_sourcesLock);
        sources.swap(_sources);
    }
    for (FilterableCollection* c : sources) _updater->deregisterFrom(c);
}

int CvExpCacheEntry::usesCollection(FilterableCollection* collection) {
    std::lock_guard<std::mutex> hold(_sourcesLock);
    for (FilterableCollection* c : _sources)
        if (c == collection) return 1;
    return 0;
}

void CvExpCacheEntry::updateFrom(RWEModel*, RWEModelChangeType type) {
    _stale.store(1, std::memory_order_release);
    if (type == DESTROYING) detachAll();
}

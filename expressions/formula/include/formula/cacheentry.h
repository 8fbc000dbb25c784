// CvExpCacheEntry: one entry of a collection's result cache. The key is the string part;
// the entry listens to the collections its value came from and goes stale on any change
// they announce. A DESTROYING announcement also cuts every link to its sources.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/model.h"
#include "kitext/rwestring.h"

class CvExpCacheEntry;
class FilterableCollection;
class RWOrdered;

// The listener an entry registers with each of its sources.
class CvExpCacheEntryUpdater : public RWEModelClient {
  public:
    explicit CvExpCacheEntryUpdater(CvExpCacheEntry* entry) : _entry(entry) {}
    ~CvExpCacheEntryUpdater() override;
    void updateFrom(RWEModel* model, RWEModelChangeType type) override;

  private:
    CvExpCacheEntry* _entry;
};

class CvExpCacheEntry : public RWCollectableString {
  public:
    // Copies the source list and registers with each source.
    CvExpCacheEntry(const RWEString& key, const CvValue& value, RWOrdered& sources);
    CvExpCacheEntry(const CvExpCacheEntry&) = delete;
    CvExpCacheEntry& operator=(const CvExpCacheEntry&) = delete;
    // Deregisters from every remaining source.
    ~CvExpCacheEntry() override;

    int usesCollection(FilterableCollection* collection);
    void updateFrom(RWEModel* model, RWEModelChangeType type);
    // Set by notifications, which may come from another thread.
    int stale() const { return _stale.load(std::memory_order_acquire); }
    const CvValue& value() const { return _value; }

  private:
    // Takes the source list out under the lock and deregisters outside it, so that a
    // notification (which holds the model's lock) never waits for this entry's lock
    // while this entry waits for the model.
    void detachAll();

    std::unique_ptr<CvExpCacheEntryUpdater> _updater;
    std::atomic<int> _stale{0};
    std::mutex _sourcesLock;
    std::vector<FilterableCollection*> _sources;
    CvValue _value;
};

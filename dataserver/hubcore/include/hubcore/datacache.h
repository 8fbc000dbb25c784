// DataCache: the server's store of query results, in list order (new and touched items at
// the end), under the Cache.* settings of the global parameter set. Sizes are 64-bit sums
// of the items' stored sizes. The items are found through an index by id and their bytes
// kept as a running total, so a hit costs the same at any number of cached results.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hubcore/cachedata.h"
#include "kit/sync.h"

class DataCache : public RWTMonitor<RWMutexLock> {
  public:
    DataCache();
    virtual ~DataCache();
    DataCache(const DataCache&) = delete;
    DataCache& operator=(const DataCache&) = delete;

    CacheData getData(RWEString id, int lockInCache, RWTime validUntil);
    CacheData newData(RWEString id, int lockInCache, RWTime validUntil);
    CacheData newData(CacheData data);
    CacheData touch(const RWEString id);
    void tidyCache();  // the caller holds the cache lock
    bool remove(const CacheData data);
    bool removeNoGuard(const CacheData data);  // the caller holds the cache lock
    void compress(CacheData data);
    uint64_t size() const;  // the caller holds the cache lock
    void sizeLimit(uint64_t bytes);
    uint64_t getMaximumSize() const;
    uint64_t getCurrentSize() const;
    int getNumberOfEntries() const;
    // New handles to every item, in list order; the caller deletes them.
    RWTPtrOrderedVector<CacheData> getItems() const;
    FormFileEntry* generateDescriptionEntry() const;

    uint64_t compressSizeThreshold() const { return _compressSizeThreshold; }
    float compressRatioThreshold() const { return _compressRatioThreshold; }
    int compressLevel() const { return _compressLevel; }

    static const char* const HIGH_COMPRESSION;

    // What the cache lock guards, for callers that hold it across several calls.
    RWMutexLock& lock() const { return monitor(); }

  private:
    using Items = std::list<CacheData>;
    // The first item of that id with a status bit in common with `status`, or end.
    Items::iterator find(const RWEString& id, int status);
    // At the end of the list, and in the index and the tally.
    void add(const CacheData& item);
    // Out of the list, the index and the tally; the next position.
    Items::iterator erase(Items::iterator at);

    Items _items;
    // Per id the item positions, in list order (items are only ever added at the end).
    std::unordered_map<std::string, std::vector<Items::iterator>> _index;
    std::shared_ptr<CacheTally> _tally = std::make_shared<CacheTally>();
    std::atomic<uint64_t> _sizeLimit{10240000};
    uint64_t _compressSizeThreshold = 4000;
    float _compressRatioThreshold = 0.5f;
    int _compressLevel = 3;
};

#include "trending/lrdatamanager.h"

#include <mutex>

#include "kitext/exception.h"
#include "trending/lrdbconnection.h"
#include "trendtrace.h"

using trendtrace::always;
using trendtrace::traced;

LRDataManager::LRDataManager(LogUser* logUser, LRDBConnection* dbConnection,
                             LRData::LRDataCalculator calculator)
    : _logUser(logUser),
      _dbConnection(dbConnection),
      _lrDataCache(RWCollection::DEFAULT_CAPACITY),
      _lrLimitItemCache(RWCollection::DEFAULT_CAPACITY),
      _calculator(calculator) {
    traced(_logUser, "LRDataManager::LRDataManager", "Created LRDataManager");
}

LRDataManager::~LRDataManager() {
    std::lock_guard<RWMutexLock> hold(_mutex);
    _lrDataCache.clearAndDestroy();
    _lrLimitItemCache.clearAndDestroy();
    traced(_logUser, "LRDataManager::~LRDataManager", "Destroyed LRDataManager");
}

LRData* LRDataManager::getLRData(LRDataKey* key) {
    const char* fn = "LRDataManager::getLRData";
    if (!key) {
        traced(_logUser, fn, "NULL datakey");
        return nullptr;
    }
    traced(_logUser, fn, "Searching for linear regression data for: " + key->asString());
    LRData probe(*key);
    auto* found = static_cast<LRData*>(_lrDataCache.find(&probe));
    if (found) traced(_logUser, fn, found->asString());
    return found;
}

void LRDataManager::insertLRData(LRData* data) {
    traced(_logUser, "LRDataManager::insertLRData()", data->asString());
    _lrDataCache.insert(data);
}

void LRDataManager::dumpCache() {
    const char* fn = "LRDataManager::dumpCache()";
    traced(_logUser, fn, "Dumping _lrDataCache cache");
    for (RWCollectable* item : _lrDataCache) traced(_logUser, fn, static_cast<LRData*>(item)->asString());
    traced(_logUser, fn, "Dumping _lrDataCache cache complete");
}

LRLimitItem* LRDataManager::getLRLimitItem(LRLimitItemKey* key) {
    const char* fn = "LRDataManager::getLRLimitItem";
    if (!key) throw CvException("LRDataManager::getLRLimitItem: no limit key");
    traced(_logUser, fn, key->asString());
    LRLimitItem probe(*key);
    std::lock_guard<RWMutexLock> hold(_mutex);
    auto* item = static_cast<LRLimitItem*>(_lrLimitItemCache.find(&probe));
    if (!item) {
        traced(_logUser, fn, "Not in cache - retrieving from DB");
        if (!_dbConnection) throw CvException("LRDataManager::getLRLimitItem: no database connection");
        item = _dbConnection->getLRLimitItem(key);
        _lrLimitItemCache.insert(item);
        always(_logUser, fn, "Limit Value: '" + trendtrace::dbl(item->value) + "'''");
    }
    traced(_logUser, fn, item->asString());
    return item;
}

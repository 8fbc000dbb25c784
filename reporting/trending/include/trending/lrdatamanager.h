// The trending cache of one report run: regression series and KCI limit values.
#pragma once

#include "kit/collections.h"
#include "kit/sync.h"
#include "trending/lrdata.h"

class LogUser;
class LRDBConnection;

class LRDataManager {
  public:
    // logUser and dbConnection are not owned; either may be null (no limit can then be read).
    LRDataManager(LogUser* logUser, LRDBConnection* dbConnection,
                  LRData::LRDataCalculator calculator);
    LRDataManager(const LRDataManager&) = delete;
    LRDataManager& operator=(const LRDataManager&) = delete;
    // Deletes every series and limit item it ever took.
    virtual ~LRDataManager();

    // The cached series equal to key, or null. No lock.
    LRData* getLRData(LRDataKey* key);
    // Takes ownership; equal keys are kept side by side. No lock.
    void insertLRData(LRData* data);
    // Traces every cached series. No lock.
    void dumpCache();
    // The limit item of key, read from the database once per cache, under the mutex.
    LRLimitItem* getLRLimitItem(LRLimitItemKey* key);

    LRData::LRDataCalculator calculator() const { return _calculator; }
    // The series in key order (for writing them back).
    const RWSortedVector& lrDataCache() const { return _lrDataCache; }

  private:
    LogUser* _logUser;
    LRDBConnection* _dbConnection;
    RWSortedVector _lrDataCache;
    RWSortedVector _lrLimitItemCache;
    RWMutexLock _mutex;
    LRData::LRDataCalculator _calculator;
};

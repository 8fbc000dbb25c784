// The trending engine's statements on one dedicated pooled connection of a report run.
#pragma once

#include "dbext/dbconnectiondef.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class BusyHourDeterminerDef;
class CvExpFunctionFingerprint;
class LogUser;
class LRData;
class LRDataManager;
class LRLimitItem;
class LRLimitItemKey;
class RWDBConnection;

class LRDBConnection {
  public:
    // Throws CvException "Error connecting to database:" + user@sid when no connection.
    LRDBConnection(LogUser* logUser, const DbConnectionDef& def);
    LRDBConnection(const LRDBConnection&) = delete;
    LRDBConnection& operator=(const LRDBConnection&) = delete;
    // Terminates the connection (it is not returned to the pool).
    virtual ~LRDBConnection();

    // A new item (caller owns): the last row of the limit function; no row or NULL 0.0.
    LRLimitItem* getLRLimitItem(LRLimitItemKey* key);
    // A new definition from the last matching row (caller owns), or null.
    BusyHourDeterminerDef* getBusyHourDef(RWEString entityName, RWEString busyHourName);
    // One raw sample under the current fingerprint's id; 1.
    int storeRawBHData(int taskId, int instanceId, RWEString fullKey, RWTime dayStart, double value);
    // Removes the task's raw samples; 1.
    int cleanUpLinearRegression(int taskId);
    bool isTrendingDataStored(int scenarioId, const RWEString& reportDate, int fingerprintId);
    int getFingerprintId(int reportId, const RWEString& fingerprintKey);
    bool isBHDataStored(int busyHourId, const RWEString& reportDate);
    // The stored results of that scenario, fingerprint and report date into the cache.
    void populateTrendingData(int reportId, int scenarioId, const RWEString& reportDate,
                              CvExpFunctionFingerprint* fp, LRDataManager* cache, int fingerprintId);
    // One result; a series with a non-finite slope or intercept is skipped (traced).
    void storeTrendingData(int reportId, int scenarioId, int fingerprintId,
                           const RWEString& reportDate, CvExpFunctionFingerprint* fp, LRData* data);
    // Every cached series of fp's key, all or none (one transaction or savepoint).
    void storeTrendingData(int reportId, int scenarioId, int fingerprintId,
                           const RWEString& reportDate, CvExpFunctionFingerprint* fp,
                           LRDataManager* cache);

    void setFingerprint(CvExpFunctionFingerprint* fp) { _fingerprint = fp; }
    CvExpFunctionFingerprint* fingerprint() const { return _fingerprint; }
    RWDBConnection* connection() const { return _connection.get(); }

  private:
    SmartPtr<RWDBConnection> _connection;
    LogUser* _logUser;
    CvExpFunctionFingerprint* _fingerprint;
};

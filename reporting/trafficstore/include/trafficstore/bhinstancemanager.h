// BHInstanceManager: the busy-hour records of one busy-hour determination of a report
// (one BHInstance per instance id), the periods declared broken for ancestor instances and
// the distinct busy hours per ancestor; the queries, filters and outputs over them.
#pragma once

#include <iosfwd>
#include <memory>

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "sysutil/doublevalue.h"
#include "trending/lrdata.h"

class BHData;
class BHInstance;
class BHInstanceTimes;
class BusyHourDeterminerDef;
class CvInstanceFinder;
class CvTimeAggregation;
class LogUser;
class LRDataManager;
class LRDBConnection;
class PRContextManagerHandle;
class RWCollection;
class RWDBConnection;
class RWIterator;

class BHInstanceManager {
  public:
    // The definition is copied; every record and interval points at the copy.
    BHInstanceManager(PRContextManagerHandle handle, BusyHourDeterminerDef def,
                      CvTimeAggregation aggregation, RWEString brokenEntityId);
    BHInstanceManager(const BHInstanceManager&) = delete;
    BHInstanceManager& operator=(const BHInstanceManager&) = delete;
    virtual ~BHInstanceManager();

    void accumulate(const BHData& sample);
    // The same as accumulate() of a sample whose id is `instanceId` written as a decimal
    // number (as std::to_chars writes it) and whose key text is empty: the way in of a walk
    // that has the id as a number, which needs no text while the records come in the order
    // of the walk before.
    void accumulate(int instanceId, const RWTime& periodStart, const RWTime& hour, double value,
                    double nhValue);
    // Rolls a finer manager's records up into this manager's periods.
    void accumulate(BHInstanceManager* finer);

    BHInstance* busyHourInstance(const RWEString& instanceId) const;
    // The record of the instance's ancestor at the definition's cluster entity, or null.
    BHInstance* getBusyHours(const RWEString& instanceId, CvInstanceFinder* finder) const;
    DoubleValue nHighBusyHour(const RWTime& periodStart, int instanceId, int n, int maxFilter,
                              double factor) const;
    void filterPercentile(int p);
    void normalizeNHigh(int n, int maxFilter, double factor);

    // Records the period as broken for the instance's ancestor at brokenEntityId();
    // CvException when the instance or that ancestor is unknown.
    void brokenPeriod(const RWEString& instanceId, const RWTime& periodStart);
    int periodIsValid(int ancestorId, const RWTime& periodStart) const;
    RWEString brokenEntityId() const;

    // Adds each record's busy hours to the times of its ancestor at entityId; CvException
    // when a record's instance or its ancestor is unknown.
    void collateTimesForEntity(const RWEString& entityId);
    // Made and kept on first request.
    BHInstanceTimes* getInstanceTimes(int ancestorId);
    int clusterEntityId() const;
    CvTimeAggregation timeAggregation() const;
    // The sum of the records' mean values.
    double totalValue() const;
    // Records stay owned by the manager.
    void collectInto(RWCollection& out) const;       // ascending full key
    void snatchBHInstances(RWCollection& out) const;  // table order
    void getAllInstances(RWCollection& out, const RWEString& entity) const;
    void translateInstances(RWCollection& out, RWIterator& it) const;
    void setLogUser(LogUser* logUser) { _logUser = logUser; }
    LogUser* logUser() const { return _logUser; }
    int instances() const;

    // Output and storage.
    RWEString asString() const;
    // 1 when the stream has no error state afterwards.
    int storeBusyHours(std::ostream& os) const;
    void dump(std::ostream& os) const;
    // Loads the busy hours of valid periods into rg_busyhour_tmp on conn (the integer is not
    // used); CvException "No data generated in busy hour preprocessing" when none.
    void doBulkInsert(RWDBConnection& conn, CvInstanceFinder* finder, int);
    // Raw values and regression sums of every record into the trending cache; 1.
    int storeRawBHData(int taskId, LRDBConnection* conn, int count, LRDataManager* data,
                       LRData::LRDataCalculator calculator);

  private:
    struct Tables;
    void trace(const char* function, const RWEString& message) const;

    std::unique_ptr<Tables> _t;
    LogUser* _logUser = nullptr;
};

// BHGenerator: computes the busy hours of one report run and leaves them in the run's
// BHDataManager: computed slice by slice from the traffic data (with the percentile and the
// normalization on an attempts field), computed day by day and stored in the database (the
// store run), or read back from the stored busy hours with the scenario's remap.
// BHGeneratorCallbacks: what the generator asks of the report engine during a run.
//
// Process-wide switches, read when the library loads: CV_USESCENARIO (apply the scenario
// also over a "System" cluster), CV_DEBUG_NORMALIZED (the normalization's manager dumps),
// CV_SHOWBUSYHOURRESULT (the percentile's N-high dump; the destructor logs the busy hours).
#pragma once

#include <utility>

#include "dbext/dbconnectiondef.h"
#include "dictmodel/contextmanager.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"
#include "reportcore/bhdatamanager.h"
#include "reportdefs/busyhourdeterminerdef.h"

class BHInstanceManager;
struct BHValidity;
class CvGateway;
class CvStatusProvider;
class DateTimeScope;
class LogUser;
class ReportContent;
class ReportOptions;
class ReportScenarioDef;
class TimeTruncator;
class XMLQueryInterface;

// The engine's side of a busy-hour run. Not deleted through this interface.
class BHGeneratorCallbacks {
  public:
    virtual void setStatus(RWEString text) = 0;
    virtual void storeDataDependency() = 0;
    // After each computed walk's gateway load (not in the normalization): the determiner,
    // the loaded gateway (not owned, only valid during the call), the cluster's collection
    // name and the validity expression of the walk.
    virtual void busyHourMissingData(const BusyHourDeterminerDef& def, CvGateway* gateway, RWEString clusterName,
                                     RWEString validityExpression) = 0;
    // The same, recording the validity of every row it evaluates into `validity` where it
    // can (the walk then reads it instead of evaluating the text again); by default
    // busyHourMissingData, recording nothing.
    virtual void busyHourMissingDataWithValidity(const BusyHourDeterminerDef& def, CvGateway* gateway,
                                                 RWEString clusterName, RWEString validityExpression,
                                                 BHValidity& validity) {
        (void)validity;
        busyHourMissingData(def, gateway, std::move(clusterName), std::move(validityExpression));
    }

  protected:
    BHGeneratorCallbacks() = default;
    BHGeneratorCallbacks(const BHGeneratorCallbacks&) = default;
    BHGeneratorCallbacks& operator=(const BHGeneratorCallbacks&) = default;
    ~BHGeneratorCallbacks() = default;
};

class BHGenerator {
  public:
    // Copies the database definition and the dictionary handle; nothing else is owned
    // (scenario and status provider may be null). The stride is getBusyHourStride().
    BHGenerator(LogUser& logUser, const DbConnectionDef& db, PRContextManagerHandle ddHandle,
                ReportScenarioDef* scenarioDef, CvStatusProvider* statusProvider, BHDataManager* bhDataManager,
                DateTimeScope* dtScope, const RWEString& reportId, const RWEString& contextId,
                unsigned dontPurgeNullRows, int frequency, int frequencyId, const RWEString& brokenEntityId);
    BHGenerator(const BHGenerator&) = delete;
    BHGenerator& operator=(const BHGenerator&) = delete;
    // Logs the busy hours under CV_SHOWBUSYHOURRESULT; frees nothing it was given.
    virtual ~BHGenerator();

    // Computed busy hours: new busy-hour and N-high managers in the data manager, the scope
    // walked in slices of _stride days, then the percentile. The number of slices that gave
    // busy hours; CvException "No data found during busy hour determination." when none did.
    // A data-availability failure and a failure whose text holds "disconnect" end the run.
    int determineBusyHourBySlice(const BusyHourDeterminerDef& def, CvTimeAggregation agg, TimeTruncator* truncator);
    // One slice; nonzero when a row was accepted. flag goes to the report content (store).
    int determineBusyHourSlice(const BusyHourDeterminerDef& def, BHInstanceManager* manager,
                               TimeTruncator* truncator, DateTimeScope* slice, int flag);
    // One gateway load and walk into manager. normalizing is 1 only from the normalization;
    // a load manager restricts the load to its busy hours (null: none).
    int internalDetermineBusyHours(const BusyHourDeterminerDef& def, BHInstanceManager* manager,
                                   TimeTruncator* truncator, ReportContent* content, int normalizing,
                                   DateTimeScope* slice, BHInstanceManager* loadManager);
    // With 0 <= _percentile < 100: the N-high manager filtered to the percentile's value per
    // interval, which becomes the busy-hour manager.
    void computePercentile(const BusyHourDeterminerDef& def, CvTimeAggregation agg, BHInstanceManager* nHighManager);
    // Re-determines the busy hours on the attempts field, restricted to the busy hours found
    // before (storedBusyHourId "0" after computed ones), and normalizes them.
    int normalizeBusyHours(const BusyHourDeterminerDef& def, CvTimeAggregation agg, const RWEString& attemptsFieldId,
                           const RWEString& attemptsFieldName, const RWEString& attemptsFieldEntity,
                           const RWEString& storedBusyHourId, int filter, int factor);
    void logBusyHours();
    // The collection name of the entity's context in _contextId; empty when none.
    RWEString entityName(const RWEString& entityId);
    BHInstanceManager* bhInstanceManager();
    void checkStatus();
    void setStatus(const RWEString& text);
    // With `validity` the callbacks may record the rows' validity there.
    void busyHourMissingData(const BusyHourDeterminerDef& def, CvGateway* gateway, const RWEString& clusterName,
                             const RWEString& validityExpression, BHValidity* validity = nullptr);

    // The busy-hour store run: each slice's busy hours computed and written to the database
    // through the options' store procedure. 1 when a slice was stored, otherwise it throws.
    int doBusyHourStoreRun(ReportOptions& options, const BusyHourDeterminerDef& def, int taskId);
    // The report days from first to the day before end; 0 for an empty slice.
    int calculateStoredBusyHour(const RWDate& first, const RWDate& end, const BusyHourDeterminerDef& def,
                                TimeTruncator* truncator, RWEString& error);
    // Nonzero when the slice gave busy hours; an ordinary failure answers 0 and sets error.
    int calculateStoredBusyHourInternal(const BusyHourDeterminerDef& def, TimeTruncator* truncator,
                                        DateTimeScope* slice, RWEString& error);
    // Writes the busy-hour manager through StoredBusyHourLoader; always 1.
    int storeBusyHours(int taskId, const RWEString& procedure);
    // Stored busy hours read back into the managers (type DABH also into a busy-hour
    // manager), then the percentile. What fetchForecastData answers.
    int fetchStoredBusyHours(const BusyHourDeterminerDef& def, CvTimeAggregation agg, XMLQueryInterface& query,
                             BHDataManager::DimensionType type, const RWEString& scenarioId);
    // One transaction: the entity list, rgu_scenario.ParseScenario, the stored rows; then
    // the stored projections for types 1 to 3. 1, or it throws.
    int fetchForecastData(const BusyHourDeterminerDef& def, CvTimeAggregation agg, XMLQueryInterface& query,
                          BHDataManager::DimensionType type, const RWEString& scenarioId);

    // N kept per interval by the N-high manager: maxDays() of agg (31 below 1) with the
    // percentile on, else _normalizedCount (31 when 0).
    int nHighCount(CvTimeAggregation agg) const;
    int stride() const { return _stride; }
    double confidenceFactor() const { return _confidenceFactor; }

    // Written by the engine after construction.
    BHGeneratorCallbacks* _callbacks = nullptr;
    int _percentile = 100;
    int _normalizedCount = 0;
    bool _useReparenting = false;
    bool _daCheck = false;
    // Read by the engine afterwards: the factor of the last walk, -1 before any.
    double _confidenceFactor = -1.0;

  protected:
    void log(const RWEString& text);
    void trace(const char* function, const RWEString& message);

    LogUser* _logUser;
    DbConnectionDef _db;
    PRContextManagerHandle _ddHandle;
    ReportScenarioDef* _scenarioDef;
    CvStatusProvider* _statusProvider;
    BHDataManager* _bhDataManager;
    DateTimeScope* _dtScope;
    RWEString _contextId;
    RWEString _reportId;
    RWEString _brokenEntityId;
    unsigned _dontPurgeNullRows;
    int _frequencyId;
    int _frequency;
    int _stride;
};

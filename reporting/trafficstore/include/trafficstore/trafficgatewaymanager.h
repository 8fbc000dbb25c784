// TrafficGatewayManager: one report run's traffic gateway. load() fills the run's work
// tables in one transaction (rolled back on any failure), tells the process manager what
// loaded data the report depends on and waits for running loads, builds the gateway from
// the report's ReportGatewayDef and loads every package on the process pool "CvGateway",
// each repository's own connection getting the report's start of week. Afterwards it
// serves the gateway, the counts, relation rebuilding, an instance gateway of the task's
// scenario instances and the clean-up of the task's rows.
//
// The connection definition's password stays in memory: no log or trace line shows it
// (the schema trace masks it).
//
// CV_THREADPOOL_SIZE (the pool size, at least 1), CV_DONT_OVERRIDE_NUMHOURS, CVG_DUMP_DATA
// and CVG_RELATION_STATS are read once when the library loads.
#pragma once

#include <memory>

#include "kit/db.h"  // before the repository client, whose connection handle needs it
#include "dbext/dbconnectiondef.h"
#include "dbrepo/dbrepository.h"
#include "dictmodel/contextmanager.h"
#include "gwmodel/gateway.h"
#include "gwmodel/repository.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "trafficstore/gatewayinterfaces.h"
#include "trafficstore/reportgatewayevent.h"

class BHInstanceManager;
class CvInstanceGateway;
class CvStatusProvider;
class CvThrGatewayLoader;
class CvXMLElement;
class LogUser;
class ReportContent;
class ReportGatewayDef;
class ReportPackageDef;
class ReportPMLink;
class RWOrdered;
class TrafficDBConnection;

// The data-availability check found missing data.
class CvDataAvailabilityException : public CvException {
  public:
    explicit CvDataAvailabilityException(const char* message) : CvException(message) {}
};

class TrafficGatewayManager : public RWTMonitor<RWMutexLock>,
                              public CvDbRepositoryClient,
                              public DTScopeVisitor,
                              public TrafficConnection,
                              public MatrixGatewayManager {
  public:
    TrafficGatewayManager(LogUser& log, const PRContextManagerHandle& dictionary, ReportContent* content,
                          ReportGatewayDef& definition, int taskId, const DbConnectionDef& connection,
                          ReportPMLink* pmLink, int dependencyEntityId, int loaderWait, RWOrdered& loaderSourceIds,
                          CvStatusProvider* statusProvider, int storedBusyHour);
    TrafficGatewayManager(const TrafficGatewayManager&) = delete;
    TrafficGatewayManager& operator=(const TrafficGatewayManager&) = delete;
    ~TrafficGatewayManager() override;

    void setNormalized(int mode) { _normalized = mode; }
    void setTrending(bool trending) { _trending = trending; }
    void setStartOfWeek(int day) { _startOfWeek = day; }
    void setDates(const RWDate& first, const RWDate& last);
    void setFocalEntityName(const RWEString& name) { _focalName = name; }
    const RWEString& focalEntityName() const { return _focalName; }
    int normalized() const { return _normalized; }

    // The whole load with no data-availability check.
    void load(BHInstanceManager* bh);
    // fields: dictionary field ids (RWCollectableInt) for the data-availability check.
    void load(BHInstanceManager* bh, RWOrdered& fields);
    // Builds the gateway from the definition (a step of load).
    void configure();

    CvGateway& gateway() { return _gateway; }
    void rebuildRelations();
    // The caller owns it.
    CvInstanceGateway* makeInstanceGateway();
    void cleanTaskData();
    int numDTScopePeriodsInReport() const { return _numDTScopePeriods; }
    int numDaysInReport() const { return _numDays; }
    int numHoursInReport() const { return _numHours; }
    int numTstamps() const { return _numTstamps; }
    int numReportPeriods() const { return _numReportPeriods; }
    int numTstampRanges() const { return _numTstampRanges; }
    ReportPackageDef* findPackageDef(const RWEString& name);
    // The gateway's schema with every repository's definition (passwords masked); the
    // argument changes nothing. The caller owns it.
    CvXMLElement* xmlResponse(int);
    void debugDumpGateway();
    LogUser* logUser() const { return _logUser; }
    // The hours-per-period text the last configure() gave the builder.
    const RWEString& hoursPerPeriod() const { return _hoursPerPeriod; }
    const ReportGatewayEvent& reportEvent() const { return _event; }

    RWTime time(int) { return RWTime(); }
    int instanceTimeDescriptor(int, const RWTime&) { return -1; }
    int parentInstanceTimeDescriptor(int, const RWTime&) { return -1; }
    void* times() { return nullptr; }

    // Callbacks.
    void prepare(CvDbRepository* repository, CvPackage* package, RWDBConnection& connection) override;
    void postop(CvDbRepository*, CvPackage*, RWDBConnection&) override {}
    void postUpload(CvDbRepository*, CvPackage*) override {}
    void addInstance(int, int) override {}
    void addInstanceTime(int, int, const RWTime&) override {}
    void tstamp(const RWTime&) override {}
    int secondsPerPeriod() override { return 3600; }
    void compareTstamp(CvCompareTstamp* comparer) override;
    void timeTable(CvTimeTable* table) override { _timeTable = table; }
    int trafficMatrixIsEqual(CvTstampId* a, CvTstampId* b) const override;
    int trafficMatrixCompareTo(CvTstampId* a, CvTstampId* b) const override;
    CvTstampId* findTstampId(int id) override;

    // The hours-per-period text of a report whose smallest frequency id is smallest (0:
    // none) over a scope of dtPeriod periods a day; periods receives the period count.
    static RWEString hoursPerPeriodText(int smallestFrequency, int dtPeriod, int* periods = nullptr);
    // The "CvGateway" pool size read when the library loaded (at least 1).
    static int threadPoolSize();

  private:
    void populateTables(BHInstanceManager* bh, RWOrdered& fields);
    void internalPopulateTables(TrafficDBConnection& connection, BHInstanceManager* bh);
    void prepareTransientReportDef(TrafficDBConnection& connection);
    void storeDataDependency(TrafficDBConnection& connection);
    void dumpGatewayData();
    void dumpRelationStats();
    void trace(const char* function, const RWEString& message) const;

    PRContextManagerHandle _dictionary;
    ReportGatewayEvent _event;
    CvGateway _gateway;
    LogUser* _logUser;
    CvRepositoryFactory _repositoryFactory;
    ReportContent* _content;
    ReportGatewayDef& _definition;
    std::unique_ptr<CvThrGatewayLoader> _loader;
    RWEString _focalName;
    int _taskId;
    bool _trending = false;
    int _startOfWeek = -1;
    DbConnectionDef _connectionDef;
    int _dependencyEntityId;
    int _loaderWait;
    ReportPMLink* _pmLink;
    RWDate _firstDate;
    RWDate _lastDate;
    RWOrdered& _loaderSourceIds;
    std::unique_ptr<CvCompareTstamp> _comparer;
    CvTimeTable* _timeTable = nullptr;
    int _normalized = 0;
    int _numDTScopePeriods = 0;
    int _numReportPeriods = 0;
    int _numHours = 0;
    int _numDays = 0;
    int _numTstamps = 0;
    int _numTstampRanges = 0;
    int _storedBusyHour;
    RWEString _hoursPerPeriod;
};

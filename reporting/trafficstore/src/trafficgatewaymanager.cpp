#include "trafficstore/trafficgatewaymanager.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "dbext/dbmanager.h"
#include "dbext/xmlfromquery.h"
#include "dbrepo/dbrepositoryfactory.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/printers.h"
#include "gwthreads/thrloader.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "pmlink/dependtable.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportcontent.h"
#include "reportsupport/reportpmlink.h"
#include "sysutil/loguser.h"
#include "taskagent/reportagents.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"
#include "trafficstore/instancegateway.h"
#include "trafficstore/packagedefs.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficdbconnection.h"
#include "trafficstore/trafficgatewaybuilder.h"

namespace {

// Read once when the library loads.
const int dontOverrideNumHours = CvEnvironment("CV_DONT_OVERRIDE_NUMHOURS").intValue();
const int dumpData = CvEnvironment("CVG_DUMP_DATA").intValue();
const int relationStats = CvEnvironment("CVG_RELATION_STATS").intValue();

struct PoolSize {
    int size = 1;
    bool corrected = false;
    RWEString given;  // the text that was corrected
};
const PoolSize poolSize = [] {
    PoolSize p;
    const CvEnvironment variable("CV_THREADPOOL_SIZE");
    if (!variable.isSet()) return p;
    const RWCString text = variable.text();
    const int value = rwLeadingInt(text.data());
    if (value >= 1) p.size = value;
    else {
        p.corrected = true;
        p.given = RWEString(text);
    }
    return p;
}();
std::once_flag poolCorrectionTraced;

// The gateway's repositories on kept sessions, their rows read through COPY: a load's
// statement ends when its rows are sent, not when the last of them is read.
CvDbRepositoryFactory* repositoryFactory(TrafficGatewayManager* client, CvStatusProvider* statusProvider) {
    auto* factory = new CvDbRepositoryFactory(4096, client, RWEDBManager::keptSession, statusProvider);
    factory->readByCopy(true);
    return factory;
}

// Seconds of a frequency's period; hourly for an id outside 1 to 9.
int periodSeconds(int frequencyId) {
    static const int seconds[] = {60, 120, 300, 600, 900, 1800, 3600, 86400, 604800};
    return frequencyId >= 1 && frequencyId <= 9 ? seconds[frequencyId - 1] : 3600;
}

RWEString decimal(int value) { return RWEString(std::to_string(value).c_str()); }

CvXMLElement* findElement(CvXMLElement* element, const char* name) {
    if (!element) return nullptr;
    if (element->getNodeName() == name) return element;
    int index = 0;
    while (CvXMLElement* child = element->getElement(index))
        if (CvXMLElement* found = findElement(child, name)) return found;
    return nullptr;
}

}  // namespace

int TrafficGatewayManager::threadPoolSize() { return poolSize.size; }

TrafficGatewayManager::TrafficGatewayManager(LogUser& log, const PRContextManagerHandle& dictionary,
                                             ReportContent* content, ReportGatewayDef& definition, int taskId,
                                             const DbConnectionDef& connection, ReportPMLink* pmLink,
                                             int dependencyEntityId, int loaderWait, RWOrdered& loaderSourceIds,
                                             CvStatusProvider* statusProvider, int storedBusyHour)
    : _dictionary(dictionary),
      _event(dictionary, content ? content->Id() : RWEString()),
      _gateway(SmartPtr<CvPackageFactory>(new TrafficPackageFactory(&log, this)), &log),
      _logUser(&log),
      _repositoryFactory(repositoryFactory(this, statusProvider)),
      _content(content),
      _definition(definition),
      _taskId(taskId),
      _connectionDef(connection),
      _dependencyEntityId(dependencyEntityId),
      _loaderWait(loaderWait),
      _pmLink(pmLink),
      _firstDate(0UL),
      _lastDate(0UL),
      _loaderSourceIds(loaderSourceIds),
      _storedBusyHour(storedBusyHour) {
    std::call_once(poolCorrectionTraced, [this] {
        if (!poolSize.corrected) return;
        RWEString line = "CV_THREADPOOL_SIZE \"";
        line += poolSize.given;
        line += "\" is no pool size of at least 1: 1 is used";
        trace("TrafficGatewayManager", line);
    });
    CvServerPoolManager pool = CvServerPoolManager::common();
    pool.allocate(CvThrGatewayLoader::POOL_NAME, poolSize.size);
    RWEString line = "TrafficGatewayManager::__cvThreadPoolSize := ";
    line += decimal(poolSize.size);
    line += "\n";
    _logUser->log(line.data(), 2);
    line = "TrafficGatewayManager::DB := ";
    line += _connectionDef.asString(0);
    line += "\n";
    _logUser->log(line.data(), 2);
    _loader = std::make_unique<CvThrGatewayLoader>(_gateway, _repositoryFactory, pool, statusProvider);
}

TrafficGatewayManager::~TrafficGatewayManager() {
    _loader.reset();
    _comparer.reset();
}

void TrafficGatewayManager::setDates(const RWDate& first, const RWDate& last) {
    _firstDate = first;
    _lastDate = last;
}

void TrafficGatewayManager::trace(const char* function, const RWEString& message) const {
    if (_logUser)
        CvTraceStatic::output(function, message.data(), _logUser->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

// ---------------------------------------------------------------- load

void TrafficGatewayManager::load(BHInstanceManager* bh) {
    trace("TrafficGatewayManager::load()", "");
    RWSortedVector fields(64);
    load(bh, fields);
}

void TrafficGatewayManager::load(BHInstanceManager* bh, RWOrdered& fields) {
    trace("TrafficGatewayManager::load", "");
    populateTables(bh, fields);
    configure();
    {
        const std::unique_ptr<CvXMLElement> schema(xmlResponse(0));
        RWEString text = schema ? CvXMLio::writeToString(schema.get()) : RWEString();
        text += "\n";
        trace("TrafficGatewayManager::finishLoad()", text);
    }
    _loader->loadGateway();
    if (dumpData) dumpGatewayData();
    if (relationStats) dumpRelationStats();
}

void TrafficGatewayManager::populateTables(BHInstanceManager* bh, RWOrdered& fields) {
    const char* const f = "TrafficGatewayManager::populateTables";
    trace(f, "getting connection");
    TrafficDBConnection connection(_connectionDef, _logUser);
    trace(f, "got connection");
    RWDBConnection& conn = connection.connection();
    // The preparation and the data-availability check are one transaction. The wait for
    // running loaders comes after its commit: a transaction open across that wait would hold
    // what it wrote and locked for as long as the loaders run.
    conn.beginTransaction();
    try {
        if (_startOfWeek != -1) CvSetStartOfWeek(conn, _startOfWeek).execute();
        internalPopulateTables(connection, bh);
        if (!fields.isEmpty()) {
            trace(f, "beginning DACheck.");
            connection.populateDictFieldTempTable(fields);
            connection.doTrafficDACheck();
            if (connection.readTrafficDACheckRows() > 0) {
                connection.logTrafficDACheckResults();
                throw CvDataAvailabilityException("Data Availability Check failed.");
            }
        }
        conn.commitTransaction();
    } catch (CvException& e) {
        conn.rollbackTransaction();
        RWEString text(e.why());
        text += e.asString();
        if (text.index("ORA-20200") != RW_NPOS) {
            const char* const message = "Scenario contains no entity instances for busy-hour.";
            RWEString line = "Failed: ";
            line += message;
            trace(f, line);
            throw CvException(message);
        }
        trace(f, e.asString());
        throw;
    } catch (...) {
        conn.rollbackTransaction();
        throw;
    }
    try {
        connection.analyzeWorkTables();
        // The session temporaries keep their rows past the commit.
        if (_pmLink) {
            connection.populateLoaderSourceIds(_loaderSourceIds);
            storeDataDependency(connection);
        }
        const TrafficDBConnection::WorkTableCounts counts = connection.readWorkTableCounts();
        _numDTScopePeriods = counts.dtScopePeriods;
        _numReportPeriods = counts.reportPeriods;
        _numTstamps = counts.tstamps;
        _numHours = counts.hours;
        _numDays = counts.days;
        _numTstampRanges = counts.tstampRanges;
    } catch (CvException& e) {
        // A run that stops here leaves none of its task's rows behind.
        trace(f, e.asString());
        try {
            TrafficDBConnection::cleanTaskData(conn, _taskId);
        } catch (CvException& clean) {
            trace(f, clean.asString());
        }
        throw;
    }
    trace(f, "done");
}

void TrafficGatewayManager::internalPopulateTables(TrafficDBConnection& connection, BHInstanceManager* bh) {
    connection.populateEntityTempTable(_definition);
    connection.populateFrequencyTempTable(_definition);
    // A busy-hour run's periods stay its busy hours: no report period of its own.
    connection.setReportFrequency(_content && !bh ? _content->frequencyId() : 0);
    if (_content && _content->transientReportDef()) {
        prepareTransientReportDef(connection);
        return;
    }
    if (_content && _content->store()) {
        connection.prepareBHUpdate(_taskId, _firstDate, _lastDate, _trending);
        return;
    }
    RWEString procedure;
    if (bh) {
        if (_normalized == 0) procedure = "rg_util.expandBusyHourTmp";
        else if (_normalized == 1 || _normalized == 2) procedure = "rg_util.prepareNormalizedDetail";
        else procedure = "rg_util.prepareNormalized";
        connection.populateBusyhourTempTable(bh);
    } else if (_content && _content->isCPFail() && _content->getCPFailType() >= 2) {
        procedure = "rg_util.prepareCPFReportTables";
    } else {
        procedure = "rg_util.prepareReportTables";
    }
    connection.prepareTables(procedure, _taskId, _trending);
}

void TrafficGatewayManager::prepareTransientReportDef(TrafficDBConnection& connection) {
    const char* const f = "TrafficGatewayManager::prepareTransientReportDef";
    try {
        trace(f, "inserting into rg_dtscopedef_tmp, rg_calendardef_tmp");
        SQLConnection runner(connection.connection(), _logUser);
        _content->storeTransientReportDef(runner);
        const int scenario = rwLeadingInt(_content->scenarioId().data());
        if (_storedBusyHour) {
            trace(f, "binding to proc rg_util.resolveSBHReportDef");
            CvResolveSBHReportDef(connection.connection(), _taskId, scenario, _content->jobTime(),
                                  _content->frequencyId(), _trending, rwLeadingInt(_content->busyHourId().data()),
                                  rwLeadingInt(_content->busyHourEntityId().data()))
                .execute();
        } else {
            trace(f, "binding to proc rg_util.resolveReportDef");
            CvResolveReportDef(connection.connection(), _taskId, scenario, _content->jobTime(),
                               _content->frequencyId(), _trending, "rg_util.resolveReportDef")
                .execute();
        }
        trace(f, "done");
    } catch (CvException& e) {
        trace(f, e.asString());
        throw;
    }
}

void TrafficGatewayManager::storeDataDependency(TrafficDBConnection& connection) {
    try {
        // cvpm reads each record as task id, full key, first, last, loader source id.
        const RWEString task = decimal(_taskId);
        RWEString query = "select ";
        query += task;
        query += ", fullkey, first, last, loaderSourceId.entity_id from cvda_scenario_instance_tmp scenario,"
                 " cvda_entitylist_tmp loaderSourceId, (select min(tstamp) first, max(tstamp) last from"
                 " rg_dtscope where task_id = ";
        query += task;
        query += ") w  where scenario.entity_id = ";
        query += decimal(_dependencyEntityId);
        XMLFromQuery fetcher(connection.connection(), "rs");
        CvXMLElement request(nullptr, "SQL");
        request.setAttribute("Query", query, 0);
        const std::unique_ptr<CvXMLElement> answer(fetcher.fetchXML(&request));
        if (!answer) {
            RWEString message = "Failed fetching data-depend info: \n";
            message += query;
            throw CvException(message.data());
        }
        CvXMLElement* data = findElement(answer.get(), "DATA");
        if (!data) throw CvException("no DATA element found in XML query response");
        RWEString line = CvXMLio::writeToString(data);
        line += "\n";
        _logUser->log(line.data(), 2);
        // The rows in batches, each answered by cvpm.
        PMDependTable table(*_pmLink, "QUERY", " Type=\"DB\"",
                            "\n <BULKINSERT>\n<SCHEMA/>\n  <DATA>\n",
                            "  </DATA>\n </BULKINSERT>\n");
        int at = 0;
        while (CvXMLElement* row = data->getElement(at)) table.add(CvXMLio::writeToString(row));
        table.finish();
        if (PMBlockOnDataLoad(_pmLink).blockPMLink(_loaderWait))
            throw CvException("Loaders are taking too long to complete. Giving up.");
    } catch (CvException& e) {
        e.context("sending dependency info to cvpm");
        throw;
    }
}

// ---------------------------------------------------------------- building

RWEString TrafficGatewayManager::hoursPerPeriodText(int smallestFrequency, int dtPeriod, int* periodsOut) {
    const int fromFrequency = 86400 / periodSeconds(smallestFrequency > 0 ? smallestFrequency : 7);
    const int periods = dtPeriod > fromFrequency ? dtPeriod : fromFrequency;
    if (periodsOut) *periodsOut = periods;
    switch (periods) {
        case 1: return "24";
        case 48: return "0.5";
        case 96: return "0.25";
        case 144: return "1.0/6";
        case 288: return "5.0/60";
        case 720: return "2.0/60";
        case 1440: return "1.0/60";
        default: return "1.0";
    }
}

void TrafficGatewayManager::configure() {
    trace("TrafficGatewayManager::configure", "Building gateway.");
    TrafficGatewayBuilder builder(_gateway, *_loader, _taskId);
    builder.severalTimeRanges = _numTstampRanges > 1;
    DateTimeScope* scope = _definition.dateTimeScope();
    if (!dontOverrideNumHours && scope) {
        const int dtPeriod = scope->dtPeriod();
        const RWEString summary = _definition.summaryId();
        if (dtPeriod > 0 && !summary.isNull() && summary != "0" && !scope->isEmpty())
            scope->addToHoursInDay(scope->lastDay(), 0, 86400 - 86400 / dtPeriod);
        RWOrdered frequencies;
        _definition.getFrequenciesUsed(frequencies);
        int smallest = 0;
        RWOrderedIterator next(frequencies);
        while (RWCollectable* c = next()) {
            const int id = static_cast<RWCollectableInt*>(c)->value();
            if (smallest == 0 || id < smallest) smallest = id;
        }
        frequencies.clearAndDestroy();
        int periods = 0;
        _hoursPerPeriod = hoursPerPeriodText(smallest, dtPeriod, &periods);
        RWEString line = "period=";
        line += decimal(periods);
        line += " -> ";
        line += _hoursPerPeriod;
        trace("TrafficGatewayManager::configure() NUMHOURS", line);
        builder.hoursPerPeriod = _hoursPerPeriod;
    }
    _definition.build(builder);
    if (!_focalName.isNull()) {
        CvPackage* focal = _gateway.findPackage(_focalName);
        if (!focal) {
            RWEString message = "No package ";
            message += _focalName;
            message += " for the relation Matrix";
            throw CvException(message.data());
        }
        CvRelationSpec& spec = const_cast<CvRelationSpec&>(
            focal->addRelation(CvRelationSpec("Matrix", "Matrix", "Id", focal->name(), 0, 0)));
        spec.addColumnName("tstamp_id");
    }
    _gateway.createRelationColumns();
}

// ---------------------------------------------------------------- serving

void TrafficGatewayManager::rebuildRelations() {
    _loader->buildAllIndexes();
    _loader->buildAllRelations();
}

CvInstanceGateway* TrafficGatewayManager::makeInstanceGateway() {
    const char* const f = "TrafficGatewayManager::makeInstanceGateway";
    trace(f, "getting connection");
    {
        TrafficDBConnection connection(_connectionDef, _logUser);
        RWDBConnection& conn = connection.connection();
        conn.beginTransaction();
        try {
            connection.populateEntityTempTable(_definition);
            CvRGPrepareTables(conn, _taskId, _trending, "rg_util.resolveScenario").execute();
            conn.commitTransaction();
        } catch (...) {
            conn.rollbackTransaction();
            throw;
        }
    }
    auto gateway = std::make_unique<CvInstanceGateway>(_taskId, _connectionDef);
    gateway->configure();
    gateway->load();
    trace(f, "done");
    return gateway.release();
}

void TrafficGatewayManager::cleanTaskData() {
    const char* const f = "TrafficGatewayManager::cleanTaskData";
    trace(f, "getting connection.");
    DefaultDbConnectionProvider provider(RWEDBManager::keptSession);
    SmartPtr<RWDBConnection> connection = provider.connection(_connectionDef);
    trace(f, "starting.");
    TrafficDBConnection::cleanTaskData(*connection, _taskId);
    trace(f, "done.");
}

ReportPackageDef* TrafficGatewayManager::findPackageDef(const RWEString& name) {
    return _definition.findPackageDef(name);
}

CvXMLElement* TrafficGatewayManager::xmlResponse(int) {
    CvXMLPrinterTarget target('|');
    CvGatewayPrinter printer(target, CvGatewayPrinter::Schema);
    printer.print(&_gateway);
    CvXMLElement* element = target.writeAsElement(1);
    if (!element) return nullptr;
    int index = 0;
    if (CvXMLElement* dataset = element->getElement(index, "DATASET")) {
        RWOrdered repositories;
        _loader->getAllRepositories(repositories);
        RWOrderedIterator next(repositories);
        while (RWCollectable* r = next()) static_cast<CvRepository*>(r)->xmlSchema(dataset, 1);
    }
    return element;
}

void TrafficGatewayManager::debugDumpGateway() {
    if (dumpData) dumpGatewayData();
    if (relationStats) dumpRelationStats();
}

void TrafficGatewayManager::dumpGatewayData() {
    CvTablePrinterTarget target('\t');
    CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(3));
    printer.print(&_gateway);
    RWEString text = "\n";
    text += target.writeAsString();
    trace("TrafficGatewayManager::dumpGatewayData()", text);
}

void TrafficGatewayManager::dumpRelationStats() {
    CvGatewayReportTarget target;
    CvGatewayPrinter printer(target, static_cast<CvGatewayPrinter::Content>(3));
    printer.print(&_gateway);
    RWEString text = "\n";
    text += target.output();
    trace("TrafficGatewayManager::dumpRelationStats()", text);
}

// ---------------------------------------------------------------- callbacks

void TrafficGatewayManager::prepare(CvDbRepository*, CvPackage*, RWDBConnection& connection) {
    if (_startOfWeek != -1) CvSetStartOfWeek(connection, _startOfWeek).execute();
}

void TrafficGatewayManager::compareTstamp(CvCompareTstamp* comparer) { _comparer.reset(comparer); }

int TrafficGatewayManager::trafficMatrixCompareTo(CvTstampId* a, CvTstampId* b) const {
    if (_comparer) return _comparer->compare(a, b);
    // Without a comparer: the ids' integer values (a null id first).
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return a->id() < b->id() ? -1 : (a->id() > b->id() ? 1 : 0);
}

int TrafficGatewayManager::trafficMatrixIsEqual(CvTstampId* a, CvTstampId* b) const {
    return trafficMatrixCompareTo(a, b) == 0 ? 1 : 0;
}

CvTstampId* TrafficGatewayManager::findTstampId(int id) { return _timeTable ? _timeTable->get(id) : nullptr; }

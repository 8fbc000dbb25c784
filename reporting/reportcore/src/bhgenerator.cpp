#include "reportcore/bhgenerator.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "dictmodel/contextmanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "gwmodel/gateway.h"
#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "predict/bhdata.h"
#include "predict/pabh.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportcore/busyhourdeterminer.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportgatewayfactory.h"
#include "reportcore/storedbusyhourloader.h"
#include "reportdefs/bhreportcontent.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/timetruncator.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "threadkit/statusprovider.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "trending/reportoptions.h"

namespace {

CvEnvironment useScenario("CV_USESCENARIO");
CvEnvironment debugNormalized("CV_DEBUG_NORMALIZED");
CvEnvironment showBusyHourResult("CV_SHOWBUSYHOURRESULT");

const char* const kBySlice = "BHGenerator::determineBusyHourBySlice()";
const char* const kDBH = "BHGenerator::DBH";
const char* const kStoreRun = "BHGenerator::doBusyHourStoreRun()";
const char* const kFetchStored = "BHGenerator::fetchStoredBusyHours()";
const char* const kFetchForecast = "BHGenerator::fetchForecastData()";
const char* const kTimeFormat = "%Y-%m-%d %H:%M:%S";
const RWEString kRows("DATASET.DATA.OBJECT");

RWEString day(const RWDate& date) { return RWEString(date.asString("%Y-%m-%d")); }

// "<first> to <last>" of a slice's days.
RWEString period(const DateTimeScope& slice) { return day(slice.firstDay()) + " to " + day(slice.lastDay()); }

bool mentionsDisconnect(const CvException& e) { return RWEString(e.why()).index("disconnect") != RW_NPOS; }

// A manager handed to the data manager the moment it is made, so that a failure after it
// leaves nothing unowned.
BHInstanceManager* newManager(PRContextManagerHandle handle, const BusyHourDeterminerDef& def,
                              CvTimeAggregation agg, const RWEString& brokenEntityId) {
    return new BHInstanceManager(handle, def, agg, brokenEntityId);
}

}  // namespace

BHGenerator::BHGenerator(LogUser& logUser, const DbConnectionDef& db, PRContextManagerHandle ddHandle,
                         ReportScenarioDef* scenarioDef, CvStatusProvider* statusProvider,
                         BHDataManager* bhDataManager, DateTimeScope* dtScope, const RWEString& reportId,
                         const RWEString& contextId, unsigned dontPurgeNullRows, int frequency, int frequencyId,
                         const RWEString& brokenEntityId)
    : _logUser(&logUser), _db(db), _ddHandle(ddHandle), _scenarioDef(scenarioDef), _statusProvider(statusProvider),
      _bhDataManager(bhDataManager), _dtScope(dtScope), _contextId(contextId), _reportId(reportId),
      _brokenEntityId(brokenEntityId), _dontPurgeNullRows(dontPurgeNullRows), _frequencyId(frequencyId),
      _frequency(frequency), _stride(getBusyHourStride()) {
    trace("BHGenerator::BHGenerator", "BHGenerator::BHGenerator");
}

BHGenerator::~BHGenerator() {
    if (showBusyHourResult.intValue() != 0) {
        try {
            logBusyHours();
        } catch (...) {  // a destructor does not throw
        }
    }
    trace("BHGenerator::~BHGenerator", "BHGenerator::~BHGenerator");
}

void BHGenerator::log(const RWEString& text) { _logUser->log(text.data(), 2); }

void BHGenerator::trace(const char* function, const RWEString& message) {
    if (_logUser)
        CvTraceStatic::output(function, message.data(), _logUser->errorStream());
    else
        CvTraceStatic::output(function, message.data());
}

int BHGenerator::nHighCount(CvTimeAggregation agg) const {
    if (_percentile >= 0 && _percentile < 100) {
        const int days = agg.maxDays();
        return days < 1 ? 31 : days;
    }
    return _normalizedCount == 0 ? 31 : _normalizedCount;
}

int BHGenerator::determineBusyHourBySlice(const BusyHourDeterminerDef& def, CvTimeAggregation agg,
                                          TimeTruncator* truncator) {
    trace(kBySlice, "Stride := " + RWEString(_stride));
    _bhDataManager->manage(newManager(_ddHandle, def, agg, _brokenEntityId), 1);
    const int n = nHighCount(agg);
    BHInstanceManager* nHigh = newManager(_ddHandle, BusyHourDeterminerDef(def, 0, n), agg, _brokenEntityId);
    _bhDataManager->manageNHigh(nHigh, 1);

    int successful = 0;
    const RWDate last = _dtScope->lastDay();
    // A scope without days has no slice (its first and last days are not dates).
    const RWDate start = _dtScope->isEmpty() ? last + 1 : _dtScope->firstDay();
    for (RWDate first = start; first <= last; first += _stride) {
        RWDate end = first + _stride;
        if (end > last + 1) end = last + 1;
        const std::unique_ptr<DateTimeScope> slice(_dtScope->slice(first, end));
        if (!slice || slice->isEmpty()) continue;
        trace(kBySlice, "Computing busy hour for slice: " + slice->description());
        try {
            const int ok = determineBusyHourSlice(def, bhInstanceManager(), truncator, slice.get(), 0);
            checkStatus();
            if (ok) ++successful;
            _daCheck = false;
        } catch (const CvDataAvailabilityException& e) {
            log("Busy hour determination failed for period: " + period(*slice) + ". " + e.asString() + "\n");
            throw;
        } catch (const CvException& e) {
            log("Warning. Busy hour determination failed for period: " + period(*slice) + ". " + e.asString() +
                "\n");
            if (mentionsDisconnect(e)) throw;
        }
    }
    if (successful == 0) {
        log("No data found during busy hour determination.\n");
        throw CvException("No data found during busy hour determination.");
    }
    computePercentile(def, agg, _bhDataManager->nhInstanceManager());
    return successful;
}

int BHGenerator::determineBusyHourSlice(const BusyHourDeterminerDef& def, BHInstanceManager* manager,
                                        TimeTruncator* truncator, DateTimeScope* slice, int flag) {
    ReportContent content(*_logUser, _reportId, _contextId, def.clusterEntityId, "0", TimeAggHour, TimeAggHour,
                          _frequencyId, _frequency, flag);
    return internalDetermineBusyHours(def, manager, truncator, &content, 0, slice, nullptr);
}

int BHGenerator::internalDetermineBusyHours(const BusyHourDeterminerDef& def, BHInstanceManager* manager,
                                            TimeTruncator* truncator, ReportContent* content, int normalizing,
                                            DateTimeScope* slice, BHInstanceManager* loadManager) {
    trace(kDBH, "Starting...");
    log("===================================\nSTARTING BUSY HOUR DETERMINATION...\n");
    content->setDatabase(_db);
    content->addReportFieldDef(new ReportFieldDef(0, "busyHourCalc", "busyHourCalc", "", def.expressionString,
                                                  def.entityId, "", "", "", "", 0, true));
    const RWEString clusterName = entityName(def.clusterEntityId);
    const int ignoreScenario = (clusterName == "System" && useScenario.intValue() == 0) ? 1 : 0;

    trace(kDBH, "Creating gateway factory.");
    ReportGatewayFactory factory(*_logUser, "bh", content, _ddHandle, slice, _scenarioDef, ignoreScenario,
                                 normalizing ? 1 : 0, _statusProvider, _useReparenting, 0, 0);
    // The slice's own days: the entity rows are the slice's, so traffic rows of other days
    // would find no parent.
    factory.setTimesFromScope(true);
    if (factory.buildGateway(normalizing) == 0) throw CvException("Unable to build a busy hour gateway.");
    if (_callbacks) _callbacks->storeDataDependency();

    int loaded = 0;
    if (_daCheck && !def.fieldId.isNull()) {
        trace(kDBH, "Load Gateway. (DACheck)");
        RWOrdered fields;
        const long id = rwLeadingLong(def.fieldId.data());
        if (id > 0) fields.insert(new RWCollectableInt(static_cast<int>(id)));
        try {
            loaded = factory.loadGateway(loadManager, slice->firstDay(), slice->lastDay(), fields);
        } catch (...) {
            fields.clearAndDestroy();
            throw;
        }
        fields.clearAndDestroy();
    } else {
        trace(kDBH, "Load Gateway.");
        loaded = factory.loadGateway(loadManager, slice->firstDay(), slice->lastDay());
    }
    if (loaded == 0) throw CvException("Unable to load a busy hour gateway.");

    checkStatus();
    const std::unique_ptr<CvExpression> expression(factory.warpedExpression(def.entityId, def.expressionString));
    if (!expression)
        throw CvException("Unable to generate a valid expression for busy hour determiner: " + def.entityId + "/" +
                          def.expressionString);
    const RWEString expressionText = expression->asString(0);
    const std::unique_ptr<TrafficGatewayManager> gatewayManager(factory.releaseGateway());
    if (!gatewayManager) throw CvException("Unable to load a busy hour gateway.");
    CvGateway* gateway = &gatewayManager->gateway();

    // The missing-data check evaluates the validity of every row: the walk reads it from there.
    BHValidity validity;
    if (!normalizing) busyHourMissingData(def, gateway, clusterName, factory.isValidExpression(0), &validity);

    BHInstanceBuilder builder(manager);
    trace("BHD Expression =>", clusterName + "::" + expressionText);
    FilterableCollection* package = gateway->findCollection(clusterName.data());
    // A gateway without the cluster's collection has nothing to walk.
    if (package == nullptr) throw CvException("No busy hour cluster package: " + clusterName);
    BusyHourDeterminer determiner(def, truncator, &builder);
    BHEvaluationDriver driver(gateway, factory.isValidExpression(static_cast<int>(_dontPurgeNullRows)), nullptr);
    driver.addDeterminer(&determiner);
    driver.useValidity(&validity);

    std::unique_ptr<BHInstanceManager> dayManager;
    std::unique_ptr<BHInstanceBuilder> dayBuilder;
    std::unique_ptr<TruncateToPeriod> dayTruncator;
    std::unique_ptr<BusyHourDeterminer> dayDeterminer;
    BHInstanceManager* nHigh = _bhDataManager->nhInstanceManager();
    if (nHigh) {
        dayManager = std::make_unique<BHInstanceManager>(_ddHandle, def, CvTimeAggregation(TimeAggDay),
                                                         _brokenEntityId);
        dayBuilder = std::make_unique<BHInstanceBuilder>(dayManager.get());
        dayTruncator = std::make_unique<TruncateToPeriod>(CvTimeAggregation(TimeAggDay));
        dayDeterminer = std::make_unique<BusyHourDeterminer>(def, dayTruncator.get(), dayBuilder.get());
        driver.addDeterminer(dayDeterminer.get());
    }

    const int rc = driver.goFigure(package, expressionText);
    _confidenceFactor = ConfidenceReport::calculateConfidenceFactor(driver.validCount(), driver.invalidCount());
    checkStatus();
    if (nHigh) {
        nHigh->accumulate(dayManager.get());
        checkStatus();
    }
    if (rc == 0)
        throw CvException("No data returned by busy hour determiner: [" + clusterName + "]![" + expressionText + "]");
    trace(kDBH, "Finished ");
    log("\n=================================\n");
    return rc;
}

void BHGenerator::computePercentile(const BusyHourDeterminerDef& def, CvTimeAggregation agg,
                                    BHInstanceManager* nHighManager) {
    if (_percentile < 0 || _percentile >= 100) return;
    const char* const f = "BHGenerator::computePercentile";
    if (showBusyHourResult.intValue() != 0 && nHighManager) log("NH MANAGER:\n" + nHighManager->asString());
    trace(f, "Computing Percentile: " + RWEString(_percentile));
    if (nHighManager) nHighManager->filterPercentile(_percentile);
    BHInstanceManager* manager = newManager(_ddHandle, def, agg, _brokenEntityId);
    _bhDataManager->manage(manager, 1);
    if (nHighManager) manager->accumulate(nHighManager);
    trace(f, "Finished Percentile computation.");
}

int BHGenerator::normalizeBusyHours(const BusyHourDeterminerDef& def, CvTimeAggregation agg,
                                    const RWEString& attemptsFieldId, const RWEString& attemptsFieldName,
                                    const RWEString& attemptsFieldEntity, const RWEString& storedBusyHourId,
                                    int filter, int factor) {
    if (_normalizedCount == 0) throw CvException("Internal Error: Count not set with Filtered N-High");
    checkStatus();
    log("===================================\nSTARTING BUSY HOUR NORMALIZATION...\n");
    const std::unique_ptr<BHInstanceManager> keptBusyHours(_bhDataManager->bhInstanceManager());
    const std::unique_ptr<BHInstanceManager> keptNHigh(_bhDataManager->nhInstanceManager());
    _bhDataManager->manage(nullptr, 0);
    _bhDataManager->manageNHigh(nullptr, 0);
    const bool debug = debugNormalized.intValue() != 0;
    if (debug) {
        log("PRE-NORMALIZE BUSY HOURS\n");
        log("(NORMALIZE) BH INSTANCE MANAGER\n");
        if (keptBusyHours) log(keptBusyHours->asString());
        log("(NORMALIZE) NH INSTANCE MANAGER\n");
        if (keptNHigh) log(keptNHigh->asString());
    }
    if (attemptsFieldName.isNull() || attemptsFieldId.isNull() || attemptsFieldEntity.isNull())
        throw CvException("Filtered N-High: Invalid filter field.");
    log("Using Filter Field:\nfield-id: " + attemptsFieldId + "\nname:     " + attemptsFieldName +
        "\nentity:   " + attemptsFieldEntity + "\ncluster:  " + def.clusterEntityId + "\nr-context: " + _contextId +
        "\n");
    const BusyHourDeterminerDef attempts("", def.clusterEntityId, attemptsFieldEntity, attemptsFieldId,
                                         attemptsFieldName, 0, _normalizedCount, 0);
    // The data manager owns both (the delete flag only concerns the previous ones).
    auto* attemptsDay = newManager(_ddHandle, attempts, CvTimeAggregation(TimeAggDay), _brokenEntityId);
    _bhDataManager->manage(attemptsDay, 0);
    auto* attemptsNHigh = newManager(_ddHandle, BusyHourDeterminerDef(attempts, 0, _normalizedCount), agg,
                                     _brokenEntityId);
    _bhDataManager->manageNHigh(attemptsNHigh, 0);

    BHReportContent content(*_logUser, _reportId, _contextId, def.clusterEntityId, "0", TimeAggHour, TimeAggHour,
                            _frequencyId, _frequency, 0, 1, storedBusyHourId != "0" ? 1 : 0, storedBusyHourId);
    TruncateToPeriod truncator(agg);
    const int rc = internalDetermineBusyHours(attempts, attemptsDay, &truncator, &content, 1, _dtScope,
                                              keptNHigh.get());
    if (debug) {
        log("PRE-NORMALIZE BUSY HOURS (ATTEMPTS)\n");
        log("(NORMALIZE) NH INSTANCE MANAGER\n" + attemptsNHigh->asString());
        log("(NORMALIZE) BH INSTANCE MANAGER\n" + attemptsDay->asString());
    }
    if (rc != 0) {
        if (debug)
            log("Normalizing Busy Hours: " + RWEString(_normalizedCount) + ", " + RWEString(filter) + ", " +
                RWEString(factor) + "\n");
        attemptsDay->normalizeNHigh(_normalizedCount, filter, static_cast<double>(factor));
        if (debug) log("NORMALIZED BUSY HOURS (ATTEMPTS)\n(NORMALIZE) BH INSTANCE MANAGER\n" + attemptsDay->asString());
    }
    log("FINISHED BUSY HOUR NORMALIZATION :  " + RWEString(rc) + "\n=================================\n");
    return rc;
}

void BHGenerator::logBusyHours() {
    if (BHInstanceManager* nHigh = _bhDataManager->nhInstanceManager()) log("NH HOURS:\n" + nHigh->asString());
    if (BHInstanceManager* bh = _bhDataManager->bhInstanceManager()) log("BUSY HOURS:\n" + bh->asString());
}

RWEString BHGenerator::entityName(const RWEString& entityId) {
    PRContextManager* body = _ddHandle.getBody();
    if (!body) return RWEString();
    PREntityContext* context = body->findEntityContext(_contextId, entityId);
    return context ? context->collectionName() : RWEString();
}

BHInstanceManager* BHGenerator::bhInstanceManager() { return _bhDataManager->bhInstanceManager(); }

void BHGenerator::checkStatus() {
    if (_statusProvider) _statusProvider->checkStatus(1);
}

void BHGenerator::setStatus(const RWEString& text) {
    if (_callbacks) _callbacks->setStatus(text);
}

void BHGenerator::busyHourMissingData(const BusyHourDeterminerDef& def, CvGateway* gateway,
                                      const RWEString& clusterName, const RWEString& validityExpression,
                                      BHValidity* validity) {
    if (!_callbacks) return;
    if (validity)
        _callbacks->busyHourMissingDataWithValidity(def, gateway, clusterName, validityExpression, *validity);
    else
        _callbacks->busyHourMissingData(def, gateway, clusterName, validityExpression);
}

// ---- The store run and the stored busy hours ----

int BHGenerator::doBusyHourStoreRun(ReportOptions& options, const BusyHourDeterminerDef& def, int taskId) {
    if (!_brokenEntityId.isNull()) _stride = 1;
    trace(kStoreRun, "Stride := " + RWEString(_stride));
    Stopwatch watch(1);
    TruncateToPeriod dayTruncator{CvTimeAggregation(TimeAggDay)};
    RWEString errors;
    RWEString firstError;
    bool haveFirstError = false;
    int stored = 0;
    const RWDate last = _dtScope->lastDay();
    const RWDate start = _dtScope->isEmpty() ? last + 1 : _dtScope->firstDay();
    for (RWDate first = start; first <= last; first += _stride) {
        _bhDataManager->manage(newManager(_ddHandle, def, CvTimeAggregation(TimeAggDay), _brokenEntityId), 1);
        RWDate end = first + _stride;
        if (end > last + 1) end = last + 1;
        RWEString error;
        const int ok = calculateStoredBusyHour(first, end, def, &dayTruncator, error);
        if (!error.isNull()) {
            errors += error + "\n";
            if (!haveFirstError) {
                firstError = error;
                haveFirstError = true;
            }
        }
        if (ok && storeBusyHours(taskId, options.bhStoreProc()) != 0) ++stored;
    }
    if (stored == 0) throw CvException(firstError);
    if (!errors.isNull()) log("WARNING: Busy hour failed for at least one time slice:\n" + errors);
    log("<TIME> Busy Hour determination (total) took := " + RWEString(watch.stop()) + "s\n");
    return 1;
}

int BHGenerator::calculateStoredBusyHour(const RWDate& first, const RWDate& end, const BusyHourDeterminerDef& def,
                                         TimeTruncator* truncator, RWEString& error) {
    const std::unique_ptr<DateTimeScope> slice(_dtScope->slice(first, end));
    if (!slice || slice->isEmpty()) return 0;
    return calculateStoredBusyHourInternal(def, truncator, slice.get(), error);
}

int BHGenerator::calculateStoredBusyHourInternal(const BusyHourDeterminerDef& def, TimeTruncator* truncator,
                                                 DateTimeScope* slice, RWEString& error) {
    trace("BHGenerator", "Computing busyhour for slice: " + slice->description());
    setStatus("reportmaker computing busy hour determiner set: " + period(*slice));
    Stopwatch watch(1);
    try {
        const int rc = determineBusyHourSlice(def, bhInstanceManager(), truncator, slice, 1);
        trace("BHGenerator", "<TIME> BH Determination took := " + RWEString(watch.stop()) + "s");
        checkStatus();
        return rc;
    } catch (const CvDataAvailabilityException& e) {
        log("Busy hour determination failed for period: " + period(*slice) + ". " + e.asString() + "\n");
        throw;
    } catch (const CvException& e) {
        // A client that has gone ends the run, as in the computed walk.
        if (mentionsDisconnect(e)) throw;
        const RWEString message =
            "Warning. Busy hour determination failed for period: " + period(*slice) + ".  " + e.asString();
        setStatus(message);
        trace("BHGenerator", message);
        error = message;
        return 0;
    }
}

int BHGenerator::storeBusyHours(int taskId, const RWEString& procedure) {
    const char* const f = "BHGenerator::storeBusyHours";
    trace(f, "starting.");
    Stopwatch watch(1);
    StoredBusyHourLoader loader(taskId, _db, _logUser);
    loader.store(_bhDataManager->bhInstanceManager(), procedure);
    trace(f, "<TIME> BH Update (in DB) took := " + RWEString(watch.stop()) + "s");
    return 1;
}

int BHGenerator::fetchStoredBusyHours(const BusyHourDeterminerDef& def, CvTimeAggregation agg,
                                      XMLQueryInterface& query, BHDataManager::DimensionType type,
                                      const RWEString& scenarioId) {
    trace(kFetchStored, agg.aggregationDesc());
    _bhDataManager->manageNHigh(newManager(_ddHandle, BusyHourDeterminerDef(def, 0, nHighCount(agg)), agg,
                                           _brokenEntityId),
                                1);
    if (type == BHDataManager::DABH) {
        trace(kFetchStored, "Setting DABH manager.");
        _bhDataManager->manage(newManager(_ddHandle, BusyHourDeterminerDef(def, 0, 1), agg, _brokenEntityId), 1);
    }
    trace(kFetchStored, "Loading busy hour data...");
    const int rc = fetchForecastData(def, agg, query, type, scenarioId);
    computePercentile(def, agg, _bhDataManager->nhInstanceManager());
    trace(kFetchStored, "Done.");
    return rc;
}

int BHGenerator::fetchForecastData(const BusyHourDeterminerDef& def, CvTimeAggregation agg,
                                   XMLQueryInterface& query, BHDataManager::DimensionType type,
                                   const RWEString& scenarioId) {
    auto* dataset = new PABHDataset(agg);
    _bhDataManager->manage(dataset);
    std::unique_ptr<TimeTruncator> truncator;
    if (agg.type() == TimeAggAllHours)
        truncator = std::make_unique<TruncateToUnity>();
    else
        truncator = std::make_unique<TruncateToPeriod>(agg);

    const RWTime lastTime = _dtScope->lastTime();
    const RWEString first = _dtScope->sqlDateString(_dtScope->firstTime());
    const RWEString second = _dtScope->sqlDateString(lastTime.isValid() ? lastTime - 1L : lastTime);

    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startTransaction();
    // The session's temporaries exist on a new connection too; a pooled connection may hold
    // the entities of an earlier request.
    request.startProcedure("rg_common.initialize");
    request.endNode();
    request.startOSQL("DELETE FROM cvda_entitylist_tmp", RWEString());
    request.endNode();
    request.startOSQL("INSERT INTO cvda_entitylist_tmp SELECT field.entity_id FROM pm_busyhour, cvd_dict_field field "
                      "WHERE pm_busyhour.id = :id AND field.field_id = pm_busyhour.field_id ",
                      RWEString());
    request.addBindVariable(CvXMLQuery::_INT, def.Id, CvXMLQuery::_EMPTY);
    request.endNode();
    request.startProcedure("rgu_scenario.ParseScenario");
    request.addProcedureArg(CvXMLQuery::_INT, scenarioId, CvXMLQuery::_EMPTY, true);
    request.addProcedureArg("DATETIME", first, CvXMLQuery::_EMPTY, true);
    request.addProcedureArg("DATETIME", second, CvXMLQuery::_EMPTY, true);
    request.addProcedureArg(CvXMLQuery::_STRING, _useReparenting ? "Y" : "N", CvXMLQuery::_EMPTY, true);
    request.endNode();
    request.startOSQL("SELECT COALESCE(map.synthetic_id, dbh.instance_id) AS instance_id, "
                      "to_char(dbh.tstamp, 'YYYY-MM-DD HH24:MI:SS'), dbh.value "
                      "FROM rg_stored_dbh dbh "
                      "LEFT JOIN rg_scenario_remap_tmp map ON dbh.instance_id = map.instance_id "
                      "AND dbh.tstamp BETWEEN map.starttime AND map.endtime "
                      "JOIN cvda_scenario_instance_tmp scenario "
                      "ON scenario.instance_id = COALESCE(map.synthetic_id, dbh.instance_id) "
                      "WHERE dbh.summary_id = :id AND dbh.tstamp BETWEEN :first AND :second ",
                      RWEString());
    request.addBindVariable(CvXMLQuery::_INT, def.Id, CvXMLQuery::_EMPTY);
    request.addBindVariable("DATETIME", first, CvXMLQuery::_EMPTY);
    request.addBindVariable("DATETIME", second, CvXMLQuery::_EMPTY);
    request.endNode();
    request.endTransaction();
    trace(kFetchForecast, "Fetching stored forecast data with:\n " + CvXMLio::writeToString(&request.element()));

    int rows = 0;
    try {
        const std::unique_ptr<CvXMLElement> reply(query.executeQuery(request.element()));
        if (!reply) throw CvException("no answer to the stored busy hour query");
        BHInstanceManager* nHigh = _bhDataManager->nhInstanceManager();
        BHInstanceManager* busyHours = _bhDataManager->bhInstanceManager();
        BHInstanceBuilder nHighBuilder(nHigh);
        BHInstanceBuilder busyHourBuilder(busyHours);
        BDAVBuilder bdav(dataset, 7);
        struct StampFacts {
            RWTime time;
            RWTime period;
            bool included;
        };
        std::unordered_map<std::string, StampFacts> stamps;
        const RWOrdered objects = reply->getNamedElements(kRows);
        for (size_t i = 0; i < objects.entries(); ++i) {
            const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
            if (object->getAttribute("Class") != "Table1") continue;
            const CvXMLCharacterData* data = object->getCharacterData();
            if (data == nullptr) continue;
            const RWEString& row = data->getData();
            // instance|time stamp|value
            const size_t bar1 = row.index("|");
            const size_t bar2 = bar1 == RW_NPOS ? RW_NPOS : row.index("|", bar1 + 1);
            const RWEString instance(RWCString(row.data(), bar1 == RW_NPOS ? row.length() : bar1));
            const std::string key = bar1 == RW_NPOS ? std::string()
                                    : bar2 == RW_NPOS ? std::string(row.data() + bar1 + 1)
                                                      : std::string(row.data() + bar1 + 1, bar2 - bar1 - 1);
            const double value = bar2 == RW_NPOS ? 0.0 : std::strtod(row.data() + bar2 + 1, nullptr);
            // Many rows share a time stamp (one per instance): each text is parsed, truncated
            // and checked against the scope once.
            auto known = stamps.find(key);
            if (known == stamps.end()) {
                const GetDate time(key.c_str(), kTimeFormat);
                if (!time.isValid()) throw CvException("Busy hour query returning invalid times: " + row);
                if (stamps.size() >= 65536) stamps.clear();
                known = stamps
                            .emplace(key, StampFacts{time.time(), truncator->truncateTime(time.time()),
                                                             _dtScope->isDateIncluded(time.date()) != 0})
                            .first;
            }
            const StampFacts& facts = known->second;
            if (!facts.included) continue;
            ++rows;
            const BHData record(instance, "", facts.period, facts.time, value, 0.0);
            if (type == BHDataManager::BDAV5) bdav.accumulate(record);
            if (nHigh) nHighBuilder.accumulate(record);
            if (busyHours) busyHourBuilder.accumulate(record);
        }
    } catch (CvException& e) {
        _logUser->logError(("Stored busy hour query failed: " + e.asString() + "\n").data(), nullptr);
        e.context("Executing Stored Busy Hour query.");
        throw;
    }
    if (_bhDataManager->pabhDataset() && type != BHDataManager::BDAV5)
        _bhDataManager->pabhFetch(query, rwLeadingInt(def.Id.data()), _dtScope);
    trace(kFetchForecast, "Rows loaded = " + RWEString(rows));
    return 1;
}

// The order of a report run: the generator plug-in's entry (a confidence report or the
// normal run), the normal run's phases, and the trending engine's nested internal run, with
// the engine maker this library registers for it when it loads.
#include <memory>

#include "domtree/xmlelement.h"
#include "formula/trending.h"
#include "kitext/exception.h"
#include "perftable/reportfactory.h"
#include "reportcore/bhdatamanager.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportbuilder.h"
#include "reportcore/reportengine.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trending/lrdbconnection.h"
#include "trending/lrgenerator.h"
#include "trending/reportoptions.h"

namespace {

void alwaysTrace(LogUser& log, const char* function, const RWEString& text) {
    CvTraceStatic::output(function, text.data(), log.errorStream());
}

RWEString number(int n) { return RWEString(n, RWEString::formatInt); }

// The report control of a run: in the spool file's directory, with no control line.
std::unique_ptr<ReportControl> runReportControl(LogUser& log, ReportOptions& options, ReportDef& def) {
    return std::make_unique<ReportControl>(ReportBuilder::spoolDirectory(options.spoolFile()), log, def, 20);
}

// Trending's nested runs use this engine.
const bool engineMakerRegistered = [] {
    LRGenerator::registerEngineMaker([](LogUser& logUser, ReportOptions& options, CvStatusProvider* statusProvider,
                                        LRData::LRDataCalculator calculator, LRDataManager* cache,
                                        const DbConnectionDef& database, std::unique_ptr<ReportDef> definition,
                                        CvExpFunctionFingerprint* fingerprint) {
        ReportEngine engine(logUser, options, 0, statusProvider);
        engine.setLRCalculator(calculator);
        engine.setLRDataManager(cache);
        DbConnectionDef copy(database);
        engine.setDatabase(copy);
        return engine.runInternalReport(definition.release(), fingerprint);
    });
    return true;
}();

}  // namespace

CvXMLElement* ReportEngine::determineReport(CvXMLElement* request) {
    const char* const f = "ReportEngine::determineReport";
    alwaysTrace(*_logUser, f, " determining report type ");
    ReportDef& def = definition("determineReport");
    const std::unique_ptr<ReportControl> control = runReportControl(*_logUser, *_options, def);
    if (def.isConfidenceReport()) {
        alwaysTrace(*_logUser, f, "Running confidence report.");
        // Made only for a confidence report: its query interface is the engine's database
        // connection, which a normal run must not touch before its sid check.
        ConfidenceReport report(control.get(), this, &def, *_logUser, xmlQueryInterface());
        report.runConfidenceReport(*_logUser);
        return nullptr;
    }
    trace(f, "Running RGZ report.");
    return runReport(request);
}

CvXMLElement* ReportEngine::runReport(CvXMLElement* request) {
    const char* const f = "ReportEngine::runReport";
    alwaysTrace(*_logUser, f, "running the report");
    ReportDef& def = definition("runReport");
    def.setDTSFrequencyId(_dtsFrequencyId, _dtsFrequency);
    _numGoodLRCalculations = 0;
    _numBadLRCalculations = 0;
    if (sid().isNull())
        throw CvException("Error. Bad database connection info. Check for DBSID and DBUSER environment entries.\n");
    // The regression data manager and its dedicated session are made when first needed (a
    // regression step, a limit or trend value, busy-hour days stored for a nested run): most
    // runs need neither, and the session costs a connection and its set-up.

    std::unique_ptr<CvXMLElement> result;
    int ok = 1;
    if (usingBusyHour() || def.nHighHours()) {
        ok = computeBusyHour();
        if (ok && def.trimDTScope()) trimForecastScope();
    }
    if (def.store()) ok = 0;
    if (ok && def.kind() == 'N') {
        _normalizedSetAggregation = def.normalizedDetail() == "1" ? 0 : 1;
        _logUser->log(("Setting _normalizedSetAggregation to " + number(_normalizedSetAggregation) + ".\n").data(), 2);
    }
    if (ok) ok = buildTrafficGateway();
    if (ok) {
        if (_trendingUDCs.entries() > 0) {
            alwaysTrace(*_logUser, f, "Trending UDCs - performing LinearRegression");
            performLinearRegression();
        }
        ok = loadGateway();
    }
    if (ok) {
        checkStatus();
        if (def.isCPFail() && def.doMissingData()) fetchECPInstanceNames();
        if (!isUDR()) fetchDaysInReport();
        createNameFinder();
        result.reset(buildReports());
        checkStatus();
        if (request) {
            if (!result) result.reset(XMLReportFactory::emptyResult());
            processHierarchy(result.get(), request);
        }
    }

    if (_options->trackTimes()) showTimes();
    if (_numBadLRCalculations >= 1 && _numGoodLRCalculations < 1)
        alwaysTrace(*_logUser, f, "ERROR: Failed to populate data for any projectTime/trend UDCs");
    else
        alwaysTrace(*_logUser, f,
                    "NumBadLRCalculations: " + number(_numBadLRCalculations) +
                        " NumGoodLRCalculations(): " + number(_numGoodLRCalculations));
    return result.release();
}

int ReportEngine::runInternalReport(ReportDef* definitionIn, CvExpFunctionFingerprint* fingerprint) {
    const char* const f = "ReportEngine::runInternalReport()";
    std::unique_ptr<ReportDef> given(definitionIn);
    alwaysTrace(*_logUser, f, "Running internal transient report");
    if (!given) throw CvException("ReportEngine::runInternalReport(): no report definition");
    if (!fingerprint) throw CvException("ReportEngine::runInternalReport(): no fingerprint");

    LRDBConnection* connection = getLRDBConnection();
    const int key = connection->getFingerprintId(taskId(), fingerprint->key());
    fingerprint->setSpare(key);
    trace(f, "Setting the DBkey for '" + fingerprint->key() + "' DB key ' " + number(key) + "'");
    connection->setFingerprint(fingerprint);

    _internalRun = true;
    if (_dtScope && !(_reportDef && _reportDef->dateTimeScope() == _dtScope)) delete _dtScope;
    _dtScope = nullptr;
    _reportDef = std::move(given);
    configureDefinition(f, nullptr);

    trace("ReportEngine::determineReport", "Creating Pathname");
    trace("ReportEngine::determineReport", "Creating ReportControl");
    // Made as for a plug-in run and not used by the nested run.
    const std::unique_ptr<ReportControl> control = runReportControl(*_logUser, *_options, *_reportDef);
    const std::unique_ptr<CvXMLElement> result(runReport(nullptr));
    alwaysTrace(*_logUser, f, "ReportEngine complete");
    return 1;
}

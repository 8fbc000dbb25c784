// Building a run's report tables by the report's kind and writing them: the user-defined
// report's spool file, the visualisation file, the XML result, the report file product's
// control and data files, or the one report file; the handoff report and the forwarding of
// a finished report's control file to a report listener. The files go through the writers
// the report builders share (reportstore.h), which open them without following a link.
#include <memory>

#include "domtree/xmlelement.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "perftable/handles.h"
#include "reportcore/cpfhandoffreportbuilder.h"
#include "reportcore/reportbuilder.h"
#include "reportcore/reportengine.h"
#include "stopwatchrun.h"
#include "reportcore/reportstore.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sockipc/server.h"
#include "sysutil/loguser.h"
#include "sysutil/pathname.h"
#include "sysutil/socketaddress.h"
#include "trafficstore/bhinstancemanager.h"
#include "trending/lrdbconnection.h"
#include "trending/reportoptions.h"

namespace {

// Results of the XML form: the kinds that ask for it, or raw data to the output.
bool xmlOutput(const ReportDef& def) {
    const int kind = def.kind();
    return def.doRaw() != 0 || kind == 'Z' || kind == 'A' || kind == 'G';
}

bool matrixReport(const ReportDef& def) { return def.matrixAggregation() != TimeAggNone; }

}  // namespace

CvXMLElement* ReportEngine::buildReports() {
    trace("ReportEngine::buildReports", " building reports..");
    ReportDef& def = definition("buildReports");
    const StopwatchRun timer(_evalTimer);
    try {
        Tokenizer line(reportControlData(), 0);
        _reportControl.reset();
        _reportControl = std::make_unique<ReportControl>(ReportBuilder::spoolDirectory(_options->spoolFile()), line,
                                                         *_logUser, def, 20);
        const bool missingData = def.doMissingData() && !def.doStored() && !usingBusyHour();
        const auto collateMissing = [&] { collateMissingData(tsGateway(), entityName(entityId()), ""); };
        if (missingData && def.kind() != 'H') collateMissing();

        int ok = 0;
        if (isUDR()) {
            ok = buildTablesForUDR();
        } else if (def.kind() == 'H') {
            ok = buildNHighReport(determineNHighHours());
            if (missingData) collateMissing();
        } else if (def.kind() == 'D') {
            BHInstanceManager* days = determineNHighDays();
            ok = buildNHighReport(days);
            if (_internalRun) {
                days->setLogUser(_logUser);
                trace("ReportEngine::buildReports", "Storing raw busy hour data for LRGenerator");
                days->storeRawBHData(taskId(), getLRDBConnection(), def.highRank() - def.lowRank() + 1,
                                     getLRDataManager(), _lrCalculator);
                trace("ReportEngine::buildReports", "Finished storing busy hour data for LRGenerator");
            }
        } else if (def.kind() == 'O') {
            buildHandoff();
            ok = 1;
        } else if (isCPFail()) {
            configureWarpScalers();
            makeCPFailReport();
            ok = 1;
        } else if (!matrixReport(def)) {
            configureWarpScalers();
            ok = prepareIndividualTable() && prepareSummaryTable() && prepareTotalTable() && doIndividual() &&
                 doSummary();
        } else {
            configureWarpScalers();
            // The matrix writes its own file; outputReport then writes nothing.
            doMatrix();
            ok = 1;
        }

        if (!ok) {
            _logUser->log("report build failed.\n", 2);
            return nullptr;
        }
        if (def.doMissingData() && !def.doStored() && entityName(entityId()) != "System") buildMissingDataReport();
        return outputReport();
    } catch (CvException& e) {
        if (RWEString(e.why()) == "NODATA") throwNoDataReason();
        throw;
    }
}

CvXMLElement* ReportEngine::outputReport() {
    ReportDef& def = definition("outputReport");
    if (matrixReport(def)) return nullptr;
    const RWEString spool = _options->spoolFile();
    std::unique_ptr<CvXMLElement> result;
    int ok = 0;
    if (isUDR()) {
        ok = writeUDRReport(spool);
    } else if (def.visualize()) {
        ok = storeForVisualize();
    } else if (xmlOutput(def)) {
        result.reset(writeReportXML(isCPFail() ? _cpFailTable.get() : _individualTable.get(), _summaryTable.get(),
                                    _totalTable.get(), spool, *_logUser));
        ok = 1;
    } else if (_options->telvoraFormat()) {
        if (!_reportControl) throw CvException("ReportEngine::outputReport(): no report control");
        _reportControl->prepareDataFiles();
        ok = _reportControl->writeControlFile(spool + ".ctl");
        if (ok) ok = _reportControl->writeDataFiles() ? 1 : 0;
    } else {
        ok = storeReport();
    }
    if (ok && !_internalRun) updateDiskUsage(true);
    return result.release();
}

int ReportEngine::storeReport() {
    trace("ReportEngine::storeReport", " storing the report");
    if (!_reportControl) throw CvException("ReportEngine::storeReport(): no report control");
    const RWEString spool = _options->spoolFile();
    const int ok = writeReportDataFile(*_reportControl, spool, *_logUser);
    if (!ok) {
        const RWEString message = "Error. Unable to open report spool file for writing: " + spool + "\n";
        logReason(message);
        throw CvException(message);
    }
    return ok;
}

int ReportEngine::storeForVisualize() {
    return writeVisualization(_individualTable.get(), _options->spoolFile(), *_logUser);
}

void ReportEngine::buildHandoff() {
    _logUser->log("ReportEngine::doOutputGateway(...)\n", 2);
    delete _handoffBuilder;
    _handoffBuilder = new CPFHandoffReportBuilder(*_logUser, *_options);
    _handoffBuilder->build(tsGateway(), _reportDef.get(), this);
    _reportControl.reset(_handoffBuilder->reportControl());
}

int ReportEngine::forwardReport(RWEString address) {
    if (resultSocketFD() != -1) return 0;
    const SocketAddress target(address.data());
    String service(target.service().data());
    String host(target.host().data());
    Dispatcher dispatcher;
    const auto client = std::make_unique<NewClient>(service, host, &dispatcher, 0);
    if (!client->ok()) {
        const RWEString message = "Error. Unable to connect to <" + address + "> for report forwarding.\n";
        _logUser->logError(message.data(), nullptr);
        throw CvException(message);
    }
    const RWEString name = definition("forwardReport").reportFile() + ".ctl";
    const RWEString ntPath = Pathname(name.data()).ntPath();
    _logUser->log((ntPath + "\n").data(), 2);
    *client << ntPath.data();
    if (!client->ok()) {
        const RWEString message = "Error communicating report filename to system: <" + address + ">.\n";
        _logUser->logError(message.data(), nullptr);
        throw CvException(message);
    }
    _logUser->log("Forwarded result to report listener.\n", 2);
    return 1;
}

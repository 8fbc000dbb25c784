// The report engine's call-processing-failure report: the summary table of the elements
// whose failures reach the definition's threshold (the others leave the loaded gateway),
// the maximum and total tables over the remaining elements, the "Summary" page, and the
// "TotalFailures" attribute of a report without a failure count.
#include <memory>
#include <string>

#include "callfail/cpfailcount.h"
#include "dictmodel/contexts.h"
#include "formula/expression.h"
#include "formula/stringfunctions.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportdetailtable.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportrowfilter.h"
#include "reportcore/reporttabledef.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

constexpr ReportDataType summaryType = 1;
constexpr ReportDataType totalType = 64;
constexpr ReportDataType maximumType = 128;

const char* const kTotalFailures = "TotalFailures";
const char* const kElementAndTime = "ElementAndTime";
const char* const kAll = "All";

RWEString decimal(long long n) { return RWEString(std::to_string(n).c_str()); }

// Count types from 20 up are PCMD counts.
bool isPCMD(int countType) { return countType >= CPFAIL_FIRST_PCMD; }

RWEString kindWord(int countType) { return isPCMD(countType) ? "PCMD" : "CPFail"; }

// The primary-key and fourth flags; a plain column has none.
void addKeyColumn(PerformTableDef& table, const RWEString& name, const char* package, const RWEString& text) {
    table.addColumn(name.data(), package, text.data(), 1, 0, 0, 1, 0, 0, nullptr, 0);
}

void addPlainColumn(PerformTableDef& table, const RWEString& name, const char* package, const RWEString& text) {
    table.addColumn(name.data(), package, text.data(), 0, 0, 0, 0, 0, 0, nullptr, 0);
}

// The entity whose label definition names the label column of a report without a count.
const char* labelEntity(int countType) {
    if (countType == 1) return "Cell";
    return isPCMD(countType) ? "ECP" : "VoiceLAF";
}

}  // namespace

void ReportEngine::makeCPFailReport() {
    prepareCPFailSummaryTable();
    prepareCPFailMaxTable();
    prepareCPFailSumTable();
    doCPFailSummary();
}

void ReportEngine::prepareCPFailSummaryTable() {
    checkStatus();
    ReportDef& def = definition("prepareCPFailSummaryTable");
    if (!_entityContext) throw CvException("ReportEngine::prepareCPFailSummaryTable(): no report entity context");
    const int countType = def.getCPFailType();
    _logUser->log(("Preparing " + kindWord(countType) + " Summary Table...\n").data(), 2);
    _cpFailSummaryTable.reset();
    const RWEString entity = _entityContext->collectionName();
    const RWEString threshold = decimal(def.threshold());
    // Without a count the label column is named from the label entity: its context is
    // looked up before anything is built.
    PREntityContext* label = nullptr;
    if (!_cpFailCount) {
        const char* labelName = labelEntity(countType);
        label = entityContext(getEntityId(labelName));
        if (!label) throw CvException(RWEString("No entity context for label entity ") + labelName);
    }

    RWEString thresholdText;
    if (_cpFailCount) {
        thresholdText = RWEString(kTotalFailures) + " >= " + threshold;
    } else {
        std::unique_ptr<CvExpression> sum(
            compile("sum(" + entity + ", " + kTotalFailures + ") >= " + threshold, _elementAndTimeContext));
        std::unique_ptr<CvExpNode> aggregate(aggregationFunctionNode("sum"));
        std::unique_ptr<CvExpNode> scaler(evaluateWarpScaler());
        warpExpression(sum.get(), aggregate.get(), scaler.get());
        thresholdText = sum->asString(0);
    }

    CvGateway* gateway = tsGateway();
    auto filterExpression = std::make_unique<CvExpression>(thresholdText.data(), nullptr,
                                                           gateway->findCollection(kElementAndTime), nullptr, 0,
                                                           nullptr, nullptr, nullptr);
    _logUser->log(("EVALUATING " + RWEString(isPCMD(countType) ? "PCMD" : "CPFAIL") + " TOTAL FAILURES AS: " +
                   filterExpression->asString(0) + "\n")
                      .data(),
                  2);

    // The knock-out set is empty again however the build ends.
    struct EmptyAfter {
        RWIdentitySet& set;
        ~EmptyAfter() { set.clear(); }
    } emptyAfter{_prunedInstances};
    ReportRowFilter filter(def, 2, &_prunedInstances, filterExpression.get());
    ReportTableDef table("cpFailSummary", gateway, *_logUser, *this, &filter, entity, _statusProvider);
    if (_cpFailCount) {
        addKeyColumn(table, "Id", kElementAndTime, _cpFailCount->idExpression());
        addPlainColumn(table, fixLabel(_cpFailCount->valueLabel()), kElementAndTime, _cpFailCount->valueExpression());
    } else {
        addKeyColumn(table, "Id", kElementAndTime, "instance_id");
        addPlainColumn(table, fixLabel(label->labelDefinition()), kElementAndTime, "reportName(instance_id)");
    }
    addReportColumns(&table, summaryType);
    if (!table.buildTable(this) || !table.isValid()) return;
    _cpFailSummaryTable = std::make_unique<PerformTableHandle>(*table.tableHandle());
    pruneCPFailThresholdFailures();
    if (table.isValid()) {
        const PerformTable* built = table.tableHandle()->table();
        _confidenceFactor =
            ConfidenceReport::calculateConfidenceFactor(built ? built->rowCount() : 0, table.rejectedRowCount());
    }
}

void ReportEngine::pruneCPFailThresholdFailures() {
    CvTraceStatic::output("ReportEngine::pruneCPFailThresholdFailures", "", _logUser->errorStream());
    CvPackage* package = tsGateway()->findPackage(kElementAndTime);
    if (!package)
        throw CvException(RWEString("ReportEngine::pruneCPFailThresholdFailures(): the gateway has no package ") +
                          kElementAndTime);
    const size_t n = _prunedInstances.entries();
    if (n > 0) {
        CvTraceStatic::output("ReportEngine::pruneCPTFailures()",
                              ("Removing " + decimal(static_cast<long long>(n)) + " entries from " + kElementAndTime)
                                  .data(),
                              _logUser->errorStream());
        package->removeObjects(_prunedInstances);
        _prunedInstances.clear();
        if (_trafficGatewayManager) _trafficGatewayManager->rebuildRelations();
        checkStatus();
    }
    if (package->nFilterables() == 0) throwNoDataReason();
}

namespace {

// The twins: one row (key "1") over the "All" object.
std::unique_ptr<PerformTableHandle> oneRowTable(ReportEngine& engine, const char* name, ReportDataType type,
                                                CvGateway* gateway, LogUser& log, const RWEString& entity,
                                                CvStatusProvider* status) {
    ReportTableDef table(name, gateway, log, engine, nullptr, entity, status);
    addKeyColumn(table, "Id", kAll, "Id");
    addPlainColumn(table, "PAD", kAll, "\"PAD\"");
    engine.addReportColumns(&table, type);
    if (!table.buildTable(&engine) || !table.isValid()) return nullptr;
    return std::make_unique<PerformTableHandle>(*table.tableHandle());
}

}  // namespace

void ReportEngine::prepareCPFailMaxTable() {
    checkStatus();
    ReportDef& def = definition("prepareCPFailMaxTable");
    if (!_entityContext) throw CvException("ReportEngine::prepareCPFailMaxTable(): no report entity context");
    _logUser->log(("Preparing " + kindWord(def.getCPFailType()) + " Total(Max) Table...\n").data(), 2);
    _cpFailTable.reset();
    _cpFailTable = oneRowTable(*this, "cpFailMax", maximumType, tsGateway(), *_logUser,
                               _entityContext->collectionName(), _statusProvider);
}

void ReportEngine::prepareCPFailSumTable() {
    checkStatus();
    ReportDef& def = definition("prepareCPFailSumTable");
    if (!_entityContext) throw CvException("ReportEngine::prepareCPFailSumTable(): no report entity context");
    _logUser->log(("Preparing " + kindWord(def.getCPFailType()) + " Total(Sum) Table...\n").data(), 2);
    _cpFailTotalTable.reset();
    _cpFailTotalTable = oneRowTable(*this, "cpFailTotal", totalType, tsGateway(), *_logUser,
                                    _entityContext->collectionName(), _statusProvider);
}

void ReportEngine::doCPFailSummary() {
    ReportDef& def = definition("doCPFailSummary");
    auto firstRow = [](const std::unique_ptr<PerformTableHandle>& handle) {
        return handle && handle->table() ? handle->table()->fetchFirstRow("1", 0) : PerformRowHandle();
    };
    const PerformRowHandle total = firstRow(_cpFailTotalTable);
    const PerformRowHandle maximum = firstRow(_cpFailTable);
    if (!total.isValid() || !maximum.isValid() || !_cpFailSummaryTable) return;
    RWEString matrixName = "Summary";
    if (!def.dn().isNull()) {
        try {
            matrixName = CvExpFormatPhoneFunctionNode::reformat(def.dn());
        } catch (const CvException& e) {
            // A finished report is not lost over the matrix's name.
            matrixName = def.dn();
            _logUser->log(("ReportEngine::doCPFailSummary() " + e.asString() + "; the matrix keeps the number " +
                           def.dn() + "\n")
                              .data(),
                          2);
        }
    }
    if (!_reportControl) throw CvException("ReportEngine::doCPFailSummary(): no report control");
    ReportPage* page = _reportControl->makePage("Summary", "", "");
    _reportControl->addPage(page);
    auto* detail = new ReportDetailCPFail(*_cpFailSummaryTable, total, maximum, _confidenceFactor);
    // The page owns the matrix, the matrix its detail.
    new ReportMatrix(page, detail, matrixName, summaryType, def, "");
}

void ReportEngine::addCPFailTotalFailures() {
    CvTraceStatic::output("ReportEngine::addCPFailTotalFailures", "", _logUser->errorStream());
    std::unique_ptr<CvExpression> expression(compile(kTotalFailures, _entityContext));
    if (!expression->isValid())
        throw CvException(preamble() + "ReportEngine::addCPFailTotalFailures() " + expression->errorString() + ".");
    const RWEString entity = _entityContext ? _entityContext->collectionName() : RWEString();
    _logUser->log(("ADDING CPFAIL Threshold expression to " + entity + ": " + kTotalFailures + "\n").data(), 2);
    addGatewayAttributes(*expression, 0);
}

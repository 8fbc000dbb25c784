// The report engine's tables: the report columns of every field, the label, split-key and
// mean-attempts columns the three tables share, the individual, summary and total tables,
// the pruning of criteria failures, the individual and summary pages and the summary
// packages of the report's gateway.
#include <memory>
#include <string>

#include "callfail/cpfailcount.h"
#include "dictmodel/aggregation.h"
#include "dictmodel/contexts.h"
#include "formula/expression.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "perftable/columns.h"
#include "perftable/handles.h"
#include "perftable/performtable.h"
#include "reportcore/clusterrows.h"
#include "reportcore/confidencereport.h"
#include "reportcore/reportdetailtable.h"
#include "reportcore/reportengine.h"
#include "reportcore/reportrowfilter.h"
#include "reportcore/reporttabledef.h"
#include "reportctl/reportcontrol.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/reportfieldexpression.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

// Read when the library loads: the "#WARP" lines are left out while tracing is off.
CvEnvironment suppressWarpEnv("CV_SUPPRESSWARP");

constexpr ReportDataType summaryType = 1;
constexpr ReportDataType individualType = 2;
constexpr ReportDataType totalType = 64;
constexpr ReportDataType maximumType = 128;

const char* const kElementAndTime = "ElementAndTime";
const char* const kTimeAndElement = "TimeAndElement";
const char* const kAll = "All";

bool warpLines() { return !suppressWarpEnv.isSet() || cvDevelopment(); }

RWEString decimal(long long n) { return RWEString(std::to_string(n).c_str()); }

RWEString textOf(const CvExpression* expression) { return expression ? expression->asString(0) : RWEString(); }

// A plain column (no flags) or a key column (the primary-key and fourth flags).
void addPlain(PerformTableDef* table, const RWEString& name, const RWEString& package, const RWEString& text,
              PerformColumnHeading* heading = nullptr) {
    table->addColumn(name.data(), package.data(), text.data(), 0, 0, 0, 0, 0, 0, heading, 0);
}

void addKey(PerformTableDef* table, const RWEString& name, const RWEString& package, const RWEString& text) {
    table->addColumn(name.data(), package.data(), text.data(), 1, 0, 0, 1, 0, 0, nullptr, 0);
}

// The total-table mark is 1 exactly while the total table is prepared.
struct MarkWhile {
    explicit MarkWhile(int& mark) : mark(mark) { mark = 1; }
    ~MarkWhile() { mark = 0; }
    MarkWhile(const MarkWhile&) = delete;
    MarkWhile& operator=(const MarkWhile&) = delete;
    int& mark;
};

// The summary's and the total's columns after their keys: labels, split keys (with a
// split-key text), mean attempts (kind N), then the report's own.
void addColumnFamilies(ReportEngine& engine, ReportDef& def, PerformTableDef* table, ReportDataType type) {
    engine.addLabelColumn(table, def.strategy(), type);
    if (!def.outputOptions().splitKey.isNull()) engine.addSplitKeys(table, def.strategy(), type);
    if (def.kind() == 'N') engine.addBHValueColumn(table, type);
    engine.addReportColumns(table, type);
}

// The built table's new handle; none when the build made no table.
std::unique_ptr<PerformTableHandle> builtTable(PerformTableDef& table, NameValueManager* arguments) {
    table.buildTable(arguments);
    return table.isValid() ? std::make_unique<PerformTableHandle>(*table.tableHandle()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- report columns

RWEString ReportEngine::reportColumnText(ReportFieldDef& field, ReportDataType type, RWEString& collection) {
    const char* const f = "ReportEngine::addReportColumns()";
    ReportDef& def = definition("addReportColumns");
    const AggregationStrategy strategy = def.strategy();
    if (!_entityContext) throw CvException("ReportEngine::addReportColumns(): no report entity context");
    const RWEString table = _entityContext->collectionName();
    PREntityContext* context = _entityContext;
    if (type == summaryType) {
        collection = strategy == 1 ? kElementAndTime : kTimeAndElement;
        context = strategy == 1 ? _elementAndTimeContext : _timeAndElementContext;
    } else if (type == totalType || type == maximumType) {
        collection = kAll;
        context = _allContext;
    } else {
        collection = table;
    }
    auto logText = [this](const RWEString& text) { _logUser->log(("FE = " + text + "\n").data(), 2); };

    std::unique_ptr<CvExpression> expression;
    try {
        if ((type == summaryType || type == totalType || type == maximumType) &&
            aggregationIsNull(field, strategy, type)) {
            trace(f, "NULL Aggregation");
            expression.reset(compile("nullInt()", context));
        } else {
            const PRAggregationFunction tf = timeFunction(field.aggregator());
            const PRAggregationFunction ef = elementFunction(field.aggregator());
            RWEString text;
            FilterableCollection* over = context;
            if (type == maximumType) {
                const RWEString fe = fieldExpression(field, 1, 1);
                logText(fe);
                std::unique_ptr<CvExpression> e(entityExpression(field, fe, _elementAndTimeContext, 0));
                text = "max(ElementAndTime, " + textOf(e.get()) + ")";
                over = _allContext;
            } else if (type == totalType && tf != ef) {
                const RWEString fe = fieldExpression(field, 2, 1);
                logText(fe);
                std::unique_ptr<CvExpression> ind(entityExpression(field, fe, _entityContext, 0));
                text = ReportFieldExpression::aggregationFunc(ef) + "(ElementAndTime," +
                       ReportFieldExpression::aggregationFunc(tf) + "(" + table + ", " + textOf(ind.get()) + "))";
                logText(text);
                expression.reset(timeExpression(field, text, _allContext));
            } else if (type == totalType) {
                text = fieldExpression(field, totalType, 1);
                over = _allContext;
            } else if (type == summaryType && tf != ef) {
                const RWEString fe = fieldExpression(field, 2, 1);
                logText(fe);
                const RWEString fn = ReportFieldExpression::aggregationFunc(strategy == 1 ? tf : ef);
                std::unique_ptr<CvExpression> ind(entityExpression(field, fe, _entityContext, 0));
                text = fn + "(" + table + ", " + textOf(ind.get()) + ")";
                logText(text);
                expression.reset(entityExpression(field, text, context, 0));
            } else if (type == summaryType) {
                text = fieldExpression(field, summaryType, 1);
            } else {
                text = fieldExpression(field, 2, 1);
                over = _entityContext;
            }
            if (!expression) {
                logText(text);
                expression.reset(entityExpression(field, text, over, 0));
            }
        }
        if (expression && checkExpression(*expression)) return expression->asString(0);
    } catch (const CvException& e) {
        // The column stays, with no text; the warp line shows it.
        trace(f, "no expression for " + field.name() + ": " + e.asString());
    }
    return RWEString();
}

int ReportEngine::addReportColumns(PerformTableDef* table, ReportDataType type) {
    ReportDef& def = definition("addReportColumns");
    for (int i = 0; i < def.entries(); ++i) {
        ReportFieldDef* field = def.fieldDef(i);
        if (!field) continue;
        RWEString collection;
        const RWEString text = reportColumnText(*field, type, collection);
        if (warpLines()) _logUser->log(("#WARP\t" + field->name() + "\t" + text + "\n").data(), 2);
        const RWEString name = "Column " + decimal(table->columnCount());
        table->addColumn(name.data(), collection.data(), text.data(), 0, 0, 0, 0, 0, 0, field, 0);
    }
    return 1;
}

// ---------------------------------------------------------------- shared column builders

void ReportEngine::addLabelColumn(PerformTableDef* table, AggregationStrategy strategy, ReportDataType type) {
    ReportDef& def = definition("addLabelColumn");
    if (!_entityContext) throw CvException("ReportEngine::addLabelColumn(): no report entity context");
    const RWEString package = _entityContext->collectionName();
    const RWEString label = fixLabel(_entityContext->labelDefinition());
    const RWEString timeHeading = def.timeHeader();
    const int letter = def.timeAggregation().type();
    const bool kindN = def.kind() == 'N';
    const bool busyHour = usingBusyHour() != 0;
    const bool elementAndTime = strategy == 1;
    if (type == individualType) {
        if (elementAndTime) {
            if (letter == TimeAggAllHours && !kindN) {
                addPlain(table, timeHeading, package, "\"All Hours\"");
            } else if (busyHour && letter == TimeAggWeek) {
                addPlain(table, "Week Beginning", package, "TimeAndElement.tstamp");
                addPlain(table, "Date/Hour", package, "tstamp");
            } else if (busyHour) {
                addPlain(table, timeHeading, package, "tstamp");
            } else {
                addPlain(table, timeHeading, package, "TimeAndElement.tstamp");
            }
        } else {
            addPlain(table, label, package, "reportName(instance_id)");
            if (busyHour && !kindN) addPlain(table, "Date/Hour", package, "tstamp");
        }
    } else if (type == summaryType) {
        if (elementAndTime) {
            addPlain(table, label, kElementAndTime, "reportName(instance_id)");
            if (busyHour && letter == TimeAggWeek) addPlain(table, "", kElementAndTime, "nullString()");
        } else if (letter == TimeAggAllHours) {
            addPlain(table, timeHeading, kTimeAndElement, "\"All Hours\"");
        } else if (busyHour && !kindN) {
            addPlain(table, timeHeading, kTimeAndElement, "subString(tstamp,0,10)");
            addPlain(table, "", kTimeAndElement, "nullString()");
        } else {
            addPlain(table, timeHeading, kTimeAndElement, "tstamp");
        }
    } else if (type == totalType) {
        addKey(table, "Totals", kAll, "\"Totals\"");
        if (busyHour && ((elementAndTime && letter == TimeAggWeek) || (!elementAndTime && !kindN)))
            addPlain(table, "", kAll, "nullString()");
    }
}

void ReportEngine::addSplitKeys(PerformTableDef* table, AggregationStrategy strategy, ReportDataType type) {
    ReportDef& def = definition("addSplitKeys");
    const RWEString text = def.outputOptions().splitKey;
    if (text.isNull()) return;
    if (_splitKeyHeadings.empty()) {
        _splitKeyHeadings.push_back(std::make_unique<LiteralColumnHeading>(RWEString()));
        Tokenizer pairs(text, 0);
        for (RWEString label = pairs.next(','); !label.isNull(); label = pairs.next(',')) {
            _splitKeyHeadings.push_back(std::make_unique<LiteralColumnHeading>(label));
            pairs.next(',');  // the key
        }
        def.setSplitKeyCount(static_cast<int>(_splitKeyHeadings.size()) - 1);
    }
    RWEString package = _entityContext ? _entityContext->collectionName() : RWEString();
    bool hidden = false;
    bool shared = false;
    if (type == individualType) {
        hidden = !def.alwaysShowSplitKey() && strategy != 2;
    } else if (type == summaryType) {
        package = kElementAndTime;
        hidden = strategy != 1;
    } else if (type == totalType) {
        package = kAll;
        hidden = true;
        shared = true;
    }
    Tokenizer pairs(text, 0);
    int i = 1;
    for (RWEString label = pairs.next(','); !label.isNull(); label = pairs.next(','), ++i) {
        const RWEString key = pairs.next(',');
        const RWEString expression = hidden ? RWEString("nullInt()") : "rgSubKey(instance_id, " + key + ")";
        const size_t h = shared || static_cast<size_t>(i) >= _splitKeyHeadings.size() ? 0 : static_cast<size_t>(i);
        addPlain(table, "__rg" + label + decimal(i), package, expression, _splitKeyHeadings[h].get());
    }
}

void ReportEngine::addBHValueColumn(PerformTableDef* table, ReportDataType type) {
    ReportDef& def = definition("addBHValueColumn");
    const RWEString entityPackage = _entityContext ? _entityContext->collectionName() : RWEString();
    const bool timeAndElement = def.strategy() == 2;
    RWEString package = entityPackage;
    RWEString prefix = entityPackage;
    if (type == summaryType) {
        package = timeAndElement ? kTimeAndElement : kElementAndTime;
    } else if (type == totalType) {
        package = kAll;
        prefix = RWEString(timeAndElement ? "TimeAndElement." : "ElementAndTime.") + entityPackage;
    }
    const RWEString expression = type == individualType
                                     ? RWEString("_Cv_BHValue / _Cv_BHCount ")
                                     : "SUM( " + prefix + ", _Cv_BHValue )" + "/ SUM( " + prefix + ", _Cv_BHCount )";
    if (!_meanAttemptsHeading) {
        RWEString attempts = def.nhAttemptsFieldName();
        if (attempts.isNull() || def.nhAttemptsFieldId().isNull()) attempts = "Attempts";
        _meanAttemptsHeading = std::make_unique<PerformColumnHeading2>(RWEString("Mean Attempts "), "(" + attempts + ")");
    }
    if (warpLines()) _logUser->log(("#WARP\tMean Attempts\t" + expression + "\n").data(), 2);
    addPlain(table, "Mean Attempts ", package, expression, _meanAttemptsHeading.get());
}

// ---------------------------------------------------------------- tables

int ReportEngine::prepareIndividualTable() {
    _individualTableMark = 1;
    checkStatus();
    _individualTable.reset();
    ReportDef& def = definition("prepareIndividualTable");
    if (!_entityContext) throw CvException("ReportEngine::prepareIndividualTable(): no report entity context");
    const AggregationStrategy strategy = def.strategy();
    const RWEString package = _entityContext->collectionName();
    CvGateway* gateway = tsGateway();
    std::unique_ptr<CvExpression> validity(
        compile(isValidExpression(def.dontPurgeNullRows()), gateway->findCollection(package.data())));
    // The first field column is set once the leading columns are in place.
    ReportRowFilter filter(def, 0, &_prunedInstances, validity.get());
    ReportTableDef table("individual", gateway, *_logUser, *this, &filter, package, _statusProvider);
    addKey(&table, "InstanceId", package, "instance_id");
    addKey(&table, "TSTAMP", package, "TimeAndElement.tstamp");
    addLabelColumn(&table, strategy, individualType);
    const bool splitKeys = !def.outputOptions().splitKey.isNull();
    if (splitKeys) addSplitKeys(&table, strategy, individualType);
    _logUser->log("Preparing Individual Report Table...\n", 2);
    if (def.kind() == 'N') addBHValueColumn(&table, individualType);
    // Every layout: the columns before the report's own, less the split keys the filter
    // skips itself.
    filter.setFirstFieldColumn(table.columnCount() - (splitKeys ? def.splitKeyCount() : 0));
    addReportColumns(&table, individualType);
    int result = 0;
    table.buildTable(this);
    if (table.isValid()) {
        checkStatus();
        _individualTable = std::make_unique<PerformTableHandle>(*table.tableHandle());
        pruneCriteriaFailures();
        result = 1;
    }
    if (table.isValid() && _confidenceFactor == 0.0 && !def.usingStoredBusyHour()) {
        const PerformTable* built = table.tableHandle()->table();
        _confidenceFactor = ConfidenceReport::calculateConfidenceFactor(built ? built->rowCount() : 0,
                                                                        table.rejectedRowCount());
    }
    return result;
}

int ReportEngine::prepareSummaryTable() {
    try {
        checkStatus();
        _logUser->log("Preparing Summary Table Data...\n", 2);
        _summaryTable.reset();
        ReportDef& def = definition("prepareSummaryTable");
        if (!_entityContext) throw CvException("ReportEngine::prepareSummaryTable(): no report entity context");
        const AggregationStrategy strategy = def.strategy();
        const RWEString package = _entityContext->collectionName();
        CvGateway* gateway = tsGateway();
        const char* hub = strategy == 1 ? kElementAndTime : kTimeAndElement;
        std::unique_ptr<CvExpression> rowFilter(compile(
            "max(" + package + ", " + isValidExpression(def.dontPurgeNullRows()) + ")", gateway->findCollection(hub)));
        SummaryRowFilter filter(nullptr, rowFilter.get());
        ReportTableDef table("summaryTable", gateway, *_logUser, *this, strategy == 1 ? &filter : nullptr, package,
                             _statusProvider);
        if (strategy == 1)
            addKey(&table, "InstanceId", kElementAndTime, "instance_id");
        else
            addKey(&table, "TSTAMP", kTimeAndElement, "tstamp");
        addColumnFamilies(*this, def, &table, summaryType);
        _summaryTable = builtTable(table, this);
        return _summaryTable ? 1 : 0;
    } catch (const CvException& e) {
        logReason(e.asString());
        throw;
    }
}

int ReportEngine::prepareTotalTable() {
    const MarkWhile mark(_totalTableMark);
    checkStatus();
    _logUser->log("Preparing Total Table Data...\n", 2);
    _totalTable.reset();
    ReportDef& def = definition("prepareTotalTable");
    if (!_entityContext) throw CvException("ReportEngine::prepareTotalTable(): no report entity context");
    ReportTableDef table("totalTable", tsGateway(), *_logUser, *this, nullptr, _entityContext->collectionName(),
                         _statusProvider);
    addKey(&table, "Id", kAll, "Id");
    addColumnFamilies(*this, def, &table, totalType);
    _totalTable = builtTable(table, this);
    return _totalTable ? 1 : 0;
}

void ReportEngine::pruneCriteriaFailures() {
    trace("ReportEngine::pruneCriteriaFailures()", "");
    ReportDef& def = definition("pruneCriteriaFailures");
    if (!_entityContext) throw CvException("ReportEngine::pruneCriteriaFailures(): no report entity context");
    const RWEString name = _entityContext->collectionName();
    CvPackage* package = tsGateway()->findPackage(name);
    if (!package) throw CvException("ReportEngine::pruneCriteriaFailures(): the gateway has no package " + name);
    const size_t n = _prunedInstances.entries();
    if (n > 0) {
        _logUser->log(("Pruning " + decimal(static_cast<long long>(n)) + " criteria failures from " + name).data(), 2);
        package->removeObjects(_prunedInstances);
        _prunedInstances.clear();
        _trafficGatewayManager->rebuildRelations();
        checkStatus();
    }
    if (package->nFilterables() > 0) return;
    if (def.isConfidenceReport()) {
        _logUser->log("=================================================== \n"
                      " No Data. Check Filter in Confidence Report Editor  \n"
                      "=================================================== \n",
                      2);
        return;
    }
    throwNoDataReason();
}

// ---------------------------------------------------------------- pages

int ReportEngine::doIndividual() {
    ReportDef& def = definition("doIndividual");
    if (!def.doIndividual()) return 1;
    if (!_reportControl) throw CvException("ReportEngine::doIndividual(): no report control");
    ReportPage* page = _reportControl->makePage("Individual", "", "");
    _reportControl->addPage(page);
    const PerformTableHandle individual = _individualTable ? *_individualTable : PerformTableHandle();
    return def.strategy() == 1 ? doElementAndTime(individual, page) : doTimeAndElement(individual, page);
}

int ReportEngine::doSummary() {
    ReportDef& def = definition("doSummary");
    if (!def.doSummary()) return 1;
    _logUser->log("Creating summary report page...", 2);
    const PerformRowHandle total =
        _totalTable && _totalTable->table() ? _totalTable->table()->fetchFirstRow("1", 0) : PerformRowHandle();
    if (!total.isValid()) return 0;
    if (!_reportControl) throw CvException("ReportEngine::doSummary(): no report control");
    ReportPage* page = _reportControl->makePage("Summary", "", "");
    _reportControl->addPage(page);
    auto* detail = new ReportDetailTable(summaryTable(), total, _confidenceFactor, "");
    // The page owns the matrix, the matrix its detail.
    new ReportMatrix(page, detail, "Summary", 1, def, def.strategy() == 1 ? def.blankLabel() : RWEString());
    return 1;
}

// ---------------------------------------------------------------- gateway packages

void ReportEngine::addSummaryPackage() {
    ReportDef& def = definition("addSummaryPackage");
    if (!_gatewayDef) throw CvException("ReportEngine::addSummaryPackage(): no gateway definition");
    RWEString id = entityId();
    bool summaries = true;
    if (isCPFail()) {
        if (!_cpFailCount)
            id = morphFieldEntity("");
        else if (_cpFailCount->type() != 0)
            id = getEntityId(_cpFailCount->entityName());
        else
            summaries = false;  // the count does not apply
    }
    if (summaries) {
        for (AggregationStrategy strategy : {2, 1})
            if (ReportPackageDef* summary = _gatewayDef->summaryPackageDef(strategy, id))
                summary->setEntityIdForScenario(id);
    }
    _gatewayDef->instancePackageDef();
    if (def.matrixAggregation().type() != TimeAggNone) _gatewayDef->matrixPackageDef();
}

// The report engine's field expressions: field texts, compiling with warping over elements or
// time, aggregate nodes, the label fix, and the registration of every attribute, relation and
// fixed expression of the report in its gateway definition.
#include <memory>
#include <string>

#include "callfail/cpfailcount.h"
#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "dictmodel/instancetable.h"
#include "dictmodel/visitors.h"
#include "formula/aggregatefunctions.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "kit/collectable.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "attributepackage.h"
#include "reportcore/reportengine.h"
#include "reportcore/trafficfieldexpansion.h"
#include "reportdefs/aggregationcontrol.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/reportfieldexpression.h"
#include "reportfn/reportfunctions.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"

namespace {

const RWEString numHoursText("NUMHOURS");
const RWEString reapText("rg_reap");
// The "rg_reap" detail line.
CvEnvironment trgTraceEnv("CV_TRG_TRACE");

RWEString decimal(long long n) { return RWEString(std::to_string(n).c_str()); }

RWEString collectionNameOf(FilterableCollection* collection) {
    return collection ? collection->collectionName() : RWEString();
}

}  // namespace

// ---------------------------------------------------------------- labels

RWEString splitKey(RWEString key, RWEString separator, char delimiter) {
    RWEString result;
    Tokenizer fields(key, 0);
    for (RWEString field = fields.next(delimiter); !fields.done(); field = fields.next(delimiter)) {
        if (!result.isNull()) result += separator;
        if (!separator.isNull() && field.index(separator) != RW_NPOS)
            result += "\"" + field + "\"";
        else
            result += field;
    }
    return result;
}

int countKey(RWEString key, char delimiter) {
    int n = 1;
    for (size_t i = 0; i < key.length(); ++i)
        if (key.data()[i] == delimiter) ++n;
    return n;
}

RWEString ReportEngine::fixLabel(RWEString label) {
    if (!_reportDef || _reportDef->fileFormat() != 'c') return label;
    const RWEString separator = _reportDef->separator();
    const RWEString result = splitKey(label, separator, '/');
    if (_reportDef->blankLabel().isNull()) {
        RWEString blank;
        for (int i = 1; i < countKey(label, '/'); ++i) blank += separator;
        _reportDef->setBlankLabel(blank);
    }
    return result;
}

// ---------------------------------------------------------------- compiling and warping

CvExpression* ReportEngine::compile(const RWEString& text, FilterableCollection* collection) {
    PRContextManager* body = _ddHandle.getBody();
    return new CvExpression(text.data(), nullptr, collection, nullptr, 0, body ? &body->pdcTable() : nullptr, nullptr,
                            nullptr);
}

int ReportEngine::checkExpression(CvExpression& expression) {
    trace("ReportEngine::checkExpression()", expression.asString(0));
    if (expression.isValid()) return expression.isValid();
    const RWEString message = preamble() + expression.errorString() + ".\n" + expression.asString(0) + "\n";
    _logUser->logError(message.data(), nullptr);
    throw CvException(expression.errorString());
}

RWEString ReportEngine::fieldExpression(ReportFieldDef& field, ReportDataType dataType, int /*n*/) {
    const char* const f = "RE::fieldExpression()";
    trace(f, " resolving field expression");
    trace(f, "Field='" + field.name() + "'");
    trace(f, "Performing attribute lookup");
    if (!_entityContext) throw CvException("ReportEngine::fieldExpression(): no report entity context");
    if (_contextResolver) field.lookupAttributes(*_contextResolver, 1);
    ReportFieldExpression rfe(_entityContext, _reportDef ? _reportDef->strategy() : 0, _logUser);
    PREntityContext* ctx = entityContext(morphFieldEntity(field.entityId()));
    if (!ctx)
        throw CvException("Could not resolve entity context for Field " + field.name() +
                          " : EntityId=" + field.entityId() + " Expr=" + field.expression());
    const int flag = _reportDef && _reportDef->reportTypeText() == "UDR" ? 0 : 1;
    const RWEString text = rfe.expression(ctx, field, dataType, flag);
    trace(f, "Result of expression is " + text);
    return text;
}

CvExpression* ReportEngine::entityExpression(ReportFieldDef& field, RWEString text, FilterableCollection* collection,
                                             int forceMax) {
    const char* const f = "RE::entityExpression()";
    trace(f, "expression: " + text + " forceMax " + decimal(forceMax));
    trace(f, "Field='" + field.name() + "' Expr='" + text + "'  Package='" + collectionNameOf(collection) + "'");
    if (_contextResolver) field.lookupAttributes(*_contextResolver, 1);
    PREntityContext* ctx = morphEntityContext(field.entityId());
    std::unique_ptr<CvExpNode> scaler(evaluateWarpScaler());
    std::unique_ptr<CvExpression> e(compile(text, collection));
    if (!e->isValid()) {
        const RWEString message = "Unable to generate a valid expression for field \"" + field.name() + "\"";
        trace(f, message);
        throw CvException(message);
    }
    checkExpression(*e);
    trace(f, "Expression checked");
    RWEString agg = aggregationClass(field.aggregator(), 2);
    if (forceMax) agg = "max";
    trace(f, "Create aggregationFunctionNode");
    std::unique_ptr<CvExpNode> node(aggregationFunctionNode(agg));
    // The report's own entity and its ancestors hold one value per element: the largest.
    if (!node && (!ctx || ctx == _entityContext || (_entityContext && _entityContext->isAncestor(ctx))))
        node.reset(aggregationFunctionNode("max"));
    trace(f, "Warping Expression");
    warpExpression(e.get(), node.get(), scaler.get());
    trace(f, "Warping complete");
    trace(f, e->asString(1));
    return e.release();
}

CvExpression* ReportEngine::timeExpression(ReportFieldDef& field, RWEString text, FilterableCollection* collection) {
    const char* const f = "RE::timeExpression()";
    trace(f, "Field='" + field.name() + "' Expr='" + text + "'  Package='" + collectionNameOf(collection) + "'");
    if (_contextResolver) field.lookupAttributes(*_contextResolver, 1);
    std::unique_ptr<CvExpNode> scaler(new CvExpIntAttrNode("1"));
    std::unique_ptr<CvExpression> e(compile(text, collection));
    checkExpression(*e);
    trace(f, "Expression checked");
    const RWEString agg = aggregationClass(field.aggregator(), 1);
    trace(f, "Create aggregationFunctionNode");
    std::unique_ptr<CvExpNode> node(aggregationFunctionNode(agg));
    trace(f, "Warping Expression");
    warpExpression(e.get(), node.get(), scaler.get());
    trace(f, "Warping complete");
    trace(f, e->asString(1));
    return e.release();
}

void ReportEngine::warpExpression(CvExpression* expression, CvExpNode* aggregate, CvExpNode* scaler) {
    const char* const f = "ReportEngine::warpExpression()";
    trace(f, "Warping expression");
    std::unique_ptr<CvExpNode> nullout;
    if (!aggregate) {
        trace(f, "Aggregation function is null");
        nullout = std::make_unique<CvExpNulloutFunctionNode>();
        aggregate = nullout.get();
    }
    trace(f, "Aggregation Expression " + aggregate->asString());
    const RWEString before = expression->asString(0);
    expression->warpForAggregation(aggregate, scaler);
    if (!expression->isValid())
        throw CvException("Failed warping expression: " + before + ". " + expression->errorString());
}

RWEString ReportEngine::aggregationClass(PRAggregationType type, AggregationStrategy strategy) {
    return ReportFieldExpression(_entityContext, strategy, _logUser).aggregationClass(type, strategy);
}

int ReportEngine::aggregationIsNull(ReportFieldDef& field, AggregationStrategy strategy, ReportDataType dataType) {
    return ReportFieldExpression(_entityContext, strategy, _logUser).aggregationIsNull(field, strategy, dataType);
}

CvExpNode* ReportEngine::aggregationFunctionNode(RWEString name) {
    trace("ReportEngine::aggregationFunctionNode", name);
    if (name == "mean" || name == "avg") return new CvExpMeanFunctionNode("mean");
    if (name == "max") return new CvExpMinMaxFunctionNode("max", 0);
    if (name == "min") return new CvExpMinMaxFunctionNode("min", 1);
    if (name == "sum") return new CvExpSumFunctionNode("sum");
    return nullptr;
}

CvExpNode* ReportEngine::evaluateWarpScaler() { return new CvExpNumHoursFunctionNode(); }

// ---------------------------------------------------------------- registration

void ReportEngine::addGatewayAttribute(PRAttribute* attribute, int collectTable) {
    CvTraceStatic::output("ReportEngine::addGatewayAttribute", "", _logUser->errorStream());
    CvTraceStatic::output("Attribute Name", attribute->name().data(), _logUser->errorStream());
    ReportDef& def = definition("addGatewayAttribute");
    if (!_gatewayDef || !_entityContext)
        throw CvException("ReportEngine::addGatewayAttribute(): no gateway definition or report entity context");
    const bool tsOrCpf = attribute->isTimeSeries() || def.isCPFail();
    CvTimeAggregation source = def.summarySource();
    PREntityContext* own = attribute->entityContext();

    const reportcore::AttributePackage package =
        reportcore::attributePackage(attribute, entityContext(attribute->collectionName()));
    PREntityContext* pc = package.context;
    const bool forced = package.forced;
    if (!pc)
        throw CvException("ReportEngine::addGatewayAttribute(): the attribute " + attribute->name() + " of entity " +
                          (own && own->entity() ? own->entity()->name() : attribute->collectionName()) +
                          " has no package: its entity context has no parent");
    const RWEString packageName = pc->collectionName();
    // The package is made with the entity's id (its SQL holds the id as a number).
    RWEString entityId = pc->entity()->id();
    if (_cpFailCount && _cpFailCount->type() == 7) entityId = getEntityId(_cpFailCount->entityName());
    ReportPackageDef* pd = _gatewayDef->packageDef(packageName, entityId, 1);
    if (def.isCPFail() && pd->entityIdForScenario().isNull())
        pd->setEntityIdForScenario(_cpFailCount ? getEntityId(_cpFailCount->entityName())
                                                : morphFieldEntity(RWEString()));

    const int busyHour = usingBusyHour();
    RWEString summaryId = "0";
    if (tsOrCpf && def.doStored())
        summaryId = busyHour ? def.busyHourId() : idForStoredSummary(source, pc->entity()->id());

    const int freq = attribute->frequencyId("0");
    const bool aggregated = forced || (!def.usingBusyHour() && freq > 0 && freq != def.frequencyId()) ||
                            (def.usingBusyHour() && freq >= 1 && freq <= 6) || _normalizedSetAggregation != 0;
    reportcore::ColumnAggregation columnAggregation;
    if (aggregated) {
        columnAggregation = reportcore::columnAggregation(aggregationClass(attribute->aggregation(), 1));
    } else {
        // A stored summary keeps a mean attribute's values as means: a DOUBLE column.
        const AggregationController controller = def.aggregationController();
        columnAggregation.mean = controller.isStored() && controller.isSummary() &&
                                 reportcore::columnAggregation(aggregationClass(attribute->aggregation(), 1)).mean;
    }
    const RWEString& aggregation = columnAggregation.function;

    attribute->fetchDataSourceForField(_dataSources, summaryId);
    const RWEString table = attribute->tableName(summaryId);
    if (table == "<notFound>")
        throw CvException("Error. No valid " + packageName + " summary defined for attribute [" + attribute->name() +
                          "] using summary id = " + summaryId + "\n");
    if (tsOrCpf && def.doStored() && busyHour) summaryId = "0";
    if (def.usingStoredBusyHour()) {
        _logUser->log("fixing frequency for stored busy-hour.\n", 2);
        source = CvTimeAggregation(TimeAggNone);
    }
    const RWEString& name = attribute->name();
    const RWEString column = attribute->tableColumn();
    const RWEString sql = attribute->sqlExpression(source);
    const RWEString block = "\nATTR NAME     := " + name + "\nPACKAGE NAME  := " +
                            (own ? own->collectionName() : RWEString()) + "\nENTITY PACKAGE:= " + packageName +
                            "\nTABLE NAME    := " + table + "\nTABLE COL     := " + column +
                            "\nSUMMARY ID    := " + summaryId + "\nFREQUENCY ID  := " + decimal(freq) +
                            "\nAGGREGATED    := " + (aggregated ? "1" : "0") + "\nSQL           := " + sql + "\n\n";
    _logUser->log(block.data(), 2);
    if (_trafficFieldExpansion) _trafficFieldExpansion->addFieldDef(name, packageName);

    const AttributeType type = reportcore::columnType(attribute->type(), columnAggregation);
    if (table.isNull()) {
        pd->addAttribute(type, name, table, column, aggregation, sql, summaryId, collectTable);
    } else {
        const RWEString collection = attribute->collectionName();
        const CvRepository::Type repository = attribute->getRepositoryType();
        ReportPackageDef* p = nullptr;
        if (tsOrCpf) {
            p = pd->findPackageDef(collection);
            if (!p)
                p = pd->createPackageDef(collection, true, table, freq, summaryId, aggregated, def.useReparenting(),
                                         repository, -1);
        } else {
            const RWEString nts = repository == CvRepository::EDSASCII || repository == CvRepository::EDSODBC ? collection : "nts" + packageName;
            p = pd->findPackageDef(nts);
            if (!p) p = pd->createPackageDef(nts, false, RWEString(), 0, "0", false, def.useReparenting(), repository, -1);
        }
        p->addAttribute(type, name, table, column, aggregation, sql, summaryId, collectTable);
        if (tsOrCpf && collectTable) collectRGReapTables(pc, collection);
    }
    _gatewayDef->relate(_entityContext, pc);
}

void ReportEngine::collectRGReapTables(PREntityContext* context, RWEString table) {
    if (context != _entityContext) return;
    const RWCollectableString probe(table);
    if (!_rgReapTables.find(&probe)) _rgReapTables.insert(new RWCollectableString(table));
}

void ReportEngine::addGatewayAttributes(CvExpression& expression, int collectTable) {
    CvTraceStatic::output("ReportEngine::addGatewayAttributes", "", _logUser->errorStream());
    PREntityVisitor visitor;
    expression.traverse(visitor);
    for (int i = 0; i < visitor.nAttributes(); ++i)
        if (!visitor.attribute(i)->isHidden()) addGatewayAttribute(visitor.attribute(i), collectTable);
}

int ReportEngine::addExpressionAttributes(CvExpression& expression) {
    const char* const f = "ReportEngine::addExpressionAttributes";
    if (!_gatewayDef || !_entityContext)
        throw CvException("ReportEngine::addExpressionAttributes(): no gateway definition or report entity context");
    PREntityContext* bh = usingBusyHour() ? entityContext(_reportDef->busyHourDef().entityId) : nullptr;
    trace(f, "Checking expression");
    checkExpression(expression);
    const RWEString calc = RWEString(f) + " CALC     := " +
                           (expression.root() ? expression.root()->asString() : RWEString()) + "\n";
    _logUser->log(calc.data(), 2);
    auto* end = expression.root() ? dynamic_cast<PREntityContext*>(expression.root()->endCollection()) : nullptr;
    if (end && end != _entityContext) _gatewayDef->relate(_entityContext, end);
    trace(f, "Traversing the expression");
    PREntityVisitor visitor;
    expression.traverse(visitor);
    for (int i = 0; i < visitor.nAttributes(); ++i)
        if (!visitor.attribute(i)->isHidden()) addGatewayAttribute(visitor.attribute(i), 0);
    trace(f, "Validating the entity relationship");
    PREntityContext* h = visitor.highestEntity();
    if (h && _entityContext->isAncestor(h)) {
        if (bh && bh->isAncestor(h) && (!_highestBHAncestor || _highestBHAncestor->generation() > h->generation()))
            _highestBHAncestor = h;
        _gatewayDef->relate(h, _entityContext);
    }
    for (int i = 0; i < visitor.nEntities(); ++i) {
        PREntityContext* context = visitor.entity(i);
        const RWEString name = context->collectionName();
        if (context != _entityContext && context->isTimeSeries() && name != "ElementAndTime" &&
            name != "TimeAndElement")
            _gatewayDef->relate(_entityContext, context);
    }
    return 1;
}

int ReportEngine::addExpressionAttributes(CvExpression& expression, PRTrendingUDCVisitor& visitor) {
    const int result = addExpressionAttributes(expression);
    expression.traverse(visitor);
    trace("ReportEngine::addExpressionAttributes", "Trending UDC? : " + decimal(visitor.found));
    return result;
}

bool ReportEngine::checkNHighFirstTemplateExpression(const CvExpression& expression) const {
    switch (expression.returnType()) {
        case INT:
        case FLOAT:
        case DOUBLE:
        case LONG:
        case UINT:
            return true;
        default:
            return false;
    }
}

int ReportEngine::addFields() {
    const char* const f = "ReportEngine::addFields()";
    ReportDef& def = definition("addFields");
    trace(f, "adding fields");
    const int nHigh = def.strategy() == 3;
    if (!nHigh && CvTrafficFieldExpansion::expandFields(&def))
        _trafficFieldExpansion = std::make_unique<CvTrafficFieldExpansion>(_ddHandle, contextId());
    for (int i = 0; i < def.entries(); ++i) {
        ReportFieldDef& field = *def.fieldDef(i);
        try {
            trace("Field Name", field.name());
            const RWEString text = fieldExpression(field, 2, 0);
            trace("ReportEngine::addFields() Field Expression", text);
            std::unique_ptr<CvExpression> e(compile(text, _entityContext));
            trace(f, "Creating expression");
            if (nHigh && !checkNHighFirstTemplateExpression(*e))
                throw CvException("First field in N-High report template must be numeric");
            if (!e->isValid()) throw CvException(e->errorString());
            PRTrendingUDCVisitor visitor;
            addExpressionAttributes(*e, visitor);
            if (visitor.found) {
                trace(f, "Found Trending UDC");
                const CvExpFunctionFingerprint fingerprint(visitor.fingerprint);
                trace(f, "Fingerprint: " + fingerprint.asString() + " hashcode: " + decimal(fingerprint.hash()));
                if (!_trendingUDCs.find(&fingerprint)) _trendingUDCs.insert(fingerprint.clone());
            }
        } catch (const CvException& e) {
            const RWEString message =
                "Unable to generate a valid expression for field \"" + field.name() + "\": " + e.asString();
            logReason(message + "\n");
            throw CvException(message);
        }
    }
    if (_trafficFieldExpansion) _trafficFieldExpansion->augmentReportDef(&def);
    addTSRelations();
    return 1;
}

void ReportEngine::addTSRelations() {
    if (_gatewayDef) _gatewayDef->addTSRelations();
}

void ReportEngine::addTSCount() {
    std::unique_ptr<CvExpression> e(compile(numHoursText, _entityContext));
    if (!e->isValid()) {
        const RWEString message = preamble() + e->errorString() + ".\n";
        _logUser->logError(message.data(), nullptr);
        throw CvException(e->errorString());
    }
    addGatewayAttributes(*e, 0);
}

void ReportEngine::addRGReap() {
    CvTraceStatic::output("ReportEngine::addRGReap", "", _logUser->errorStream());
    std::unique_ptr<CvExpression> e(compile(reapText, _entityContext));
    if (!e->isValid()) throw CvException(preamble() + e->errorString());
    if (trgTraceEnv.intValue() != 0) _logUser->log(("rg_reap := " + e->asString(1)).data(), 2);
    const RWEString package = _entityContext ? _entityContext->collectionName() : RWEString();
    if (e->isConstant()) {
        _logUser->log(("rg_reap for " + package + " is constant.\n").data(), 2);
        _constantRGReap = 1;
    } else {
        _logUser->log(("rg_reap for " + package + " is variable.\n").data(), 2);
        addGatewayAttributes(*e, 1);
    }
    if (_reportDef && _reportDef->nHighHours()) {
        PREntityContext* bh = entityContext(_reportDef->busyHourDef().entityId);
        if (bh != _entityContext) {
            std::unique_ptr<CvExpression> b(compile(reapText, bh));
            if (!b->isValid()) throw CvException(preamble() + b->errorString());
            addGatewayAttributes(*b, 1);
        }
    }
}

RWEString ReportEngine::isValidExpression(int always) {
    trace("ReportEngine::isValidExpression", " checking expression validity");
    if ((_entityContext && _entityContext->collectionName() == "System") || _constantRGReap || always) return "1";
    // No time-series table: nothing to test (an empty vsum() does not compile).
    if (_rgReapTables.entries() == 0) return "1";
    RWEString text = "vsum(";
    for (size_t i = 0; i < _rgReapTables.entries(); ++i) {
        if (i) text += ", ";
        text += "max(" + RWEString(*static_cast<RWCollectableString*>(_rgReapTables.at(i))) + ", instance_id)";
    }
    return text + ")";
}

void ReportEngine::checkHeritage() {
    if (!_gatewayDef || !_reportDef) return;
    PREntityContext* bh = entityContext(_reportDef->busyHourDef().entityId);
    for (int i = 0; i < _gatewayDef->packageCount(); ++i) {
        ReportPackageDef* p = _gatewayDef->package(i);
        if (!p->isEntity()) continue;
        PREntityContext* ctx = entityContext(p->entityId());
        if (ctx == bh)
            p->setBHClusterFlag();
        else if (bh && ctx && !ctx->isAncestor(bh) && p->isTimeSeries())
            p->setAncestorOfCluster();
    }
}

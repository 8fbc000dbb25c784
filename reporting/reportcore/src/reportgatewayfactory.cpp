#include "attributepackage.h"
#include "reportcore/reportgatewayfactory.h"

#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "dictmodel/instancetable.h"
#include "dictmodel/visitors.h"
#include "formula/aggregatefunctions.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "kit/collectable.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportfieldexpression.h"
#include "sysutil/loguser.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/trafficgatewaymanager.h"

namespace {

// The fixed expressions of the busy-hour machinery.
const RWEString numHoursText("NUMHOURS");
const RWEString reapText("rg_reap");

RWEString decimal(long long n) { return RWEString(std::to_string(n).c_str()); }

}  // namespace

ReportGatewayFactory::ReportGatewayFactory(LogUser& log, RWEString name, ReportContent* content,
                                           PRContextManagerHandle dictionary, DateTimeScope* scope,
                                           ReportScenarioDef* scenario, int ignoreScenario, int fixedFrequency,
                                           CvStatusProvider* status, bool reparenting, tristate packageMode,
                                           int gatewayOption)
    : _log(log),
      _content(content),
      _scope(scope),
      _scenario(scenario),
      _dictionary(dictionary),
      _name(name),
      _ignoreScenario(ignoreScenario),
      _reparenting(reparenting),
      _packageMode(packageMode),
      _timeSeriesTables(64),
      _fixedFrequency(fixedFrequency),
      _status(status),
      _gatewayOption(gatewayOption) {
    createEntityContextResolver();
}

ReportGatewayFactory::~ReportGatewayFactory() {
    _focal = nullptr;
    // The traffic gateway refers to the definition and the data sources.
    _traffic.reset();
    _definition.reset();
    _resolver.reset();
    _timeSeriesTables.clearAndDestroy();
    _dataSources.clearAndDestroy();
}

// ---------------------------------------------------------------- report data

RWEString ReportGatewayFactory::entityName(const RWEString& name) {
    PREntityContext* context = entityContext(name);
    return context ? context->collectionName() : RWEString();
}

int ReportGatewayFactory::tableIsTimeSeries(RWEString table) {
    PRContextManager* dictionary = _dictionary.getBody();
    return dictionary ? dictionary->tableIsTimeSeries(table) : 0;
}

int ReportGatewayFactory::taskId() { return rwLeadingInt(_content->Id().data()); }

int ReportGatewayFactory::subHourly() { return _fixedFrequency == 0 && _content->dtsFrequency() < 3600 ? 1 : 0; }

int ReportGatewayFactory::dtsFrequencyId() { return _fixedFrequency ? 7 : _content->dtsFrequencyId(); }

RWEString ReportGatewayFactory::gatewayName() {
    return "/tmp/" + _content->database().username() + "/" + _name + decimal(taskId());
}

PREntityContext* ReportGatewayFactory::entityContext(const RWEString& name) {
    return _resolver ? _resolver->entityContext(name) : nullptr;
}

void ReportGatewayFactory::createEntityContextResolver() {
    _resolver = std::make_unique<EntityContextResolver>(_dictionary, _content->contextId());
}

// ---------------------------------------------------------------- the gateway

int ReportGatewayFactory::buildGateway(int normalized) {
    _traffic.reset();
    _definition.reset();
    _focal = nullptr;
    const RWEString entityId = _content->entityId();
    const RWEString contextId = _content->contextId();
    const RWEString aggregationName = _content->isAggregated() ? _content->aggregationName() : RWEString();
    _definition = std::make_unique<ReportGatewayDef>(_content, _content->database(), _content->aggregationController(),
                                                     aggregationName, _scope, entityId, contextId, _scenario, this);
    _definition->setTimesFromScope(_timesFromScope);
    PRContextManager* dictionary = _dictionary.getBody();
    _focal = dictionary ? dictionary->findEntityContext(contextId, entityId) : nullptr;
    const RWEString ids = "<E=" + entityId + "/C=" + contextId + ">";
    if (!_focal) {
        const RWEString text = preamble() + "No matching Entity/Context for report" + _content->Id() + ": " + ids;
        _log.logError(text.data(), nullptr);
        throw CvException(text);
    }
    try {
        addSummaryPackage();
        addTSCount();
        addRGReap();
        addFields();
    } catch (const CvException& e) {
        throw CvException(RWEString(e.why()) + "  Entity/Context: " + ids);
    }
    _traffic = std::make_unique<TrafficGatewayManager>(_log, _dictionary, _content, *_definition, taskId(),
                                                       _content->database(), nullptr, 0, 0, _dataSources, _status,
                                                       _gatewayOption);
    _traffic->setTrending(_reparenting);
    if (normalized) _traffic->setNormalized(1);
    _traffic->setFocalEntityName(RWEString());
    return 1;
}

TrafficGatewayManager& ReportGatewayFactory::heldGateway(const char* call) {
    if (!_traffic)
        throw CvException(RWEString(call) +
                          "(): no traffic gateway (buildGateway has not made one, its load failed, or it was released)");
    return *_traffic;
}

template <class Load>
int ReportGatewayFactory::load(const RWDate& first, const RWDate& last, Load run) {
    TrafficGatewayManager& traffic = heldGateway("ReportGatewayFactory::loadGateway");
    try {
        traffic.setDates(first, last);
        run(traffic);
    } catch (...) {
        _traffic.reset();
        throw;
    }
    return 1;
}

int ReportGatewayFactory::loadGateway(const RWDate& first, const RWDate& last) {
    return loadGateway(nullptr, first, last);
}

int ReportGatewayFactory::loadGateway(BHInstanceManager* instances, const RWDate& first, const RWDate& last) {
    return load(first, last, [instances](TrafficGatewayManager& t) { t.load(instances); });
}

int ReportGatewayFactory::loadGateway(BHInstanceManager* instances, const RWDate& first, const RWDate& last,
                                      RWOrdered& packages) {
    return load(first, last, [instances, &packages](TrafficGatewayManager& t) { t.load(instances, packages); });
}

CvGateway* ReportGatewayFactory::gateway() { return &heldGateway("ReportGatewayFactory::gateway").gateway(); }

TrafficGatewayManager* ReportGatewayFactory::releaseGateway() { return _traffic.release(); }

// ---------------------------------------------------------------- package structure

void ReportGatewayFactory::addSummaryPackage() {
    if (!_definition) throw CvException("ReportGatewayFactory::addSummaryPackage(): no gateway definition");
    const RWEString entityId = _content->entityId();
    _definition->summaryPackageDef(2, entityId)->disableBusyHourTruncation();
    _definition->summaryPackageDef(1, entityId);
    if (subHourly()) _definition->bhMapPackageDef(_focal);
    _definition->instancePackageDef();
}

ReportPackageDef* ReportGatewayFactory::contextPackage(PREntityContext* context) {
    return _definition->packageDef(context->entity()->name(), context->entity()->id(), 1);
}

void ReportGatewayFactory::relate(PREntityContext* from, PREntityContext* to, int) {
    if (!_definition) throw CvException("ReportGatewayFactory::relate(): no gateway definition");
    if (!from || !to) throw CvException("ReportGatewayFactory::relate(): no entity context to relate");
    contextPackage(to);
    // Each child's definition related to its parent's, along both chains up to the nearest
    // common ancestor.
    _definition->relate(from, to);
}

// ---------------------------------------------------------------- field expressions

CvExpression* ReportGatewayFactory::compile(const RWEString& text, FilterableCollection* collection) {
    PRContextManager* dictionary = _dictionary.getBody();
    return new CvExpression(text.data(), nullptr, collection, nullptr, 0,
                            dictionary ? &dictionary->pdcTable() : nullptr, nullptr, nullptr);
}

RWEString ReportGatewayFactory::aggregationClass(PRAggregationType type, AggregationStrategy strategy) {
    return ReportFieldExpression::aggregationFunc(type, strategy);
}

void ReportGatewayFactory::addGatewayAttribute(PRAttribute* attribute, int collectTable) {
    if (!_definition || !_focal) throw CvException("ReportGatewayFactory::addGatewayAttribute(): no gateway definition");
    const CvTimeAggregation source = _content->summarySource();
    const bool isTS = attribute->isTimeSeries();
    PREntityContext* own = attribute->entityContext();

    const reportcore::AttributePackage package =
        reportcore::attributePackage(attribute, entityContext(attribute->collectionName()));
    PREntityContext* pc = package.context;
    const bool forced = package.forced;
    if (!pc)
        throw CvException("ReportGatewayFactory::addGatewayAttribute(): the attribute " + attribute->name() +
                          " of entity " + (own ? own->entity()->name() : attribute->collectionName()) +
                          " has no package: its entity context has no parent");

    const RWEString packageName = pc->collectionName();
    ReportPackageDef* pd = _definition->packageDef(packageName, pc->entity()->id(), 1);

    const int freq = attribute->frequencyId("0");
    const bool aggregated = forced || !(freq <= 0 || freq == dtsFrequencyId());
    reportcore::ColumnAggregation columnAggregation;
    if (aggregated) columnAggregation = reportcore::columnAggregation(aggregationClass(attribute->aggregation(), 1));
    const RWEString& aggregation = columnAggregation.function;

    RWEString summaryId = _content->busyHourId();
    const RWEString table = attribute->tableName(summaryId);
    attribute->fetchDataSourceForField(_dataSources, summaryId);
    summaryId = "0";

    const AttributeType type = reportcore::columnType(attribute->type(), columnAggregation);
    const RWEString column = attribute->tableColumn();
    const RWEString sql = attribute->sqlExpression(source);
    const RWEString& name = attribute->name();

    if (table.isNull()) {
        pd->addAttribute(type, name, table, column, aggregation, sql, summaryId, collectTable);
    } else {
        const RWEString block = "\nATTR NAME     := " + name + "\nPACKAGE NAME  := " +
                                (own ? own->collectionName() : RWEString()) + "\nENTITY PACKAGE:= " + packageName +
                                "\nTABLE NAME    := " + table + "\nTABLE COL     := " + column +
                                "\nSUMMARY ID    := " + summaryId + "\nSQL           := " + sql +
                                "\nAGGR          := " + aggregation + "\n\n";
        _log.log(block.data(), 2);
        if (isTS) {
            const RWEString collection = attribute->collectionName();
            ReportPackageDef* p = pd->findPackageDef(collection);
            if (!p)
                p = pd->createPackageDef(collection, true, table, freq, summaryId, aggregated, _reparenting,
                                         attribute->getRepositoryType(), _packageMode);
            p->addAttribute(type, name, table, column, aggregation, sql, summaryId, collectTable);
            if (collectTable && pc == _focal) {
                const RWCollectableString probe(collection);
                if (!_timeSeriesTables.find(&probe)) _timeSeriesTables.insert(new RWCollectableString(collection));
            }
        } else {
            const RWEString nts = "nts" + packageName;
            ReportPackageDef* p = pd->findPackageDef(nts);
            if (!p)
                p = pd->createPackageDef(nts, false, RWEString(), 0, "0", false, _reparenting,
                                         attribute->getRepositoryType(), _packageMode);
            p->addAttribute(type, name, table, column, aggregation, sql, summaryId, collectTable);
        }
    }
    relate(_focal, pc, 1);
}

int ReportGatewayFactory::isTimeSeriesField(ReportFieldDef& field) {
    PREntityContext* context = entityContext(field.entityId());
    if (!context) return 0;
    PRAttribute* attribute = context->attributeFromName(field.expression());
    return attribute && attribute->isTimeSeries() ? 1 : 0;
}

RWEString ReportGatewayFactory::fieldExpression(ReportFieldDef& field, int aggregate, int nts) {
    if (!_focal) throw CvException("ReportGatewayFactory::fieldExpression(): the gateway has not been built");
    field.lookupAttributes(*_resolver, 1);
    const int isTS = isTimeSeriesField(field);
    PREntityContext* ctx = entityContext(field.entityId());
    if (!ctx)
        throw CvException("Could not resolve entity context for Field " + field.name() +
                          " : EntityId=" + field.entityId() + " Expr=" + field.expression());
    const RWEString fieldPkg = ctx->collectionName();
    const RWEString focalPkg = _focal->collectionName();
    const RWEString& expr = field.expression();
    // The report's own entity, named by its id (as resolved) or by its name.
    const bool same = ctx == _focal || field.entityId() == _focal->entity()->name();
    const RWEString ntsPart = !isTS && nts ? ".nts" + fieldPkg : RWEString();
    const PRAggregationType emits = field.emitsAggregator();
    const bool flag = _busyHour != 0;

    if (same) {
        if (aggregate) {
            const RWEString agg = emits != PRAggU ? aggregationClass(emits, 2)
                                                  : (field.aggregator() != PRAggN ? RWEString("AGGR") : RWEString());
            return agg.isNull() ? RWEString() : agg + "(" + focalPkg + ntsPart + ", " + expr + ")";
        }
        if (flag) return "AGGR(BusyHour." + focalPkg + ntsPart + ", " + expr + ")";
        return ntsPart.isNull() ? expr : "nts" + fieldPkg + "." + expr;
    }

    int toMany = 1;
    int viaCommon = 0;
    const RWEString rel = _focal->createRelationString(ctx, toMany, viaCommon, 1);
    if (!aggregate && toMany == 0) return rel + ntsPart + "." + expr;
    const RWEString agg = emits != PRAggU ? aggregationClass(emits, 2) : RWEString("AGGR");
    if (agg.isNull()) return rel + ntsPart;
    if (aggregate) return agg + "(" + focalPkg + "." + rel + ntsPart + ", " + expr + ")";
    const RWEString prefix = emits == PRAggU && flag ? "BusyHour." + focalPkg + "." : RWEString();
    return agg + "(" + prefix + rel + ntsPart + ", " + expr + ")";
}

CvExpNode* ReportGatewayFactory::aggregationFunctionNode(const RWEString& name) {
    if (name == "mean") return new CvExpMeanFunctionNode("mean");
    if (name == "max") return new CvExpMinMaxFunctionNode("max", 0);
    if (name == "min") return new CvExpMinMaxFunctionNode("min", 1);
    if (name == "sum") return new CvExpSumFunctionNode("sum");
    return nullptr;
}

void ReportGatewayFactory::warpExpression(CvExpression* expression, CvExpNode* aggregate, CvExpNode* scaler) {
    expression->warpForAggregation(aggregate, scaler);
}

CvExpNode* ReportGatewayFactory::evaluateWarpScaler() { return new CvExpIntAttrNode("1"); }

CvExpression* ReportGatewayFactory::entityExpression(ReportFieldDef& field, RWEString text,
                                                     FilterableCollection* collection) {
    const RWEString line = "RGF::entityExpression: Field='" + field.name() + "' Expr='" + text + "'  Package='" +
                           (collection ? collection->collectionName() : RWEString()) + "'\n";
    _log.log(line.data(), 2);
    field.lookupAttributes(*_resolver, 1);
    std::unique_ptr<CvExpression> e(compile(text, collection));
    std::unique_ptr<CvExpNode> scaler(evaluateWarpScaler());
    if (!e->isValid()) return nullptr;
    std::unique_ptr<CvExpNode> node(
        aggregationFunctionNode(ReportFieldExpression::aggregationFunc(field.aggregator(), 2)));
    if (!node) return nullptr;
    warpExpression(e.get(), node.get(), scaler.get());
    return e.release();
}

CvExpression* ReportGatewayFactory::entityExpression(ReportFieldDef& field) {
    return entityExpression(field, fieldExpression(field, 0, 0), _focal);
}

CvExpression* ReportGatewayFactory::warpedExpression(RWEString entityName, RWEString text) {
    if (subHourly()) _busyHour = 1;
    ReportFieldDef field(0, "anon.", "anon.", RWEString(), text, entityName, RWEString(), RWEString(), RWEString(),
                         RWEString(), 0, true);
    return entityExpression(field, fieldExpression(field, 0, 0), _focal);
}

RWEString ReportGatewayFactory::isValidExpression(int always) {
    if (always || _timeSeriesTables.entries() == 0) return "1";
    RWEString text = "vsum(";
    for (size_t i = 0; i < _timeSeriesTables.entries(); ++i) {
        if (i) text += ", ";
        text += "max(" + RWEString(*static_cast<RWCollectableString*>(_timeSeriesTables.at(i))) + ", instance_id)";
    }
    return text + ")";
}

void ReportGatewayFactory::compileFailed(const CvExpression& expression) {
    const RWEString message = preamble() + expression.errorString() + ".\n";
    _log.logError(message.data(), nullptr);
    throw CvException(expression.errorString());
}

void ReportGatewayFactory::addAttributesOf(const CvExpression& expression, int collectTable,
                                           PREntityVisitor& visitor) {
    expression.traverse(visitor);
    for (int i = 0; i < visitor.nAttributes(); ++i)
        if (!visitor.attribute(i)->isHidden()) addGatewayAttribute(visitor.attribute(i), collectTable);
}

void ReportGatewayFactory::addFields() {
    for (int i = 0; i < _content->entries(); ++i) {
        std::unique_ptr<CvExpression> e(compile(fieldExpression(*_content->fieldDef(i), 0, 0), _focal));
        if (!e->isValid()) compileFailed(*e);
        addExpressionAttributes(*e);
    }
}

void ReportGatewayFactory::addExpressionAttributes(CvExpression& expression) {
    if (!expression.isValid()) throw CvException(expression.errorString());
    auto* end = expression.root() ? dynamic_cast<PREntityContext*>(expression.root()->endCollection()) : nullptr;
    if (end && end != _focal) relate(_focal, end, 1);
    PREntityVisitor visitor;
    addAttributesOf(expression, 0, visitor);
    for (int i = 0; i < visitor.nEntities(); ++i) {
        PREntityContext* context = visitor.entity(i);
        const RWEString name = context->collectionName();
        if (context != _focal && context->isTimeSeries() && name != "ElementAndTime" && name != "TimeAndElement")
            relate(_focal, context, 1);
    }
}

void ReportGatewayFactory::addTSCount() {
    std::unique_ptr<CvExpression> e(compile(numHoursText, _focal));
    if (!e->isValid()) compileFailed(*e);
    PREntityVisitor visitor;
    addAttributesOf(*e, 0, visitor);
}

void ReportGatewayFactory::addRGReap() {
    std::unique_ptr<CvExpression> e(compile(reapText, _focal));
    if (!e->isValid()) throw CvException(preamble() + e->errorString());
    PREntityVisitor visitor;
    addAttributesOf(*e, 1, visitor);
}

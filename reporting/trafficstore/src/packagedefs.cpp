#include "trafficstore/packagedefs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

#include "defnames.h"
#include "formula/value.h"
#include "kit/collections.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "tracelog/trace.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackages.h"
#include "trafficstore/trafficgatewaybuilder.h"
#include "kit/leadingnumber.h"

namespace {

// A hint body from the environment, read when the library loads. A value that would end
// its comment early is ignored.
RWEString hintBody(const char* name, const char* fallback) {
    const CvEnvironment variable(name);
    if (!variable.isSet()) return fallback;
    const RWEString value(variable.text());
    if (value.index("*/") != RW_NPOS) {
        CvTraceStatic::output("TrafficPackageDef",
                              (RWEString("ignoring ") + name + ": its value would end the hint comment").data(),
                              std::cerr);
        return fallback;
    }
    return value;
}

const bool dontUseRangeTable = CvEnvironment("CvDontUseRangeTable").isSet();
const RWEString trafficHint = hintBody("CvTrafficHint", "ORDERED USE_HASH( rg_scenario traffic rg_dtscope )");
const RWEString busyHourHint =
    hintBody("CvBusyHourHint", "ORDERED USE_HASH( rg_busyhour_mv rg_instance_tree_mv traffic )");
const RWEString busyHourHintAncestor = hintBody("CvBusyHourHintAncestor", "ORDERED USE_HASH( mv traffic )");

RWEString decimal(int value) { return RWEString(value); }

// Whether the aggregate gives back the value itself when every row of the group holds it.
bool sameOverGroup(const RWEString& aggregate) {
    std::string name(aggregate.data());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "avg" || name == "min" || name == "max";
}

// The relation to another class keyed by one or two of this class's fields.
void relation(ReportGatewayBuilder& builder, const RWEString& name, const RWEString& reverse, const char* key,
              const char* second) {
    builder.addRelation(name, name, "Id", reverse, RWEString());
    builder.relationField(key);
    if (second) builder.relationField(second);
}

}  // namespace

// ---------------------------------------------------------------- traffic package

TrafficPackageDef::TrafficPackageDef(const RWEString& name, CvRepository::Type type, ReportPackageDef* owner,
                                     const RWEString& sourceTable, int frequencyId, const RWEString& summaryId,
                                     bool aggregated, bool remap, tristate rangeTable)
    : ReportPackageDef(name, type),
      _owner(owner),
      _sourceTable(sourceTable),
      _summaryId(summaryId),
      _frequencyId(frequencyId),
      _aggregated(aggregated),
      _remap(remap),
      _rangeTable(rangeTable) {}

TrafficPackageDef::~TrafficPackageDef() = default;

const ReportGatewayDef& TrafficPackageDef::gatewayDef() const { return _owner->gatewayDef(); }

ReportGatewayDef& TrafficPackageDef::gatewayDef() { return _owner->gatewayDef(); }

RWEString TrafficPackageDef::entityId() const { return _owner->entityId(); }

int TrafficPackageDef::ancestorOfCluster() const { return _owner->ancestorOfCluster(); }

int TrafficPackageDef::bhClusterFlag() const { return _owner->bhClusterFlag(); }

AggregationStrategy TrafficPackageDef::strategy() const { return _owner->strategy(); }

int TrafficPackageDef::isFocal() const { return _owner->isFocal(); }

int TrafficPackageDef::reportFrequencyId() { return _owner->reportFrequencyId(); }

void TrafficPackageDef::getFrequenciesUsed(RWCollection& out) const {
    if (_frequencyId <= 0) return;
    const RWCollectableInt id(_frequencyId);
    if (!out.find(&id)) out.insert(new RWCollectableInt(_frequencyId));
}

RWEString TrafficPackageDef::hint() const {
    const RWEString& body = !usingBusyHour() ? trafficHint : ancestorOfCluster() ? busyHourHintAncestor : busyHourHint;
    return "/*+ " + body + " */";
}

void TrafficPackageDef::build(ReportGatewayBuilder& builder) {
    const auto* traffic = dynamic_cast<const TrafficGatewayBuilder*>(&builder);
    if (traffic && !traffic->severalTimeRanges)
        _rangeTable = 0;
    else if (_rangeTable == -1)
        _rangeTable = dontUseRangeTable ? 0 : 1;

    CvNamedValuePairs pairs;
    pairs.add("Comment", "TrafficPackageDef");
    if (repositoryType() == CvRepository::DATABASE) {
        pairs.add("Condition", dbCondition(builder.taskId()));
    } else {
        const DateTimeScope* scope = gatewayDef().dateTimeScope();
        pairs.add("EntityId", entityId());
        pairs.add("TaskId", decimal(builder.taskId()));
        pairs.add("IsTimeSeries", decimal(isTimeSeries()));
        pairs.add("StartTime", RWDateTime(scope->firstTime()).asString(static_cast<char>(0)));
        pairs.add("EndTime", RWDateTime(scope->lastTime()).asString(static_cast<char>(0)));
        pairs.add("FrequencyId", decimal(gatewayDef().frequencyId()));
        pairs.add("UsingBusyHour", decimal(usingBusyHour()));
    }
    builder.dbAddClass(name(), repositoryType(), pairs);
    builder.dbAddField("instance_id", "INT", hint() + " traffic.synthetic_id");
    // Rows aggregated into report periods are keyed by the report period they lie in.
    const RWEString time = usingBusyHour() && ancestorOfCluster() ? epochId(dtScopeTable() + ".tstamp")
                           : !usingBusyHour() && aggregated()      ? periodId("rg_dtscope")
                                                                   : dtScopeTable() + ".tstamp_id";
    builder.dbAddField("tstamp_id", "INT", time);
    builder.dbAddInstanceTimeIndex();
    for (const auto& a : attributes())
        if (!a->isParentRelation() && !a->ntsRelation() && !a->flag()) a->build(builder, RWEString());
}

namespace {

RWEString summaryClause(const RWEString& summaryId) {
    if (summaryId == "0") return RWEString();
    return " AND traffic.summary_id = " + sqlhelp::sqlInteger(summaryId);
}

}  // namespace

RWEString TrafficPackageDef::dbCondition(int taskId) {
    if (usingBusyHour()) return busyHourJoin(taskId);
    const RWEString t = decimal(taskId);
    const RWEString e = sqlhelp::sqlInteger(entityId());
    const RWEString summary = summaryClause(_summaryId);
    RWEString text = "FROM rg_dtscope,  " + innerTraffic(t, e);
    text += " traffic, rg_scenario  WHERE rg_scenario.task_id = rg_dtscope.task_id  AND rg_scenario.task_id = " + t;
    text += " AND rg_dtscope.task_id = " + t;
    text += " AND rg_scenario.entity_id = " + e;
    text += " AND rg_scenario.instance_id = traffic.synthetic_id  AND rg_dtscope.tstamp = traffic.tstamp ";
    text += summary;
    if (aggregated()) text += " GROUP BY traffic.synthetic_id, " + periodId("rg_dtscope");
    return text;
}

RWEString TrafficPackageDef::busyHourJoin(int taskId) {
    const RWEString t = decimal(taskId);
    const RWEString e = sqlhelp::sqlInteger(entityId());
    const RWEString summary = summaryClause(_summaryId);
    RWEString text;
    if (ancestorOfCluster()) {
        text = "FROM (select /*+ ORDERED USE_HASH(b t) */ distinct t.instance_id, b.tstamp_id, b.tstamp   FROM "
               "rg_busyhour_mv b,        rg_instance_tree_mv t  WHERE t.task_id = " +
               t;
        text += " AND   t.entity_id = " + e;
        text += " AND   b.task_id = " + t;
        text += " AND   t.bhinstance_id = b.instance_id) mv, " + innerTraffic(t, e);
        text += " traffic  WHERE mv.instance_id = traffic.synthetic_id    AND mv.tstamp = " + busyHourOf("traffic.tstamp") +
                " ";
        text += summary;
        if (aggregated()) text += " GROUP BY traffic.synthetic_id, " + epochId("mv.tstamp");
        return text;
    }
    text = "FROM rg_busyhour_mv, rg_instance_tree_mv, " + innerTraffic(t, e);
    text += " traffic WHERE rg_instance_tree_mv.task_id = " + t;
    text += " AND rg_instance_tree_mv.entity_id = " + e;
    text += " AND rg_busyhour_mv.task_id = " + t;
    text += " AND rg_instance_tree_mv.instance_id = traffic.synthetic_id  AND rg_instance_tree_mv.bhinstance_id = "
            "rg_busyhour_mv.instance_id  AND rg_busyhour_mv.tstamp = " +
            busyHourOf("traffic.tstamp") + " ";
    text += summary;
    if (aggregated()) text += " GROUP BY traffic.synthetic_id,  rg_busyhour_mv.tstamp_id";
    return text;
}

// A busy hour holds every row of its hour: an aggregated package's rows are joined to it by
// the hour they lie in.
RWEString TrafficPackageDef::busyHourOf(const RWEString& stamp) const {
    return aggregated() ? "date_trunc('hour', " + stamp + ")" : stamp;
}

RWEString TrafficPackageDef::innerTraffic(RWEString taskId, RWEString entityId) {
    const RWEString t = sqlhelp::sqlInteger(taskId);
    const RWEString e = sqlhelp::sqlInteger(entityId);
    const RWEString s = sqlhelp::sqlIdentifier(_sourceTable);
    const bool range = _rangeTable == 1;
    const RWEString rangeSelect = "(SELECT /*+ ORDERED NO_MERGE PUSH_PRED(tt) */ tt.* FROM rg_tstamp_range rg, " + s +
                                  " tt  WHERE rg.task_id = " + t +
                                  " AND tt.tstamp BETWEEN rg.min_tstamp AND rg.max_tstamp ) tf";
    if (_remap) {
        RWEString text = " ( SELECT /*+ NO_MERGE ORDERED USE_HASH( tf map ) */ nvl( map.synthetic_id, tf.instance_id ) "
                         "synthetic_id, tf.* FROM ";
        text += range ? rangeSelect : s + " tf";
        text += " LEFT JOIN (SELECT instance_id, starttime, endtime, synthetic_id FROM rg_scenario_remap WHERE task_id "
                "= " +
                t + " AND entity_id = " + e +
                ") map ON tf.instance_id = map.instance_id AND tf.tstamp BETWEEN map.starttime AND map.endtime";
        text += range ? "  ) " : " WHERE " + gatewayDef().betweenTimes("tf.tstamp") + " ) ";
        return text;
    }
    if (range)
        return "( SELECT /*+ ORDERED NO_MERGE PUSH_PRED(tf) */ tf.instance_id synthetic_id, tf.*  FROM rg_tstamp_range "
               "rg, " +
               s + " tf WHERE rg.task_id = " + t + " AND tf.tstamp BETWEEN rg.min_tstamp AND rg.max_tstamp  ) ";
    return "( SELECT tf.instance_id synthetic_id, tf.*  FROM " + s + " tf WHERE " +
           gatewayDef().betweenTimes("tf.tstamp") + " ) ";
}

// ---------------------------------------------------------------- entity

ReportEntityDef::ReportEntityDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId,
                                 int focal)
    : ReportPackageDef(name, CvRepository::DATABASE), _gatewayDef(gatewayDef), _entityId(entityId), _focal(focal) {
    _packages.reserve(64);
}

ReportEntityDef::~ReportEntityDef() = default;

int ReportEntityDef::aggregated() const { return usingBusyHour() ? 1 : ReportPackageDef::aggregated(); }

ReportPackageDef* ReportEntityDef::findPackageDef(const RWEString& name) {
    for (const auto& p : _packages)
        if (defnames::same(p->name(), name)) return p.get();
    return ReportPackageDef::findPackageDef(name);
}

ReportPackageDef* ReportEntityDef::createPackageDef(const RWEString& name, bool traffic, const RWEString& table,
                                                    int frequencyId, const RWEString& summaryId, bool aggregated,
                                                    bool remap, CvRepository::Type type, tristate rangeTable) {
    if (findPackageDef(name))
        throw CvException("Internal error. ReportEntityDef::createPackageDef(...): Duplicate package name: " + name);
    ReportPackageDef* def =
        traffic ? static_cast<ReportPackageDef*>(new TrafficPackageDef(name, type, this, table, frequencyId, summaryId,
                                                                      aggregated, remap, rangeTable))
                : new NoTimePackageDef(name, type, this, entityId());
    return defnames::insertByName(_packages, def);
}

void ReportEntityDef::getFrequenciesUsed(RWCollection& out) const {
    for (const auto& p : _packages) p->getFrequenciesUsed(out);
}

ReportAttributeDef* ReportEntityDef::parentRelation() const {
    for (const auto& a : attributes())
        if (a->isParentRelation()) return a.get();
    return nullptr;
}

RWEString ReportEntityDef::dbCondition(int taskId) {
    const RWEString t = decimal(taskId);
    const RWEString e = sqlhelp::sqlInteger(_entityId);
    if (usingBusyHour() && ancestorOfCluster())
        return "FROM (select /*+ ORDERED USE_HASH(b t) */ distinct t.instance_id, b.tstamp_id, t.parentinstance_id, "
               "t.localkey, b.tstamp, b.value    FROM rg_busyhour_mv b,         rg_instance_tree_mv t   WHERE "
               "t.task_id = " +
               t + "    AND b.task_id = " + t + "    AND b.task_id = t.task_id     AND t.entity_id = " + e +
               "    AND t.bhinstance_id = b.instance_id) t  GROUP BY t.instance_id, " + epochId("tstamp") +
               ",  t.parentinstance_id,    t.localkey ";
    if (usingBusyHour())
        return "FROM rg_instance_tree_mv t, rg_busyhour_mv b WHERE b.task_id = t.task_id   AND t.task_id = " + t +
               " AND b.task_id = " + t + " AND t.entity_id = " + e +
               " AND t.bhinstance_id = b.instance_id  GROUP BY t.instance_id, b.tstamp_id,  t.parentinstance_id, "
               "t.localkey ";
    // One row per instance and report period (a period of several shorter ones starts at
    // the first of them).
    RWEString text = "FROM rg_scenario t, " + reportPeriods(t) +
                     " b WHERE t.task_id = b.task_id   AND t.task_id = " + t + " AND b.task_id = " + t +
                     " AND t.entity_id = " + e + " AND b.tstamp " + betweenTimes();
    if (aggregated()) text += " GROUP BY t.instance_id, b.tstamp_id,  t.parentinstance_id, t.localkey";
    return text;
}

void ReportEntityDef::buildTrafficPackages(ReportGatewayBuilder& builder) {
    for (const auto& p : _packages) p->build(builder);
}

void ReportEntityDef::buildAttributes(ReportGatewayBuilder& builder) {
    const auto* traffic = dynamic_cast<const TrafficGatewayBuilder*>(&builder);
    const RWEString hours = traffic ? traffic->hoursPerPeriod : RWEString();
    for (const auto& a : attributes()) {
        if (a->type() == RELATION_ONE || a->type() == RELATION_MANY || a->flag()) continue;
        if (!hours.isNull() && a->name() == "NUMHOURS") {
            const ReportAttributeDef copy(this, FLOAT, a->name(), a->table(), a->column(), a->aggregate(),
                                          a->sql().isNull() ? RWEString() : hours, a->summaryId(), a->flag());
            // The mean, minimum or maximum of the hours constant over a group is the constant:
            // selected as it stands, the server keeps no aggregate state per group (a numeric
            // avg per row costs about as much as the grouping itself).
            if (aggregated() && copy.table().isNull() && !copy.sql().isNull() && sameOverGroup(copy.aggregate()))
                builder.dbAddField(copy.name(), copy.attributeTypeString(), copy.sql());
            else
                copy.build(builder, RWEString());
            continue;
        }
        a->build(builder, RWEString());
    }
}

void ReportEntityDef::build(ReportGatewayBuilder& builder) {
    buildTrafficPackages(builder);
    CvNamedValuePairs pairs;
    pairs.add("Comment", "ReportEntityDef");
    pairs.add("Condition", dbCondition(builder.taskId()));
    builder.dbAddClass(name(), repositoryType(), pairs);
    builder.dbAddField("instance_id", "INT", hint() + " t.instance_id");
    builder.dbAddField("tstamp_id", "INT", usingBusyHour() && ancestorOfCluster() ? epochId("tstamp") : "tstamp_id");
    builder.dbAddInstanceTimeIndex();
    builder.dbAddField("LocalKey", "STRING", "t.localkey");
    builder.dbAddField("parentinstance_id", "INT", "t.parentinstance_id");
    if (isFocal()) {
        relation(builder, "ElementAndTime", name(), "instance_id", nullptr);
        relation(builder, "TimeAndElement", name(), "tstamp_id", nullptr);
        if (usingBusyHour()) {
            builder.dbAddField("_Cv_BHValue", "FLOAT", "sum( value )");
            builder.dbAddField("_Cv_BHCount", "FLOAT", "sum( 1.0 )");
            builder.dbAddField("tstamp", "STRING", "to_char(min(tstamp), 'YYYY-MM-DD HH24:MI:SS')");
        }
    } else if (bhClusterFlag()) {
        relation(builder, "TimeAndElement", name(), "tstamp_id", nullptr);
    }
    ReportAttributeDef* parent = parentRelation();
    if (bhClusterFlag() && parent) builder.dbAddField("hour_id", "INT", "min(" + epochId("tstamp") + ")");
    buildAttributes(builder);
    for (const auto& q : _packages)
        relation(builder, q->name(), RWEString(), "instance_id", q->isTimeSeries() ? "tstamp_id" : nullptr);
    if (parent) relation(builder, parent->name(), name(), "parentinstance_id", bhClusterFlag() ? "hour_id" : "tstamp_id");
}

// ---------------------------------------------------------------- summary

SummaryPackageDef::SummaryPackageDef(AggregationStrategy strategy, ReportGatewayDef* gatewayDef,
                                     const RWEString& entityId)
    : ReportPackageDef(strategy == 1 ? "ElementAndTime" : "TimeAndElement", CvRepository::DATABASE),
      _gatewayDef(gatewayDef),
      _strategy(strategy),
      _entityId(entityId) {}

SummaryPackageDef::~SummaryPackageDef() = default;

void SummaryPackageDef::build(ReportGatewayBuilder& builder) {
    const RWEString t = decimal(builder.taskId());
    const RWEString e = decimal(rwLeadingInt(_entityId.data()));
    const bool busy = usingBusyHour() != 0;
    RWEString condition;
    if (_strategy == 1)
        condition = busy ? "FROM rg_instance_tree_mv WHERE rg_instance_tree_mv.task_id = " + t +
                               " AND rg_instance_tree_mv.entity_id = " + e
                         : "FROM rg_scenario WHERE rg_scenario.task_id = " + t + " AND rg_scenario.entity_id = " + e;
    else if (busy && _truncationDisabled)
        condition = "FROM (SELECT min(tstamp) tstamp, tstamp_id from rg_busyhour_mv WHERE task_id = " + t +
                    " GROUP BY tstamp_id) bh";
    else if (busy || aggregated())
        condition = "FROM rg_trunc WHERE task_id = " + t;
    else
        condition = "FROM " + reportPeriods(t) + " b WHERE task_id = " + t + " AND tstamp " + betweenTimes();

    CvNamedValuePairs pairs;
    pairs.add("Comment", "SummaryPackageDef");
    pairs.add("Condition", condition);
    builder.dbAddClass(name(), CvRepository::DATABASE, pairs);
    if (_strategy == 1) {
        builder.dbAddField("instance_id", "INT", busy ? "rg_instance_tree_mv.instance_id" : "rg_scenario.instance_id");
    } else {
        builder.dbAddField("tstamp_id", "INT", "tstamp_id");
        builder.dbAddField("tstamp", "STRING", "to_char(tstamp, 'YYYY-MM-DD HH24:MI:SS')");
    }
    builder.dbAddField("All", "INT", "1");
    builder.addRelation("All", "All", "Id", name(), RWEString());
    builder.relationField("All");
    builder.addIndex("Id", "unique", "hashed");
    builder.indexField(_strategy == 1 ? "instance_id" : "tstamp_id");
}

// ---------------------------------------------------------------- factory

TrafficPackageFactory::TrafficPackageFactory(LogUser* log, MatrixGatewayManager* manager)
    : CvTrafficPackageFactory(manager, log) {}

TrafficPackageFactory::~TrafficPackageFactory() = default;

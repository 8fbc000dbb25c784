#include <algorithm>
#include <cassert>

#include "defnames.h"
#include "formula/value.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "reportdefs/datetimescope.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "trafficstore/reportgatewaydef.h"
#include "trafficstore/reportpackagedef.h"

ReportPackageDef::ReportPackageDef(const RWEString& name, CvRepository::Type type) : _name(name), _type(type) {
    _attributes.reserve(64);
}

ReportPackageDef::~ReportPackageDef() = default;

int ReportPackageDef::aggregated() const { return gatewayDef().aggregated() && !ancestorOfCluster() ? 1 : 0; }

CvTimeAggregation ReportPackageDef::drivingFrequency() const { return gatewayDef().drivingFrequency(); }

DateTimeScope* ReportPackageDef::dateTimeScope() const { return gatewayDef().dateTimeScope(); }

RWEString ReportPackageDef::sqlCommand(const RWEString& sql, int noFail) const {
    RWEString text("<SQL>\n");
    if (noFail) text += "<NOFAIL/>\n";
    return text + sql + "\n</SQL>\n";
}

int ReportPackageDef::compareTo(const RWCollectable* other) const {
    const auto* p = dynamic_cast<const ReportPackageDef*>(other);
    assert(p && "ReportPackageDef::compareTo with another kind of object");
    return p ? defnames::compare(_name, p->_name) : RWCollectable::compareTo(other);
}

unsigned ReportPackageDef::hash() const { return _name.hash(RWCString::exact); }

bool ReportPackageDef::isEqual(const RWCollectable* other) const { return compareTo(other) == 0; }

ReportPackageDef* ReportPackageDef::findPackageDef(const RWEString& name) {
    return defnames::same(_name, name) ? this : nullptr;
}

ReportPackageDef* ReportPackageDef::createPackageDef(const RWEString&, bool, const RWEString&, int, const RWEString&,
                                                     bool, bool, CvRepository::Type, tristate) {
    throw CvException("ReportPackageDef::createPackageDef() must not be called in base-class form.");
}

int ReportPackageDef::reportFrequencyId() { return gatewayDef().frequencyId(); }

int ReportPackageDef::needsBHClusterFields() { return bhClusterFlag() && !isFocal() ? 1 : 0; }

RWEString ReportPackageDef::repositoryEntry(const RWEString&) { return RWEString(); }

void ReportPackageDef::setEntityIdForScenario(const RWEString&) {}

void ReportPackageDef::getFrequenciesUsed(RWCollection&) const {}

RWEString ReportPackageDef::idAliasString(const char*) { return RWEString(); }

RWEString ReportPackageDef::parentIdAliasString(const char*) { return RWEString(); }

RWEString ReportPackageDef::hint() const { return "/*+ USE_HASH(traffic) */"; }

// ---------------------------------------------------------------- attributes

ReportAttributeDef* ReportPackageDef::attribute(const RWEString& name) const {
    for (const auto& a : _attributes)
        if (defnames::same(a->name(), name)) return a.get();
    return nullptr;
}

ReportAttributeDef* ReportPackageDef::insert(ReportAttributeDef* attribute) {
    return defnames::insertByName(_attributes, attribute);
}

ReportAttributeDef* ReportPackageDef::addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                                   const RWEString& column, const RWEString& aggregate,
                                                   const RWEString& sql, const RWEString& summaryId, int flag) {
    ReportAttributeDef* found = attribute(name);
    if (!found) return insert(new ReportAttributeDef(this, type, name, table, column, aggregate, sql, summaryId, flag));
    if (found->flag() && !flag) {
        found->clearFlag();
        return found;
    }
    return found->type() == type ? found : nullptr;
}

ReportAttributeDef* ReportPackageDef::addRelation(const RWEString& package, const RWEString& relation,
                                                  const RWEString& reverse) {
    if (ReportAttributeDef* found = attribute(relation)) return found;
    ReportPackageDef* target = gatewayDef().packageDef(package, RWEString(), 1);
    auto* forward = static_cast<ReportRelationDef*>(insert(new ReportRelationDef(this, target, relation, RELATION_ONE)));
    ReportAttributeDef* back = target->addReverseRelation(this, reverse);
    forward->setReverseRelation(dynamic_cast<ReportRelationDef*>(back));
    return forward;
}

ReportAttributeDef* ReportPackageDef::addReverseRelation(ReportPackageDef* other, const RWEString& name) {
    if (ReportAttributeDef* found = attribute(name)) return found;
    return insert(new ReportRelationDef(this, other, name, RELATION_MANY));
}

int ReportPackageDef::hasParent() const {
    for (const auto& a : _attributes)
        if (a->isParentRelation()) return 1;
    return 0;
}

int ReportPackageDef::hasNtsRelation() const {
    for (const auto& a : _attributes)
        if (a->ntsRelation()) return 1;
    return 0;
}

// ---------------------------------------------------------------- report-wide answers

int ReportPackageDef::usingBusyHour() const { return gatewayDef().usingBusyHour(); }

int ReportPackageDef::ignoreScenario() { return gatewayDef().ignoreScenario(); }

RWEString ReportPackageDef::aggregationName() { return gatewayDef().aggregationName(); }

// ---------------------------------------------------------------- SQL fragments

RWEString ReportPackageDef::toChar(const RWEString& e) { return "to_char(" + e + ", 'YYYY-MM-DD HH24:MI:SS')"; }

RWEString ReportPackageDef::quote(const RWEString& e) { return e.quote("\""); }

RWEString ReportPackageDef::epoch() { return "to_date('1970-01-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS')"; }

RWEString ReportPackageDef::epochId(const RWEString& e) { return "extract(epoch from date_trunc('hour', " + e + "))::int"; }

RWEString ReportPackageDef::periodId(const RWEString& table) {
    return "COALESCE(" + table + ".period_id, " + table + ".tstamp_id)";
}

RWEString ReportPackageDef::reportPeriods(const RWEString& taskId) {
    const RWEString id = periodId("rg_dtscope");
    return "(SELECT task_id, min(tstamp) tstamp, " + id + " tstamp_id FROM rg_dtscope WHERE task_id = " + taskId +
           " GROUP BY task_id, " + id + ")";
}

RWEString ReportPackageDef::scenarioTable() const {
    if (!usingBusyHour()) return "rg_scenario";
    return ancestorOfCluster() ? "mv" : "rg_instance_tree_mv";
}

RWEString ReportPackageDef::dtScopeTable() const {
    if (!usingBusyHour()) return "rg_dtscope";
    return ancestorOfCluster() ? "mv" : "rg_busyhour_mv";
}

int ReportPackageDef::hasSql() const { return !isSummary() || strategy() == 2 ? 1 : 0; }

RWEString ReportPackageDef::tstampAliasString(const char* prefix, int noTruncation) {
    RWEString column = prefix ? RWEString(prefix) + ".tstamp" : RWEString("tstamp");
    if (aggregated() && !noTruncation) {
        const CvTimeAggregation level = gatewayDef().timeAggregation();
        if (level.type() == TimeAggAllHours) return dateTimeScope()->firstTimeConstant();
        return DateTimeScope::dateTruncation(level, column);
    }
    return toChar(column);
}

void ReportPackageDef::generateTableList(RWOrdered& tables, int timeSeries) {
    for (const auto& a : _attributes) {
        if (a->table().isNull()) continue;
        const RWCollectableString key(a->table());
        if (tables.find(&key)) continue;
        if (gatewayDef().isTableTimeSeries(a->table()) != timeSeries) continue;
        tables.insert(new ReportPackageTable(a->table(), a->summaryId(), entityId()));
    }
}

void ReportPackageDef::addIsValid(ReportGatewayBuilder& builder, int flag) {
    RWEString alias("1");
    if (flag > 0) {
        const RWEString test = RWEString("decode(") + sqlhelp::LEFT_VIEW + ".isValid, NULL, 0, 1)";
        alias = aggregated() ? "max(" + test + ")" : test;
    }
    builder.dbAddField("IsValid", "INT", alias);
}

// ---------------------------------------------------------------- data select

template <class Target>
void ReportPackageDef::addColumnsOf(Target& target, const RWEString& table) const {
    for (const auto& a : _attributes) {
        if (!defnames::same(a->table(), table)) continue;
        if (a->sql().isNull())
            target.addDataColumn(sqlhelp::sqlIdentifier(a->column()), a->column());
        else
            target.addSqlColumn(a->sql(), a->name());
    }
}

LayeredSelect ReportPackageDef::dataSelect(RWOrdered& tables, int) {
    defnames::DestroyElements destroy{tables};
    auto* calendar = new TableSelectData(calendarBaseName());
    std::unique_ptr<SelectStatement> current(new TableSelectStatement(calendar));
    calendar->addDataColumn(parentIdAliasString(nullptr), "parent_id");
    calendar->addDataColumn(tstampAliasString(nullptr, 0), "ts");
    calendar->addDataColumn(idAliasString(nullptr), "id");
    calendar->addJoinColumn("instance_id", "instance_id");
    calendar->addJoinColumn("tstamp", "tstamp");

    const CvTimeAggregation frequency = gatewayDef().summaryFrequency();
    for (RWCollectable* item : tables.items()) {
        auto* t = dynamic_cast<ReportPackageTable*>(item);
        if (!t) break;
        RWEString condition = " WHERE tstamp " + betweenTimes();
        if (frequency.type() != TimeAggNone) condition += " AND summary_id = " + sqlhelp::sqlInteger(t->summaryId());
        auto* data = new TableSelectData(sqlhelp::sqlIdentifier(t->tableName()), condition);
        LayeredSelect layer(new TableSelectStatement(data));
        data->addJoinColumn("instance_id", "instance_id");
        data->addJoinColumn("tstamp", "tstamp");
        addColumnsOf(*data, t->tableName());
        LayeredSelect left(current.release());
        current.reset(new SubSelectStatement(left, layer, RWEString(), " /*+ USE_HASH(right) */"));
    }
    tables.clearAndDestroy();
    LayeredSelect all(addSelectsForNTS(current.release()));
    return LayeredSelect(new SubSelectStatement(all));
}

SelectStatement* ReportPackageDef::addSelectsForNTS(SelectStatement* base) {
    std::unique_ptr<SelectStatement> owned(base);
    RWOrdered list;
    defnames::DestroyElements destroy{list};
    generateTableList(list, 0);
    if (list.entries() == 0) return owned.release();

    auto* key = new TableSelectData(calendarBaseName());
    LayeredSelect keyLayer(new TableSelectStatement(key));
    key->addJoinColumn("unique(instance_id)", "instance_id");
    auto* join = new JoinSelectStatement(keyLayer, "instance_id");
    LayeredSelect joined(join);
    for (RWCollectable* item : list.items()) {
        auto* t = static_cast<ReportPackageTable*>(item);
        auto* table = new JoinedTable(sqlhelp::sqlIdentifier(t->tableName()));
        join->add(table);
        addColumnsOf(*table, t->tableName());
    }
    LayeredSelect left(owned.release());
    return new SubSelectStatement(left, joined, RWEString(), RWEString());
}

#include "trafficstore/reportpackages.h"

#include <initializer_list>
#include <memory>

#include "defnames.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "formula/value.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"

namespace {

RWEString decimal(int value) { return RWEString(value); }

// A name as a quoted SQL identifier: any text, embedded quotes doubled.
RWEString quotedName(const RWEString& name) {
    RWEString out("\"");
    for (size_t i = 0; i < name.length(); ++i) {
        const char c = name.data()[i];
        out += c == '"' ? RWEString("\"\"") : RWEString(&c, 1);
    }
    out += "\"";
    return out;
}

// A column of the inline view "left".
RWEString leftColumn(const RWEString& column) {
    RWEString out(sqlhelp::LEFT_VIEW);
    out += ".";
    out += column;
    return out;
}

// "prefix.column", or the column alone for a null or empty prefix.
RWEString prefixed(const char* prefix, const char* column) {
    RWEString out;
    if (prefix && *prefix) {
        out = prefix;
        out += ".";
    }
    out += column;
    return out;
}

struct Field {
    const char* name;
    const char* type;
    const char* alias;
};

// A class read from the database by the condition, with its fields and their select
// expressions.
void databaseClass(ReportGatewayBuilder& builder, const RWEString& name, const char* comment,
                   const RWEString& condition, std::initializer_list<Field> fields) {
    CvNamedValuePairs values;
    values.add("Comment", comment);
    values.add("Condition", condition);
    builder.dbAddClass(name, CvRepository::DATABASE, values);
    for (const Field& f : fields) builder.dbAddField(f.name, f.type, f.alias);
}

bool isRelation(const ReportAttributeDef& a) { return a.type() == RELATION_ONE || a.type() == RELATION_MANY; }

}  // namespace

// ---------------------------------------------------------------- fixed packages

FixedPackageDef::FixedPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, AggregationStrategy strategy)
    : ReportPackageDef(name, CvRepository::DATABASE), _gatewayDef(gatewayDef), _strategy(strategy) {}

FixedPackageDef::~FixedPackageDef() = default;

BHMapPackageDef::BHMapPackageDef(ReportGatewayDef* gatewayDef, PREntityContext* context)
    : FixedPackageDef("BusyHour", gatewayDef, 1), _context(context) {
    if (!context || !context->entity())
        throw CvException("BHMapPackageDef: the busy-hour map needs an entity context with its entity");
}

BHMapPackageDef::~BHMapPackageDef() = default;

void BHMapPackageDef::build(ReportGatewayBuilder& builder) {
    const RWEString entity = _context->entity()->name();
    RWEString condition("FROM rg_dtscope a, rg_dtscope b, rg_scenario s WHERE a.task_id = ");
    condition += decimal(builder.taskId());
    condition += " AND s.entity_id = ";
    condition += sqlhelp::sqlInteger(_context->entity()->id());
    condition +=
        " and b.task_id = a.task_id  and s.task_id = a.task_id  and b.tstamp >= a.tstamp   and b.tstamp <  "
        "a.tstamp + interval '1 hour'";
    databaseClass(builder, name(), "BHMapPackageDef", condition,
                  {{"instance_id", "INT", "s.instance_id"},
                   {"tstamp_id", "INT", "a.tstamp_id"},
                   {"sub_tstamp_id", "INT", "b.tstamp_id"}});
    // From a candidate hour to the entity's object at its start ...
    builder.addRelation("BusyHour", entity, "Id", "BusyHour", RWEString());
    builder.relationField("instance_id");
    builder.relationField("tstamp_id");
    // ... and to its objects at every time stamp inside it.
    builder.addRelation(entity, entity, "Id", RWEString(), RWEString());
    builder.relationField("instance_id");
    builder.relationField("sub_tstamp_id");
}

InstancePackageDef::InstancePackageDef(ReportGatewayDef* gatewayDef) : FixedPackageDef("Instance", gatewayDef, 1) {}

InstancePackageDef::~InstancePackageDef() = default;

void InstancePackageDef::build(ReportGatewayBuilder& builder) {
    RWEString condition(
        "FROM rg_scenario scenario, cvn_instance ins WHERE scenario.instance_id = ins.instance_id AND "
        "scenario.entity_id = ins.entity_id AND scenario.task_id = ");
    condition += decimal(builder.taskId());
    databaseClass(builder, name(), "InstancePackageDef", condition,
                  {{"instance_id", "INT", "scenario.instance_id"},
                   {"parentinstance_id", "INT", "scenario.parentinstance_id"},
                   {"entity_id", "INT", "scenario.entity_id"},
                   {"localkey", "STRING", "scenario.localkey"},
                   {"name", "STRING", "ins.instance_name"},
                   {"label", "STRING", "ins.label"}});
    builder.addAttribute("reportName", "STRING");  // no repository data: left unset by loading
    builder.addIndex("Id", "unique", "hashed");
    builder.indexField("instance_id");
}

MatrixPackageDef::MatrixPackageDef(ReportGatewayDef* gatewayDef) : FixedPackageDef("Matrix", gatewayDef, 2) {}

MatrixPackageDef::~MatrixPackageDef() = default;

void MatrixPackageDef::build(ReportGatewayBuilder& builder) {
    databaseClass(builder, name(), "MatrixPackageDef", "FROM dual WHERE false", {{"tstamp_id", "INT", "0"}});
    builder.addIndex("Id", "unique", "sorted");
    builder.indexField("tstamp_id");
}

// ---------------------------------------------------------------- no time

NoTimePackageDef::NoTimePackageDef(const RWEString& name, CvRepository::Type type, ReportPackageDef* parent,
                                   const RWEString& entityIdForScenario)
    : TrafficPackageDef(name, type, parent, RWEString(), 0, "0", false, false, -1),
      _entityIdForScenario(entityIdForScenario) {}

NoTimePackageDef::~NoTimePackageDef() = default;

ReportAttributeDef* NoTimePackageDef::addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                                   const RWEString& column, const RWEString&, const RWEString& sql,
                                                   const RWEString& summaryId, int flag) {
    return ReportPackageDef::addAttribute(type, name, table, column, RWEString(), sql, summaryId, flag);
}

RWEString NoTimePackageDef::idAliasString(const char* prefix) { return prefixed(prefix, "instance_id"); }

RWEString NoTimePackageDef::parentIdAliasString(const char* prefix) { return prefixed(prefix, "parentinstance_id"); }

LayeredSelect NoTimePackageDef::dataSelect(RWOrdered& tables, int taskId) {
    defnames::DestroyElements destroy{tables};
    RWEString condition(" where task_id = ");
    condition += decimal(taskId);
    condition += " and entity_id = ";
    condition += sqlhelp::sqlInteger(entityId());
    auto* scenario = new TableSelectData("rg_scenario", condition);
    LayeredSelect left(new TableSelectStatement(scenario));
    scenario->addJoinColumn("instance_id", "instance_id");
    scenario->addJoinColumn("task_id", "task_id");

    auto* join = new JoinSelectStatement(left, "instance_id");
    LayeredSelect joined(join);
    for (RWCollectable* item : tables.items()) {
        const auto* entry = dynamic_cast<const ReportPackageTable*>(item);
        if (!entry) continue;
        const RWEString table = sqlhelp::sqlIdentifier(entry->tableName());
        auto joinedTable = std::make_unique<JoinedTable>(table);
        for (const auto& a : attributes()) {
            if (!defnames::same(a->table(), table)) continue;
            if (a->sql().isNull()) {
                RWEString column(table);
                column += ".";
                column += sqlhelp::sqlIdentifier(a->column());
                joinedTable->addDataColumn(column, quotedName(a->name()));
            } else {
                joinedTable->addSqlColumn(a->sql(), quotedName(a->name()));
            }
        }
        join->add(joinedTable.release());
    }
    tables.clearAndDestroy();
    return LayeredSelect(new SubSelectStatement(joined));
}

RWEString NoTimePackageDef::dbCondition(int taskId) {
    RWOrdered tables;
    defnames::DestroyElements destroy{tables};
    generateTableList(tables, 0);
    return dataSelect(tables, taskId).conditionClause();
}

void NoTimePackageDef::build(ReportGatewayBuilder& builder) {
    CvNamedValuePairs values;
    values.add("Comment", "NoTimePackageDef");
    if (repositoryType() == CvRepository::DATABASE) {
        values.add("Condition", dbCondition(builder.taskId()));
    } else {
        values.add("EntityId", entityId());
        values.add("TaskId", decimal(builder.taskId()));
        values.add("IsTimeSeries", decimal(isTimeSeries()));
    }
    builder.dbAddClass(name(), repositoryType(), values);
    RWEString id = hint();
    id += " ";
    id += leftColumn("instance_id");
    builder.dbAddField("instance_id", "INT", id);
    builder.addIndex("Id", "unique", "hashed");
    builder.indexField("instance_id");
    for (const auto& a : attributes()) {
        if (a->ntsRelation() || a->isParentRelation() || isRelation(*a) || a->flag()) continue;
        builder.dbAddField(a->name(), a->attributeTypeString(), leftColumn(quotedName(a->name())));
    }
}

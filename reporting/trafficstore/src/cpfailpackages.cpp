#include "trafficstore/cpfailpackages.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "callfail/cpfailcount.h"
#include "kitext/exception.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "sqlhelp/select.h"
#include "tracelog/trace.h"

namespace {

void traceLine(const char* function, const RWEString& text) { CvTraceStatic::output(function, text.data(), std::cerr); }

// The whole text as a decimal int, else 0.
int entityNumber(const RWEString& text) {
    if (text.isNull()) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.data(), &end, 10);
    if (errno || end != text.data() + text.length() || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

bool holds(const RWEString& text, const char* word) { return text.index(word) != RW_NPOS; }

bool pcmd(const CPFailCount* count) { return count && count->type() >= CPFAIL_FIRST_PCMD; }

}  // namespace

// ---------------------------------------------------------------- gateway definition

CPFailGatewayDef::CPFailGatewayDef(ReportContent* content, const DbConnectionDef& connection,
                                   const AggregationController& control, const RWEString& aggregationName,
                                   DateTimeScope* scope, const RWEString& focalEntityId,
                                   const RWEString& contextName, ReportScenarioDef* scenario, ReportData* data,
                                   CPFailCount* count, const RWEString& templateName)
    : ReportGatewayDef(content, connection, control, aggregationName, scope, focalEntityId, contextName, scenario,
                       data),
      _cpFailCount(count),
      _handoff(count && count->type() == CPFAIL_HANDOFF ? 1 : 0),
      _templateName(templateName) {}

CPFailGatewayDef::~CPFailGatewayDef() = default;

ReportPackageDef* CPFailGatewayDef::packageDef(const RWEString& name, const RWEString& entityId, int) {
    if (ReportPackageDef* found = lookupPackageDef(name)) return found;
    traceLine("CPFailGatewayDef::packageDef()", "entity := " + entityId);
    if (_handoff) return insert(new CPFailHOPackageDef(name, this, entityId, _templateName));
    return insert(new CPFailPackageDef(name, this, entityId));
}

ReportPackageDef* CPFailGatewayDef::summaryPackageDef(AggregationStrategy strategy, const RWEString& entityId) {
    if (ReportPackageDef* found = lookupPackageDef(strategy == 1 ? "ElementAndTime" : "TimeAndElement")) return found;
    return insert(new CPFailSummaryDef(strategy, this, entityId));
}

// ---------------------------------------------------------------- entity package

CPFailPackageDef::CPFailPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId)
    : ReportEntityDef(name, gatewayDef, entityId, 1) {}

CPFailPackageDef::~CPFailPackageDef() = default;

ReportAttributeDef* CPFailPackageDef::addAttribute(AttributeType type, const RWEString& name, const RWEString& table,
                                                   const RWEString& column, const RWEString&, const RWEString& sql,
                                                   const RWEString& summaryId, int flag) {
    return ReportPackageDef::addAttribute(type, name, table, column, "sum", sql, summaryId, flag);
}

void CPFailPackageDef::setEntityIdForScenario(const RWEString& id) {
    traceLine("CPFailPackageDef::setEntityIdForScenario", "entity id = " + id);
    _entityIdForScenario = id;
}

CPFailCount& CPFailPackageDef::count() {
    CPFailCount* count = gatewayDef().cpFailCount();
    if (!count) throw CvException("CPFailPackageDef: the package " + name() + " needs the report's call-failure count");
    return *count;
}

RWEString CPFailPackageDef::conditionClause(ReportGatewayBuilder& builder, CPFailCount* count) {
    return count->condition(RWEString(builder.taskId()), entityNumber(entityIdForScenario()),
                            gatewayDef().betweenTimes(), gatewayDef().timeAggregation());
}

void CPFailPackageDef::buildClass(ReportGatewayBuilder& builder, const char* comment) {
    CPFailCount& c = count();
    CvNamedValuePairs values;
    values.add("Comment", comment);
    values.add("Condition", conditionClause(builder, &c));
    builder.dbAddClass(name(), repositoryType(), values);
    c.buildFields(builder);
    c.addClassRelations(builder, name());
    c.addClassIndexes(builder, name());
    for (const auto& a : attributes()) a->cpFailBuild(builder);
}

void CPFailPackageDef::build(ReportGatewayBuilder& builder) { buildClass(builder, "CPFailPackageDef"); }

// ---------------------------------------------------------------- handoff package

CPFailHOPackageDef::CPFailHOPackageDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId,
                                       const RWEString& templateName)
    : CPFailPackageDef(name, gatewayDef, entityId), _templateName(templateName) {}

CPFailHOPackageDef::~CPFailHOPackageDef() = default;

void CPFailHOPackageDef::getOptions() {
    _newCell = holds(_templateName, "New Cell") || holds(_templateName, "NCT") ? 2 : 0;
    _oldCell = holds(_templateName, "Old Cell") || holds(_templateName, "OCT") ? 1 : 0;
    _analysis = holds(_templateName, "Analysis") ? 1 : 0;
    _summary = holds(_templateName, "Summary") || holds(_templateName, "System") || !_analysis ? 1 : 0;
    traceLine("CPFailHOPackageDef::getOptions", "A:= " + RWEString(_analysis) + " S:= " + RWEString(_summary) +
                                                    " NCT:= " + RWEString(_newCell) + " OCT:= " + RWEString(_oldCell));
}

void CPFailHOPackageDef::buildPrivate(ReportGatewayBuilder& builder) {
    traceLine("CPFailHOPackageDef::buildPrivate", "CPFailHOPackageDef::_templateName := " + _templateName);
    getOptions();
    const auto type = static_cast<CPFailHandoff::SummaryType>(_newCell | _oldCell ? _newCell | _oldCell : 3);
    const auto declare = [&](CPFailCount& handoff, const char* className) {
        CvNamedValuePairs values;
        values.add("Comment", "CPFailHOPackageDef");
        values.add("Condition", conditionClause(builder, &handoff));
        builder.dbAddClass(className, repositoryType(), values);
        handoff.buildFields(builder);
    };
    if (_analysis) {
        CPFailHandoffAnalysis handoff(type);
        declare(handoff, "CPFHOANA");
    }
    if (_summary) {
        CPFailHandoffSummary handoff(type);
        declare(handoff, "CPFHOSUM");
    }
}

void CPFailHOPackageDef::build(ReportGatewayBuilder& builder) {
    buildPrivate(builder);
    buildClass(builder, "CPFailHOPackageDef");
}

// ---------------------------------------------------------------- missing data

CPFailMissingDef::CPFailMissingDef(const RWEString& name, ReportGatewayDef* gatewayDef, const RWEString& entityId)
    : CPFailPackageDef(name, gatewayDef, entityId), _missingEntityId(entityId) {}

CPFailMissingDef::~CPFailMissingDef() = default;

RWEString CPFailMissingDef::dbCondition(int taskId) {
    const RWEString fileType = pcmd(gatewayDef().cpFailCount()) ? "'PCMD'" : "'Cph'";
    const RWEString t(taskId);
    const RWEString left(sqlhelp::LEFT_VIEW);
    return "FROM (select instance_id, tstamp, tstamp_id from rg_scenario, rg_dtscope \n where rg_scenario.task_id = " +
           t + " and   rg_dtscope.task_id = " + t + " and   rg_scenario.entity_id = " +
           sqlhelp::sqlInteger(_missingEntityId) + ") driver \nLEFT JOIN cv_available_data_vw " + left + " ON \n" +
           left + ".instance_id = driver.instance_id AND \n" + left + ".timestamp   = driver.tstamp AND \n" + left +
           ".file_type = " + fileType + " \nWHERE " + left + ".instance_id IS NULL";
}

void CPFailMissingDef::build(ReportGatewayBuilder& builder) {
    CvNamedValuePairs values;
    values.add("Comment", "CPFailMissingDef");
    values.add("Condition", dbCondition(builder.taskId()));
    builder.dbAddClass(name(), repositoryType(), values);
    builder.dbAddField("instance_id", "INT", " driver.instance_id");
    builder.dbAddField("tstamp", "STRING", "to_char(driver.tstamp, 'YYYY-MM-DD HH24:MI:SS')");
    builder.dbAddField("IsValid", "INT", "0");
}

// ---------------------------------------------------------------- summary

CPFailSummaryDef::CPFailSummaryDef(AggregationStrategy strategy, ReportGatewayDef* gatewayDef,
                                   const RWEString& entityId)
    : CPFailPackageDef(strategy == 1 ? "ElementAndTime" : "TimeAndElement", gatewayDef, entityId),
      _strategy(strategy) {}

CPFailSummaryDef::~CPFailSummaryDef() = default;

RWEString CPFailSummaryDef::dbCondition(int taskId) {
    const RWEString t(taskId);
    if (_strategy == 2) return "FROM rg_dtscope WHERE rg_dtscope.task_id = " + t;
    const CPFailCount* c = gatewayDef().cpFailCount();
    const RWEString from = c ? c->summaryFromClause() : RWEString();
    if (from.isNull()) return RWEString();
    const RWEString entity = sqlhelp::sqlInteger(entityId());  // refused before anything is read
    RWEString text = from + " AND rg_dtscope.task_id = " + t + " AND rg_scenario.task_id = " + t +
                     " AND rg_scenario.entity_id = " + entity + " AND " + sqlhelp::LEFT_VIEW +
                     (pcmd(c) ? ".tstamp " : ".mtstamp ");
    text += gatewayDef().betweenTimes();
    return text + " GROUP BY " + c->summaryGroupBy();
}

void CPFailSummaryDef::build(ReportGatewayBuilder& builder) {
    CvNamedValuePairs values;
    values.add("Comment", "CPFailSummaryDef");
    values.add("Condition", dbCondition(builder.taskId()));
    builder.dbAddClass(name(), repositoryType(), values);
    if (_strategy == 1) {
        const CPFailCount& c = count();
        c.buildSummaryFields(builder);
        builder.dbAddField("TotalFailures", "INT", pcmd(&c) ? "1" : "sum(TotalFailures)");
    } else {
        builder.dbAddField("tstamp_id", "INT", "rg_dtscope.tstamp_id");
        builder.dbAddField("tstamp", "STRING", "rg_dtscope.tstamp");
        builder.addIndex("Id", "unique", "sorted");
        builder.indexField("tstamp_id");
    }
    builder.dbAddField("All", "INT", "1");
    builder.addRelation("All", "All", "Id", name(), RWEString());
    builder.relationField("All");
}

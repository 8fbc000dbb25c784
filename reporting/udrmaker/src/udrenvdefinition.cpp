// UDREnv: the join graph, the definition's fields as the planner's columns, the parent
// entity of the data dependency and the rules of the failure-rate summaries.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "dictmodel/visitors.h"
#include "domtree/xmlelement.h"
#include "formula/expression.h"
#include "hubclient/dsconnection.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdef.h"
#include "reportdefs/reportfielddef.h"
#include "udrmaker/udrenv.h"
#include "udrmaker/udrhierarchymanager.h"
#include "udrtrace.h"

namespace {

// The service-node entities of the process: filled once under the lock, refilled only while
// empty.
std::mutex serviceNodeMutex;
std::set<RWEString>& serviceNodes() {
    static std::set<RWEString> nodes;
    return nodes;
}

// The entity "ServiceNode" and every entity below it in any context; UNION ends a cycle.
const char* const kServiceNodeQuery =
    "with recursive sn (entity_id) as (select entity_id from cvn_entity_context"
    " where entity_id = cv_network.get_entity('ServiceNode')"
    " union select c.entity_id from cvn_entity_context c join sn on c.parent_entity_id = "
    "sn.entity_id)"
    " select distinct entity_id from sn";

}  // namespace

std::vector<RWEString> UDREnv::serviceNodeEntities() {
    const std::lock_guard<std::mutex> guard(serviceNodeMutex);
    return std::vector<RWEString>(serviceNodes().begin(), serviceNodes().end());
}

void UDREnv::getDBTableHierarchy() {
    log((preamble() + "UDR report get table hierarchy started\n").data(), 2);
    RWEString sql =
        "select child_entity, child_table, parent_entity, parent_table, child_field, parent_field, "
        "field_seq from "
        "cvd_udr_joins";
    if (_reportType == "PCMD Message")
        sql += " where child_table like '%HRX_PCMD%'";
    else if (_reportType == "CPFail Message")
        sql += " where child_table like '%HRX_CPF%'";
    const SmartPtr<CvXMLElement> answer(
        connection().runQuery(DSConnection::dataServerQuery(sql, 0, "|")));
    RWOrdered objects;
    if (answer.get()) answer->getNamedElements(objects, "DATASET.DATA.OBJECT");
    if (udrTrace())
        log(("UDR table hierarchy objects: " + RWEString(static_cast<int>(objects.entries())) +
             "\n")
                .data(),
            2);
    for (size_t i = 0; i < objects.entries(); ++i) {
        Tokenizer row(static_cast<CvXMLElement*>(objects.at(i))->getCharacterDataString(), 0);
        RWEString token[7];
        for (RWEString& t : token) t = row.next('|');
        _hierarchyManager->noteRelation(
            token[0], token[1], token[2], token[3], token[4], token[5],
            static_cast<unsigned>(rwLeadingInteger(token[6].data()).value - 1));
    }
    _hierarchyManager->dumpTable();
    log((preamble() + "UDR report get table hierarchy finished\n").data(), 2);
}

void UDREnv::processReportDef() {
    log((preamble() + "process ReportDef started\n").data(), 2);
    ReportDef& def = *_reportDef;
    if (def.entries() == 0) throw CvException("No Fields in report definition");
    for (int i = 0; i < def.entries(); ++i) {
        ReportFieldDef& field = *def.fieldDef(i);
        updParentEntity(field, i);
        const int hidden = field.isShown() ? 0 : 1;
        int sort = 0;
        if (isUDR() || def.sumSortType() == "T")
            sort = field.sortOrder();
        else if (i == 0)
            sort = def.sumSortType() == "A" ? 1 : 2;
        processReportFieldDef(field, sort, hidden);
    }
    if (_failureRate) {
        if (!_cfcCriteria)
            throw CvException(
                "For PCMD Failure Rate Summary Reports Template must contain the \"cfc\" field "
                "with a criteria "
                "definition.");
        if (_hierarchyManager->smsCriteria())
            throw CvException(
                "For PCMD Failure Rate Summary Reports the \"cfc\" field must not contain any SMS "
                "criteria.");
    }
    _hierarchyManager->addTables(_reportId);
    log((preamble() + "process ReportDef finished\n").data(), 2);
}

void UDREnv::updParentEntity(ReportFieldDef& field, int index) {
    if (index == 0) _parentDecided = false;
    PREntityContext* context = entityContext(field.entityId());
    if (context->entity()->name() == "System") return;
    {
        const std::lock_guard<std::mutex> guard(serviceNodeMutex);
        if (serviceNodes().empty()) {
            const SmartPtr<CvXMLElement> answer(connection().runQuery(
                DSConnection::dataServerQuery(kServiceNodeQuery, 0, nullptr)));
            RWOrdered objects;
            if (answer.get()) answer->getNamedElements(objects, "DATASET.DATA.OBJECT");
            for (size_t i = 0; i < objects.entries(); ++i) {
                auto* object = static_cast<CvXMLElement*>(objects.at(i));
                const RWEString text = object->getCharacterDataString();
                if (object->getAttribute("Class") == "Table1" && !text.isNull())
                    serviceNodes().insert(text);
            }
        }
    }
    RWEString candidate = entityNameForDepend();
    {
        const std::lock_guard<std::mutex> guard(serviceNodeMutex);
        if (serviceNodes().count(field.entityId())) candidate = "ServiceNode";
    }
    if (!_parentDecided) {
        ReportDef& def = *_reportDef;
        def.setTaskData(def.logFile(), def.spoolFile(), def.cvpmService(), def.scenarioDS(),
                        def.timeAlignment(), def.dsTimeout(), def.maxProcessSize(),
                        def.waitForDataLoadTime(), candidate);
        _parentDecided = true;
    } else if (entityNameForDepend() != candidate) {
        throw CvException("Uncommon parent entities in report definition");
    }
}

void UDREnv::processReportFieldDef(ReportFieldDef& field, int sort, int hidden) {
    if (hidden == 0) heading(field);
    PREntityContext* context = entityContext(field.entityId());
    CvExpression expression(field.expression().data(), nullptr, context, nullptr, 0, nullptr,
                            nullptr, nullptr);
    checkExpression(expression);
    PRAttribute* attribute = expressionAttribute(expression);
    const RWEString table = attribute->tableName("0");
    const RWEString column = attribute->isPrimitive()
                                 ? attribute->tableColumn()
                                 : attribute->sqlExpression(CvTimeAggregation(TimeAggAllHours));
    attribute->fetchDataSourceForField(_dataSources, "0");
    log(("ReportFieldDef: " + context->entity()->name() + " - " + table + "." + column + "\n")
            .data(),
        2);
    auto* criteria = const_cast<CriteriaSet*>(field.criteria());
    if (_failureRate && column.compareTo("cfc", RWCString::ignoreCase) == 0 && hidden == 0 &&
        criteria)
        _cfcCriteria = true;
    if (column.compareTo("timstrin", RWCString::ignoreCase) == 0) {
        _hierarchyManager->addField(field.entityId(), table, column, 0, hidden, nullptr,
                                    attribute->type());
        _hierarchyManager->addField(field.entityId(), table, "mtstamp", sort, 1, criteria,
                                    attribute->type());
    } else {
        _hierarchyManager->addField(field.entityId(), table, column, sort, hidden, criteria,
                                    attribute->type());
    }
}

PREntityContext* UDREnv::entityContext(RWEString entity) {
    const PRContextManagerHandle handle = getHandle();
    PRContextManager* dictionary = handle.getBody();
    PREntityContext* context =
        dictionary ? dictionary->findEntityContext(_reportDef->contextId(), entity) : nullptr;
    if (!context) throw CvException("Field Entity not defined in entity context: " + entity);
    return context;
}

void UDREnv::checkExpression(CvExpression& expression) {
    if (expression.root()) return;
    throw CvException("Expression invalid: " + expression.errorString() + ".\n" +
                      expression.asString(0) + "\n");
}

PRAttribute* UDREnv::expressionAttribute(CvExpression& expression) {
    PREntityVisitor visitor;
    expression.traverse(visitor);
    if (visitor.nAttributes() != 1)
        throw CvException("UDREnv::processReportFieldDef - nAttributes != 1");
    return visitor.attribute(0);
}

void UDREnv::heading(ReportFieldDef& field) {
    if (_messageSummary) return;
    _headingLine1.insert(field.heading());
    _headingLine2.insert(field.heading1());
}

void UDREnv::trimHierarchy() {
    _hierarchyManager->trimHierarchy();
}

void UDREnv::updMsgReportTable(ReportFieldDef& field) {
    PREntityContext* context = entityContext(field.entityId());
    CvExpression expression(field.expression().data(), nullptr, context, nullptr, 0, nullptr,
                            nullptr, nullptr);
    checkExpression(expression);
    _messageView = expressionAttribute(expression)->tableName("0");
    log((preamble() + _reportType + " report using table " + _messageView + "\n").data(), 2);
}

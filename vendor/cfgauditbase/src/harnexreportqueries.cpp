// The report's statements, database requests and result rows: query definitions turned
// into SELECT text over the instance hierarchy, queries, single rows and stored procedures
// run through the report's connection with their failure reports, the scenario's active
// System, and the fields of a result row.
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "kit/leadingnumber.h"
#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

bool isSet(const RWEString& text) {
    return !text.isNull();
}

RWEString decimal(int value) {
    return RWEString(value, RWEString::formatInt);
}

// The text as an SQL string literal: quotes around it, a quote inside doubled.
RWEString sqlLiteral(const RWEString& text) {
    RWEString out("'");
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// The FIELD elements of a definition, in document order (not owned).
RWOrdered fieldsOf(CvXMLElement* definition) {
    return definition ? definition->getNamedElements("FIELDS.FIELD") : RWOrdered();
}

CvXMLElement* fieldAt(const RWOrdered& fields, size_t i) {
    return static_cast<CvXMLElement*>(fields.at(i));
}

RWEString attribute(const CvXMLElement* element, const char* name) {
    return element ? element->getAttribute(name) : RWEString();
}

// A database query request carrying one statement.
class StatementRequest {
  public:
    explicit StatementRequest(const RWEString& statement)
        : _query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB) {
        _query.addSql(statement, RWEString::_nullString);
    }
    CvXMLElement* send(XMLQueryInterface& connection) { return connection.executeQuery(_query); }

  private:
    CvXMLQuery _query;
};

// Deletes what the collection holds when it goes.
struct DestroyingCollection {
    RWOrdered items;
    DestroyingCollection() = default;
    DestroyingCollection(const DestroyingCollection&) = delete;
    DestroyingCollection& operator=(const DestroyingCollection&) = delete;
    ~DestroyingCollection() { items.clearAndDestroy(); }
};

}  // namespace

// ---- statements ---------------------------------------------------------------------

RWEString HarnexConfigReport::queryFromXml(CvXMLElement* definition) {
    const RWEString select = attribute(definition, "Select");
    if (isSet(select)) return select;
    RWEString text("select ");
    const RWOrdered fields = fieldsOf(definition);
    for (size_t i = 0; i < fields.entries(); ++i) {
        if (i) text += ", ";
        text += fieldAt(fields, i)->getAttribute("Name");
    }
    text += " from " + attribute(definition, "Table");
    const RWEString where = attribute(definition, "Where");
    if (isSet(where)) text += " where " + where;
    const RWEString additional = attribute(definition, "Additional");
    if (isSet(additional)) text += " " + additional;
    return text;
}

int HarnexConfigReport::usesInstanceID(CvXMLElement* definition) {
    return isSet(attribute(definition, "Entity")) &&
                   attribute(definition, "AddInstanceId") != "False"
               ? 1
               : 0;
}

RWEString HarnexConfigReport::xmlFieldStatement(CvXMLElement* definition) {
    RWEString text("select ");
    bool first = true;
    if (usesInstanceID(definition)) {
        text += "tbl.instance_id";
        first = false;
    }
    const RWOrdered fields = fieldsOf(definition);
    for (size_t i = 0; i < fields.entries(); ++i) {
        const CvXMLElement* field = fieldAt(fields, i);
        if (field->getAttribute("Source") == "Scenario") continue;
        if (!first) text += ", ";
        first = false;
        const RWEString sql = field->getAttribute("Sql");
        text += isSet(sql) ? sql : "tbl." + field->getAttribute("Name");
    }
    return text;
}

RWEString HarnexConfigReport::xmlExplicitStatement(CvXMLElement* definition) {
    RWEString text = attribute(definition, "Select");
    const RWEString joinText = attribute(definition, "Join");
    if (isSet(joinText))
        text += " " + joinText;
    else if (isSet(attribute(definition, "Entity")))
        text += decimal(instanceId());
    return replaceEntities(text, instanceId());
}

RWEString HarnexConfigReport::join(RWEString table, int separation, int instance) {
    if (separation < -4 || separation > 5)
        throw CvException("Entity separation not supported: " + decimal(separation));
    const RWEString id = decimal(instance);
    if (separation == 0) return " from " + table + " tbl where tbl.instance_id = " + id;

    const int n = separation < 0 ? -separation : separation;
    const RWEString tag = sqlLiteral(dataManager().contextUseTag());
    auto ic = [](int k) { return "ic" + decimal(k); };

    RWEString text(" from cvn_context");
    for (int k = 1; k <= n; ++k) text += ", cvn_instance_context " + ic(k);
    text += ", " + table + " tbl where ";
    if (separation < 0) {
        // The row's instance is the n-th ancestor of the report's instance.
        text += "tbl.instance_id = " + ic(n) + ".parentinstance_id";
        for (int k = n - 1; k >= 1; --k)
            text += " and " + ic(k + 1) + ".instance_id = " + ic(k) + ".parentinstance_id";
        text += " and ic1.instance_id = " + id;
    } else {
        // The report's instance is the n-th ancestor of the row's instance.
        text += "tbl.instance_id = ic1.instance_id";
        for (int k = 1; k <= n - 1; ++k)
            text += " and " + ic(k) + ".parentinstance_id = " + ic(k + 1) + ".instance_id";
        text += " and " + ic(n) + ".parentinstance_id = " + id;
    }
    for (int k = 1; k <= n; ++k) text += " and " + ic(k) + ".context_id = cvn_context.context_id";
    return text + " and cvn_context.context_use = " + tag;
}

RWEString HarnexConfigReport::selectStatementFromXML(CvXMLElement* definition) {
    RWEString body;
    if (isSet(attribute(definition, "Select"))) {
        body = xmlExplicitStatement(definition);
    } else {
        body = xmlFieldStatement(definition);
        const RWEString joinText = attribute(definition, "Join");
        const RWEString entity = attribute(definition, "Entity");
        if (isSet(joinText))
            body += " from " + attribute(definition, "Table") + " tbl where " + joinText;
        else if (isSet(entity))
            body += join(attribute(definition, "Table"),
                         dataManager().separation(entityName(), entity), instanceId());
        const RWEString where = attribute(definition, "Where");
        if (isSet(where)) body += " " + where;
        const RWEString additional = attribute(definition, "Additional");
        if (isSet(additional)) body += " " + additional;
    }
    return replaceEntities(body, instanceId());
}

RWEString HarnexConfigReport::fieldsForSelect(char** fields, const char* table) {
    const RWEString prefix = RWEString(table ? table : "") + ".";
    RWEString text = prefix;
    // The list ends at the first empty text or null pointer, the second entry included:
    // nothing after the terminator is read.
    if (!fields || !fields[0] || !fields[1] || !fields[1][0]) return text;
    text += fields[1];
    for (int i = 2; fields[i] && fields[i][0]; ++i) text += "," + prefix + fields[i];
    return text;
}

RWEString HarnexConfigReport::whereContext() {
    return "cvn_instance_context.context_id = cvn_context.context_id and "
           "cvn_context.context_use = 'C'";
}

RWEString HarnexConfigReport::fromContext() {
    return "cvn_instance_context, cvn_context";
}

// ---- database requests --------------------------------------------------------------

CvXMLElement* HarnexConfigReport::getQueryByName(RWEString name) {
    return dataManager().query(name);
}

CvXMLElement* HarnexConfigReport::runXmlQuery(CvXMLElement* definition) {
    const RWEString statement = queryFromXml(definition);
    try {
        return StatementRequest(statement).send(connection());
    } catch (const CvException&) {
        log().logError(("Failed database query:\n" + statement + "\n").data(), nullptr);
        throw;
    }
}

CvXMLElement* HarnexConfigReport::runXmlQueryByName(RWEString name) {
    return runXmlQuery(getQueryByName(name));
}

SmartPtr<CvXMLElement> HarnexConfigReport::xmlResult(CvXMLElement* definition) {
    return xmlResult(selectStatementFromXML(definition));
}

SmartPtr<CvXMLElement> HarnexConfigReport::xmlResult(const RWEString statement) {
    try {
        return SmartPtr<CvXMLElement>(StatementRequest(statement).send(connection()));
    } catch (CvException& e) {
        e.context("Failed database query:\n" + statement);
        log().logError((e.asString() + "\n").data(), nullptr);
        throw;
    }
}

void HarnexConfigReport::singleSelectByName(RWEStringCollection& out, RWEString name) {
    doSingleSelect(out, selectStatementFromXML(dataManager().query(name)));
}

void HarnexConfigReport::doSingleSelect(RWEStringCollection& out, RWEString statement) {
    out.clearAndDestroy();
    try {
        const SmartPtr<CvXMLElement> reply(StatementRequest(statement).send(connection()));
        if (!reply) return;
        DSQueryResult result(reply, nullptr, XMLQueryResult::_TABLE1, '|',
                             RWEStringCollection::noStrip);
        if (result.entries() > 0) out = result.row(0);
    } catch (CvException& e) {
        out.clearAndDestroy();
        e.context("Failed database query:\n" + statement);
        log().logError((e.asString() + "\n").data(), nullptr);
        throw;
    }
}

void HarnexConfigReport::augmentScenarioTable(RWEString entity, RWEString scenarioId) {
    dataManager().populateTempScenarioTable(entity, scenarioId);
}

SmartPtr<CvXMLElement> HarnexConfigReport::executeStoredProc(RWEString procedure,
                                                             RWEString package,
                                                             std::vector<int>* ints,
                                                             std::vector<RWEString>* texts) {
    Stopwatch watch(1);
    const RWEString name = package.isNull() ? procedure : package + "." + procedure;
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure(name);
    RWEString arguments;
    auto listed = [&arguments](const RWEString& value) {
        if (!arguments.isNull()) arguments += " ";
        arguments += value;
    };
    if (ints)
        for (int value : *ints) {
            request.addProcedureArg(CvXMLQuery::_INT, decimal(value), CvXMLQuery::_EMPTY, true);
            listed(decimal(value));
        }
    if (texts)
        for (const RWEString& value : *texts) {
            request.addProcedureArg(CvXMLQuery::_STRING, value, CvXMLQuery::_EMPTY, true);
            listed(value);
        }
    request.endNode();

    SmartPtr<CvXMLElement> reply;
    try {
        reply = connection().executeQuery(request);
    } catch (CvException& e) {
        const RWEString line = "Calling stored procedure " + name + "(" + arguments +
                               ") for report \"" + reportTitle() + "\"";
        log().logError(line.data(), nullptr);
        e.context(line);
        throw;
    }
    if (timeTrace()) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "TIME_TRACE: Executed procedure " << name << " in "
                  << watch.minutesAndSeconds() << "\n";
        std::cout.flush();
    }
    return reply;
}

void HarnexConfigReport::doInstanceSP(RWEStringCollection& out, RWEString procedure,
                                      int value) {
    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startProcedure(procedure);
    request.addProcedureArg(CvXMLQuery::_INT, decimal(value), CvXMLQuery::_EMPTY, true);
    request.endNode();
    try {
        const SmartPtr<CvXMLElement> reply(connection().executeQuery(request));
        if (!reply) return;
        const RWOrdered args = reply->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i)
            out.insert(static_cast<CvXMLElement*>(args.at(i))->getAttribute("Value"));
    } catch (CvException& e) {
        e.context("Calling stored procedure " + procedure + " for report \"" + reportTitle() +
                  "\"");
        throw;
    }
}

namespace {

// The one System of the report's scenario: the scenario instance table is filled and read,
// `result` turns the entry's text (the instance id) into the answer, and the table is
// emptied again and the entries deleted on every path, so that no later report of the
// task sees them.
template <class Result>
RWEString activeSystem(ReportDataManager& dm, const RWEString& scenario, Result result) {
    RWEString answer;
    try {
        DestroyingCollection instances;
        dm.populateScenarioInstanceTable(scenario, "System");
        if (dm.getInScenarioInstances("System", instances.items) != 0) {
            if (instances.items.entries() != 1)
                throw CvException("Scenario should have exactly one active System");
            answer = result(RWEString(*static_cast<RWCollectableString*>(instances.items.at(0))));
        }
    } catch (...) {
        // The first failure is the one the caller hears of.
        try {
            dm.truncateScenarioInstanceTable();
        } catch (...) {
        }
        throw;
    }
    dm.truncateScenarioInstanceTable();
    return answer;
}

}  // namespace

RWEString HarnexConfigReport::getActiveSystem() {
    ReportDataManager& dm = dataManager();
    return activeSystem(dm, scenarioId(), [&dm](const RWEString& entry) {
        return dm.instanceLocalId(rwLeadingInt(entry.data()));
    });
}

RWEString HarnexConfigReport::getActiveSystemInstance() {
    return activeSystem(dataManager(), scenarioId(), [](const RWEString& entry) { return entry; });
}

// ---- result rows --------------------------------------------------------------------

namespace {

// A field's value: the scenario's (0 row columns) or the row's column (1), then NullValue,
// Quote and the report's final format.
int fieldValue(HarnexConfigReport& report, RWEString& value, CvXMLElement* field,
               RWEStringCollection& row, int column, int scenarioIndex) {
    const bool scenarioField = attribute(field, "Source") == "Scenario";
    if (scenarioField)
        value = report.getScenarioField(scenarioIndex, attribute(field, "Name"));
    else
        value = row(column);
    if (value.isNull()) value = attribute(field, "NullValue");
    const RWEString quote = attribute(field, "Quote");
    if (isSet(quote) && isSet(value)) value = quote + value;
    value = report.finalFormat(field, value);
    return scenarioField ? 0 : 1;
}

}  // namespace

int HarnexConfigReport::outputXML(std::ostream& os, CvXMLElement* field,
                                  RWEStringCollection& row, int column, int scenarioIndex,
                                  RWEString suffix, RWEString prefix) {
    const int used = attribute(field, "Source") == "Scenario" ? 0 : 1;
    if (attribute(field, "Output") == "False") return used;
    const RWEString label = attribute(field, "Label");
    const RWEString title = (isSet(label) ? label : prefix + attribute(field, "Name")) + suffix;
    RWEString value;
    fieldValue(*this, value, field, row, column, scenarioIndex);
    outputField(os, title, value, attribute(field, "Type"));
    return used;
}

int HarnexConfigReport::getXMLValue(RWEString& value, CvXMLElement* field,
                                    RWEStringCollection& row, int column, int scenarioIndex,
                                    RWEString&) {
    return fieldValue(*this, value, field, row, column, scenarioIndex);
}

int HarnexConfigReport::indexOf(CvXMLElement* definition, RWEString name) {
    const RWOrdered fields = fieldsOf(definition);
    for (size_t i = 0; i < fields.entries(); ++i)
        if (fieldAt(fields, i)->getAttribute("Name") == name) return static_cast<int>(i);
    return -1;
}

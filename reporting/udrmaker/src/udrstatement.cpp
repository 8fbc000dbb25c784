// The main statement of a user-defined report, the task's work tables and the rows written.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "dbext/hierarchysqltable.h"
#include "delimitedvalue.h"
#include "domtree/xmlio.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportsupport/criteria.h"
#include "sysutil/loguser.h"
#include "taskagent/reportagents.h"
#include "udrmaker/queryfielder.h"
#include "udrmaker/udrhierarchymanager.h"

namespace {

// The integer of an id's leading digits, as decimal text.
RWEString decimalOf(const RWEString& id) { return RWEString(rwLeadingInt(id.data())); }

bool isInstanceName(const SQLField* field) {
    return field->item().compareTo("instance_name", RWCString::ignoreCase) == 0;
}

}  // namespace

int UDRHierarchyManager::rowLimit() {
    static const int limit = [] {
        const char* text = std::getenv("ROW_NUMS");
        return text ? rwLeadingInt(text) : 0;
    }();
    return limit;
}

void UDRHierarchyManager::addCriteriaSQL(int row, CriteriaTest* test, const RWCString& expression,
                                         AttributeType type) {
    if (row < 0) return;
    while (_criteria.size() <= static_cast<size_t>(row)) _criteria.emplace_back();
    RWEString& entry = _criteria[static_cast<size_t>(row)];
    if (!entry.isNull()) entry += " and ";
    entry += test->sql(expression, type);
}

RWEString UDRHierarchyManager::criteriaSQL() {
    for (size_t i = _criteria.size(); i-- > 0;)
        if (_criteria[i].isNull()) _criteria.erase(_criteria.begin() + static_cast<std::ptrdiff_t>(i));
    return joinCriteria(_criteria, _criteria.size() > 1);
}

RWEString UDRHierarchyManager::joinCriteria(const std::vector<RWEString>& pieces, bool alternatives) {
    if (pieces.empty()) return RWEString();
    if (!alternatives) return "( " + pieces.front() + " )";
    RWEString text = "(";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += " or\n   ";
        text += "( " + pieces[i] + " )";
    }
    return text + ")";
}

RWCString UDRHierarchyManager::fields() const {
    RWCString text;
    for (size_t i = 0; i < _outputFields.size(); ++i) {
        const SQLField* f = _outputFields[i];
        text += i == 0 ? "  " : ",\n  ";
        text += isInstanceName(f) ? f->parent()->alias() + ".instance_id" : f->sql();
    }
    return text;
}

RWCString UDRHierarchyManager::sorts() const {
    RWCString text;
    for (size_t i = 0; i < _sortFields.size(); ++i) {
        int direction = _sortDirections[i];
        if (direction == 68) direction = 2;
        if (direction == 65) direction = 1;
        text += i == 0 ? "  " : ",\n  ";
        text += _sortFields[i]->sql() + " " + (direction == 1 ? "ASC" : direction == 2 ? "DESC" : "");
    }
    return text;
}

RWCString UDRHierarchyManager::whereConditions(const RWEString& taskId) {
    RWCString where;
    rootTable()->compoundWhereClause(where);
    // The task restriction names rg_dtscope of 9999: only when the trimmed tree holds it.
    if (!taskId.isNull()) {
        HierarchySQLTable* scope = nullptr;
        const auto found = _byAlias.find("rg_dtscope9999");
        if (found != _byAlias.end() && rootTable()->isAncestorOf(found->second)) scope = found->second;
        if (scope) {
            const RWCString condition = scope->alias() + ".task_id = " + decimalOf(taskId);
            where += where.isNull() ? "  " + condition : " and " + condition;
        }
    }
    const RWEString criteria = criteriaSQL();
    if (!criteria.isNull()) where += (where.isNull() ? "  " : " and\n  ") + criteria;
    return where;
}

RWEString UDRHierarchyManager::constructMainCommand(const RWEString& taskId, const RWEString&, const RWEString&,
                                                    bool, bool) {
    RWCString from;
    rootTable()->compoundFromClause(from);
    RWCString statement = "select\n" + fields() + "\nfrom\n" + from;
    const RWCString where = whereConditions(taskId);
    if (!where.isNull()) statement += "\nwhere\n" + where;
    const RWCString order = sorts();
    if (!order.isNull()) statement += "\norder by\n" + order;
    // PostgreSQL's limit takes the first N rows of the sorted answer.
    if (const int limit = rowLimit(); limit != 0) statement += "\nlimit " + RWEString(limit);
    _command.setAttribute("Query", statement, 1);
    const RWEString xml = CvXMLio::writeToString(&_command);
    _log.log(("Main SQL Command: " + xml + "\n").data(), 2);
    return xml;
}

void UDRHierarchyManager::collectInto(CvQueryFielder& fielder) {
    for (const SQLField* f : _outputFields) fielder.addField(f->item(), "STRING", f->sql());
}

CvXMLElement* UDRHierarchyManager::elementFromString(const RWCString& text) {
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromString(text, &error);
    if (!element) throw CvException("XML Parse error: " + error);
    return element;
}

void UDRHierarchyManager::prepareBasic(const RWEString& reportId, RWDBConnection connection) {
    populateEntityTempTable(connection);
    log("Executing stored proc rg_util.prepareUDRReportTables...\n");
    try {
        CvRGPrepareTables agent(connection, rwLeadingInt(reportId.data()), false,
                                "rg_util.prepareUDRReportTables");
        agent.execute();
        log("stored proc rg_util.prepareUDRReportTables done\n");
    } catch (CvException& e) {
        e.context("UDR: Executing stored proc rg_util.prepareUDRReportTables ");
        log("Failed " + e.asString() + "\n");
        throw;
    }
}

void UDRHierarchyManager::writeResults(std::ostream& out, SmartPtr<CvXMLElement> answer,
                                       const RWEString& delimiter, int spreadsheet) {
    RWOrdered rows;
    if (answer.get()) answer->getNamedElements(rows, "DATA.OBJECT");
    const size_t n = rows.entries();
    char line[96];
    std::snprintf(line, sizeof line, "rows: %zu\n", n);
    log(RWEString("Writing results: ") + line);
    if (n >= 65536) {
        std::snprintf(line, sizeof line, "%d rows. ", 65536);
        log(RWEString("Warning: Report exceeded ") + line + "Report will be downloaded as a text file.\n");
    }
    std::vector<bool> named(_outputFields.size());
    for (size_t k = 0; k < _outputFields.size(); ++k) named[k] = isInstanceName(_outputFields[k]);

    const std::string& delim = delimiter.str();
    std::string row;
    std::string value;
    for (size_t r = 0; r < n; ++r) {
        const auto* object = static_cast<const CvXMLElement*>(rows.at(r));
        const RWEString data = object->getCharacterDataString();
        const std::string& text = data.str();
        row.clear();
        size_t k = 0;
        size_t start = 0;
        for (;;) {
            const size_t tab = text.find('\t', start);
            value.assign(text, start, tab == std::string::npos ? std::string::npos : tab - start);
            for (char& c : value)
                if (c == '\x7f') c = '\t';
            if (k > 0) row += delim;
            // The spreadsheet form is decided on the value itself, as the ids of named
            // columns are.
            const bool wrap = spreadsheet && udrout::spreadsheetForm(value);
            if (k < named.size() && named[k]) value = findName(RWEString(value.c_str())).str();
            // A value holding the delimiter, a double quote or a line end is quoted, so it
            // stays one value.
            udrout::appendValue(row, value, delim, wrap);
            ++k;
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        row += '\n';
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

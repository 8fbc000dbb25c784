// The statement of a call-processing-failure message report: the query template expanded,
// the plain, summary and failure-rate forms, and the pruned criteria of the failure rate.
#include "udrmaker/cpfailhierarchymanager.h"

#include <cctype>
#include <string>
#include <vector>

#include "dbext/hierarchysqltable.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "kit/leadingnumber.h"
#include "sysutil/loguser.h"

namespace {

bool identifierChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$';
}

bool equalsIgnoreCase(const std::string& text, size_t at, const std::string& word) {
    return at <= text.size() && rwEqualIgnoreCase(std::string_view(text).substr(at, word.size()), word);
}

// The top-level conditions of a criteria text: split at " and " (any letter case) outside
// parentheses and single-quoted literals.
std::vector<std::string> topLevelConditions(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\'') quoted = false;  // a doubled quote closes and reopens
            continue;
        }
        if (c == '\'') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0 && equalsIgnoreCase(text, i, " and ")) {
            parts.push_back(text.substr(start, i - start));
            i += 4;
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Whether a condition names alias.column as a whole reference, outside quoted literals.
bool names(const std::string& condition, const std::string& reference) {
    bool quoted = false;
    for (size_t i = 0; i < condition.size(); ++i) {
        const char c = condition[i];
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) continue;
        if (i > 0 && (identifierChar(condition[i - 1]) || condition[i - 1] == '.')) continue;
        if (!equalsIgnoreCase(condition, i, reference)) continue;
        const size_t end = i + reference.size();
        if (end == condition.size() || !identifierChar(condition[end])) return true;
    }
    return false;
}

}  // namespace

CPFailHierarchyManager::CPFailHierarchyManager(LogUser& log) : UDRHierarchyManager(log) {}

CPFailHierarchyManager::~CPFailHierarchyManager() = default;

void CPFailHierarchyManager::setQueryDefinition(CvXMLElement* definition) { _queryDefinition = definition; }

RWEString CPFailHierarchyManager::condition(const RWEString& taskId, const RWEString& window,
                                            const RWEString& table) {
    RWEString text;
    if (_queryDefinition) {
        text = _queryDefinition->getAttribute("Select");
        RWOrdered declared;
        _queryDefinition->getNamedElements(declared, "PLACEHOLDERS.PLACEHOLDER");
        for (size_t i = 0; i < declared.entries(); ++i) {
            const RWEString name = static_cast<const CvXMLElement*>(declared.at(i))->getAttribute("Name");
            if (name != "NL" && name != "DATETIMESCOPE" && name != "TASKID" && name != "MESSAGETABLE")
                log("Warning: " + name + " unknown PLACEHOLDER in query definition file\n");
        }
    }
    // Each kind everywhere, in this order; text inserted for a kind is not searched again
    // for that kind. The task id enters as its integer only.
    text.replaceAll("DATETIMESCOPE", window);
    text.replaceAll("TASKID", RWEString(rwLeadingInt(taskId.data())));
    text.replaceAll("NL", "\n");
    text.replaceAll("MESSAGETABLE", table);
    return text + findTable(table)->alias();
}

RWEString CPFailHierarchyManager::constructMainCommand(const RWEString& taskId, const RWEString& window,
                                                       const RWEString& table, bool summary, bool failureRate) {
    RWEString statement = "select\n";
    if (failureRate) {
        constructFailureRateCommand(taskId, window, table, statement);
    } else {
        statement += summary ? RWEString("'Summary Value = ' || count(*) || ' messages'") : RWEString(fields());
        statement += "\n" + condition(taskId, window, table) + "\n";
        const RWEString criteria = criteriaSQL();
        if (!criteria.isNull()) statement += " where\n  " + criteria;
        // One aggregate row has nothing to sort (and a sort of its columns is refused).
        if (!summary) {
            const RWCString order = sorts();
            if (!order.isNull()) statement += "\norder by\n" + order;
            // PostgreSQL's limit takes the first N rows of the sorted answer.
            if (const int limit = rowLimit(); limit != 0) statement += "\nlimit " + RWEString(limit);
        }
    }
    _command.setAttribute("Query", statement, 1);
    const RWEString xml = CvXMLio::writeToString(&_command);
    log("Main SQL Command: " + xml + "\n");
    return xml;
}

void CPFailHierarchyManager::constructFailureRateCommand(const RWEString& taskId, const RWEString& window,
                                                         const RWEString& table, RWEString& command) {
    // The literal two letters NL inside the texts stand for line breaks to the reader.
    // The rate divides as numeric (integer counts would divide to 0) and is text in both
    // branches.
    command +=
        "'Failures = '||x.value||'NL', 'Total Attempts = '||y.value||'NL', 'Failure Rate (%) = '||"
        "CASE WHEN y.value = 0 THEN '0' ELSE to_char((x.value::numeric / y.value) * 100, '999.99') END";
    command += " from\n";
    command += "(select count(*) value";
    command += "\n" + condition(taskId, window, table) + "\n";
    const RWEString criteria = criteriaSQL();
    if (!criteria.isNull()) command += " where\n  " + criteria;
    command += "\n) x\n,\n(select count(*) value";
    command += "\n" + condition(taskId, window, table) + "\n";
    const RWEString pruned = prunedcriteriaSQL(table);
    if (!pruned.isNull()) command += " where\n  " + pruned;
    command += "\n) y";
}

RWEString CPFailHierarchyManager::prunedcriteriaSQL(const RWEString& table) {
    std::vector<RWEString> pieces;
    for (const RWEString& entry : _criteria) {
        RWEString p = prune(entry, table);
        if (!p.isNull()) pieces.push_back(std::move(p));
    }
    // Nothing left is empty (not "()", which the database refuses).
    return joinCriteria(pieces, _criteria.size() > 1);
}

RWEString CPFailHierarchyManager::prune(const RWEString& text, const RWEString& table) {
    const std::string alias = findTable(table)->alias().str();
    const std::string failureClass = alias + ".CFC";
    const std::string qualifiers[] = {alias + ".SEC_CFC_QUAL", alias + ".CFC_QUAL"};
    std::string out;
    for (const std::string& condition : topLevelConditions(text.str())) {
        if (names(condition, qualifiers[0]) || names(condition, qualifiers[1])) continue;
        const std::string kept = names(condition, failureClass) ? failureClass + " != 'SMS'" : condition;
        if (kept.empty()) continue;
        if (!out.empty()) out += " and ";
        out += kept;
    }
    return RWEString(out.data(), out.size());
}

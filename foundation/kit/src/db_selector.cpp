// Selects from table references: aliases in the order the select meets the tables, implicit
// joins through the where clause, values bound as parameters, names checked in the catalog.
#include "kit/dbselector.h"

#include <string>

#include "db_impl.h"

using rwdb::Access;
using rwdb::TableBody;

RWDBColumnRef RWDBTable::operator[](const RWCString& column) const {
    return RWDBColumnRef(table_, column);
}

RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBColumnRef& b) {
    RWDBCriterion c;
    c.terms_.push_back({a, true, std::make_shared<RWDBColumnRef>(b), RWDBValue(), false, {}});
    return c;
}

RWDBCriterion RWDBColumnRef::between(const RWDBValue& low, const RWDBValue& high) const {
    RWDBCriterion c;
    c.terms_.push_back({*this, false, nullptr, low, true, high});
    return c;
}

RWDBCriterion operator==(const RWDBColumnRef& a, const RWDBValue& v) {
    RWDBCriterion c;
    c.terms_.push_back({a, false, nullptr, v, false, {}});
    return c;
}

RWDBCriterion operator&&(const RWDBCriterion& a, const RWDBCriterion& b) {
    RWDBCriterion c = a;
    c.terms_.insert(c.terms_.end(), b.terms_.begin(), b.terms_.end());
    return c;
}

RWDBSelector::RWDBSelector(const RWDBDatabase& database) : database_(database) {}

void RWDBSelector::note(const RWDBColumnRef& column) {
    if (tableIndex(column.table().get()) == tables_.size()) tables_.push_back(column.table());
}

size_t RWDBSelector::tableIndex(const TableBody* t) const {
    for (size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i].get() == t) return i;
    return tables_.size();
}

RWDBSelector& RWDBSelector::operator<<(const RWDBColumnRef& column) {
    select_.push_back(column);
    note(column);
    return *this;
}

RWDBSelector& RWDBSelector::where(const RWDBCriterion& criterion) {
    where_ = criterion;
    // The aliases follow the select list, then the criteria, then the order.
    tables_.clear();
    for (const RWDBColumnRef& c : select_) note(c);
    for (const RWDBCriterion::Term& t : where_.terms()) {
        note(t.left);
        if (t.toColumn) note(*t.right);
    }
    for (const RWDBColumnRef& c : order_) note(c);
    return *this;
}

RWDBSelector& RWDBSelector::orderBy(const RWDBColumnRef& column) {
    order_.push_back(column);
    note(column);
    return *this;
}

namespace {

// A value as a literal of the statement text (for traces).
std::string literal(const RWDBValue& v) {
    if (v.isNull()) return "NULL";
    const std::string text = v.asString().str();
    switch (v.type()) {
        case RWDBValue::String:
        case RWDBValue::WString:
        case RWDBValue::MBString:
        case RWDBValue::Char:
        case RWDBValue::Date:
        case RWDBValue::DateTime:
        case RWDBValue::NoType: {
            std::string out = "'";
            for (char ch : text) {
                if (ch == '\'') out += '\'';
                out += ch;
            }
            out += '\'';
            return out;
        }
        default:
            return text;
    }
}

// Appends the prefix and the number (built by appending: GCC 12 misreads "t" + to_string at
// -O3 as an overlapping copy).
void appendNumbered(std::string& out, char prefix, size_t n) {
    out += prefix;
    out += std::to_string(n);
}

// The text of a table's own name (a name without a body has none).
std::string givenName(const std::shared_ptr<TableBody>& t) {
    return t ? t->name.str() : std::string();
}

}  // namespace

RWCString RWDBSelector::render(const std::vector<std::string>& tableTexts,
                               const ColumnText& columnText, std::vector<RWDBValue>* params,
                               bool markers) const {
    auto column = [&](const RWDBColumnRef& c) {
        const size_t i = tableIndex(c.table().get());
        std::string text;
        appendNumbered(text, 't', i + 1);
        text += '.';
        text += columnText(i, c.name());
        return text;
    };
    std::string sql = "SELECT ";
    for (size_t i = 0; i < select_.size(); ++i) {
        if (i) sql += ", ";
        sql += column(select_[i]);
    }
    sql += " FROM ";
    for (size_t i = 0; i < tables_.size(); ++i) {
        if (i) sql += ", ";
        sql += tableTexts[i];
        sql += ' ';
        appendNumbered(sql, 't', i + 1);
    }
    auto value = [&](const RWDBValue& v) {
        if (!params) {
            sql += literal(v);
        } else {
            params->push_back(v);
            if (markers)
                sql += '?';
            else
                appendNumbered(sql, '$', params->size());
        }
    };
    const auto& terms = where_.terms();
    for (size_t i = 0; i < terms.size(); ++i) {
        sql += i ? " AND " : " WHERE ";
        sql += column(terms[i].left);
        if (terms[i].range) {
            sql += " BETWEEN ";
            value(terms[i].value);
            sql += " AND ";
            value(terms[i].high);
        } else if (terms[i].toColumn) {
            sql += " = ";
            sql += column(*terms[i].right);
        } else {
            sql += " = ";
            value(terms[i].value);
        }
    }
    for (size_t i = 0; i < order_.size(); ++i) {
        sql += i ? ", " : " ORDER BY ";
        sql += column(order_[i]);
    }
    return RWCString(sql);
}

RWCString RWDBSelector::asString(bool verbose) const {
    std::vector<std::string> names;
    for (const auto& t : tables_) names.push_back(givenName(t));
    std::vector<RWDBValue> params;
    return render(
        names, [](size_t, const RWCString& c) { return c.str(); }, verbose ? nullptr : &params);
}

RWDBResult RWDBSelector::execute(const RWDBConnection& connection) const {
    const std::shared_ptr<rwdb::ConnectionBody>& c = Access::body(connection);
    if (!c) return connection.executeSql(RWCString());  // the connection's own failure
    // An ODBC source has a catalog, quoting and markers of its own.
    const bool odbc = c->odbc != nullptr;
    RWTLockGuard<RWTRecursiveLock<RWMutexLock>> guard(c->lock);
    RWDBStatus status = rwdb::okStatus();
    auto resolve = [&](TableBody& t) {
        if (odbc) return rwdb::odbcResolveTable(t, *c, status);
        if (!rwdb::usable(*c, status)) return false;
        if (rwdb::resolveTable(t, *c, status)) return true;
        if (status.sqlState() == "42602") {  // name the table, not just the syntax error
            std::string text = "invalid table name \"";
            text += t.name.str();
            text += '"';
            status = rwdb::serverStatus("42602", text, "", "");
        }
        return false;
    };
    std::vector<std::string> tableTexts;
    for (const auto& t : tables_) {
        if (!t) {
            status = RWDBStatus(RWDBStatus::invalidUsage, "not a table of the database");
            break;
        }
        if (!resolve(*t)) break;
        std::lock_guard<std::mutex> g(t->mutex);
        tableTexts.push_back(t->quotedName);
    }
    std::string missing;
    auto columnText = [&](size_t i, const RWCString& name) -> std::string {
        const TableBody& t = *tables_[i];
        const std::string* found = nullptr;
        {
            std::lock_guard<std::mutex> g(tables_[i]->mutex);
            found = odbc ? rwdb::odbcFindColumn(t, name.str()) : rwdb::findColumn(t, name.str());
        }
        std::string quoted;
        if (found)
            quoted = odbc ? rwdb::odbcQuote(*c, *found) : rwdb::quoteIdent(c->conn.get(), *found);
        if (quoted.empty() && missing.empty()) {
            missing = found ? "cannot quote column \"" : "column \"";
            missing += name.str();
            missing += "\" of relation \"";
            missing += t.name.str();
            missing += found ? "\"" : "\" does not exist";
        }
        return quoted;
    };
    if (status.isValid()) {
        std::vector<RWDBValue> params;
        const RWCString sql = render(tableTexts, columnText, &params, odbc);
        if (missing.empty()) return connection.executeSql(sql, params);
        status = odbc ? RWDBStatus(RWDBStatus::columnNotFound, missing)
                      : rwdb::serverStatus("42703", missing, "", "");
    }
    c->setStatus(status);
    RWDBResult r = rwdb::makeResult(c, rwdb::Outcome{{}, 0, status, {}}, c->handler);
    rwdb::report(c->handler, status);
    return r;
}

#include "sqlhelp/select.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "kit/ignorecase.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"

namespace sqlhelp {

const char* const LEFT_VIEW = "\"left\"";
const char* const RIGHT_VIEW = "\"right\"";

RWEString sqlInteger(const RWEString& text) {
    const std::string s(text.data(), text.length());
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    bool ok = i < s.size() && s.size() - i <= 10;
    for (size_t k = i; ok && k < s.size(); ++k) ok = std::isdigit(static_cast<unsigned char>(s[k])) != 0;
    if (ok) {
        const long long v = rwLeadingInteger(s.c_str(), LLONG_MIN, LLONG_MAX).value;
        ok = v >= INT_MIN && v <= INT_MAX;
    }
    if (!ok) throw CvException("Not an integer for an SQL statement: \"" + text + "\"");
    return text;
}

RWEString sqlIdentifier(const RWEString& text) {
    const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    bool ok = text.length() > 0 && letter(text.data()[0]);
    for (size_t i = 1; ok && i < text.length(); ++i) {
        const char c = text.data()[i];
        ok = letter(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '$' || c == '#';
    }
    if (!ok) throw CvException("Not a name for an SQL statement: \"" + text + "\"");
    return text;
}

}  // namespace sqlhelp

namespace {

// The inner expression of "unique(x)" (any letter case, blanks allowed), or empty.
RWEString uniqueInner(const RWEString& expression) {
    std::string s(expression.data(), expression.length());
    const size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return RWEString();
    s = s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
    if (s.size() < 8) return RWEString();
    if (!rwEqualIgnoreCase(std::string_view(s).substr(0, 6), "unique")) return RWEString();
    size_t open = s.find_first_not_of(" \t\n", 6);
    if (open == std::string::npos || s[open] != '(' || s.back() != ')') return RWEString();
    return RWEString(s.substr(open + 1, s.size() - open - 2).c_str());
}

RWEString item(const RWEString& expression, const RWEString& alias) {
    return alias.isNull() ? expression : expression + " AS " + alias;
}

RWEString join(const std::vector<RWEString>& items) {
    RWEString out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out;
}

// The columns of an inline view, each read through its name.
std::vector<RWEString> through(const char* view, const std::vector<SelectColumn>& columns) {
    std::vector<RWEString> out;
    for (const SelectColumn& c : columns) out.push_back(item(RWEString(view) + "." + c.alias, c.alias));
    return out;
}

// The alias of the join statement's inner view of its left select.
const char* const kBase = "joinbase";

}  // namespace

SelectStatement::~SelectStatement() = default;

RWEString SelectStatement::sql() const { return "SELECT " + selectList() + " " + conditionClause(); }

LayeredSelect::LayeredSelect(SelectStatement* statement) : _statement(statement) {
    if (!statement) throw CvException("A layered select needs a statement");
}

// ---------------------------------------------------------------- one table

TableSelectData::TableSelectData(const RWEString& table, const RWEString& condition)
    : _table(table), _condition(condition) {}

void TableSelectData::add(SelectColumn::Kind kind, const RWEString& expression, const RWEString& alias) {
    if (!uniqueInner(expression).isNull() && !_columns.empty())
        throw CvException("unique() is only allowed as the first column of a select: " + expression);
    _columns.push_back({kind, expression, alias});
}

void TableSelectData::addJoinColumn(const RWEString& e, const RWEString& a) { add(SelectColumn::Join, e, a); }
void TableSelectData::addDataColumn(const RWEString& e, const RWEString& a) { add(SelectColumn::Data, e, a); }
void TableSelectData::addSqlColumn(const RWEString& e, const RWEString& a) { add(SelectColumn::Sql, e, a); }

TableSelectStatement::TableSelectStatement(TableSelectData* data) : _data(data) {
    if (!data) throw CvException("A table select needs its data");
}

TableSelectStatement::~TableSelectStatement() = default;

RWEString TableSelectStatement::selectList() const {
    std::vector<RWEString> items;
    RWEString distinct;
    for (const SelectColumn& c : _data->columns()) {
        const RWEString inner = items.empty() ? uniqueInner(c.expression) : RWEString();
        if (!inner.isNull()) distinct = "DISTINCT ";
        items.push_back(item(inner.isNull() ? c.expression : inner, c.alias));
    }
    return distinct + join(items);
}

RWEString TableSelectStatement::conditionClause() const { return "FROM " + _data->table() + _data->condition(); }

std::vector<SelectColumn> TableSelectStatement::columns() const { return _data->columns(); }

// ---------------------------------------------------------------- joins

JoinedTable::JoinedTable(const RWEString& table) : _table(table) {}

void JoinedTable::addDataColumn(const RWEString& qualifiedColumn, const RWEString& alias) {
    _columns.push_back({SelectColumn::Data, qualifiedColumn, alias});
}

void JoinedTable::addSqlColumn(const RWEString& expression, const RWEString& alias) {
    _columns.push_back({SelectColumn::Sql, expression, alias});
}

JoinSelectStatement::JoinSelectStatement(const LayeredSelect& left, const RWEString& keyColumn)
    : _left(left), _key(keyColumn) {}

JoinSelectStatement::~JoinSelectStatement() = default;

void JoinSelectStatement::add(JoinedTable* table) {
    if (table) _tables.emplace_back(table);
}

RWEString JoinSelectStatement::selectList() const {
    std::vector<RWEString> items = through(kBase, _left.columns());
    for (const auto& t : _tables)
        for (const SelectColumn& c : t->columns()) items.push_back(item(c.expression, c.alias));
    return join(items);
}

RWEString JoinSelectStatement::conditionClause() const {
    RWEString out = "FROM (" + _left.sql() + ") " + kBase;
    for (const auto& t : _tables)
        out += " JOIN " + t->table() + " ON " + t->table() + "." + _key + " = " + kBase + "." + _key;
    return out;
}

std::vector<SelectColumn> JoinSelectStatement::columns() const {
    std::vector<SelectColumn> out = _left.columns();
    for (const auto& t : _tables) out.insert(out.end(), t->columns().begin(), t->columns().end());
    return out;
}

// ---------------------------------------------------------------- inline views

SubSelectStatement::SubSelectStatement(const LayeredSelect& left) : _left(left) {}

SubSelectStatement::SubSelectStatement(const LayeredSelect& left, const LayeredSelect& right, const RWEString& text,
                                       const RWEString& hint)
    : _left(left), _right(std::make_unique<LayeredSelect>(right)), _text(text), _hint(hint) {}

SubSelectStatement::~SubSelectStatement() = default;

std::vector<SelectColumn> SubSelectStatement::columns() const {
    std::vector<SelectColumn> out = _left.columns();
    if (!_right) return out;
    for (const SelectColumn& r : _right->columns()) {
        bool shared = false;
        for (const SelectColumn& l : _left.columns()) shared = shared || l.alias == r.alias;
        if (!shared) out.push_back(r);
    }
    return out;
}

RWEString SubSelectStatement::selectList() const {
    std::vector<RWEString> items = through(sqlhelp::LEFT_VIEW, _left.columns());
    if (_right) {
        const std::vector<SelectColumn> all = columns();
        const std::vector<SelectColumn> right(all.begin() + static_cast<std::ptrdiff_t>(_left.columns().size()),
                                              all.end());
        const std::vector<RWEString> more = through(sqlhelp::RIGHT_VIEW, right);
        items.insert(items.end(), more.begin(), more.end());
    }
    RWEString hint(_hint);
    while (!hint.isNull() && hint.data()[0] == ' ') hint = RWEString(hint.data() + 1);
    return (hint.isNull() ? RWEString() : hint + " ") + join(items);
}

RWEString SubSelectStatement::conditionClause() const {
    RWEString out = "FROM (" + _left.sql() + ") " + sqlhelp::LEFT_VIEW;
    if (!_right) return out;
    std::vector<RWEString> on;
    for (const SelectColumn& l : _left.columns()) {
        if (l.kind != SelectColumn::Join) continue;
        for (const SelectColumn& r : _right->columns())
            if (r.kind == SelectColumn::Join && r.alias == l.alias)
                on.push_back(RWEString(sqlhelp::LEFT_VIEW) + "." + l.alias + " = " + sqlhelp::RIGHT_VIEW + "." +
                             l.alias);
    }
    RWEString condition;
    for (size_t i = 0; i < on.size(); ++i) condition += (i ? " AND " : "") + on[i];
    out += (on.empty() ? " CROSS JOIN (" : " JOIN (") + _right->sql() + ") " + sqlhelp::RIGHT_VIEW;
    if (!on.empty()) out += " ON " + condition;
    return out + _text;
}

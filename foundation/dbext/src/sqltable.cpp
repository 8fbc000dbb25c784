#include "dbext/sqltable.h"
#include "tracelog/output.h"

#include <iostream>

#include "tracelog/trace.h"

RWDEFINE_NAMED_COLLECTABLE(SQLItem, 0x400, "SQLItem")
RWDEFINE_NAMED_COLLECTABLE(SQLTable, 0x401, "SQLTable")

namespace {
constexpr const char* kPlaceholder = "%TABLE%";
}  // namespace

// ---- SQLItem

SQLItem::SQLItem(const RWCString& alias, const RWCString& item) : _alias(alias), _item(item) {}
SQLItem::~SQLItem() = default;

RWCString SQLItem::sql() const {
    return _item + " " + _alias;
}

int SQLItem::compareTo(const RWCollectable* other) const {
    if (!other) return 1;
    if (isA() != other->isA()) return static_cast<int>(isA()) - static_cast<int>(other->isA());
    return _alias.compareTo(static_cast<const SQLItem*>(other)->_alias, RWCString::ignoreCase);
}

bool SQLItem::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

// ---- SQLField

SQLField::SQLField(SQLTable& parent, const RWCString& alias, const RWCString& item)
    : SQLItem(alias, item), _parent(&parent) {}
SQLField::~SQLField() = default;

RWCollectable* SQLField::copy() const {
    return new SQLField(*this);
}

RWCString SQLField::sql() const {
    const RWCString prefix = (_parent ? _parent->alias() : RWCString()) + ".";
    const RWCString expressionText = item();
    const std::string& expression = expressionText.str();
    const size_t first = expression.find(kPlaceholder);
    if (first == std::string::npos) return prefix + expressionText;
    std::string text;
    size_t from = 0;
    for (size_t at = first; at != std::string::npos; at = expression.find(kPlaceholder, from)) {
        text.append(expression, from, at - from);
        text += prefix.str();
        from = at + std::char_traits<char>::length(kPlaceholder);
    }
    text.append(expression, from, std::string::npos);
    return RWCString(std::move(text));
}

// ---- SQLTable

SQLTable::SQLTable() = default;

SQLTable::SQLTable(const RWCString& alias, const RWCString& tableName)
    : SQLItem(alias, tableName) {}

SQLTable::SQLTable(const SQLTable& other) : SQLItem(other), _where(other._where) {
    for (const RWCollectable* f : other._fields) {
        auto* field = static_cast<SQLField*>(f->copy());
        field->_parent = this;
        _fields.insert(field);
    }
}

SQLTable::~SQLTable() {
    _fields.clearAndDestroy();
}

SQLField* SQLTable::addField(const RWCString& alias, const RWCString& expression) {
    auto* field = new SQLField(*this, alias, expression);
    _fields.insert(field);
    return field;
}

SQLField* SQLTable::findField(const RWCString& alias, const RWCString&) const {
    // Fields are SQLItems to the collection: a plain item with the alias finds them.
    const SQLItem probe(alias, RWCString());
    return static_cast<SQLField*>(_fields.find(&probe));
}

SQLField* SQLTable::field(size_t index) {
    return static_cast<SQLField*>(_fields.at(index));
}

const SQLField* SQLTable::field(size_t index) const {
    return static_cast<const SQLField*>(_fields.at(index));
}

RWCString SQLTable::whereClause() const {
    return _where;
}

void SQLTable::addToWhereClause(const RWCString& condition) {
    if (!_where.isNull()) _where += " and ";
    _where += condition;
}

RWCString SQLTable::sql() const {
    { cvWriteLine(std::cerr, "Warning: SQLTable::sql() - function called but not tested"); }
    RWCString text = "select";
    bool first = true;
    for (const RWCollectable* f : _fields) {
        text += first ? "\n  " : ",\n  ";
        first = false;
        text += static_cast<const SQLField*>(f)->sql();
    }
    text += "\nfrom\n  ";
    text += SQLItem::sql();
    const RWCString where = whereClause();
    if (!where.isNull()) {
        text += "\nwhere\n  ";
        text += where;
    }
    return text;
}

#include "dbext/hierarchysqltable.h"

#include <iostream>

#include "kitext/exception.h"
#include "sysutil/formfile.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {

void printLine(const RWCString& line) {
    cvWriteLine(std::cout, line);
}

const SQLField& firstOf(const RWCollectable* join) {
    return *static_cast<const SQLField*>(static_cast<const RWCollectableAssociation*>(join)->key());
}
const SQLField& secondOf(const RWCollectable* join) {
    return *static_cast<const SQLField*>(
        static_cast<const RWCollectableAssociation*>(join)->value());
}

}  // namespace

HierarchySQLTable::HierarchySQLTable() = default;

HierarchySQLTable::HierarchySQLTable(const RWCString& alias, const RWCString& tableName)
    : SQLTable(alias, tableName) {}

HierarchySQLTable::~HierarchySQLTable() {
    // A node destroyed on its own leaves no dangling child behind in its parent.
    if (_parent) _parent->removeChild(this);
    while (_children.entries() > 0) delete removeChildAt(_children.entries() - 1);
    for (RWCollectable* join : _joins) {
        auto* pair = static_cast<RWCollectableAssociation*>(join);
        delete pair->key();
        delete pair->value();
        delete pair;
    }
}

void HierarchySQLTable::setParent(HierarchySQLTable* parent) {
    if (isAncestorOf(parent))
        throw CvException("HierarchySQLTable::setParent() - table " + alias() +
                          " cannot be placed under itself or its own subtree");
    if (_parent) _parent->removeChild(this);
    _parent = parent;
    if (parent) parent->_children.insert(this);
}

void HierarchySQLTable::addChild(HierarchySQLTable* node) {
    if (node && node->_parent != this) node->setParent(this);
}

HierarchySQLTable* HierarchySQLTable::removeChild(HierarchySQLTable* node) {
    for (size_t i = 0; i < _children.entries(); ++i)
        if (_children.at(i) == node) return removeChildAt(i);
    return nullptr;
}

HierarchySQLTable* HierarchySQLTable::removeChildAt(size_t index) {
    auto* node = static_cast<HierarchySQLTable*>(_children.removeAt(index));
    node->_parent = nullptr;
    return node;
}

HierarchySQLTable* HierarchySQLTable::child(size_t index) const {
    return static_cast<HierarchySQLTable*>(_children.at(index));
}

bool HierarchySQLTable::isAncestorOf(const HierarchySQLTable* node) const {
    for (; node; node = node->_parent)
        if (node == this) return true;
    return false;
}

HierarchySQLTable* HierarchySQLTable::commonAncestor(HierarchySQLTable* node) const {
    for (; node; node = node->_parent)
        if (node->isAncestorOf(this)) return node;
    return nullptr;
}

void HierarchySQLTable::addJoin(const SQLField& first, const SQLField& second, unsigned sequence) {
    while (_joins.entries() <= sequence)
        _joins.insert(new RWCollectableAssociation(new SQLField, new SQLField));
    auto* pair = static_cast<RWCollectableAssociation*>(_joins.at(sequence));
    auto* firstField = static_cast<SQLField*>(pair->key());
    if (!firstField->item().isNull())
        printLine("HierarchySQLTable::addJoin() duplicate join sequence number for table " +
                  item());
    *firstField = first;
    *static_cast<SQLField*>(pair->value()) = second;
}

RWCString HierarchySQLTable::whereClause() const {
    RWCString w = SQLTable::whereClause();
    if (!_parent) return w;
    for (const RWCollectable* join : _joins) {
        const SQLField& first = firstOf(join);
        const SQLField& second = secondOf(join);
        if (!first.parent() || !second.parent()) continue;  // a number no join filled
        if (!w.isNull()) w += " and\n  ";
        w += widthString(first.sql(), 39) + " = " + second.sql();
    }
    return w;
}

RWCString HierarchySQLTable::compoundWhereClause(RWCString& accumulator) const {
    RWCString w = whereClause();
    if (!w.isNull()) w = "  " + w;
    for (const RWCollectable* c : _children)
        static_cast<const HierarchySQLTable*>(c)->compoundWhereClause(accumulator);
    if (!accumulator.isNull() && !w.isNull()) accumulator += " and\n";
    accumulator += w;
    return accumulator;
}

RWCString HierarchySQLTable::compoundFromClause(RWCString& accumulator) const {
    accumulator += accumulator.isNull() ? "  " : ",\n  ";
    accumulator += widthString(item(), 29) + " " + alias();
    for (const RWCollectable* c : _children)
        static_cast<const HierarchySQLTable*>(c)->compoundFromClause(accumulator);
    return accumulator;
}

RWCString HierarchySQLTable::widthString(const RWCString& text, int width) const {
    RWCString padded = text;
    if (width > 0 && padded.length() < static_cast<size_t>(width))
        padded.str().append(static_cast<size_t>(width) - padded.length(), ' ');
    return padded;
}

RWCString HierarchySQLTable::sql() const {
    printLine("HierarchySQLTable:sql() called but not implemented");
    return RWCString();
}

RWCString HierarchySQLTable::dump() const {
    FormFileEntry top;
    dumpTree(top);
    return top.writeToString("  ");
}

void HierarchySQLTable::dumpTree(FormFileEntry& entry) const {
    FormFileEntry* mine = entry.newentry(alias().data(), item().data());
    for (const RWCollectable* c : _children)
        static_cast<const HierarchySQLTable*>(c)->dumpTree(*mine);
}

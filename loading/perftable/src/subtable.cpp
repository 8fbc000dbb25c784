#include "perftable/subtable.h"

#include <cassert>

#include "perftable/performtable.h"

PerformSubTableImp::PerformSubTableImp(PerformTableHandle table, RWEString id)
    : _table(std::move(table)), _id(std::move(id)) {}

PerformSubTableImp::~PerformSubTableImp() {
    // The rows' references go before the table handle that may free the table.
    _rows.clear();
    _id = RWEString();
    _table.detachTable();
}

PerformRowHandle PerformSubTableImp::row(int i) const {
    assert(i >= 0 && static_cast<size_t>(i) < _rows.size());
    return _rows[static_cast<size_t>(i)];
}

int PerformSubTableImp::columnCount() const {
    return _table->columnCount();
}

RWEString PerformSubTableImp::sqlStatement(int column) const {
    return _table->sqlStatement(column);
}

RWEString PerformSubTableImp::columnName(int column) const {
    return _table->columnName(column);
}

RWEString PerformSubTableImp::columnHeading(int column, int line) const {
    return _table->columnHeading(column, line);
}

bool PerformSubTableImp::isEqual(const PerformSubTableImp* other) const {
    return _id == other->_id;
}

int PerformSubTableImp::compareTo(const PerformSubTableImp* other) const {
    return _id.compareTo(other->_id);
}

unsigned PerformSubTableImp::hash() const {
    return _id.hash(RWCString::exact);
}

PerformSubTable::PerformSubTable(PerformSubTableImp* body) : _body(body) {
    if (_body) _body->addReference();
}

PerformSubTable::PerformSubTable(const PerformSubTable& other)
    : RWCollectable(other), _body(other._body) {
    if (_body) _body->addReference();
}

PerformSubTable& PerformSubTable::operator=(const PerformSubTable& other) {
    PerformSubTableImp* next = other._body;
    if (next) next->addReference();
    release(_body);
    _body = next;
    return *this;
}

PerformSubTable::~PerformSubTable() {
    release(_body);
}

void PerformSubTable::release(PerformSubTableImp* body) {
    if (body && body->removeReference() < 1) delete body;
}

bool PerformSubTable::isEqual(const RWCollectable* other) const {
    const auto* sub = dynamic_cast<const PerformSubTable*>(other);
    if (!sub) return false;
    if (!_body || !sub->_body) return _body == sub->_body;
    return _body->isEqual(sub->_body);
}

int PerformSubTable::compareTo(const RWCollectable* other) const {
    const auto* sub = dynamic_cast<const PerformSubTable*>(other);
    if (!sub || !_body || !sub->_body) return RWCollectable::compareTo(other);
    return _body->compareTo(sub->_body);
}

unsigned PerformSubTable::hash() const {
    return _body ? _body->hash() : 0;
}

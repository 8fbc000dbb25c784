#include "perftable/handles.h"

#include "perftable/performtable.h"
#include "perftable/row.h"

namespace {

// The release rule: the table goes when only its own rows' references remain.
void releaseTable(PerformTable* table, unsigned remaining) {
    if (remaining == static_cast<unsigned>(table->rowCount())) delete table;
}

}  // namespace

PerformTableHandle::PerformTableHandle(PerformTable* table) {
    attachTable(table);
}

PerformTableHandle::PerformTableHandle(const PerformTableHandle& other) : RWCollectable(other) {
    attachTable(other._table);
}

PerformTableHandle& PerformTableHandle::operator=(const PerformTableHandle& other) {
    // Taking the new reference first keeps the table alive when both handles hold it.
    PerformTable* next = other._table;
    if (next) next->addReference();
    detachTable();
    _table = next;
    return *this;
}

PerformTableHandle& PerformTableHandle::operator=(PerformTableHandle&& other) noexcept {
    if (this != &other) {
        detachTable();
        _table = other._table;
        other._table = nullptr;
    }
    return *this;
}

PerformTableHandle::~PerformTableHandle() {
    detachTable();
}

PerformTableHandle* PerformTableHandle::clone() const {
    return new PerformTableHandle(*this);
}

void PerformTableHandle::attachTable(PerformTable* table) {
    _table = table;
    if (table) table->addReference();
}

void PerformTableHandle::detachTable() {
    PerformTable* table = _table;
    _table = nullptr;
    if (table) releaseTable(table, table->removeReference());
}

PerformRowHandle::PerformRowHandle(PerformTableRow* row) : _row(row) {
    if (row) row->addReference();
}

PerformRowHandle::PerformRowHandle(const PerformRowHandle& other)
    : RWCollectable(other), _row(other._row) {
    if (_row) _row->addReference();
}

PerformRowHandle& PerformRowHandle::operator=(const PerformRowHandle& other) {
    PerformTableRow* next = other._row;
    if (next) next->addReference();
    if (_row) _row->removeReference();
    _row = next;
    return *this;
}

PerformRowHandle& PerformRowHandle::operator=(PerformRowHandle&& other) noexcept {
    if (this != &other) {
        if (_row) _row->removeReference();
        _row = other._row;
        other._row = nullptr;
    }
    return *this;
}

PerformRowHandle::~PerformRowHandle() {
    if (_row) _row->removeReference();
}

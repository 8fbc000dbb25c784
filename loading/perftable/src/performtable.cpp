#include "perftable/performtable.h"

#include <cassert>
#include <iostream>

#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/row.h"
#include "perftable/subtable.h"
#include "tracelog/asserter.h"
#include "tracelog/trace.h"

RWDEFINE_NAMED_COLLECTABLE(PerformTable, 2, "PerformTable")

namespace {

CvEnvironment tableTrace("CV_TRACE_PERFORM_TABLE");

const char* const kUndefined = "undef";

}  // namespace

int32_t PerformTable::_maxRequeueLimit = 5;

PerformTable::PerformTable() = default;

PerformTable::PerformTable(const RWEString name, int keyCount)
    : RWCollectableString(name), _keyCount(keyCount) {}

PerformTable::PerformTable(const PerformTable& other, int)
    : RWCollectableString(other),
      _reserved(other._reserved),
      _keyCount(other._keyCount),
      _loadSequenceNumber(other._loadSequenceNumber),
      _tableInfo(other._tableInfo) {
    _columns.reserve(other._columns.size());
    for (const auto& column : other._columns)
        _columns.push_back(std::make_unique<PerformColumn>(*column));
}

PerformTable::PerformTable(const PerformTable& other)
    : RWCollectableString(other),
      _reserved(other._reserved),
      _keyCount(other._keyCount),
      _loadSequenceNumber(other._loadSequenceNumber),
      _tableInfo(other._tableInfo) {
    {
        RWMutexLock::LockGuard lock(CvOutputStreamLock::lock());
        std::cerr << "STUBB:: PerformTable copy constructor called!" << std::endl;
    }
    // The copies keep their handles on `other`.
    other.forEachRow([this](PerformTableRow* row) { _rows.insert(new PerformTableRow(*row)); });
    _columns.reserve(other._columns.size());
    for (const auto& column : other._columns)
        _columns.push_back(std::make_unique<PerformColumn>(*column));
}

PerformTable::~PerformTable() {
    CvAsserter(references() == static_cast<unsigned>(rowCount()),
               "references() == (unsigned)rowCount()")
        .handle("PerformTable", __LINE__);
    // Each row releases its handle on this table as it goes. The rows stay counted until
    // all are gone, so those releases leave fewer references than rows and none of them
    // starts another destruction.
    for (RWCollectable* row : _rows.items()) delete row;
    _rows.clear();
    _columns.clear();
}

template <class Visit>
void PerformTable::forEachRow(Visit visit) const {
    RWHashTableIterator it(_rows);
    while (RWCollectable* item = it()) visit(static_cast<PerformTableRow*>(item));
}

int PerformTable::compareTo(const RWCollectable* other) const {
    const auto* table = dynamic_cast<const PerformTable*>(other);
    if (table && _loadSequenceNumber != table->_loadSequenceNumber)
        return static_cast<int>(_loadSequenceNumber - table->_loadSequenceNumber);
    return RWCollectableString::compareTo(other);
}

void PerformTable::addColumn(PerformColumn* column) {
    _columns.emplace_back(column);
}

PerformColumn* PerformTable::performColumn(int i) const {
    assert(i >= 0 && static_cast<size_t>(i) < _columns.size());
    return _columns[static_cast<size_t>(i)].get();
}

RWEString PerformTable::columnName(int i) const {
    return performColumn(i)->name();
}

RWEString PerformTable::columnHeading(int i, int line) const {
    return performColumn(i)->columnHeading(line);
}

RWEString PerformTable::sqlStatement(int i) const {
    return performColumn(i)->sql();
}

int PerformTable::isPrimaryKey(int i) const {
    return performColumn(i)->keyFlag();
}

int PerformTable::isDummyColumn(int i) const {
    return performColumn(i)->uniqueFlag();
}

int PerformTable::pholderCount(int i) const {
    return performColumn(i)->placeholderCount();
}

int PerformTable::isLiteral(int i) const {
    return performColumn(i)->isLiteral();
}

RWEString PerformTable::literalValue(int i) const {
    const PerformColumn* column = performColumn(i);
    return column->isLiteral() ? RWEString(column->sql()) : RWEString();
}

int PerformTable::placeholderColumnCount() const {
    int n = 0;
    for (const auto& column : _columns)
        if (!column->isLiteral()) ++n;
    return n;
}

int PerformTable::dbPholderCount() const {
    int n = 0;
    for (const auto& column : _columns)
        if (!column->isLiteral() && !column->uniqueFlag()) ++n;
    return n;
}

int PerformTable::indexOfColumn(RWEString name) const {
    for (size_t i = 0; i < _columns.size(); ++i)
        if (static_cast<const RWCString&>(*_columns[i]) == name) return static_cast<int>(i);
    return -1;
}

void PerformTable::addRow(PerformTableRow* row) {
    _rows.insert(row);
}

PerformTableRow* PerformTable::findRow(PerformTableRow* probe) const {
    return static_cast<PerformTableRow*>(_rows.find(probe));
}

void PerformTable::reserveRows(unsigned rows) {
    // A bucket per row: short chains, and far below the threshold (buckets x load factor)
    // at which the index grows.
    if (rows > _rows.buckets()) _rows.primeresize(rows);
}

void PerformTable::removeRow(PerformTableRow* row) {
    _rows.remove(row);
}

const char* PerformTable::cellValue(RWIterator& keys, int v) {
    PerformTableRow probe(keys, handle());
    const PerformTableRow* row = findRow(&probe);
    // Callers use the answer as a C string: no row gives the empty text, never null.
    return row ? row->columnString(v) : "";
}

PerformTableRow* PerformTable::cloneRowForTS(PerformTableRow* row) const {
    PerformTableRow* copy = row->clone();
    int position = 0;
    for (const auto& column : _columns) {
        if (column->isLiteral()) continue;
        if (!column->tsFlag() && !column->idFlag()) copy->cell(position)->setNull();
        ++position;
    }
    return copy;
}

void PerformTable::fetchUniqueKeys(RWCollection& out, int n) const {
    if (n < 0 || n >= _keyCount) return;
    forEachRow([&out, n](PerformTableRow* row) {
        const RWCollectableString key(row->keyValue(n));
        if (!out.find(&key)) out.insert(new RWCollectableString(key));
    });
}

void PerformTable::fetchRows(RWCollection& out, RWEString value, int n) const {
    if (n < 0 || n >= _keyCount) return;
    forEachRow([&](PerformTableRow* row) {
        if (row->keyValue(n) == value) out.insert(row);
    });
}

PerformRowHandle PerformTable::fetchFirstRow(RWEString value, int n) const {
    if (n < 0 || n >= _keyCount) return nilRow();
    RWHashTableIterator it(_rows);
    while (RWCollectable* item = it()) {
        auto* row = static_cast<PerformTableRow*>(item);
        if (row->keyValue(n) == value) return PerformRowHandle(row);
    }
    return nilRow();
}

void PerformTable::fetchAllRowHandles(RWCollection& out) const {
    forEachRow([&out](PerformTableRow* row) { out.insert(new PerformRowHandle(row)); });
}

std::vector<PerformTableRow*> PerformTable::rowList() const {
    std::vector<PerformTableRow*> out;
    out.reserve(_rows.entries());
    forEachRow([&out](PerformTableRow* row) { out.push_back(row); });
    return out;
}

void PerformTable::fetchSubTables(RWCollection& out, int n) {
    if (n < 0 || n >= _keyCount) return;
    forEachRow([this, &out, n](PerformTableRow* row) {
        const RWEString& key = row->keyValue(n);
        // The look-up needs only the identifier: the probe holds no table.
        const PerformSubTable probe(new PerformSubTableImp(PerformTableHandle(), key));
        auto* found = static_cast<PerformSubTable*>(out.find(&probe));
        if (!found) {
            found = new PerformSubTable(new PerformSubTableImp(handle(), key));
            out.insert(found);
        }
        found->addRow(PerformRowHandle(row));
    });
}

PerformTableHandle PerformTable::extract(RWEString value, int n) {
    if (n < 0 || n >= _keyCount) return PerformTableHandle();
    PerformTableHandle result(new PerformTable(*this, 0));
    forEachRow([&](PerformTableRow* row) {
        if (row->keyValue(n) == value) result->addRow(row->clone(result));
    });
    return result;
}

RWEString PerformTable::target(const RWEString& (DatabaseTableInfo::*field)() const) const {
    return _tableInfo ? (_tableInfo->*field)() : RWEString(kUndefined);
}

RWEString PerformTable::sid() const {
    return target(&DatabaseTableInfo::sid);
}

RWEString PerformTable::dbUsername() const {
    return target(&DatabaseTableInfo::dbUsername);
}

RWEString PerformTable::timeseriesName() const {
    return target(&DatabaseTableInfo::tableName);
}

RWEString PerformTable::mapTableName() const {
    return target(&DatabaseTableInfo::mapTableName);
}

RWEString PerformTable::historyTableName() const {
    return target(&DatabaseTableInfo::historyTableName);
}

RWEString PerformTable::calendarValue() const {
    return target(&DatabaseTableInfo::calendarVariableName);
}

RWEString PerformTable::factTableName() const {
    return target(&DatabaseTableInfo::factTableName);
}

RWEString PerformTable::calendarTableName() const {
    return target(&DatabaseTableInfo::calendarTableName);
}

RWEString PerformTable::dbPassword() const {
    return _tableInfo ? _tableInfo->dbPassword() : RWEString(kUndefined);
}

TableInsertMode PerformTable::tableInsertMode() const {
    return _tableInfo ? _tableInfo->insertMode() : NoInsertMode;
}

unsigned PerformTable::setLoadSequenceNumber(unsigned n) {
    const unsigned previous = _loadSequenceNumber;
    _loadSequenceNumber = n;
    return previous;
}

int PerformTable::requeueFlag() const {
    const bool underLimit = requeueCount < _maxRequeueLimit;
    if (_tableInfo) return _tableInfo->requeue() != 0 && underLimit ? 1 : 0;
    return underLimit ? 1 : 0;
}

void PerformTable::storeRows(std::ostream& os, int first) const {
    forEachRow([&os, first](PerformTableRow* row) {
        const RWEString text = row->rowData(first, "\t");
        os.write(text.data(), static_cast<std::streamsize>(text.length()));
        os << '\n';
        os.flush();
    });
}

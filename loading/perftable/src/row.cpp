#include "perftable/row.h"

#include <cassert>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "tracelog/trace.h"

RWDEFINE_NAMED_COLLECTABLE(PerformTableCell, 7, "PerformTableCell")
RWDEFINE_NAMED_COLLECTABLE(PerformTableRow, 3, "PerformTableRow")

int PerformTableCell::compareTo(const RWCollectable* other) const {
    if (_null) return -1;
    const auto* cell = static_cast<const PerformTableCell*>(other);
    if (cell->_null) return 1;
    const int c = std::string_view(_value.data(), _value.length())
                      .compare(std::string_view(cell->_value.data(), cell->_value.length()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool PerformTableCell::isEqual(const RWCollectable* other) const {
    const auto* cell = dynamic_cast<const PerformTableCell*>(other);
    return cell && !_null && !cell->_null && compareTo(cell) == 0;
}

unsigned PerformTableCell::hash() const {
    return _value.hash(RWCString::exact);
}

PerformTableRow::PerformTableRow() = default;

PerformTableRow::PerformTableRow(PerformTableHandle table, RWIterator& keys, int valueCount)
    : _table(std::move(table)) {
    _cells.reserve(static_cast<size_t>(keyCount() + valueCount));
    addKeys(keys);
    _cells.resize(_cells.size() + static_cast<size_t>(valueCount));
}

PerformTableRow::PerformTableRow(PerformTableHandle table, const std::vector<RWEString>& keys, int valueCount)
    : _table(std::move(table)) {
    _cells.reserve(static_cast<size_t>(keyCount() + valueCount));
    // As addKeys does with the texts as string items (whose hash is the text's).
    for (const RWEString& key : keys) {
        _hash += key.hash(RWCString::exact);
        _cells.emplace_back(key, 0);
    }
    _cells.resize(_cells.size() + static_cast<size_t>(valueCount));
}

PerformTableRow::PerformTableRow(RWIterator& keys, PerformTableHandle table)
    : _table(std::move(table)) {
    _cells.reserve(static_cast<size_t>(keyCount()));
    addKeys(keys);
}

PerformTableRow::PerformTableRow(const PerformTableRow& other)
    : RWCollectable(other),
      _cells(other._cells),
      _table(other._table),
      _hash(other._hash),
      _sourceLine(other._sourceLine) {}

PerformTableRow::PerformTableRow(const PerformTableRow& other, PerformTableHandle table)
    : RWCollectable(other),
      _cells(other._cells),
      _table(std::move(table)),
      _hash(other._hash),
      _sourceLine(other._sourceLine) {}

PerformTableRow::~PerformTableRow() {
    // The cells go first: releasing the table may destroy it.
    _cells.clear();
    _table.detachTable();
}

void PerformTableRow::addKeys(RWIterator& keys) {
    while (RWCollectable* item = keys()) {
        _hash += item->hash();
        const auto* text = dynamic_cast<const RWCString*>(item);
        _cells.emplace_back(text ? RWEString(*text) : RWEString(), 0);
    }
}

PerformTableRow* PerformTableRow::clone(PerformTableHandle table) const {
    return new PerformTableRow(*this, std::move(table));
}

int PerformTableRow::keyCount() const {
    return _table.isValid() ? _table.table()->keyCount() : 0;
}

int PerformTableRow::valueCount() const {
    return static_cast<int>(_cells.size()) - keyCount();
}

PerformTableCell* PerformTableRow::cell(int v) const {
    const size_t i = static_cast<size_t>(keyCount() + v);
    assert(v >= 0 && i < _cells.size());
    return &_cells[i];
}

PerformTableCell* PerformTableRow::keyCell(int k) const {
    assert(k >= 0 && static_cast<size_t>(k) < _cells.size());
    return &_cells[static_cast<size_t>(k)];
}

RWEString PerformTableRow::compoundKeyValue(RWEString separator) const {
    RWEString key;
    const int n = keyCount();
    for (int k = 0; k < n; ++k) {
        if (k > 0) key.append(separator);
        key.append(keyValue(k));
    }
    return key;
}

void PerformTableRow::addReference() {
    if (_table.isValid()) _table.table()->addReference();
}

int PerformTableRow::removeReference() {
    return _table.isValid() ? static_cast<int>(_table.table()->removeReference()) : 0;
}

void PerformTableRow::testData(int v, const char* expected) const {
    const char* actual = cell(v)->testData();
    if (actual == expected) return;
    char text[512];
    std::snprintf(text, sizeof text, "String copy error: %s, %p <=> %p\n", expected ? expected : "",
                  static_cast<const void*>(expected), static_cast<const void*>(actual));
    RWMutexLock::LockGuard lock(CvOutputStreamLock::lock());
    std::cerr << text << std::endl;
}

// A restored table's columns keep only their names, so each claims a value cell that the
// stored row (written for literal columns without cells) may not have: such a field is
// empty rather than read past the row.
const RWEString& PerformTableRow::fieldValue(int v) const {
    static const RWEString none;
    return v < valueCount() ? columnValue(v) : none;
}

RWEString PerformTableRow::rowData(int first, const char* separator) const {
    RWEString result;
    const PerformTable* table = _table.table();
    if (!table) return result;
    const int columns = table->columnCount();
    int p = 0;  // the value position of column c
    for (int c = 0; c < first && c < columns; ++c)
        if (!table->performColumn(c)->isLiteral()) ++p;
    const bool xmlDates = table->useXMLDateFormat() != 0;
    for (int c = first; c < columns;) {
        if (c != first && separator) result.append(separator);
        const PerformColumn* column = table->performColumn(c);
        if (column->isLiteral()) {
            result.append(column->sql());
            ++c;
        } else if (column->isDummy()) {
            ++p;
            ++c;
        } else if (!column->sql().isNull()) {
            // The column and the placeholder columns after it make one SQL call.
            const RWEString& sql = column->sql();
            const int n = column->placeholderCount();
            const size_t open = sql.index("(");
            result.append(sql.data(), open == RW_NPOS ? sql.length() : open);
            result.append('(');
            for (int i = 0; i < n; ++i) {
                if (i > 0) result.append(", ");
                result.append(fieldValue(p + i));
            }
            result.append(')');
            p += n;
            c += n > 0 ? n : 1;
        } else {
            const RWEString& value = fieldValue(p++);
            if (xmlDates && column->columnHeading(0) == "TSTAMP") {
                result.append(value.transpose('-', '/'));
            } else {
                result.append(value);
            }
            ++c;
        }
    }
    return result;
}

int PerformTableRow::compareTo(const RWCollectable* other) const {
    const auto* row = static_cast<const PerformTableRow*>(other);
    const int n = keyCount();
    const int d = n - row->keyCount();
    if (n < 1 || d != 0) return d;
    int result = 0;
    for (int k = 0; k < n && result == 0; ++k) result = keyCell(k)->compareTo(row->keyCell(k));
    return result;
}

bool PerformTableRow::isEqual(const RWCollectable* other) const {
    return compareTo(other) == 0;
}

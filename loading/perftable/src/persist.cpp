// The stored form of perform tables, rows and cells, and the extraction operators.
//
// A table's rows are read before any of them is attached: a restore that fails part way
// leaves a table with no rows and no references, which the kit's restore then frees with
// everything it owns (columns, restored table information, rows read so far).
#include "perftable/persist.h"

#include <memory>
#include <vector>

#include "kit/collections.h"
#include "kit/exceptions.h"
#include "kit/vstream.h"
#include "kitext/exception.h"
#include "perftable/columns.h"
#include "perftable/performtable.h"
#include "perftable/row.h"
#include "perftable/tableinfo.h"

RWDEFINE_NAMED_COLLECTABLE(DatabaseTableInfo, 8, "DatabaseTableInfo")

namespace {

// The table whose rows are being read on this thread: a row's stored table must be it.
thread_local PerformTable* restoringTable = nullptr;

class RestoringTable {
  public:
    explicit RestoringTable(PerformTable* table) : _previous(restoringTable) {
        restoringTable = table;
    }
    ~RestoringTable() { restoringTable = _previous; }
    RestoringTable(const RestoringTable&) = delete;
    RestoringTable& operator=(const RestoringTable&) = delete;

  private:
    PerformTable* _previous;
};

[[noreturn]] void damaged(const char* owner, const char* what) {
    throw CvException(RWEString(owner) + ": stored form cut short or damaged at the " + what);
}

void need(RWvistream& s, const char* owner, const char* what) {
    if (!s.good()) damaged(owner, what);
}

// Takes one owned item of class T (the restore refused any other class); nil is refused.
template <class T>
std::unique_ptr<T> ownedItem(RWCollectable* item, const char* owner, const char* what) {
    std::unique_ptr<RWCollectable> owned(item);
    auto* typed = dynamic_cast<T*>(item);
    if (!typed) damaged(owner, what);
    owned.release();
    return std::unique_ptr<T>(typed);
}

// Kit errors of the stream come back as CvException.
template <class Read>
auto restoring(const char* owner, Read read) {
    try {
        return read();
    } catch (const CvException&) {
        throw;
    } catch (const RWxmsg& e) {
        throw CvException(RWEString(owner) + ": cannot restore: " + e.why());
    }
}

// Restores a collectable pointer of class T that the caller takes (a table hands itself
// to its handles): null for nil; an object of another class is refused before it is made.
template <class T>
T* restorePointer(RWvistream& s, const char* owner) {
    return restoring(owner, [&s]() { return static_cast<T*>(rwRestoreOwned(s, T::classIsA())); });
}

}  // namespace

// --- Cells -----------------------------------------------------------------------------

unsigned PerformTableCell::binaryStoreSize() const {
    return static_cast<unsigned>(_value.length()) + 8;
}

void PerformTableCell::saveGuts(RWvostream& s) const {
    RWCollectable::saveGuts(s);
    s << static_cast<const RWCString&>(_value) << _null;
}

void PerformTableCell::restoreGuts(RWvistream& s) {
    RWCollectable::restoreGuts(s);
    s >> static_cast<RWCString&>(_value) >> _null;
    need(s, "PerformTableCell", "cell");
}

// --- Rows ------------------------------------------------------------------------------

unsigned PerformTableRow::binaryStoreSize() const {
    std::vector<const RWCollectable*> cells;
    cells.reserve(_cells.size());
    for (const PerformTableCell& cell : _cells) cells.push_back(&cell);
    return RWCollectable::binaryStoreSize() + rwItemsStoreSize(cells) +
           _table.recursizeStoreSize() + 4;
}

void PerformTableRow::saveGuts(RWvostream& s) const {
    RWCollectable::saveGuts(s);
    std::vector<const RWCollectable*> cells;
    cells.reserve(_cells.size());
    for (const PerformTableCell& cell : _cells) cells.push_back(&cell);
    rwStoreItems(s, __RWORDERED, cells);
    s << static_cast<const RWCollectable*>(_table.table()) << _hash;
}

void PerformTableRow::restoreGuts(RWvistream& s) {
    if (_table.isValid() || !_cells.empty())
        throw CvException("PerformTableRow: a row is restored only into an empty one");
    RWCollectable::restoreGuts(s);
    std::vector<PerformTableCell> cells;
    RWOrdered list;
    rwRestoreOwnedItems(s, list, PerformTableCell::classIsA(), [&cells](RWCollectable* item) {
        cells.push_back(*ownedItem<PerformTableCell>(item, "PerformTableRow", "cell list"));
    });
    // Within a table's store the row names that table; a row stored on its own may name
    // none. The table attaches its rows once all of them are read.
    const RWCollectable* table = rwRestoreEnclosing(s);
    if (table != restoringTable) damaged("PerformTableRow", "row's table");
    unsigned hash = 0;
    s >> hash;
    need(s, "PerformTableRow", "row's hash");
    _cells = std::move(cells);
    _hash = hash;
}

// --- Tables ----------------------------------------------------------------------------

namespace {

std::vector<const RWCollectable*> columnItems(const PerformTable& table) {
    std::vector<const RWCollectable*> columns;
    columns.reserve(static_cast<size_t>(table.columnCount()));
    for (int i = 0; i < table.columnCount(); ++i) columns.push_back(table.performColumn(i));
    return columns;
}

}  // namespace

unsigned PerformTable::binaryStoreSize() const {
    return static_cast<unsigned>(length()) + 4 + rwItemsStoreSize(columnItems(*this)) +
           _rows.recursiveStoreSize() + 16;
}

void PerformTable::saveGuts(RWvostream& s) const {
    RWCollectableString::saveGuts(s);
    s << _loadSequenceNumber << static_cast<const RWCollectable*>(_tableInfo) << _reserved
      << _keyCount;
    rwStoreItems(s, __RWORDERED, columnItems(*this));
    s << static_cast<const RWCollectable&>(_rows);
}

void PerformTable::restoreGuts(RWvistream& s) {
    if (rowCount() > 0 || references() > 0 || !_columns.empty())
        throw CvException("PerformTable: a table is restored only into an empty one");
    const char* const owner = "PerformTable";
    RestoringTable scope(this);
    RWCollectableString::restoreGuts(s);
    need(s, owner, "name");
    s >> _loadSequenceNumber;
    need(s, owner, "load sequence number");
    if (RWCollectable* info = rwRestoreOwned(s, DatabaseTableInfo::classIsA())) {
        _restoredInfo = ownedItem<DatabaseTableInfo>(info, owner, "table information");
        _tableInfo = _restoredInfo.get();
    }
    need(s, owner, "table information");
    s >> _reserved >> _keyCount;
    need(s, owner, "key count");
    if (_keyCount < 0) damaged(owner, "key count");

    RWOrdered list;
    rwRestoreOwnedItems(s, list, PerformColumn::classIsA(), [this, owner](RWCollectable* item) {
        _columns.push_back(ownedItem<PerformColumn>(item, owner, "column list"));
    });

    std::vector<std::unique_ptr<PerformTableRow>> rows;
    rwRestoreOwnedItems(s, _rows, PerformTableRow::classIsA(),
                        [&rows, this, owner](RWCollectable* item) {
                            auto row = ownedItem<PerformTableRow>(item, owner, "row list");
                            if (row->_cells.size() < static_cast<size_t>(_keyCount))
                                damaged(owner, "row's key cells");
                            rows.push_back(std::move(row));
                        });

    // Every row read: attach them. The hash is the one a row made from its keys gets.
    for (auto& row : rows) {
        unsigned hash = 0;
        for (int k = 0; k < _keyCount; ++k) hash += row->keyCell(k)->hash();
        row->_hash = hash;
        row->_table.attachTable(this);
        _rows.insert(row.release());
    }
}

// --- Extraction and handles ------------------------------------------------------------

RWvistream& operator>>(RWvistream& s, PerformTable*& table) {
    table = restorePointer<PerformTable>(s, "PerformTable");
    return s;
}

RWvistream& operator>>(RWvistream& s, PerformTableRow*& row) {
    row = restorePointer<PerformTableRow>(s, "PerformTableRow");
    return s;
}

RWvistream& operator>>(RWvistream& s, PerformTableCell*& cell) {
    cell = restorePointer<PerformTableCell>(s, "PerformTableCell");
    return s;
}

RWvostream& operator<<(RWvostream& s, const PerformTableHandle& handle) {
    return s << static_cast<const RWCollectable*>(handle.table());
}

RWvostream& operator<<(RWvostream& s, const PerformRowHandle& handle) {
    return s << static_cast<const RWCollectable*>(handle.row());
}

RWvistream& operator>>(RWvistream& s, PerformTableHandle& handle) {
    PerformTable* table = nullptr;
    s >> table;
    handle = PerformTableHandle(table);
    return s;
}

// A row belongs to its table: a handle restores only a row of a table restored before it
// in the same store (the row is shared, not taken).
RWvistream& operator>>(RWvistream& s, PerformRowHandle& handle) {
    PerformTableRow* row = restoring("PerformRowHandle", [&s]() -> PerformTableRow* {
        RWCollectable* item = nullptr;
        s >> item;
        if (!item) return nullptr;
        auto* typed = dynamic_cast<PerformTableRow*>(item);
        if (!typed || !typed->table())
            throw CvException("PerformRowHandle: the stored object is not a row of a table");
        return typed;
    });
    handle = PerformRowHandle(row);
    return s;
}

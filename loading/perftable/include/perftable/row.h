// Rows and cells of a perform table. A row holds its key cells (as many as the table's
// key count) and then its value cells; only columns that are not literals have a value
// cell, so value position v is not column v when the table has literal columns. Rows
// are hashed and compared by their key alone; the hash is computed once, when the row
// is made, as the sum of its key texts' hashes.
//
// Indices are not checked (debug builds assert them): a value position or key part
// outside the row is a caller error.
#pragma once

#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "perftable/handles.h"

class RWIterator;

class PerformTableCell : public RWCollectable {
    RWDECLARE_COLLECTABLE(PerformTableCell)
  public:
    // The empty text, null.
    PerformTableCell() = default;
    explicit PerformTableCell(const RWEString& value, int null = 0) : _value(value), _null(null) {}

    const RWEString& value() const { return _value; }
    int isNull() const { return _null; }
    // Sets the text and clears the null mark.
    void setValue(const RWEString& value) {
        _value = value;
        _null = 0;
    }
    // The empty text, null.
    void setNull() {
        _value = RWEString();
        _null = 1;
    }
    // The text's character buffer (for the row's diagnostic testData).
    const char* testData() const { return _value.data(); }

    // -1 whenever this cell is null (also against another null one): never sort cells
    // with it. Otherwise bytes as memcmp, the shorter text first on a common prefix.
    int compareTo(const RWCollectable* other) const override;
    // False when either cell is null.
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

    // Stored: the text, then the null mark.
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

  private:
    RWEString _value;
    int _null = 1;
};

class PerformTableRow : public RWCollectable {
    RWDECLARE_COLLECTABLE(PerformTableRow)
  public:
    // No cells, no table, hash 0.
    PerformTableRow();
    // Key cells from the RWCollectableString items of `keys`, then `valueCount` null value
    // cells. The row is not added to the table.
    PerformTableRow(PerformTableHandle table, RWIterator& keys, int valueCount);
    // The same row from the key texts themselves.
    PerformTableRow(PerformTableHandle table, const std::vector<RWEString>& keys, int valueCount);
    // A probe row (key cells only) for finding a row by its key.
    PerformTableRow(RWIterator& keys, PerformTableHandle table);
    // Same table, hash and cells.
    PerformTableRow(const PerformTableRow& other);
    // The same, attached to `table`.
    PerformTableRow(const PerformTableRow& other, PerformTableHandle table);
    PerformTableRow& operator=(const PerformTableRow&) = delete;
    // Deletes the cells, then releases the table (which may destroy it).
    ~PerformTableRow() override;

    PerformTableRow* clone() const { return new PerformTableRow(*this); }
    PerformTableRow* clone(PerformTableHandle table) const;

    PerformTable* table() const { return _table.table(); }
    int keyCount() const;
    const RWEString& keyValue(int k) const { return keyCell(k)->value(); }
    RWEString compoundKeyValue(RWEString separator) const;
    const RWEString& columnValue(int v) const { return cell(v)->value(); }
    const char* columnString(int v) const { return cell(v)->value().data(); }
    int isNull(int v) const { return cell(v)->isNull(); }
    void setColumnValue(int v, const RWEString& value) { cell(v)->setValue(value); }
    PerformTableCell* cell(int v) const;
    PerformTableCell* keyCell(int k) const;
    int valueCount() const;

    // One reference more or less on the row's table; removing never deletes the table
    // and answers the references that remain.
    // The input line of the row's first object, where a loader knows it (0: unknown); not
    // part of the row's identity or stored form.
    int sourceLine() const { return _sourceLine; }
    void setSourceLine(int line) { _sourceLine = line; }

    void addReference();
    int removeReference();

    // Diagnostic: writes "String copy error" to standard error when value cell v's buffer
    // is not `expected` (compared as pointers).
    void testData(int v, const char* expected) const;

    // The row's text from column `first` on: literals give their text, dummy columns an
    // empty field, SQL columns "prefix(" and their placeholders' values joined by ", "
    // and ")", other columns their value (timestamps with '/' while the table's XML date
    // format is on); fields are joined by `separator` (none when null).
    RWEString rowData(int first, const char* separator) const;

    unsigned hash() const override { return _hash; }
    // By key count, then the key cells in order; values never count.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;

    // Stored: the cells, the table (within a table's store a reference back to it), the
    // hash. A row restores only as part of its table, or as a row without a table.
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

  private:
    friend class PerformTable;  // attaches the rows it restores
    void addKeys(RWIterator& keys);
    // Value cell v's text, or the empty text past the row's cells.
    const RWEString& fieldValue(int v) const;

    // Mutable cells behind a const row: the table hands rows out as pointers and callers
    // fill values through them.
    mutable std::vector<PerformTableCell> _cells;
    PerformTableHandle _table;
    unsigned _hash = 0;
    int _sourceLine = 0;
};

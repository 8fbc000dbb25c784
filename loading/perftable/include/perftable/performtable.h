// PerformTable: the system's tabular result. A named table of rows under column
// descriptions; every row carries keyCount key parts, then value cells. Tables live on
// the heap and are shared only through PerformTableHandle and PerformRowHandle (one
// atomic count per table: one reference per handle and one per row); the table owns its
// rows and columns and never its DatabaseTableInfo.
//
// Rows are found by key through a resizing hash table; every walk over the rows (the
// fetches, grouping, extraction, storeRows) follows the table's iteration order, which
// the fixed key hash makes the same from run to run. Column indices and value positions
// are not checked; a key-part index not below keyCount gives an empty result.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/collectable.h"
#include "kit/sync.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "perftable/handles.h"
#include "perftable/tableinfo.h"

class CvXMLElement;
class PerformColumn;
class PerformTableRow;
class RWCollection;
class RWIterator;

class PerformTable : public RWCollectableString {
    RWDECLARE_COLLECTABLE(PerformTable)
  public:
    PerformTable();
    PerformTable(const RWEString name, int keyCount);
    // Name, reserved, key count, sequence number, table information and copies of the
    // columns; no rows. The integer is ignored.
    PerformTable(const PerformTable& other, int);
    // Warns "STUBB:: PerformTable copy constructor called!" on standard error, then as
    // above plus a copy of every row; the row copies stay attached to `other`.
    PerformTable(const PerformTable& other);
    PerformTable& operator=(const PerformTable&) = delete;
    ~PerformTable() override;

    PerformTableHandle handle() { return PerformTableHandle(this); }
    RWEString tableActionId() const { return *this; }
    unsigned references() const { return _references.references(); }
    int keyCount() const { return _keyCount; }
    int rowCount() const { return static_cast<int>(_rows.entries()); }

    // The load sequence number first (difference computed unsigned, answered as int),
    // then the names.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }

    // Columns (i unchecked, below columnCount()).
    void addColumn(PerformColumn* column);  // the table owns it
    int columnCount() const { return static_cast<int>(_columns.size()); }
    PerformColumn* performColumn(int i) const;
    RWEString columnName(int i) const;
    RWEString columnHeading(int i, int line) const;
    RWEString sqlStatement(int i) const;
    int isPrimaryKey(int i) const;
    int isDummyColumn(int i) const;
    int pholderCount(int i) const;
    int isLiteral(int i) const;
    RWEString literalValue(int i) const;  // "" unless a literal
    int placeholderColumnCount() const;   // columns with a value cell
    int dbPholderCount() const;           // of those, the ones that are not dummies
    // The first column of exactly that name (case-sensitive); -1 when none.
    int indexOfColumn(RWEString name) const;

    // Rows.
    void addRow(PerformTableRow* row);  // the table owns it; no duplicate check
    PerformTableRow* findRow(PerformTableRow* probe) const;
    // Sizes the row index for `rows` rows in all (a bucket per row, when that is more than
    // it has), so that adding up to that many rehashes nothing: for a caller that adds a
    // known number of rows under a lock. The iteration order follows the bucket count.
    void reserveRows(unsigned rows);
    void removeRow(PerformTableRow* row);  // not deleted: the caller owns it then
    PerformRowHandle nilRow() const { return PerformRowHandle(); }
    // Value cell v of the row with these keys; the empty text when no row has them.
    const char* cellValue(RWIterator& keys, int v);
    // A copy (owned by the caller, still attached to the row's table) whose values are
    // emptied and null where the column is neither a time-series nor an id column.
    PerformTableRow* cloneRowForTS(PerformTableRow* row) const;

    // Key-part queries.
    void fetchUniqueKeys(RWCollection& out, int n) const;  // out owns the new strings
    void fetchRows(RWCollection& out, RWEString value, int n) const;
    PerformRowHandle fetchFirstRow(RWEString value, int n) const;
    void fetchAllRowHandles(RWCollection& out) const;  // out owns the new handles
    // The rows in the same order, without a handle each: valid while the table holds them
    // (no row added or removed, the table alive), for a pass over a large table.
    std::vector<PerformTableRow*> rowList() const;
    // One PerformSubTable per distinct value of key part n, in the order first met.
    void fetchSubTables(RWCollection& out, int n);
    // A new table with copies of the rows whose key part n is `value`; no table when n is
    // not below keyCount.
    PerformTableHandle extract(RWEString value, int n);

    // Database target ("undef" texts and no insert mode without table information).
    void tableInfo(DatabaseTableInfo* info) { _tableInfo = info; }  // not owned
    DatabaseTableInfo* tableInfo() const { return _tableInfo; }
    RWEString sid() const;
    RWEString dbUsername() const;
    RWEString dbPassword() const;
    RWEString timeseriesName() const;
    RWEString mapTableName() const;
    RWEString historyTableName() const;
    RWEString calendarValue() const;
    RWEString factTableName() const;
    RWEString calendarTableName() const;
    TableInsertMode tableInsertMode() const;

    // Loading state.
    unsigned setLoadSequenceNumber(unsigned n);  // answers the previous number
    unsigned loadSequenceNumber() const { return _loadSequenceNumber; }
    int requeueFlag() const;
    int useXMLDateFormat() const { return _useXMLDateFormat; }
    void useXMLDateFormat(int on) { _useXMLDateFormat = on; }
    int32_t reserved() const { return _reserved; }
    void reserved(int32_t value) { _reserved = value; }

    // Every row's rowData(first, "\t") and a line end, flushed row by row.
    void storeRows(std::ostream& os, int first) const;

    // The stored form (persist.cpp): name, sequence number, table information, reserved,
    // key count, columns, rows. A restored table owns the information restored with it.
    unsigned binaryStoreSize() const override;
    void saveGuts(RWvostream& s) const override;
    void restoreGuts(RWvistream& s) override;
    using RWCollectable::restoreGuts;
    using RWCollectable::saveGuts;

    // XML (xmlform.cpp): a CLASS element with one DATAMEMBER per exported column, and
    // one OBJECT element per row. The loader's schema keeps headings as they are.
    enum SchemaNames { UniqueNames, LoaderNames };
    void xmlSchema(CvXMLElement* parent, SchemaNames names = UniqueNames) const;
    void xmlData(CvXMLElement* parent);

    // The load state the loader keeps on the table: -1 not loaded yet, 0 failed, other
    // values loaded; the seconds the load took; how often it was queued again; whether a
    // deadlock asked for another attempt.
    int32_t loadResult = -1;
    double loadTime = 0;
    int32_t requeueCount = 0;
    int32_t requeueRequested = 0;

    static int32_t _maxRequeueLimit;

  private:
    friend class PerformTableHandle;
    friend class PerformTableRow;
    unsigned addReference() { return _references.addReference(); }
    unsigned removeReference() { return _references.removeReference(); }

    template <class Visit>
    void forEachRow(Visit visit) const;
    // A text of the table information, "undef" without one.
    RWEString target(const RWEString& (DatabaseTableInfo::*field)() const) const;

    RWAtomicReferenceCount _references;
    std::vector<std::unique_ptr<PerformColumn>> _columns;
    RWEResizeHashTable _rows{61, 2};
    int32_t _reserved = 0;
    int32_t _keyCount = 0;
    unsigned _loadSequenceNumber = 0;
    DatabaseTableInfo* _tableInfo = nullptr;
    std::unique_ptr<DatabaseTableInfo> _restoredInfo;  // only what a restore made
    int32_t _useXMLDateFormat = 0;
};

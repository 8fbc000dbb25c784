// RWEBulkInserter: writes the rows held by its bulk columns into one table, in batches of at
// most 1,000 rows per array insert. All batches of one execute run in one transaction (a
// savepoint inside the caller's transaction), so a failed execute leaves no rows behind.
#pragma once

#include <memory>
#include <vector>

#include "kitext/rwestring.h"

class BulkColumn;
class RWDBConnection;

class RWEBulkInserter {
  public:
    static constexpr int batchSize = 1000;

    explicit RWEBulkInserter(const RWEString& tableName);
    virtual ~RWEBulkInserter();
    RWEBulkInserter(const RWEBulkInserter&) = delete;
    RWEBulkInserter& operator=(const RWEBulkInserter&) = delete;

    // A column made by BulkColumn::columnFromType, appended and owned by the inserter; throws
    // CvException for an unknown type and leaves the inserter unchanged.
    BulkColumn* addColumn(const RWEString& type, const RWEString& name, int capacity);
    // Raises RWBoundsErr for an index outside 0 .. columnCount() - 1.
    BulkColumn* getColumn(int index) const;
    int columnCount() const { return static_cast<int>(_columns.size()); }
    // Empties every column for the next rows.
    void clearColumns();

    // Inserts every row the columns hold; the columns keep their values. Without columns or
    // rows nothing happens. Columns of unequal length throw CvException before anything is
    // sent; a database failure throws CvDBException after the rows of this execute have
    // been rolled back.
    void execute(RWDBConnection& connection);

  private:
    RWEString _tableName;
    std::vector<std::unique_ptr<BulkColumn>> _columns;
};

// RWEBulkInserter: writes the rows held by its bulk columns into one table, in batches of at
// most 1,000 rows, streamed through COPY. All batches of one execute run in one transaction (a
// savepoint inside the caller's transaction), so a failed execute leaves no rows behind.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kitext/rwestring.h"

class BulkColumn;
class RWDBConnection;

// What a bulk insert may hold, counted as its columns grow: charge throws (CvException
// naming the bound) when the bytes may not be held, and then counts nothing.
class BulkMeter {
  public:
    virtual ~BulkMeter();
    virtual void charge(uint64_t bytes) = 0;
    virtual void release(uint64_t bytes) = 0;
};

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

    // Whether the batches of an execute are streamed to the server as one COPY statement
    // (the default): each batch is prepared while the server still inserts the one before,
    // and the answer is read once, at the end. Off, every batch is a statement of its own
    // whose answer is awaited before the next is prepared. Both store the same rows and fail
    // alike (a failed execute keeps nothing); only statement-level triggers tell them apart.
    void streamBatches(bool on) { _streamBatches = on; }
    bool streamBatches() const { return _streamBatches; }

    // With a meter (which must outlive the inserter), what the columns hold is counted
    // against it: at each column added, at each count() and at each batch of an execute,
    // and given back with the inserter. A refusal throws from there.
    void meter(BulkMeter* meter);
    // Counts what the columns hold now (after rows were added).
    void count();

  private:
    RWEString _tableName;
    std::vector<std::unique_ptr<BulkColumn>> _columns;
    bool _streamBatches = true;
    BulkMeter* _meter = nullptr;
    uint64_t _counted = 0;  // what the meter holds for the columns
};

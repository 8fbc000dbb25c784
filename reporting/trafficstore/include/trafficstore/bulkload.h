// Bulk loaders of the traffic gateway: busy hours into the connection's temporary table
// rg_busyhour_tmp, and one integer column of a named table (lists of ids), each written in
// batches through the bulk inserter (COPY). A failed batch stays pending; the explicit
// flush() is where a caller learns of a failure: the destructors flush but never throw.
#pragma once

#include <memory>

#include "kit/db.h"
#include "kitext/rwestring.h"

class BulkColumn;
class BulkDateColumn;
template <class T>
class BulkBasetypeColumn;
class LogUser;
class RWEBulkInserter;
class RWOrdered;
class RWTime;

class LoadBusyHourTmp {
  public:
    // A batch size below 1 is taken as 32.
    LoadBusyHourTmp(RWDBConnection conn, int batchSize);
    virtual ~LoadBusyHourTmp();
    LoadBusyHourTmp(const LoadBusyHourTmp&) = delete;
    LoadBusyHourTmp& operator=(const LoadBusyHourTmp&) = delete;

    virtual void addBusyHour(int instanceId, const RWTime& hour, int rank, double value);
    // Writes the pending rows (the connection's rg_common.initialize() runs before the first
    // batch, which makes the table); CvDBException on a database failure.
    void flush();
    int pending() const { return _pending; }

  private:
    RWDBConnection _connection;
    std::unique_ptr<RWEBulkInserter> _inserter;
    BulkColumn* _instanceIdColumn;
    BulkDateColumn* _tstampColumn;
    BulkColumn* _rankColumn;
    BulkBasetypeColumn<double>* _valueColumn;
    int _batchSize;
    int _pending = 0;
    bool _initialized = false;
    bool _trace;
};

class BulkLoadInteger {
  public:
    // A batch size below 1 is taken as 32. The table and column are checked against the
    // catalog and quoted by the bulk inserter, never spliced into SQL.
    BulkLoadInteger(const RWEString& table, const RWEString& column, RWDBConnection conn, int batchSize);
    virtual ~BulkLoadInteger();
    BulkLoadInteger(const BulkLoadInteger&) = delete;
    BulkLoadInteger& operator=(const BulkLoadInteger&) = delete;

    void addValue(int v);
    // Each RWCollectableInt of the list (traced as " %d" when a log user is given), then a
    // flush, also for an empty list.
    void addValues(RWOrdered& values, LogUser* log);
    void flush();
    int pending() const { return _pending; }

  private:
    RWDBConnection _connection;
    std::unique_ptr<RWEBulkInserter> _inserter;
    BulkColumn* _column;
    int _batchSize;
    int _pending = 0;
};

#include "dbext/bulkinserter.h"

#include "dbext/bulkcolumn.h"
#include "dbext/dbexception.h"
#include "kit/db.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"

namespace {

// The transaction of one execute: its own, or a savepoint in the caller's. Rolled back unless
// committed.
class BatchTransaction {
  public:
    explicit BatchTransaction(RWDBConnection& conn) : _conn(conn), _nested(conn.inTransaction()) {
        run(_nested ? "SAVEPOINT telvora_bulk_insert" : "BEGIN");
    }
    ~BatchTransaction() {
        if (_done) return;
        try {
            _conn.executeSql(_nested ? "ROLLBACK TO SAVEPOINT telvora_bulk_insert;"
                                       " RELEASE SAVEPOINT telvora_bulk_insert"
                                     : "ROLLBACK");
        } catch (...) {
            // The failure that brought us here is the one the caller sees.
        }
    }
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;

    void commit() {
        run(_nested ? "RELEASE SAVEPOINT telvora_bulk_insert" : "COMMIT");
        _done = true;
    }

  private:
    void run(const char* sql) { CvDBException::throwOnError(_conn.executeSql(sql).status()); }

    RWDBConnection& _conn;
    const bool _nested;
    bool _done = false;
};

}  // namespace

RWEBulkInserter::RWEBulkInserter(const RWEString& tableName) : _tableName(tableName) {}

BulkMeter::~BulkMeter() = default;

RWEBulkInserter::~RWEBulkInserter() {
    if (_meter) _meter->release(_counted);
}

BulkColumn* RWEBulkInserter::addColumn(const RWEString& type, const RWEString& name, int capacity) {
    _columns.push_back(BulkColumn::columnFromType(type, name, capacity));
    count();
    return _columns.back().get();
}

void RWEBulkInserter::meter(BulkMeter* meter) {
    if (_meter) _meter->release(_counted);
    _counted = 0;
    _meter = meter;
    count();
}

void RWEBulkInserter::count() {
    if (!_meter) return;
    uint64_t held = 0;
    for (const auto& c : _columns) held += c->heldBytes();
    if (held > _counted) {
        _meter->charge(held - _counted);
    } else {
        _meter->release(_counted - held);
    }
    _counted = held;
}

BulkColumn* RWEBulkInserter::getColumn(int index) const {
    if (index < 0 || index >= columnCount())
        throw RWBoundsErr(
            RWEString::format("bulk column %d out of range (%d columns)", index, columnCount())
                .str());
    return _columns[static_cast<size_t>(index)].get();
}

void RWEBulkInserter::clearColumns() {
    for (const auto& c : _columns) c->clear();
    count();
}

void RWEBulkInserter::execute(RWDBConnection& connection) {
    if (_columns.empty()) return;
    const int rows = _columns.front()->entries();
    for (const auto& c : _columns) {
        if (c->entries() != rows)
            throw CvException(RWEString::format(
                "Bulk insert into %s refused: column %s holds %d values, column %s holds %d",
                _tableName.data(), c->name().data(), c->entries(), _columns.front()->name().data(),
                rows));
    }
    if (rows == 0) return;

    RWDBTable table = connection.database().table(_tableName);
    BatchTransaction transaction(connection);
    for (int start = 0, n = batchSize; n > 0; start += n) {
        RWDBBulkInserter inserter = table.bulkInserter(connection);
        for (const auto& c : _columns) {
            n = c->appendColumn(inserter, connection, start, n);
            if (n < 1) break;
        }
        if (n < 1) break;
        count();
        // Streamed, the batches form one COPY that the commit ends; a failure surfaces there,
        // still inside this execute and before anything of it is kept.
        CvDBException::throwOnError(
            (_streamBatches ? inserter.executeDeferred() : inserter.execute()).status());
    }
    transaction.commit();
}

#include "trafficstore/bulkload.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "dbext/bulkcolumn.h"
#include "dbext/bulkinserter.h"
#include "dbext/dbexception.h"
#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/sync.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {

constexpr int kDefaultBatch = 32;

int batchOrDefault(int batchSize) { return batchSize < 1 ? kDefaultBatch : batchSize; }

// A destructor's flush: a failure is traced, never thrown out of the destructor.
template <class Loader>
void flushQuietly(Loader& loader, const char* function) {
    try {
        loader.flush();
    } catch (const CvException& e) {
        CvTraceStatic::output(function, e.why());
    } catch (const std::exception& e) {
        CvTraceStatic::output(function, e.what());
    }
}

}  // namespace

// ---------------------------------------------------------------- busy hours

LoadBusyHourTmp::LoadBusyHourTmp(RWDBConnection conn, int batchSize)
    : _connection(conn),
      _inserter(std::make_unique<RWEBulkInserter>("rg_busyhour_tmp")),
      _batchSize(batchOrDefault(batchSize)),
      _trace(std::getenv("CvBusyHourTrace") != nullptr) {
    _instanceIdColumn = _inserter->addColumn("INT", "instance_id", _batchSize);
    _tstampColumn = static_cast<BulkDateColumn*>(_inserter->addColumn("TIME", "tstamp", _batchSize));
    _rankColumn = _inserter->addColumn("INT", "rank", _batchSize);
    _valueColumn = static_cast<BulkBasetypeColumn<double>*>(_inserter->addColumn("DOUBLE", "value", _batchSize));
}

LoadBusyHourTmp::~LoadBusyHourTmp() { flushQuietly(*this, "LoadBusyHourTmp::~LoadBusyHourTmp"); }

void LoadBusyHourTmp::addBusyHour(int instanceId, const RWTime& hour, int rank, double value) {
    _instanceIdColumn->addValue(RWEString(instanceId));
    _tstampColumn->addTime(hour);
    _rankColumn->addValue(RWEString(rank));
    // The value itself, not its 14-digit text: the ranking value comes back exactly.
    _valueColumn->append(value);
    if (_trace) {
        const std::time_t t = static_cast<std::time_t>(hour.seconds() - RWTime::posixOffset);
        std::tm local {};
        localtime_r(&t, &local);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "LoadBusyHourTmp: " << instanceId << " " << when << " " << rank << " " << value << std::endl;
    }
    if (++_pending == _batchSize) flush();
}

void LoadBusyHourTmp::flush() {
    if (_pending < 1) return;
    if (!_initialized) {
        // Makes the connection's temporary table (and whatever else the session needs).
        CvDBException::throwOnError(_connection.executeSql("SELECT rg_common.initialize()").status());
        _initialized = true;
    }
    _inserter->execute(_connection);
    _inserter->clearColumns();
    _pending = 0;
    if (_trace) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cout << "Busy hours loaded." << std::endl;
    }
}

// ---------------------------------------------------------------- integer lists

BulkLoadInteger::BulkLoadInteger(const RWEString& table, const RWEString& column, RWDBConnection conn,
                                 int batchSize)
    : _connection(conn), _inserter(std::make_unique<RWEBulkInserter>(table)), _batchSize(batchOrDefault(batchSize)) {
    _column = _inserter->addColumn("INT", column, _batchSize);
}

BulkLoadInteger::~BulkLoadInteger() { flushQuietly(*this, "BulkLoadInteger::~BulkLoadInteger"); }

void BulkLoadInteger::addValue(int v) {
    _column->addValue(RWEString(v));
    if (++_pending == _batchSize) flush();
}

void BulkLoadInteger::addValues(RWOrdered& values, LogUser* log) {
    for (RWCollectable* c : values.items()) {
        const int v = static_cast<RWCollectableInt*>(c)->value();
        if (log) CvTraceStatic::output("BulkLoadInteger::add()", RWEString(v, " %d").data(), log->errorStream());
        addValue(v);
    }
    flush();
}

void BulkLoadInteger::flush() {
    if (_pending < 1) return;
    _inserter->execute(_connection);
    _inserter->clearColumns();
    _pending = 0;
}

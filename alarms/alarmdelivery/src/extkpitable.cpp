#include "alarmdelivery/extkpitable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmjob.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/systemvariables.h"
#include "dbext/bulkcolumn.h"
#include "dbext/bulkinserter.h"
#include "dbext/dbmanager.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

const bool kpiTrace = CvEnvironment("CV_SAEXT_KPI_TABLE_TRACE", "0").intValue() != 0;
const bool qaEnabled = CvEnvironment("SAEXT_QA_ENABLED", "0").intValue() != 0;

void trace(const char* function, const RWEString& message) {
    if (kpiTrace) CvTraceStatic::output(function, message.data());
}

// Written to the trace and the task's log whatever the switch.
void report(CvSaTask* task, const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

}  // namespace

CvSaExtKpiTable::CvSaExtKpiTable(const DbConnectionDef& connection, LogUser* logUser,
                                 const CvSaSystemVariables& values)
    : _connectionDef(connection),
      _logUser(logUser),
      _inserter(std::make_unique<RWEBulkInserter>("saext_kpi_tab")),
      _storeLeZero(values.extStoreLeZero != 0),
      _testData(qaEnabled),
      _blockSize(values.extStoreBlockSize > 0 ? values.extStoreBlockSize : 4000),
      _qaStart(values.extQaStart),
      _qaStop(values.extQaStop) {
    _inserter->addColumn("INT", "instance_id", _blockSize);
    _inserter->addColumn("TIME", "tstamp", _blockSize);
    _inserter->addColumn("INT", "sa_id", _blockSize);
    _inserter->addColumn("INT", "correlation_task_id", _blockSize);
    _inserter->addColumn("FLOAT", "value", _blockSize);
    trace("CvSaExtKpiTable::CvSaExtKpiTable()", "");
}

CvSaExtKpiTable::~CvSaExtKpiTable() {
    trace("CvSaExtKpiTable::~CvSaExtKpiTable()", "Shut down");
    try {
        rollback();
    } catch (const CvException&) {
        // The session is gone; nothing is left to roll back.
    }
}

void CvSaExtKpiTable::initialize(CvSaTask* task) {
    _timeStamp = task->job()->jobTime();
    _hasTimeStamp = _timeStamp.isValid() && task->job()->jobTimeUnix() != 0;
    _saId = RWEString(task->alarmDef() ? task->alarmDef()->id : task->alarmDefId());
    _correlationId = RWEString(task->taskId());
    if (!_hasTimeStamp) throw CvException("CvSaExtKpiTable::initalize:  Timestamp is not valid");
    startTransaction();
}

void CvSaExtKpiTable::connect() {
    if (_connection && _connection->isValid()) return;
    _connection = RWEDBManager::connection(_connectionDef, 0);
    if (!_connection || !_connection->isValid()) {
        _connection = SmartPtr<RWDBConnection>();
        throw CvException("Error connecting to database:" + _connectionDef.username() + "@" + _connectionDef.sid());
    }
}

void CvSaExtKpiTable::startTransaction() {
    if (_inTransaction) throw CvException("CvSaExtKpiTable::startTransaction: Already in transaction");
    connect();
    _connection->beginTransaction();
    _inTransaction = true;
    trace("CvSaExtKpiTable::startTransaction", "done");
}

void CvSaExtKpiTable::commit() {
    if (!_inTransaction) return;
    _inTransaction = false;
    _connection->commitTransaction();
    trace("CvSaExtKpiTable::commit", "done");
}

void CvSaExtKpiTable::rollback() {
    if (!_inTransaction) return;
    _inTransaction = false;
    // A lost session has nothing left to roll back; the next connect takes a new one.
    if (_connection && _connection->isValid()) _connection->rollbackTransaction();
    trace("CvSaExtKpiTable::rollback", "done");
}

bool CvSaExtKpiTable::isLegalValue(const char* text, bool storeLeZero) {
    if (!text) return false;
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    if (value < -1e126 || value > 1e126) return false;
    return storeLeZero || value >= 1e-130;
}

void CvSaExtKpiTable::addData(const RWEString& instanceId, const RWEString& value) {
    if (!isLegalValue(value)) return;
    if (!_inTransaction) throw CvException("CvSaExtKpiTable::addData:  Must call initialize first");
    _inserter->getColumn(0)->addValue(instanceId);
    static_cast<BulkDateColumn*>(_inserter->getColumn(1))->addTime(_timeStamp);
    _inserter->getColumn(2)->addValue(_saId);
    _inserter->getColumn(3)->addValue(_correlationId);
    _inserter->getColumn(4)->addValue(value);
    if (++_buffered >= _blockSize) flush_internal();
}

void CvSaExtKpiTable::flush() {
    if (!_inTransaction) throw CvException("CvSaExtKpiTable::flush:  Must call initialize first");
    _hasTimeStamp = false;
    _saId = RWEString();
    _correlationId = RWEString();
    flush_internal();
    commit();
}

void CvSaExtKpiTable::flush_internal() {
    if (_buffered == 0) return;
    const int rows = _buffered;
    try {
        _inserter->execute(*_connection);
    } catch (const CvException&) {
        rollback();
        _inserter->clearColumns();
        _buffered = 0;
        throw;
    }
    _inserter->clearColumns();
    _buffered = 0;
    ++_blockWrites;
    trace("CvSaExtKpiTable::flush_internal", "KPI data loaded. Rows processed: " + RWEString(rows));
}

void CvSaExtKpiTable::deleteRowsFromTable(CvSaTask* task) {
    const char* function = "CvSaExtKpiTable::deleteRowsFromTable";
    report(task, function, "Data already exists in KPI table, starting deletion...");
    rollback();
    try {
        const RWDBDateTime jobTime(task->job()->jobTime());
        const int saId = task->alarmDef() ? task->alarmDef()->id : task->alarmDefId();
        startTransaction();
        RWDBResult result = _connection->executeSql("delete from saext_kpi_tab where tstamp = $1 and sa_id = $2",
                                                    std::vector<RWDBValue>{RWDBValue(jobTime), RWDBValue(saId)});
        report(task, function, "Deletion complete.  Purged rows: " + RWEString(static_cast<int>(result.rowCount())));
        commit();
    } catch (const CvException&) {
        rollback();
        throw;
    }
}

void CvSaExtKpiTable::addDataForQAPerfTest() {
    const char* function = "CvSaExtKpiTable::addDataForQAPerfTest()";
    CvTraceStatic::output(function, "Starting...");
    if (_qaStart < 1 || _qaStop <= _qaStart) {
        CvTraceStatic::output(function, "QA system variables are not correctly set, skipping.");
        return;
    }
    for (int n = _qaStart; n <= _qaStop; ++n) addData(RWEString(n), "1");
    CvTraceStatic::output(function, ("Added " + RWEString(_qaStop - _qaStart + 1) + " rows for sa id: " + _saId).data());
}

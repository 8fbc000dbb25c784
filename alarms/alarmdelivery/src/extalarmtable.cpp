#include "alarmdelivery/extalarmtable.h"

#include <vector>

#include "alarmcore/alarmtask.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/smartptr.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment traceSwitch("CV_SA_EXTALARMTABLE_TRACE", "0");

void logLine(CvSaTask* task, const char* function, const RWEString& message) {
    if (traceSwitch) CvTraceStatic::output(function, message.data());
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

SmartPtr<RWDBConnection> pooled(const DbConnectionDef& def, const char* what) {
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(def, 0);
    if (!connection || !connection->isValid())
        throw CvException(RWEString(what) + ": no database connection for SAEXT_ALARM");
    return connection;
}

// Pooled connections raise on failure; a status that is not valid is raised here as well,
// so that a failed fetch is never taken for "no external alarms".
void check(const RWDBResult& result, const char* what) {
    if (!result.isValid()) throw CvException(RWEString(what) + ": " + result.status().message());
}

}  // namespace

CvSaExtAlarmTable::CvSaExtAlarmTable(const DbConnectionDef& connection) : _connection(connection) {
    if (traceSwitch) CvTraceStatic::output("CvSaExtAlarmTable::CvSaExtAlarmTable()", "");
}

CvSaExtAlarmTable::~CvSaExtAlarmTable() {
    if (traceSwitch) CvTraceStatic::output("CvSaExtAlarmTable::~CvSaExtAlarmTable()", "Shut down");
}

void CvSaExtAlarmTable::fetchAlarms(CvSaTask* task) {
    const char* function = "CvSaExtAlarmTable::fetchAlarms";
    _ids.clear();
    SmartPtr<RWDBConnection> connection = pooled(_connection, function);
    RWDBResult result = connection->executeSql("select instance_id from SAEXT_ALARM where task_id = $1",
                                               std::vector<RWDBValue>{RWDBValue(task->taskId())});
    check(result, function);
    RWDBTable table = result.table();
    RWDBReader reader = table.reader(*connection, 0);
    while (reader()) {
        RWCString id;
        reader >> id;
        _ids.insert(std::string(id.data()));
    }
    if (!reader.status().isValid() && reader.status().errorCode() != RWDBStatus::endOfFetch)
        throw CvException(RWEString(function) + ": " + reader.status().message());
    logLine(task, function, "Loaded " + RWEString(static_cast<int>(_ids.size())) + " external alarms");
}

bool CvSaExtAlarmTable::alarmExists(const RWEString& instanceId) const {
    return _ids.count(std::string(instanceId.data())) != 0;
}

void CvSaExtAlarmTable::purgeAlarms(CvSaTask* task) {
    const char* function = "CvSaExtAlarmTable::purgeAlarms";
    SmartPtr<RWDBConnection> connection = pooled(_connection, function);
    RWTime cutOff;
    cutOff = RWTime(cutOff.seconds() - 172800UL);
    connection->beginTransaction();
    try {
        RWDBResult result =
            connection->executeSql("delete from SAEXT_ALARM where task_id = $1 or tstamp < $2",
                                   std::vector<RWDBValue>{RWDBValue(task->taskId()), RWDBValue(RWDBDateTime(cutOff))});
        check(result, function);
        logLine(task, function,
                "Purged " + RWEString(static_cast<int>(result.rowCount())) + " external alarms after processing");
        const RWDBStatus status = connection->commitTransaction();
        if (!status.isValid()) throw CvException(RWEString(function) + ": " + status.message());
    } catch (...) {
        if (connection->isValid() && connection->inTransaction()) connection->rollbackTransaction();
        throw;
    }
}

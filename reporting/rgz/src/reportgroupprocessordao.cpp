#include "rgz/reportgroupprocessordao.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kitext/exception.h"
#include "taskagent/reportagents.h"

namespace {

const char* envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A column as "%Y/%m/%d %H:%M:%S" (local time), empty when NULL or not a valid date-time.
RWEString dateField(const RWDBValue& value) {
    if (value.isNull()) return RWEString();
    const RWDBDateTime dt = value.asDateTime();
    if (!dt.isValid()) return RWEString();
    return RWEString(dt.asString("%Y/%m/%d %H:%M:%S"));
}

}  // namespace

// The password is not read from the environment: it comes from the password collector
// when the first connection is made.
ReportGroupProcessorDAO::ReportGroupProcessorDAO() {
    _definition.sid(envText("DBSID"));
    _definition.username(envText("DBUSER"));
}

ReportGroupProcessorDAO::~ReportGroupProcessorDAO() = default;

SmartPtr<RWDBConnection> ReportGroupProcessorDAO::getConnection() {
    const RWEString what =
        "No database connection for: " + _definition.username() + "@" + _definition.sid();
    SmartPtr<RWDBConnection> connection;
    try {
        // A missing login is this failure too, not one of the constructor.
        _definition.lookupPassword();
        connection = RWEDBManager::connection(_definition, 1);
    } catch (CvException& e) {
        CvException failure(what.data());
        failure.context(e.asString());
        throw failure;
    }
    if (!connection.get() || !connection->isValid()) throw CvException(what.data());
    return connection;
}

void ReportGroupProcessorDAO::doGlobalUpdate(int taskId) {
    SmartPtr<RWDBConnection> connection = getConnection();
    CvDBException::throwOnError(connection->beginTransaction());
    try {
        CvRGTaskIdProc update(*connection, taskId, "bh_update.GlobalUpdate");
        update.execute();
        CvDBException::throwOnError(connection->commitTransaction());
    } catch (...) {
        connection->rollbackTransaction();
        throw;
    }
}

std::vector<RWEString> ReportGroupProcessorDAO::fetchTaskStatus(int jobId) {
    SmartPtr<RWDBConnection> connection = getConnection();
    // The elapsed seconds of an interval: round(interval, 3) does not exist here.
    const RWCString sql(
        "SELECT coalesce(task_id, -1), started, ended, "
        "round(extract(epoch from ended - started)::numeric, 3) elap, message "
        "FROM task_status WHERE job_id = $1 ORDER BY 1");
    RWDBResult result = connection->executeSql(sql, {RWDBValue(jobId)});
    if (!result.status().isValid())
        throw CvException(("Unable to retrieve the task status for the job " + std::to_string(jobId))
                              .c_str());
    std::vector<RWEString> rows;
    RWDBTable table = result.table();
    if (!table.isValid()) return rows;
    RWDBReader reader = table.reader();
    while (reader()) {
        RWDBValue id, started, ended, elapsed, message;
        reader >> id >> started >> ended >> elapsed >> message;
        RWEString row = RWEString(std::to_string(id.isNull() ? -1 : id.asInt())) + "|" +
                        dateField(started) + "|";
        const RWEString end = dateField(ended);
        if (!end.isNull())
            row += end + "|" + RWEString(std::to_string(elapsed.isNull() ? 0L : elapsed.asLong()));
        else
            row += "|";
        row += "|" + RWEString(message.isNull() ? RWCString() : message.asString());
        rows.push_back(row);
    }
    return rows;
}

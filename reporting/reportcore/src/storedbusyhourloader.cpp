#include "reportcore/storedbusyhourloader.h"

#include "dbext/dbexception.h"
#include "dbext/dbmanager.h"
#include "kit/db.h"
#include "kit/exceptions.h"
#include "kitext/exception.h"
#include "reportcore/reportnamefinder.h"
#include "sysutil/loguser.h"
#include "taskagent/reportagents.h"
#include "tracelog/trace.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/instancegateway.h"

namespace {

const char* const kStore = "StoredBusyHourLoader::store";

}  // namespace

StoredBusyHourLoader::StoredBusyHourLoader(int taskId, const RWEString& user, const RWEString& password,
                                           const RWEString& sid, LogUser* log)
    : _taskId(taskId), _def(sid, user, password), _log(log) {}

StoredBusyHourLoader::StoredBusyHourLoader(int taskId, const DbConnectionDef& def, LogUser* log)
    : _taskId(taskId), _def(def), _log(log) {}

StoredBusyHourLoader::~StoredBusyHourLoader() = default;

void StoredBusyHourLoader::trace(const RWEString& message) const {
    if (_log)
        CvTraceStatic::output(kStore, message.data(), _log->errorStream());
    else
        CvTraceStatic::output(kStore, message.data());
}

void StoredBusyHourLoader::store(BHInstanceManager* manager, const RWEString& procedureName) {
    SmartPtr<RWDBConnection> connection;
    try {
        connection = RWEDBManager::connection(_def, RWEDBManager::keptSession);
    } catch (const CvException&) {
        connection = SmartPtr<RWDBConnection>();
    }
    if (!connection.get() || !connection->isValid()) throw CvException("Error initializing db connection");
    trace("got connection");
    RWDBConnection& conn = *connection;
    try {
        if (manager == nullptr) throw CvException("StoredBusyHourLoader::store(): no busy-hour instance manager");
        CvInstanceGateway gateway(_taskId, _def);
        gateway.configure();
        gateway.load();
        ReportNameFinder finder(gateway.gateway(), nullptr, -1, " ");
        CvDBException::throwOnError(conn.beginTransaction());
        manager->doBulkInsert(conn, &finder, 0);
        trace("binding: " + procedureName);
        CvRGBusyHourUpdate update(conn, _taskId, procedureName);
        trace("executing: " + procedureName);
        update.execute();
        CvDBException::throwOnError(conn.commitTransaction());
    } catch (const CvException& e) {
        conn.rollbackTransaction();
        trace("failed:\n" + e.asString());
        throw;
    } catch (const RWxmsg& e) {
        conn.rollbackTransaction();
        trace(RWEString("failed:") + e.why());
        throw;
    } catch (...) {
        conn.rollbackTransaction();
        trace("failed: Reason unknown.");
        throw;
    }
}

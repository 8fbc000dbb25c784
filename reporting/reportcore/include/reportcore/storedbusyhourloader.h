// StoredBusyHourLoader: writes the busiest hours of a busy-hour instance manager into the
// connection's rg_busyhour_tmp and runs a busy-hour update procedure (one IN integer,
// task_id_in, the loader's task id) in the same transaction, over a connection of its own.
// Trace lines ("StoredBusyHourLoader::store") go to the log user's error stream, or to the
// trace output without one; they never show the password.
#pragma once

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"

class BHInstanceManager;
class LogUser;

class StoredBusyHourLoader {
  public:
    StoredBusyHourLoader(int taskId, const RWEString& user, const RWEString& password, const RWEString& sid,
                         LogUser* log);
    StoredBusyHourLoader(int taskId, const DbConnectionDef& def, LogUser* log);
    virtual ~StoredBusyHourLoader();

    // The task's instance gateway names the instances (for the manager's broken periods);
    // any failure rolls the transaction back and is thrown on unchanged. CvException
    // "Error initializing db connection" when no connection is handed out.
    void store(BHInstanceManager* manager, const RWEString& procedureName);

    int taskId() const { return _taskId; }
    const DbConnectionDef& connectionDef() const { return _def; }

  private:
    void trace(const RWEString& message) const;

    int _taskId;
    DbConnectionDef _def;
    LogUser* _log;
};

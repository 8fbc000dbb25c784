// CvSaExtAlarmTable: read and purge access to SAEXT_ALARM, where the external script leaves
// the instances it put into alarm for a task. Database failures are raised.
#pragma once

#include <set>
#include <string>

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"

class CvSaTask;

class CvSaExtAlarmTable {
  public:
    explicit CvSaExtAlarmTable(const DbConnectionDef& connection);
    CvSaExtAlarmTable(const CvSaExtAlarmTable&) = delete;
    CvSaExtAlarmTable& operator=(const CvSaExtAlarmTable&) = delete;
    virtual ~CvSaExtAlarmTable();

    void fetchAlarms(CvSaTask* task);
    bool alarmExists(const RWEString& instanceId) const;
    // Deletes the task's rows and the rows older than 48 hours.
    void purgeAlarms(CvSaTask* task);
    size_t entries() const { return _ids.size(); }

  private:
    DbConnectionDef _connection;
    std::set<std::string> _ids;
};

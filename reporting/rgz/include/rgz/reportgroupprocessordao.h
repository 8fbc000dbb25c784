// ReportGroupProcessorDAO: the report group program's own database work for busy-hour
// update jobs: the global update in its own transaction and the job's status rows. The
// login comes from DBSID and DBUSER; the password from the password collector.
#pragma once

#include <vector>

#include "dbext/dbconnectiondef.h"
#include "kitext/smartptr.h"

class RWDBConnection;

class ReportGroupProcessorDAO {
  public:
    ReportGroupProcessorDAO();
    virtual ~ReportGroupProcessorDAO();

    // A connection for the definition; "No database connection for: user@sid" when none.
    SmartPtr<RWDBConnection> getConnection();
    // bh_update.GlobalUpdate(taskId), committed; rolled back and raised on failure.
    void doGlobalUpdate(int taskId);
    // "id|start|end|elapsed|message" per row of the job, task id ascending (-1 first); a
    // row without an end time reads "id|start|||message".
    std::vector<RWEString> fetchTaskStatus(int jobId);

    const DbConnectionDef& definition() const { return _definition; }

  private:
    DbConnectionDef _definition;
};

// ReportDiskUsage: after a report task wrote its files, records each file's size, line
// count and row-limit flag (more than 65536 lines) in task_filename and checks the owner's
// quota, all in one transaction. When the quota would be exceeded (or anything fails) the
// task's files are deleted, nothing is recorded and the failure passes out with the context
// "Checking server spool area".
#pragma once

#include "kitext/rwestring.h"

class CvXMLQuery;
class RWOrdered;
class XMLQueryInterface;

class ReportDiskUsage {
  public:
    explicit ReportDiskUsage(XMLQueryInterface& query) : _query(query) {}
    virtual ~ReportDiskUsage();

    void updateUsage(int taskId, int userId, bool countRows);
    // Appends a TaskFileEntry per registered file, until a row without text.
    void findFiles(RWOrdered& files, int taskId);
    // Adds the select of the task's files (columns id and file name, in that order).
    virtual void findFilesSelect(CvXMLQuery& query, int taskId);
    void updateQuota(RWOrdered& files, bool countRows);
    // Raises a ReportMessageException when the usage exceeds the quota.
    void checkQuota(int userId);
    // Unlinks each file; failures are ignored.
    void destroyFiles(RWOrdered& files);

  private:
    XMLQueryInterface& _query;
};

// ReportTaskReader: the job's task query and the task each of its rows becomes.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"

class ChildProcessManager;
class RWCollection;
class ReportGroupData;

class ReportTaskReader : public XMLResponseTarget {
  public:
    ReportTaskReader(ChildProcessManager& manager, RWCollection& tasks, int jobId,
                     ReportGroupData& group, int bhUpdate);
    ~ReportTaskReader() override;

    RWEString sql() const;
    // One row: task id, program, report id, max process size, max run duration, software
    // id. The kind follows the software id: 1, 7, 10, 11 a server task, 21 an enterprise
    // task, any other a child task. The new task goes into the task list, which owns it.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& fields) override;

  private:
    ChildProcessManager& _manager;
    RWCollection& _tasks;
    int _jobId;
    ReportGroupData& _group;
    int _bhUpdate;
};

#include "rgz/reporttaskreader.h"

#include <memory>

#include "kit/collections.h"
#include "kit/leadingnumber.h"
#include "kitext/tokenizer.h"
#include "rgz/reporttasks.h"

ReportTaskReader::ReportTaskReader(ChildProcessManager& manager, RWCollection& tasks, int jobId,
                                   ReportGroupData& group, int bhUpdate)
    : _manager(manager), _tasks(tasks), _jobId(jobId), _group(group), _bhUpdate(bhUpdate) {}

ReportTaskReader::~ReportTaskReader() = default;

RWEString ReportTaskReader::sql() const {
    return RWEString(
               "select Active_Task.Task_Id, RG_Software.program, "
               "Active_Task.sched_task_fk,RG_Software.MaxProcessSize, "
               "RG_Software.MaxRunDuration, Active_Task.Software_Id from Active_Task, "
               "RG_Software where RG_Software.Id = Active_Task.Software_Id and "
               "Active_Task.job_Id = ") +
           RWEString(_jobId) + " order by Active_Task.Task_Id";
}

void ReportTaskReader::addObject(const RWEString&, const RWEString&, CvTokenizer& fields) {
    ReportTaskData data;
    data.taskId = rwLeadingInt(fields.next().data());
    data.program = fields.next();
    data.reportId = rwLeadingInt(fields.next().data());
    data.maxProcessSize = rwLeadingInt(fields.next().data());
    data.maxRunDuration = rwLeadingInt(fields.next().data());
    const int softwareId = rwLeadingInt(fields.next().data());

    std::unique_ptr<ReportTask> task;
    switch (softwareId) {
        case 1:
        case 7:
        case 10:
        case 11:
            task = std::make_unique<ServerReportTask>(_group, data, _bhUpdate);
            break;
        case 21:
            task = std::make_unique<EnterpriseReportTask>(_group, data);
            break;
        default:
            task = std::make_unique<ChildReportTask>(_manager, _group, data);
            break;
    }
    // The list owns what it took; an item it refused is not left behind.
    if (_tasks.insert(task.get())) task.release();
}

#include "erplug/erscheduler.h"

#include "erplug/ermanager.h"
#include "erplug/ertask.h"
#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceSwitch schedulerTrace("Trace.ERScheduler");

}  // namespace

ERScheduler::ERScheduler(ERManager& manager) : manager_(manager) {
    schedulerTrace.refresh();
}

ERScheduler::~ERScheduler() = default;

bool ERScheduler::tracing() {
    return schedulerTrace.on();
}

ERStep ERScheduler::jobStep(int state) {
    switch (state) {
        case ERJob::Starting: return ERStep::RunReports;
        case ERJob::Running: return ERStep::CheckTaskStatus;
        case ERJob::Cleaning: return ERStep::CleanupJob;
        case ERJob::Finished:
        case ERJob::Failed: return ERStep::FinishJob;
        default: return ERStep::None;
    }
}

ERStep ERScheduler::taskStep(int state) {
    switch (state) {
        case ERTask::Collecting: return ERStep::HarvestTask;
        case ERTask::Finished:
        case ERTask::Failed: return ERStep::FinishTask;
        default: return ERStep::None;
    }
}

const char* ERScheduler::stepName(ERStep step) {
    switch (step) {
        case ERStep::RunReports: return "runReports";
        case ERStep::CheckTaskStatus: return "checkTaskStatus";
        case ERStep::CleanupJob: return "cleanupJob";
        case ERStep::FinishJob: return "finishJob";
        case ERStep::HarvestTask: return "harvestTask";
        case ERStep::FinishTask: return "finishTask";
        case ERStep::None: break;
    }
    return "";
}

void ERScheduler::schedule(const ERJobHandle& job) {
    if (!job.get()) return;
    const int state = job->state();
    if (tracing())
        CvTraceStatic::output("ERScheduler::schedule()",
                              ("Job:" + job->jobId() + "/S=" + RWEString::format("%d", state)).data());
    manager_.enqueue(jobStep(state), job, nullptr);
}

void ERScheduler::schedule(ERTask* task, const ERJobHandle& job) {
    if (!task || !job.get()) return;
    if (tracing()) CvTraceStatic::output("ERScheduler::schedule()", ("Job = " + task->taskId()).data());
    manager_.enqueue(taskStep(task->state()), job, task);
}

void ERScheduler::scheduleJobs(const std::vector<ERJobHandle>& jobs) {
    for (const ERJobHandle& job : jobs) schedule(job);
}

void ERScheduler::scheduleTasks(const std::vector<ERTask*>& tasks, const ERJobHandle& job) {
    for (ERTask* task : tasks) schedule(task, job);
}

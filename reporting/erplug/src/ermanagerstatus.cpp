// The manager's status writes and the start of a job's reports.
#include <memory>

#include "domtree/xmlelement.h"
#include "erplug/ermanager.h"
#include "erplug/erreportengine.h"
#include "erplug/ertask.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

void addArg(CvXMLElement& procedure, const char* type, const RWEString* value) {
    CvXMLElement* arg = procedure.appendElement("ARG");
    arg->setAttribute("Type", type, 0);
    if (value)
        arg->setAttribute("Value", *value, 0);
    else
        arg->setAttribute("Null", "yes", 0);
}

void addTransaction(CvXMLElement& query, const char* action) {
    query.appendElement("TRANSACTION")->setAttribute("Action", action, 0);
}

std::unique_ptr<CvXMLElement> statusQuery() {
    auto query = std::make_unique<CvXMLElement>(nullptr, "QUERY");
    query->setAttribute("Type", "DB", 0);
    addTransaction(*query, "begin");
    return query;
}

}  // namespace

void ERManager::appendTaskStatus(CvXMLElement* query, ERTask* task) {
    const RWEString taskId = task->taskId();
    const RWEString state = RWEString::format("%d", static_cast<int>(task->state()));
    CvXMLElement* own = query->appendElement("PROCEDURE");
    own->setAttribute("Name", "EA_CLIENT.EA_update_task_status", 0);
    addArg(*own, "INT", &taskId);
    addArg(*own, "INT", &state);
    if (task->remoteStatus() > 0) {
        const RWEString status = RWEString::format("%d", task->remoteStatus());
        const RWEString message = task->remoteMessage();
        addArg(*own, "INT", &status);
        addArg(*own, "STRING", &message);
    } else {
        addArg(*own, "INT", nullptr);
        addArg(*own, "STRING", nullptr);
    }
    RWEString text;
    const RWEString code = RWEString::format("%d", static_cast<int>(task->statusDetails(text)));
    const RWEString jobId = task->jobId();
    CvXMLElement* shared = query->appendElement("PROCEDURE");
    shared->setAttribute("Name", "status.update_status", 0);
    addArg(*shared, "INT", &jobId);
    addArg(*shared, "INT", &taskId);
    addArg(*shared, "INT", &code);
    addArg(*shared, "STRING", &text);
}

void ERManager::updateStatus(ERJob* job) {
    if (traceLevel() >= 2)
        CvTraceStatic::output("ERManager::updateStatus()", ("Job = " + job->jobId()).data());
    std::unique_ptr<CvXMLElement> query = statusQuery();
    RWEOrdered tasks(64, BasicIncrementer::global());
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        appendTaskStatus(query.get(), static_cast<ERTask*>(tasks.at(i)));
    RWEString text;
    const RWEString code = RWEString::format("%d", static_cast<int>(job->statusDetails(text)));
    const RWEString jobId = job->jobId();
    CvXMLElement* record = query->appendElement("PROCEDURE");
    record->setAttribute("Name", "status.update_status", 0);
    addArg(*record, "INT", &jobId);
    addArg(*record, "INT", nullptr);
    addArg(*record, "INT", &code);
    addArg(*record, "STRING", &text);
    addTransaction(*query, "commit");
    doQuery(query.get());
}

void ERManager::updateStatus(ERTask* task) {
    if (traceLevel() >= 2)
        CvTraceStatic::output("ERManager::updateStatus()", ("Task = " + task->taskId()).data());
    std::unique_ptr<CvXMLElement> query = statusQuery();
    appendTaskStatus(query.get(), task);
    addTransaction(*query, "commit");
    doQuery(query.get());
}

void ERManager::finishTask(ERTask* task) {
    const char* word = task->state() == ERTask::Finished ? "Finished"
                       : task->state() == ERTask::Failed ? "Failed"
                                                         : "Unknown";
    const RWEString message =
        "Job = " + task->jobId() + ", Task = " + task->taskId() + ", State = " + word;
    if (traceLevel() != 0) CvTraceStatic::output("ERManager::finish()", message.data());
    if (ERJob* job = task->job()) job->logLine("ERManager::finish()", message);
}

void ERManager::updateDiskUsage(ERTask*) {}

void ERManager::actuallyRunReports(ERJob* job) {
    const RWEString message = "Job = " + job->jobId();
    if (traceLevel() >= 1) CvTraceStatic::output("ERManager::actuallyRunReports()", message.data());
    job->logLine("ERManager::actuallyRunReports()", message);
    scheduleRemoteReports(job);
    updateStatus(job);
    if (job->isJobFinished()) {
        ERJobHandle handle = findJobHandle(job->jobId());
        if (handle.get() == job) scheduler_.schedule(handle);
    }
}

void ERManager::scheduleRemoteReports(ERJob* job) {
    ERReportEngine(*this, job).scheduleReports();
}

// The remote tracking, harvesting, clean-up and finishing steps are in ermanagertrack.cpp.

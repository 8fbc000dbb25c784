// The steps that follow a job once its reports started on the remote servers: the
// remote ids and status of its tasks, the harvest of finished tasks, the clean-up of
// every remote server and the job's end; and the remote query path (one connection per
// query).
#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "erplug/erfileharvester.h"
#include "erplug/ermanager.h"
#include "erplug/erremotejob.h"
#include "erplug/erreportengine.h"
#include "erplug/ertask.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "tracelog/trace.h"

namespace {

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

RWEString nowText() {
    return RWEString(RWTime::now().asString("%Y/%m/%d %H:%M:%S").data());
}

// The reply time-out of a remote job's connection in milliseconds, within int.
int replyMillis(int seconds) {
    const long long ms = static_cast<long long>(seconds <= 0 ? 600 : seconds) * 1000LL;
    return ms > 2147483647LL ? 2147483647 : static_cast<int>(ms);
}

// The connection of one remote query: keep-open, the remote job's reply time-out, ended
// by the manager's stop.
std::unique_ptr<DSConnection> connect(ERRemoteJob* remoteJob, ERManager& manager) {
    return std::make_unique<DSConnection>(remoteJob->portNumber() + "@" + remoteJob->hostName(),
                                          replyMillis(remoteJob->timeout()), manager, 1, manager.remoteAbort());
}

const char kDetailsQuery[] =
    "select act.job_id, act.task_id from active_task act, active_job aj, rg_schedule_view rgv "
    "where rgv.id = :1 and act.job_id = aj.job_id and rgv.id = aj.schedule_id order by act.task_id";

const char kStatusQuery[] =
    "select act.task_id, ts.status_code, ts.message, "
    "(select j.status_code from task_status j where j.job_id = :1 and j.task_id is null limit 1) "
    "as JOB_STATUS_CODE, "
    "(select j.message from task_status j where j.job_id = :2 and j.task_id is null limit 1) as JOB_MESSAGE "
    "from active_task act left join task_status ts on act.task_id = ts.task_id and ts.job_id = act.job_id "
    "where act.job_id = :3 order by act.task_id";

}  // namespace

// ---- the remote query path

SmartPtr<DSQueryResult> ERManager::doRemoteQuery(ERRemoteJob* remoteJob, const RWEString& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text, &error));
    if (!query) throw CvException("ERManager::doRemoteQuery() tried to run an invalid Query\n" + error);
    return doRemoteQuery(remoteJob, query.get());
}

SmartPtr<DSQueryResult> ERManager::doRemoteQuery(ERRemoteJob* remoteJob, CvXMLElement* query) {
    if (traceLevel() >= 2) trace("ERManager::doRemoteQuery()", "\n" + CvXMLio::writeToString(query));
    const std::unique_ptr<DSConnection> connection = connect(remoteJob, *this);
    SmartPtr<CvXMLElement> answer(connection->runQuery(query));
    return SmartPtr<DSQueryResult>(
        new DSQueryResult(answer, nullptr, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip));
}

RWEString ERManager::doRawRemoteQuery(ERRemoteJob* remoteJob, const RWEString& text) {
    if (traceLevel() >= 2) trace("ERManager::doRawRemoteQuery()", "\n" + text);
    const std::unique_ptr<DSConnection> connection = connect(remoteJob, *this);
    return connection->runQueryString(text);
}

RWEString ERManager::doRawRemoteQuery(ERRemoteJob* remoteJob, CvXMLElement* query) {
    if (traceLevel() >= 2) trace("ERManager::doRawRemoteQuery()", "\n" + CvXMLio::writeToString(query));
    const std::unique_ptr<DSConnection> connection = connect(remoteJob, *this);
    const RWEString answer = connection->runQueryString(query);
    if (traceLevel() >= 3) trace("ERManager::doRawRemoteQuery()", "answer\n" + answer);
    return answer;
}

bool ERManager::holds(const ERJob* job) const {
    return job && findJob(job->jobId()) == job;
}

// ---- following a running job

void ERManager::checkTaskStatus(ERJob* job) {
    const char* const function = "ERManager::checkTaskStatus()";
    RWTLockGuard<RWMutexLock> jobLock(job->mutex());
    if (!holds(job)) return;
    if (job->state() != ERJob::Running) {
        scheduler_.schedule(findJobHandle(job->jobId()));
        return;
    }
    if (traceLevel() >= 1) trace(function, "Job = " + job->jobId());
    job->logLine(function, nowText());
    job->workoutState();
    if (job->state() <= ERJob::Running) fetchRemoteDetails(job);
    if (job->isJobFinished()) job->state(ERJob::Cleaning);
    job->workoutState();
    updateStatus(job);
    RWEOrdered tasks(64, BasicIncrementer::global());
    job->getTasks(tasks);
    std::vector<ERTask*> list;
    list.reserve(tasks.entries());
    for (size_t i = 0; i < tasks.entries(); ++i) list.push_back(static_cast<ERTask*>(tasks.at(i)));
    scheduler_.scheduleTasks(list, findJobHandle(job->jobId()));
    if (job->numRemoteJobsToSchedule() != 0) actuallyRunReports(job);
}

void ERManager::fetchRemoteDetails(ERJob* job) {
    const char* const function = "ERManager::fetchRemoteDetails()";
    if (traceLevel() >= 1) trace(function, "Job = " + job->jobId());
    RWEOrdered remotes(64, BasicIncrementer::global());
    job->getRemoteJobs(remotes);
    for (size_t i = 0; i < remotes.entries(); ++i) {
        auto* remote = static_cast<ERRemoteJob*>(remotes.at(i));
        if (!remote->hasBeenScheduled()) continue;
        try {
            if (!remote->hasRemoteDetails()) fetchRemoteDetails(remote);
            if (!remote->jobId().isNull()) fetchRemoteStatus(remote);
        } catch (CvException& e) {
            const RWEString message = "Exception caught: Job = " + job->jobId() + ", server = " + remote->address() +
                                      "\n" + e.asString();
            trace(function, message);
            job->logLine(function, message);
        }
    }
}

void ERManager::fetchRemoteDetails(ERRemoteJob* remote) {
    const char* const function = "ERManager::fetchRemoteDetails()";
    ERJob* job = remote->job();
    if (traceLevel() >= 1) trace(function, "Server = " + remote->address());
    job->logLine(function, "Address = " + remote->address());
    RWEOrdered tasks(64, BasicIncrementer::global());
    remote->getTasks(tasks);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(kDetailsQuery, CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, ERReportEngine::checkedId(remote->scheduleId()), CvXMLQuery::_EMPTY);
    query.endNode();
    SmartPtr<DSQueryResult> result = doRemoteQuery(remote, &query.element());
    if (result->entries() == 0) return;
    if (static_cast<size_t>(result->entries()) != tasks.entries()) {
        const RWEString message = "Remote server does not have the same # rows as it should " + remote->address();
        if (traceLevel() >= 1) trace(function, message);
        job->logLine(function, message);
        return;
    }
    // Every id is checked before any task takes one, so a bad row maps nothing.
    std::vector<std::pair<RWEString, RWEString>> ids;
    for (int i = 0; i < result->entries(); ++i) {
        const RWEStringCollection& row = result->row(i);
        ids.emplace_back(ERReportEngine::checkedId(row.getString(0)), ERReportEngine::checkedId(row.getString(1)));
    }
    RWEString message = "Address = " + remote->address() + "\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        auto* task = static_cast<ERTask*>(tasks.at(i));
        task->remoteJobId(ids[i].first);
        task->remoteTaskId(ids[i].second);
        if (i == 0) remote->jobId(ids[i].first);
        message += "\tLocal=" + job->jobId() + "/" + task->taskId() + ", Remote=" + ids[i].first + "/" +
                   ids[i].second + "\n";
    }
    if (traceLevel() >= 2) trace(function, message);
    job->logLine(function, message);
    flushRemoteIds(tasks);
}

void ERManager::fetchRemoteStatus(ERRemoteJob* remote) {
    const char* const function = "ERManager::fetchRemoteStatus()";
    if (traceLevel() >= 1) trace(function, "Server = " + remote->address());
    RWEOrdered tasks(64, BasicIncrementer::global());
    remote->getTasks(tasks);
    const RWEString remoteJobId = ERReportEngine::checkedId(remote->jobId());
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL(kStatusQuery, CvXMLQuery::_EMPTY);
    for (int i = 0; i < 3; ++i) query.addBindVariable(CvXMLQuery::_INT, remoteJobId, CvXMLQuery::_EMPTY);
    query.endNode();
    SmartPtr<DSQueryResult> result = doRemoteQuery(remote, &query.element());
    if (result->entries() == 0) {
        trace(function, "No rows returned from query on server: " + remote->address() + "\n" + kStatusQuery);
        return;
    }
    if (static_cast<size_t>(result->entries()) != tasks.entries()) {
        trace(function, "Remote server does not have the same # rows as it should " + remote->address());
        return;
    }
    const RWTime now = RWTime::now();
    for (int i = 0; i < result->entries(); ++i) {
        const RWEStringCollection& row = result->row(i);
        ERTask* task = remote->findTaskByRemoteId(row.getString(0));
        if (!task)
            throw CvException("Cannot find local task from remote task id = " + row.getString(0) + ", " +
                              remote->address());
        if (task->state() > ERTask::Running) continue;
        task->remoteMessage(row.getString(2));
        const int status = row.getInt(1);
        if (status > 0) task->remoteStatus(status);
        const int jobStatus = row.getInt(3);
        if ((jobStatus == 4 || jobStatus == 5 || jobStatus == 6) && task->state() <= ERTask::Running) {
            task->remoteMessage("Remote Job Failed: " + row.getString(4));
            task->remoteStatus(jobStatus);
        }
        if (task->state() == ERTask::Running) {
            const unsigned long first = task->firstAttemptTime().isValid() ? task->firstAttemptTime().seconds() : 0;
            const int minutes = remote->reportTimeout() < 0 ? 0 : remote->reportTimeout();
            const unsigned long deadline = first == 0 ? 0 : first + 60UL * static_cast<unsigned long>(minutes);
            if (deadline < now.seconds()) {
                task->errorMessage("Report failed: did not finish within the specified timeout");
                task->state(ERTask::Failed);
            }
        }
    }
}

void ERManager::flushRemoteIds(RWEOrdered& tasks) {
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startTransaction();
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<ERTask*>(tasks.at(i));
        query.startOSQL("update ea_reporttasklist set remotejobid = :1, remotetaskid = :2 where taskid = :3",
                        CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, task->remoteJobId(), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, task->remoteTaskId(), CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, task->taskId(), CvXMLQuery::_EMPTY);
        query.endNode();
    }
    query.endTransaction();
    doQuery(&query.element());
}

// ---- harvesting a task

void ERManager::harvestTask(ERTask* task) {
    const char* const function = "ERManager::harvest()";
    RWTLockGuard<RWMutexLock> taskLock(task->mutex());
    ERJob* job = task->job();
    if (!holds(job)) return;
    const ERJobHandle handle = findJobHandle(job->jobId());
    if (task->state() != ERTask::Collecting) {
        scheduler_.schedule(task, handle);
        return;
    }
    if (traceLevel() >= 1) trace(function, "Task = " + task->taskId());
    job->logLine(function, "Task = " + task->taskId());
    ERFileHarvester harvester(*this);
    if (task->remoteStatus() == 4) harvester.harvestReportResult(task);
    task->setFinalState();
    {
        RWTLockGuard<RWMutexLock> jobLock(job->mutex());
        ERRemoteJob* remote = task->remoteJob();
        if (remote && remote->isJobFinished() && !remote->gotLogFile()) {
            harvester.harvestReportLogFile(remote);
            remote->tidy();
        }
    }
    updateStatus(task);
    scheduler_.schedule(task, handle);
}

// ---- cleaning up and finishing a job

void ERManager::cleanupJob(ERJob* job) {
    const char* const function = "ERManager::cleanup()";
    RWTLockGuard<RWMutexLock> jobLock(job->mutex());
    if (!holds(job)) return;
    if (job->state() != ERJob::Cleaning) {
        scheduler_.schedule(findJobHandle(job->jobId()));
        return;
    }
    if (traceLevel() >= 1) trace(function, "Job = " + job->jobId());
    job->logLine(function, "Job = " + job->jobId());
    RWEOrdered remotes(64, BasicIncrementer::global());
    job->getRemoteJobs(remotes);
    for (size_t i = 0; i < remotes.entries(); ++i) cleanup(static_cast<ERRemoteJob*>(remotes.at(i)));
    job->state(job->didJobFail() ? ERJob::Failed : ERJob::Finished);
    updateStatus(job);
    scheduler_.schedule(findJobHandle(job->jobId()));
}

void ERManager::cleanup(ERRemoteJob* remote) {
    const char* const function = "ERManager::cleanup()";
    ERJob* job = remote->job();
    // A remote job without its server's connection details (the server row was gone) never
    // reached a server: no line, nothing to clean up. One on a server but without a remote
    // job id still gets its line.
    if (remote->hostName().isNull()) return;
    const RWEString message = "Remote Job = " + remote->jobId() + ", " + remote->address();
    if (traceLevel() >= 1) trace(function, message);
    job->logLine(function, message);
    if (remote->jobId().isNull()) return;
    try {
        const RWEString remoteJobId = ERReportEngine::checkedId(remote->jobId());
        const RWEString days = RWEString::format("%d", cleanupOffset_);
        const RWEString user = remote->userName();
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startTransaction();
        query.startProcedure("RG_SetJobPurgeTime");
        query.addProcedureArg(CvXMLQuery::_INT, remoteJobId, CvXMLQuery::_EMPTY, true);
        query.addProcedureArg(CvXMLQuery::_INT, days, CvXMLQuery::_EMPTY, true);
        query.endNode();
        query.startProcedure("ea_deltmpdocs");
        query.addProcedureArg(CvXMLQuery::_STRING, user, CvXMLQuery::_EMPTY, true);
        query.endNode();
        query.endTransaction();
        doRemoteQuery(remote, &query.element());
    } catch (CvException& e) {
        const RWEString failure = "Exception caught during cleanup of Remote job " + remote->jobId() + " on server " +
                                  remote->address() + "\n" + e.asString();
        if (traceLevel() >= 1) trace(function, failure);
        job->logLine(function, failure);
    }
}

void ERManager::finishJob(ERJob* job) {
    const char* const function = "ERManager::finish()";
    // The handle keeps the job alive past its removal from the table; the last handle,
    // held by this step or by a step still queued, frees it.
    const ERJobHandle handle = findJobHandle(job->jobId());
    if (handle.get() != job) return;
    RWTLockGuard<RWMutexLock> jobLock(job->mutex());
    if (!holds(job)) return;
    updateStatus(job);
    LockGuard lock(monitor());
    const char* word = job->state() == ERJob::Finished ? "Finished" : job->state() == ERJob::Failed ? "Failed"
                                                                                                     : "Unknown";
    const RWEString message = "Job = " + job->jobId() + ", State = " + word;
    if (traceLevel() >= 1) trace(function, message);
    job->logLine(function, message);
    dropJob(job->jobId());
}

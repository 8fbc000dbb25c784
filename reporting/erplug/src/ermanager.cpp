#include "erplug/ermanager.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "eranswer.h"
#include "erplug/erremotejob.h"
#include "erplug/ertask.h"
#include "hubcore/cachedata.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/processcontrol.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "qiface/xmlquery.h"
#include "sysutil/doublevalue.h"
#include "threadkit/serverpool.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel managerTrace("Trace.ERManager");

const char kTaskQuery[] =
    "select eat.taskid, tl.jobid, aj.job_time, eat.taskstate, eat.remotetaskid, eat.remotejobid, "
    "eat.remotescheduleid, eat.remoterptgrpid, tl.remoteserverid, eat.remotestatus, "
    "eat.remotemessage, tl.reportid, EA_EXP.get_report_path_by_id(tl.reportid), "
    "first_attempt_time, last_attempt_time, attempt_num from ea_reporttasklist eat, rg_tasklist tl "
    ", active_job aj where eat.taskid = tl.id and tl.jobid = aj.job_id and (eat.taskstate is null "
    "or eat.taskstate not in (";

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A decimal integer of at most 18 digits, optionally signed.
bool isInteger(const RWEString& text) {
    const std::string s = text.data();
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size() || s.size() - i > 18) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

using eranswer::errorText;
using eranswer::findError;

// The job-log folder: ZANDOR_HOME (or ".") + "/rg/log".
std::string logFolder() {
    const char* home = std::getenv("ZANDOR_HOME");
    std::string folder(home && *home ? home : ".");
    folder.append("/rg/log");
    return folder;
}

// The job type as it may appear in a file name.
std::string safeName(const RWEString& text) {
    std::string out = text.data();
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    return out;
}

// Whether the file, once its folder is resolved, lies in the resolved log folder (or below).
bool insideLogFolder(const std::string& file) {
    char folder[PATH_MAX];
    if (!::realpath(logFolder().c_str(), folder)) return false;
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    char resolved[PATH_MAX];
    if (!::realpath(dir.c_str(), resolved)) return false;
    const std::string base(folder), where(resolved);
    return where == base || where.compare(0, base.size() + 1, base + "/") == 0;
}

// Shuts the manager down when the process terminates, so that no step waiting on a
// remote server holds the process's end up.
class ManagerTerminator : public ProcessControlClient {
  public:
    explicit ManagerTerminator(ERManager& manager) : manager_(manager) {}
    void terminate() override { manager_.shutdown(); }

  private:
    ERManager& manager_;
};

}  // namespace

// ---- construction, start-up and shut-down

ERManager::ERManager(DataServer& server, int poolSize, int cleanupOffsetDays, int retryDelayMins)
    : scheduler_(*this),
      poolSize_(poolSize < 1 ? 1 : poolSize),
      cleanupOffset_(cleanupOffsetDays),
      retryDelay_(retryDelayMins),
      server_(server),
      remoteAbort_(std::make_shared<DSConnectionAbort>()) {
    static std::atomic<int> serial{0};
    const std::string name = "ERManager-" + std::to_string(++serial);
    poolName_ = RWEString(name.c_str());
    localPoolName_ = RWEString((name + "-local").c_str());
    managerTrace.refresh();
    if (traceLevel() >= 1)
        trace("ERManager::ERManager()", "PoolSize=" + RWEString(poolSize) + ", CleanupOffsetDays=" +
                                            RWEString(cleanupOffsetDays) +
                                            ", RetryDelayMins=" + RWEString(retryDelayMins));
}

ERManager::~ERManager() {
    // Unregistered first: a termination that is calling it is waited for.
    terminator_.reset();
    if (traceLevel() >= 1) {
        size_t held;
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            held = jobOrder_.size();
        }
        trace("ERManager::~ERManager()", RWEString::format("# jobs = %d", static_cast<int>(held)));
    }
    shutdown();
}

bool ERManager::dispose(ERManager* manager) {
    if (!manager) return true;
    if (manager->shutdown()) {
        delete manager;
        return true;
    }
    // Steps still run on the pool and use the manager: it stays until the process ends.
    trace("ERManager::dispose()", "Steps still running; the manager is kept");
    return false;
}

int ERManager::traceLevel() {
    return managerTrace.level();
}

void ERManager::startup() {
    LockGuard lock(monitor());
    if (traceLevel() >= 1) trace("ERManager::startup()", "");
    if (!poolStarted_) {
        CvServerPoolManager pools = CvServerPoolManager::common();
        pools.allocate(poolName_, poolSize_, [this] { return nextRunnable(false); });
        pools.allocate(localPoolName_, 1, [this] { return nextRunnable(true); });
        pools.start(poolName_);
        pools.start(localPoolName_);
        poolStarted_ = true;
    }
    if (!terminator_) terminator_ = std::make_unique<ManagerTerminator>(*this);
    recordAddress();
}

void ERManager::recordAddress() {
    const RWEString address = getFxAddress();
    if (traceLevel() >= 1) trace("ERManager::startup()", "CvFxAddress=" + address);
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.addSql("select value from cv_system_values_v where name = 'CvFxAddress'", CvXMLQuery::_EMPTY);
    const bool present = doQuery(&query.element())->entries() > 0;
    query.reset();
    query.startTransaction();
    if (!present) {
        query.addSql("insert into cv_system_variable (id, name) values( nextval('sq_system_variable'), "
                     "'CvFxAddress')",
                     CvXMLQuery::_EMPTY);
        query.startOSQL("insert into cv_system_value (id, variable_id, value) values( "
                        "nextval('sq_system_value'), currval('sq_system_variable'), :1)",
                        CvXMLQuery::_EMPTY);
    } else {
        query.startOSQL("update cv_system_value set value = :1 where variable_id = "
                        "(select id from cv_system_variable where name = 'CvFxAddress')",
                        CvXMLQuery::_EMPTY);
    }
    query.addBindVariable(CvXMLQuery::_STRING, address, CvXMLQuery::_EMPTY);
    query.endNode();
    query.endTransaction();
    doQuery(&query.element());
}

RWEString ERManager::getFxAddress() {
    std::string server = envText("CV_SERVER");
    for (char& c : server)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const std::string address = envText("FX_DS_PORT") + "_" + server;
    return RWEString(address.c_str());
}

bool ERManager::shutdown() {
    std::lock_guard<std::mutex> one(shutdownMutex_);
    if (traceLevel() >= 1) trace("ERManager::shutdown()", "");
    bool started;
    {
        LockGuard lock(monitor());
        started = poolStarted_;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        queue_.clear();
        waiting_.clear();
    }
    queueReady_.notify_all();
    // A step waiting on a remote server ends now as a lost connection.
    remoteAbort_->abort();
    if (!started) return true;
    CvServerPoolManager pools = CvServerPoolManager::common();
    pools.stop(poolName_);
    pools.stop(localPoolName_);
    // Without the manager's lock: a running step may need it to end. Both pools share
    // the 2000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    bool ended = pools.join(poolName_, 2000);
    if (ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ended = pools.join(localPoolName_, static_cast<unsigned long>(left.count() > 1 ? left.count() : 1));
    }
    if (ended) {
        pools.destroy(poolName_);
        pools.destroy(localPoolName_);
        LockGuard lock(monitor());
        poolStarted_ = false;
    }
    return ended && running_.load() == 0;
}

// ---- the step queue

bool ERManager::enqueue(ERStep step, const ERJobHandle& job, ERTask* task) {
    if (step == ERStep::None || !job.get()) return false;
    const void* key = task ? static_cast<const void*>(task) : static_cast<const void*>(job.get());
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stopping_ || !poolStarted_) return false;
        if (!waiting_.insert(key).second) return false;
        queue_.push_back(Queued{step, job, task});
    }
    // All: a worker woken for a step it may not take (the local one, for a remote step)
    // must not leave it to wait for the next slice.
    queueReady_.notify_all();
    return true;
}

size_t ERManager::queuedSteps() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.size();
}

bool ERManager::idle() const {
    // A step is counted running as it leaves the queue, under this lock.
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.empty() && running_.load() == 0;
}

std::deque<ERManager::Queued>::iterator ERManager::nextReady(bool localOnly) {
    return std::find_if(queue_.begin(), queue_.end(), [this, localOnly](const Queued& queued) {
        if (takesLocks(queued.step) && busy_.count(queued.job.get()) != 0) return false;
        return !localOnly || !makesRemoteCalls(queued);
    });
}

bool ERManager::makesRemoteCalls(const Queued& queued) {
    switch (queued.step) {
        case ERStep::FinishJob:
        case ERStep::FinishTask:
        case ERStep::None: return false;
        case ERStep::CleanupJob: {
            // The clean-up calls only the remote servers that made a job for this one. No
            // step of the job runs now, so its remote jobs do not change while read.
            RWEOrdered remotes(64, BasicIncrementer::global());
            queued.job->getRemoteJobs(remotes);
            for (size_t i = 0; i < remotes.entries(); ++i) {
                const ERRemoteJob* remote = static_cast<const ERRemoteJob*>(remotes.at(i));
                if (!remote->hostName().isNull() && !remote->jobId().isNull()) return true;
            }
            return false;
        }
        default: return true;
    }
}

bool ERManager::takesLocks(ERStep step) {
    return step != ERStep::FinishTask;
}

void ERManager::stepEnded(const ERJob* job, bool marked) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (marked) {
        busy_.erase(job);
        // The steps of the job held back in the queue may run now.
        queueReady_.notify_all();
    }
    --running_;
}

RWRunnable ERManager::nextRunnable(bool localOnly) {
    Queued next;
    bool marked = false;
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        // Waits in slices so that the pool's stop reaches the worker.
        if (!queueReady_.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return stopping_ || nextReady(localOnly) != queue_.end(); }))
            return RWRunnable();
        if (stopping_) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return RWRunnable();
        }
        // The first step whose job has no step running: a step that waits on a remote
        // server with its job's lock held keeps one worker, and the job's other steps wait
        // in the queue instead of on the lock. The local worker takes only steps that make
        // no remote call.
        const auto ready = nextReady(localOnly);
        next = *ready;
        queue_.erase(ready);
        // The mark ends as the step starts: the step may queue its object again.
        waiting_.erase(next.task ? static_cast<const void*>(next.task)
                                 : static_cast<const void*>(next.job.get()));
        marked = takesLocks(next.step);
        if (marked) busy_.insert(next.job.get());
        ++running_;
    }
    return RWRunnableFunction::make([this, next, marked] {
        // However the step ends, its job's mark goes and it no longer counts as running.
        struct Ended {
            ERManager& manager;
            const ERJob* job;
            bool marked;
            ~Ended() { manager.stepEnded(job, marked); }
        } ended{*this, next.job.get(), marked};
        try {
            runStep(next);
        } catch (CvException& e) {
            trace("ERManager::runStep()", "Exception caught:\n" + e.asString());
        } catch (std::exception& e) {
            trace("ERManager::runStep()", RWEString("Exception caught:\n") + e.what());
        }
    });
}

void ERManager::runStep(const Queued& queued) {
    ERJob* job = queued.job.get();
    // A job's step first takes in the tasks the cycles left waiting for it.
    if (!queued.task && job->hasLateTasks() && takeInLateTasks(queued.job)) return;
    switch (queued.step) {
        case ERStep::RunReports: runReports(job); break;
        case ERStep::CheckTaskStatus: checkTaskStatus(job); break;
        case ERStep::CleanupJob: cleanupJob(job); break;
        case ERStep::FinishJob: finishJob(job); break;
        case ERStep::HarvestTask: harvestTask(queued.task); break;
        case ERStep::FinishTask:
            // A task of a job that finished meanwhile: the job left the table.
            if (holds(job)) finishTask(queued.task);
            break;
        case ERStep::None: break;
    }
}

// ---- the jobs table

ERJob* ERManager::findJob(const RWEString& jobId) const {
    return findJobHandle(jobId).get();
}

ERJobHandle ERManager::findJobHandle(const RWEString& jobId) const {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    auto it = jobIndex_.find(jobId.data());
    return it == jobIndex_.end() ? ERJobHandle() : it->second;
}

std::vector<ERJobHandle> ERManager::jobs() const {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    return jobOrder_;
}

void ERManager::insertJob(const ERJobHandle& job) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobIndex_[job->jobId().data()] = job;
    jobOrder_.push_back(job);
}

void ERManager::dropJob(const RWEString& jobId) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    auto it = jobIndex_.find(jobId.data());
    if (it == jobIndex_.end()) return;
    for (auto at = jobOrder_.begin(); at != jobOrder_.end(); ++at)
        if (at->get() == it->second.get()) {
            jobOrder_.erase(at);
            break;
        }
    jobIndex_.erase(it);
}

// ---- the update cycle

void ERManager::update(int) {
    std::lock_guard<std::mutex> cycle(cycleMutex_);
    try {
        LockGuard lock(monitor());
        if (traceLevel() >= 1) trace("ERManager::update()", "");
        const RWEString statement = RWEString(kTaskQuery) + RWEString::format("%d", ERTask::Finished) +
                                    ", " + RWEString::format("%d", ERTask::Failed) +
                                    ")) order by tl.jobid, eat.taskid";
        SmartPtr<DSQueryResult> result = doQuery(sqlQuery(statement));
        if (traceLevel() >= 1)
            trace("ERManager::update()", RWEString::format("Read %d tasks", result->entries()));
        std::vector<ERJobHandle> newJobs;
        newJobs.reserve(64);
        std::set<const ERJob*> made;
        intakeFailures_.clear();
        for (int i = 0; i < result->entries(); ++i) {
            std::unique_ptr<ERTask> task = std::make_unique<ERTask>(result->row(i));
            ERJobHandle job = findJobHandle(task->jobId());
            bool isNew = made.count(job.get()) != 0;
            if (!job.get()) {
                job = ERJobHandle(new ERJob(task->jobId()));
                insertJob(job);
                newJobs.push_back(job);
                made.insert(job.get());
                isNew = true;
                try {
                    setupLogFile(job.get());
                } catch (CvException& e) {
                    intakeFailures_[job->jobId().data()] = RWEString(e.why());
                }
            }
            if (!isNew) {
                // A job held from an earlier cycle may be in a step that waits on a remote
                // server with the job's lock held: its new task waits in the job for the
                // job's next step, and the cycle goes on.
                if (!job->findTask(task->taskId()) && !job->hasLateTask(task->taskId()))
                    job->addLateTask(std::move(task));
                continue;
            }
            if (job->findTask(task->taskId())) continue;
            ERTask* added = task.release();
            job->addTask(added);
            added->job(job.get());
            if (added->reportPath().isNull()) {
                added->errorMessage("Cannot find report id = " + added->reportId() +
                                    ". Perhaps is was deleted?");
                added->state(ERTask::Failed);
            }
        }
        if (!newJobs.empty()) prepareNewJobs(newJobs);
    } catch (CvException& e) {
        trace("ERManager::update()", "Exception caught:\n" + e.asString());
        return;
    }
    // Every unfinished task, then every job, to the scheduler.
    for (const ERJobHandle& job : jobs()) scheduleOpenTasks(job);
    scheduler_.scheduleJobs(jobs());
}

void ERManager::scheduleOpenTasks(const ERJobHandle& job) {
    std::vector<ERTask*> open;
    // The task list has its own lock: it is read without the job's, which a step may hold
    // for the whole of a remote call.
    RWEOrdered tasks(64, BasicIncrementer::global());
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i) {
        ERTask* task = static_cast<ERTask*>(tasks.at(i));
        if (!task->isTaskFinished()) open.push_back(task);
    }
    scheduler_.scheduleTasks(open, job);
}

bool ERManager::takeInLateTasks(const ERJobHandle& handle) {
    ERJob* job = handle.get();
    bool added = false;
    {
        RWTLockGuard<RWMutexLock> jobLock(job->mutex());
        if (!holds(job)) return false;
        for (std::unique_ptr<ERTask>& task : job->takeLateTasks()) {
            if (job->findTask(task->taskId())) continue;
            ERTask* late = task.release();
            job->addTask(late);
            late->job(job);
            const RWEString server = late->remoteServerId();
            ERRemoteJob* remote = job->findRemoteJob(server);
            if (!remote) {
                remote = new ERRemoteJob(job, server);
                job->addRemoteJob(remote);
                remote->addTask(late);
                late->remoteJob(remote);
                try {
                    loadConnectionDetails(job, remote);
                } catch (CvException& e) {
                    remote->failTasks(RWEString(e.why()));
                }
            } else {
                remote->addTask(late);
                late->remoteJob(remote);
            }
            if (late->reportPath().isNull()) {
                late->errorMessage("Cannot find report id = " + late->reportId() + ". Perhaps is was deleted?");
                late->state(ERTask::Failed);
            }
            added = true;
        }
        if (!added) return false;
        job->workoutState();
    }
    // The step that was queued was chosen for the job without these tasks: the job and
    // its open tasks go back to the scheduler by their state now.
    scheduleOpenTasks(handle);
    scheduler_.schedule(handle);
    return true;
}

bool ERManager::loadConnectionDetails(ERJob* job, ERRemoteJob* remote) {
    const RWEString id = remote->serverId();
    SmartPtr<DSQueryResult> result;
    if (isInteger(id)) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select hostname, portnumber, username, scenarioid, timeout, rpttimeout, "
                        "noofattempts from ea_remote_server where id = :1",
                        CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, id, CvXMLQuery::_EMPTY);
        query.endNode();
        result = doQuery(&query.element());
    }
    if (!result.get() || result->entries() == 0) {
        const RWEString message = "Cannot find remote server id = " + id + ". Perhaps is was deleted?";
        job->logLine("ERManager::prepareNewJobs()", message);
        remote->failTasks(message);
        return false;
    }
    const RWEStringCollection& row = result->row(0);
    remote->setConnectionDetails(row.getString(0), row.getString(1), row.getString(2),
                                 row.getString(3), row.getInt(4), row.getInt(5), row.getInt(6));
    job->logLine("ERManager::prepareNewJobs()", "Added Remote Job " + remote->address());
    return true;
}

void ERManager::prepareNewJobs(std::vector<ERJobHandle>& jobs) {
    for (const ERJobHandle& handle : jobs) {
        ERJob* job = handle.get();
        RWTLockGuard<RWMutexLock> jobLock(job->mutex());
        auto failed = intakeFailures_.find(job->jobId().data());
        if (failed != intakeFailures_.end()) {
            failIntake(handle, failed->second);
            continue;
        }
        try {
            job->logLine("ERManager::prepareNewJobs()", "Job = " + job->jobId());
            updateStatus(job);
            job->createRemoteJobs();
            RWEOrdered remotes(64, BasicIncrementer::global());
            job->getRemoteJobs(remotes);
            for (size_t i = 0; i < remotes.entries(); ++i)
                loadConnectionDetails(job, static_cast<ERRemoteJob*>(remotes.at(i)));
            job->workoutState();
        } catch (CvException& e) {
            const RWEString message =
                "Unexpected error while preparing job = " + job->jobId() + "\n" + e.asString();
            trace("ERManager::prepareNewJobs()", message);
            job->logLine("ERManager::prepareNewJobs()", message);
            failIntake(handle, message);
        }
    }
    intakeFailures_.clear();
}

void ERManager::failIntake(const ERJobHandle& job, const RWEString& message) {
    job->failJobAndTasks(message);
    try {
        updateStatus(job.get());
    } catch (CvException& e) {
        // Not recorded: the next cycle takes the job in as new.
        trace("ERManager::prepareNewJobs()", "Exception caught:\n" + e.asString());
        dropJob(job->jobId());
    }
}

RWEString ERManager::getJobType(ERJob* job) {
    SmartPtr<DSQueryResult> result;
    if (isInteger(job->jobId())) {
        CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
        query.startOSQL("select job_type from active_job where job_id = :1", CvXMLQuery::_EMPTY);
        query.addBindVariable(CvXMLQuery::_INT, job->jobId(), CvXMLQuery::_EMPTY);
        query.endNode();
        result = doQuery(&query.element());
    }
    if (!result.get() || result->entries() == 0 || result->row(0).getString(0).isNull())
        throw CvException("Cannot determine job type for job " + job->jobId());
    return result->row(0).getString(0);
}

void ERManager::setupLogFile(ERJob* job) {
    RWTLockGuard<RWMutexLock> jobLock(job->mutex());
    if (traceLevel() >= 1) trace("ERManager::setupLogFile()", "Job = " + job->jobId());
    if (!isInteger(job->jobId())) throw CvException("Cannot determine job type for job " + job->jobId());
    CvXMLQuery query('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    query.startOSQL("select filename from task_filename where taskid is null and jobid = :1",
                    CvXMLQuery::_EMPTY);
    query.addBindVariable(CvXMLQuery::_INT, job->jobId(), CvXMLQuery::_EMPTY);
    query.endNode();
    SmartPtr<DSQueryResult> result = doQuery(&query.element());
    if (result->entries() > 0) {
        const RWEString name = result->row(0).getString(0);
        if (!insideLogFolder(name.data()))
            throw CvException("Job log file outside the log folder: " + name);
        job->openLogFile(name);
        return;
    }
    const std::string path =
        logFolder() + "/cvtm-" + safeName(getJobType(job)) + "-" + job->jobId().data() + ".log";
    const RWEString name(path.c_str());
    job->openLogFile(name);
    CvXMLQuery add('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    add.startProcedure("Job_AddFile");
    add.addProcedureArg(CvXMLQuery::_INT, job->jobId(), CvXMLQuery::_EMPTY, true);
    add.addProcedureArg(CvXMLQuery::_STRING, name, CvXMLQuery::_EMPTY, true);
    add.endNode();
    doQuery(&add.element());
}

// ---- running a job's reports

void ERManager::runReports(ERJob* job) {
    ERJobHandle handle = findJobHandle(job->jobId());
    RWTLockGuard<RWMutexLock> jobLock(job->mutex());
    if (job->state() != ERJob::Starting) {
        if (handle.get() == job) scheduler_.schedule(handle);
        return;
    }
    const RWEString message = "Job = " + job->jobId();
    if (traceLevel() >= 1) trace("ERManager::runReports()", message);
    job->logLine("ERManager::runReports()", message);
    actuallyRunReports(job);
}

// ---- the query path

RWEString ERManager::sqlQuery(const RWEString& statement) {
    return "<QUERY Type='DB'> <SET_VALUE Name='DB.DataSeparator' Value='|'/><SQL Query='" +
           CvXMLio::makeXMLString(statement) + "'/> </QUERY>";
}

SmartPtr<DSQueryResult> ERManager::doQuery(const RWEString& text) {
    RWEString error;
    std::unique_ptr<CvXMLElement> query(CvXMLio::elementFromString(text, &error));
    if (!query) throw CvException("ERManager::doQuery() tried to run an invalid Query\n" + error);
    return doQuery(query.get());
}

SmartPtr<DSQueryResult> ERManager::doQuery(CvXMLElement* query) {
    SmartPtr<CvXMLElement> answer(executeQuery(*query));
    // The tables are in the data server's answer, the only child of the Response.
    int position = 0;
    CvXMLElement* inner = answer.get() ? answer->getElement(position) : nullptr;
    return SmartPtr<DSQueryResult>(
        new DSQueryResult(answer, inner, XMLQueryResult::_TABLE1, '|', RWEStringCollection::noStrip));
}

CvXMLElement* ERManager::executeQuery(CvXMLElement& query) {
    if (traceLevel() >= 2)
        trace("ERManager::executeQuery()", "\n" + CvXMLio::writeToString(&query));
    DataServerContext context(&server_, SmartPtr<MTServerSocketStream>(), DataContent::XML, 1);
    CacheData result = server_.doRequestedQuery(query, context);
    if (result.status() == 0) throw CvException("ERManager::doQuery() CacheData not valid");
    RWEString text;
    result.writeToString(text);
    RWEString error;
    CvXMLElement* parsed = CvXMLio::elementFromString(text, &error);
    if (!parsed) throw CvException("ERManager::doQuery() Invalid XML returned:\n" + error);
    std::unique_ptr<CvXMLElement> response(new CvXMLElement(nullptr, "Response"));
    response->appendChild(parsed);
    if (const CvXMLElement* failure = findError(*response)) throw CvException(errorText(*failure));
    return response.release();
}

// ---- LogUser

void ERManager::log(const char* text, VerbosityLevel) {
    trace("ERManager::log()", text ? text : "");
}

ErrorResponse ERManager::logError(const char* text, const char*) {
    log(text, 1);
    return ErrorResponse(1, 0);
}

std::ostream& ERManager::errorStream() {
    return std::cerr;
}

#include "erplug/erremotejob.h"

#include <cstdlib>

#include "erplug/erjob.h"
#include "erplug/erpmlink.h"
#include "erplug/ertask.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

ERRemoteJob::ERRemoteJob(ERJob* job, RWEString serverId)
    : RWCollectableString(serverId), job_(job) {}

ERRemoteJob::~ERRemoteJob() = default;

ERTask* ERRemoteJob::task(size_t i) const {
    return static_cast<ERTask*>(tasks_.at(i));
}

void ERRemoteJob::setConnectionDetails(RWEString host, RWEString port, RWEString user,
                                       RWEString scenario, int timeout, int rptTimeout,
                                       int attempts) {
    hostName_ = host;
    portNumber_ = port;
    userName_ = user;
    scenarioId_ = scenario;
    if (timeout > 0) timeout_ = timeout;
    reportTimeout_ = rptTimeout;
    attemptsAllowed_ = attempts;
}

void ERRemoteJob::addTask(ERTask* task) {
    if (tasks_.entries() == 0) {
        // All tasks of one server are scheduled together and carry the same values.
        scheduleId_ = task->remoteScheduleId();
        reportGroupId_ = task->remoteRptGrpId();
        jobId_ = task->remoteJobId();
        firstAttemptTime_ = task->firstAttemptTime();
        lastAttemptTime_ = task->lastAttemptTime();
        attemptNumber_ = task->attemptNumber();
    }
    tasks_.insert(task);
}

ERTask* ERRemoteJob::findTask(RWEString taskId) const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (task(i)->taskId() == taskId) return task(i);
    return nullptr;
}

ERTask* ERRemoteJob::findTaskByRemoteId(RWEString remoteTaskId) const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (task(i)->remoteTaskId() == remoteTaskId) return task(i);
    return nullptr;
}

int ERRemoteJob::getTasks(RWCollection& c) const {
    for (size_t i = 0; i < tasks_.entries(); ++i) c.insert(tasks_.at(i));
    return static_cast<int>(c.entries());
}

RWEString ERRemoteJob::address() const {
    return userName_ + ":" + portNumber_ + "@" + hostName_;
}

int ERRemoteJob::isJobFinished() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (!task(i)->isTaskFinished()) return 0;
    return 1;
}

int ERRemoteJob::hasRemoteDetails() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (!task(i)->hasRemoteDetails()) return 0;
    return 1;
}

void ERRemoteJob::firstAttemptTime(RWTime time) {
    firstAttemptTime_ = time;
    for (size_t i = 0; i < tasks_.entries(); ++i) task(i)->firstAttemptTime(time);
}

void ERRemoteJob::lastAttemptTime(RWTime time) {
    lastAttemptTime_ = time;
    for (size_t i = 0; i < tasks_.entries(); ++i) task(i)->lastAttemptTime(time);
}

void ERRemoteJob::attemptNumber(int n) {
    attemptNumber_ = n;
    for (size_t i = 0; i < tasks_.entries(); ++i) task(i)->attemptNumber(n);
}

void ERRemoteJob::failTasks(RWEString message) {
    for (size_t i = 0; i < tasks_.entries(); ++i) {
        task(i)->errorMessage(message);
        task(i)->state(ERTask::Failed);
    }
}

void ERRemoteJob::setActivity(RWEString text) {
    try {
        if (!link_) {
            const char* server = std::getenv("CV_SERVER");
            const RWEString host = server ? server : "localhost";
            const char* port = std::getenv("PM_PORT");
            if (!port) return;
            const RWEString taskId = tasks_.entries() ? task(0)->taskId() : RWEString();
            link_ = std::make_unique<ERPMLink>("erm", RWEString(port) + "@" + host, taskId);
            // Whether it connected shows in the sends; a failed link is kept.
            link_->connect();
        }
        link_->setActivity(text);
    } catch (const CvException& e) {
        const RWEString line = "Exception caught:\n" + e.asString();
        CvTraceStatic::output("ERRemoteJob::setActivity()", line.data());
        if (job_) job_->logLine("ERRemoteJob::setActivity()", line);
    }
}

void ERRemoteJob::tidy() {
    link_.reset();
}

#include "erplug/erremotejob.h"

#include <cstdlib>

#include "erlist.h"
#include "erplug/erjob.h"
#include "erplug/erpmlink.h"
#include "erplug/ertask.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

ERRemoteJob::ERRemoteJob(ERJob* job, RWEString serverId)
    : RWCollectableString(serverId), job_(job) {}

ERRemoteJob::~ERRemoteJob() = default;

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
    return erlist::first<ERTask>(tasks_, [&](ERTask* t) { return t->taskId() == taskId; });
}

ERTask* ERRemoteJob::findTaskByRemoteId(RWEString remoteTaskId) const {
    return erlist::first<ERTask>(tasks_,
                                 [&](ERTask* t) { return t->remoteTaskId() == remoteTaskId; });
}

int ERRemoteJob::getTasks(RWCollection& c) const {
    return erlist::insertAll(tasks_, c);
}

RWEString ERRemoteJob::address() const {
    return userName_ + ":" + portNumber_ + "@" + hostName_;
}

int ERRemoteJob::isJobFinished() const {
    return erlist::all<ERTask>(tasks_, [](ERTask* t) { return t->isTaskFinished(); });
}

int ERRemoteJob::hasRemoteDetails() const {
    return erlist::all<ERTask>(tasks_, [](ERTask* t) { return t->hasRemoteDetails(); });
}

void ERRemoteJob::firstAttemptTime(RWTime time) {
    firstAttemptTime_ = time;
    erlist::each<ERTask>(tasks_, [&](ERTask* t) { t->firstAttemptTime(time); });
}

void ERRemoteJob::lastAttemptTime(RWTime time) {
    lastAttemptTime_ = time;
    erlist::each<ERTask>(tasks_, [&](ERTask* t) { t->lastAttemptTime(time); });
}

void ERRemoteJob::attemptNumber(int n) {
    attemptNumber_ = n;
    erlist::each<ERTask>(tasks_, [&](ERTask* t) { t->attemptNumber(n); });
}

void ERRemoteJob::failTasks(RWEString message) {
    erlist::each<ERTask>(tasks_, [&](ERTask* t) {
        t->errorMessage(message);
        t->state(ERTask::Failed);
    });
}

void ERRemoteJob::setActivity(RWEString text) {
    try {
        if (!link_) {
            const char* server = std::getenv("CV_SERVER");
            const RWEString host = server ? server : "localhost";
            const char* port = std::getenv("PM_PORT");
            if (!port) return;
            const ERTask* first = static_cast<const ERTask*>(tasks_.first());
            const RWEString taskId = first ? first->taskId() : RWEString();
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

#include "erplug/erjob.h"

#include <fcntl.h>

#include <ext/stdio_filebuf.h>
#include <ostream>
#include <string>

#include "erplug/erremotejob.h"
#include "erplug/ertask.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {

// The job log: a close-on-exec descriptor in append mode, so that children do not
// inherit it. A stream without a file discards what is written to it.
class JobLogStream : public std::ostream {
  public:
    explicit JobLogStream(int fd) : std::ostream(nullptr), buf_(fd, std::ios::out | std::ios::app) {
        rdbuf(&buf_);
    }
    ~JobLogStream() override { flush(); }

  private:
    __gnu_cxx::stdio_filebuf<char> buf_;  // closes the descriptor
};

}  // namespace

ERJob::ERJob(RWEString jobId)
    : RWCollectableString(jobId),
      tasks_(64, BasicIncrementer::global()),
      remoteJobs_(64, BasicIncrementer::global()),
      log_(std::make_unique<std::ostream>(nullptr)) {}

ERJob::~ERJob() {
    tasks_.clearAndDestroy();
    remoteJobs_.clearAndDestroy();
    log_.reset();
}

void ERJob::openLogFile(RWEString fileName) {
    const int fd = ::open(fileName.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        // The lines of a job without a log go nowhere.
        log_ = std::make_unique<std::ostream>(nullptr);
        throw CvException("Unable to create job log file: " + fileName);
    }
    log_ = std::make_unique<JobLogStream>(fd);
    const std::string banner(60, '*');
    std::ostream& os = *log_;
    os << banner << '\n'
       << "Job  : " << jobId() << '\n'
       << "Time : " << RWTime::now().asString("%Y/%m/%d %H:%M:%S") << '\n'
       << banner << '\n'
       << std::flush;
}

void ERJob::logLine(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), *log_);
}

ERTask* ERJob::task(size_t i) const {
    return static_cast<ERTask*>(tasks_.at(i));
}

ERRemoteJob* ERJob::remoteJob(size_t i) const {
    return static_cast<ERRemoteJob*>(remoteJobs_.at(i));
}

void ERJob::setOverrides(RWEString scenarioId, RWEString dtScopeId, RWEString destinationId) {
    overrideScenarioId_ = scenarioId;
    overrideDTScopeId_ = dtScopeId;
    overrideDestinationId_ = destinationId;
    logLine("ERJob::setOverrides()", "Scenario = '" + scenarioId + "', DTScope = '" + dtScopeId +
                                         "', Destination = '" + destinationId + "'");
}

void ERJob::setMachineDetails(RWEString domain, RWEString machineName) {
    domain_ = domain;
    machineName_ = machineName;
    logLine("ERJob::setMachineDetails()",
            "Domain = '" + domain + "', Machine = '" + machineName + "'");
}

void ERJob::addTask(ERTask* task) {
    logLine("ERJob::addTask()", "Task = " + task->taskId());
    tasks_.insert(task);
}

ERTask* ERJob::findTask(RWEString taskId) const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (task(i)->taskId() == taskId) return task(i);
    return nullptr;
}

int ERJob::getTasks(RWCollection& c) const {
    for (size_t i = 0; i < tasks_.entries(); ++i) c.insert(tasks_.at(i));
    return static_cast<int>(c.entries());
}

void ERJob::addRemoteJob(ERRemoteJob* remoteJob) {
    logLine("ERJob::addRemoteJob()", "ServerId = " + remoteJob->serverId());
    remoteJobs_.insert(remoteJob);
}

ERRemoteJob* ERJob::findRemoteJob(RWEString serverId) const {
    for (size_t i = 0; i < remoteJobs_.entries(); ++i)
        if (remoteJob(i)->serverId() == serverId) return remoteJob(i);
    return nullptr;
}

int ERJob::getRemoteJobs(RWCollection& c) const {
    for (size_t i = 0; i < remoteJobs_.entries(); ++i) c.insert(remoteJobs_.at(i));
    return static_cast<int>(c.entries());
}

int ERJob::numRemoteJobsToSchedule() const {
    int n = 0;
    for (size_t i = 0; i < remoteJobs_.entries(); ++i)
        if (remoteJob(i)->needsToBeScheduled()) ++n;
    return n;
}

void ERJob::createRemoteJobs() {
    for (size_t i = 0; i < tasks_.entries(); ++i) {
        ERTask* t = task(i);
        ERRemoteJob* remote = findRemoteJob(t->remoteServerId());
        if (!remote) {
            auto made = std::make_unique<ERRemoteJob>(this, t->remoteServerId());
            remote = made.get();
            addRemoteJob(made.release());
        }
        t->remoteJob(remote);
        remote->addTask(t);
    }
}

int ERJob::isJobFinished() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (!task(i)->isTaskFinished()) return 0;
    return 1;
}

int ERJob::didJobFail() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (task(i)->didTaskFail()) return 1;
    return state_ == Failed;
}

void ERJob::workoutState() {
    if (isJobFinished()) {
        state_ = Cleaning;
        return;
    }
    for (size_t i = 0; i < tasks_.entries(); ++i) {
        const ERTask::State s = task(i)->state();
        if (s == ERTask::Running || s == ERTask::Collecting || s == ERTask::Rerun) {
            state_ = Running;
            return;
        }
    }
    state_ = Starting;
}

JobStatusCode ERJob::statusDetails(RWEString& text) const {
    switch (state_) {
        case Running:
            text = "Remote reports running";
            return JobStatusRunning;
        case Cleaning:
            text = "Cleaning remote servers";
            return JobStatusRunning;
        case Finished:
            text = "Reports finished";
            return JobStatusFinished;
        case Failed:
            text = errorMessage_.isNull() ? RWEString("One or more reports failed") : errorMessage_;
            return JobStatusFailed;
        case Starting:
        default:
            text = "Starting reports";
            return JobStatusStarting;
    }
}

void ERJob::failJobAndTasks(RWEString message) {
    for (size_t i = 0; i < tasks_.entries(); ++i) {
        task(i)->errorMessage(message);
        task(i)->state(ERTask::Failed);
    }
    errorMessage_ = message;
    state_ = Failed;
}

RWTime ERJob::rerunTask() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (task(i)->state() == ERTask::Rerun) return task(i)->jobTime();
    return RWTime(0UL);
}

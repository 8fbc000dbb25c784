#include "erplug/erjob.h"

#include <fcntl.h>

#include <ext/stdio_filebuf.h>
#include <ostream>
#include <string>
#include <utility>

#include "erlist.h"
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
    lateTasks_.clear();
    tasks_.clearAndDestroy();
    remoteJobs_.clearAndDestroy();
    log_.reset();
}

void ERJob::openLogFile(RWEString fileName) {
    const int fd = ::open(fileName.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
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
    std::lock_guard<std::mutex> lock(tasksMutex_);
    tasks_.insert(task);
}

ERTask* ERJob::findTask(RWEString taskId) const {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    return erlist::first<ERTask>(tasks_, [&](ERTask* t) { return t->taskId() == taskId; });
}

int ERJob::getTasks(RWCollection& c) const {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    return erlist::insertAll(tasks_, c);
}

size_t ERJob::taskCount() const {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    return tasks_.entries();
}

void ERJob::addLateTask(std::unique_ptr<ERTask> task) {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    lateTasks_.push_back(std::move(task));
}

bool ERJob::hasLateTask(const RWEString& taskId) const {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    for (const auto& t : lateTasks_)
        if (t->taskId() == taskId) return true;
    return false;
}

bool ERJob::hasLateTasks() const {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    return !lateTasks_.empty();
}

std::vector<std::unique_ptr<ERTask>> ERJob::takeLateTasks() {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    return std::exchange(lateTasks_, {});
}

void ERJob::addRemoteJob(ERRemoteJob* remoteJob) {
    logLine("ERJob::addRemoteJob()", "ServerId = " + remoteJob->serverId());
    remoteJobs_.insert(remoteJob);
}

ERRemoteJob* ERJob::findRemoteJob(RWEString serverId) const {
    return erlist::first<ERRemoteJob>(remoteJobs_,
                                      [&](ERRemoteJob* r) { return r->serverId() == serverId; });
}

int ERJob::getRemoteJobs(RWCollection& c) const {
    return erlist::insertAll(remoteJobs_, c);
}

int ERJob::numRemoteJobsToSchedule() const {
    int n = 0;
    erlist::each<ERRemoteJob>(remoteJobs_,
                              [&](ERRemoteJob* r) { n += r->needsToBeScheduled() ? 1 : 0; });
    return n;
}

void ERJob::createRemoteJobs() {
    erlist::each<ERTask>(tasks_, [&](ERTask* t) {
        ERRemoteJob* remote = findRemoteJob(t->remoteServerId());
        if (!remote) {
            auto made = std::make_unique<ERRemoteJob>(this, t->remoteServerId());
            remote = made.get();
            addRemoteJob(made.release());
        }
        t->remoteJob(remote);
        remote->addTask(t);
    });
}

int ERJob::isJobFinished() const {
    return erlist::all<ERTask>(tasks_, [](ERTask* t) { return t->isTaskFinished(); });
}

int ERJob::didJobFail() const {
    if (erlist::first<ERTask>(tasks_, [](ERTask* t) { return t->didTaskFail(); })) return 1;
    return state_ == Failed;
}

void ERJob::workoutState() {
    if (isJobFinished()) {
        state_ = Cleaning;
        return;
    }
    const bool running = erlist::first<ERTask>(tasks_, [](ERTask* t) {
        const ERTask::State s = t->state();
        return s == ERTask::Running || s == ERTask::Collecting || s == ERTask::Rerun;
    });
    state_ = running ? Running : Starting;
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
    erlist::each<ERTask>(tasks_, [&](ERTask* t) {
        t->errorMessage(message);
        t->state(ERTask::Failed);
    });
    errorMessage_ = message;
    state_ = Failed;
}

RWTime ERJob::rerunTask() const {
    const ERTask* t =
        erlist::first<ERTask>(tasks_, [](ERTask* t) { return t->state() == ERTask::Rerun; });
    return t ? t->jobTime() : RWTime(0UL);
}

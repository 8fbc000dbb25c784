#include "aggcore/agjob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <memory>
#include <set>

#include "aggcore/agdef.h"
#include "gwmodel/gateway.h"
#include "kit/thread.h"
#include "lookups/lookupcontext.h"
#include "sockipc/socketstream.h"
#include "tracelog/trace.h"

namespace {

const bool jobTrace = std::getenv("CV_AG_JOB_TRACE") != nullptr;
const bool generatorTrace = std::getenv("CV_AG_JOBGENERATOR_TRACE") != nullptr;

RWEString logDirectory() {
    const char* dir = std::getenv("CV_AG_LOG_DIR");
    return dir ? RWEString(dir) : RWEString();
}

const RWEString theLogDirectory = logDirectory();

RWEString timeText(const RWTime& t) {
    return RWEString(t.asString("%Y/%m/%d %H:%M:%S"));
}

// Opens for appending, close-on-exec, mode 0666 less the umask, never through a symbolic
// link (errno ELOOP); null when it cannot.
std::unique_ptr<std::streambuf> openLog(const RWEString& path) {
    const int fd = ::open(path.data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    // The buffer owns the descriptor and closes it.
    return std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::app);
}

// wait 0: the first item or null at once. Otherwise tries of 500 ms, each followed by the
// calling thread's cancellation point, until an item comes.
template <class T>
T* dequeue(RWTPCPtrQueue<T>& queue, int wait) {
    T* item = nullptr;
    if (!wait) return queue.tryRead(item) ? item : nullptr;
    for (;;) {
        const bool taken = queue.read(item, 500);
        rwServiceCancellation();
        if (taken) return item;
    }
}

// Every live job, for the final statuses at shut-down. Never destroyed: a job may end
// after the static objects.
std::mutex& liveLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<CvAgJob*>& live() {
    static auto* jobs = new std::set<CvAgJob*>;
    return *jobs;
}

}  // namespace

// ---- jobs

int CvAgJob::_nextInternalId = -1;
std::mutex CvAgJob::_nextInternalIdLock;

int CvAgJob::getNextInternalId() {
    std::lock_guard<std::mutex> guard(_nextInternalIdLock);
    return _nextInternalId--;
}

CvAgJob::CvAgJob(RWTime jobTime) : CvAgJob(getNextInternalId(), jobTime) {}

int CvAgJob::liveJobs() {
    std::lock_guard<std::mutex> guard(liveLock());
    return static_cast<int>(live().size());
}

bool CvAgJob::isLive(const CvAgJob* job, int id) {
    std::lock_guard<std::mutex> guard(liveLock());
    return live().count(const_cast<CvAgJob*>(job)) != 0 && job->jobId_ == id;
}

int CvAgJob::failLiveJobs() {
    std::lock_guard<std::mutex> guard(liveLock());
    for (CvAgJob* job : live()) {
        job->setFailed(1);
        // A listed task is not destroyed while the job's lock is held (it leaves the list
        // first).
        std::lock_guard<std::mutex> jobGuard(job->lock_);
        for (size_t i = 0; i < job->tasks_.entries(); ++i) {
            auto* task = static_cast<CvAgTask*>(job->tasks_.at(i));
            // The task's remaining units skip their work.
            CvException stopped("Stopped at shut-down before the task ended");
            task->exception(stopped);
            task->setFailed(1);
            job->writeLocked(job->statusText("Task Failed", 1, task->taskId()));
        }
        job->writeLocked(job->statusText("Job Failed", 0, 0));
        if (job->clientFd_ != -1) ::close(job->clientFd_);
        job->clientFd_ = -1;
    }
    return static_cast<int>(live().size());
}

CvAgJob::CvAgJob(int id, RWTime jobTime) : jobTime_(jobTime), startTime_(), jobId_(id), tasks_(10) {
    {
        std::lock_guard<std::mutex> guard(liveLock());
        live().insert(this);
    }
    if (jobTrace) {
        const RWEString message = "Id = " + RWEString(jobId_) + ", Time = " + timeText(jobTime_);
        CvTraceStatic::output("CvAgJob::CvAgJob()", message.data());
    }
}

CvAgJob::~CvAgJob() {
    {
        std::lock_guard<std::mutex> guard(liveLock());
        live().erase(this);
    }
    if (jobTrace) {
        const RWEString message =
            "Id = " + RWEString(jobId_) + ", NumTasks = " + RWEString(numTasks());
        CvTraceStatic::output("CvAgJob::~CvAgJob()", message.data());
    }
    while (tasks_.entries()) {
        auto* task = static_cast<CvAgTask*>(tasks_.at(0));
        tasks_.removeAt(0);
        delete task;
    }
    sendStatusMsg(hasFailed() ? "Job Failed" : "Job Finished", 0, 0);
    std::lock_guard<std::mutex> guard(lock_);
    if (clientFd_ != -1) ::close(clientFd_);
    clientFd_ = -1;
    lookupContext_ = SmartPtr<CvLookupContextBody>();
}

// The task list is read by the progress step of one stage while the data writer removes
// finished tasks: both sides hold the job's lock.
void CvAgJob::addTask(CvAgTask* task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.append(task);
}

void CvAgJob::removeTask(CvAgTask* task) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (tasks_.at(i) == task) {
            tasks_.removeAt(i);
            return;
        }
}

int CvAgJob::numTasks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(tasks_.entries());
}

int CvAgJob::numTasks(RWEString extension) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (size_t i = 0; i < tasks_.entries(); ++i) {
        CvAgDef* def = static_cast<CvAgTask*>(tasks_.at(i))->aggrDef();
        if (def && def->outputFileExtension() == extension) ++n;
    }
    return n;
}

int CvAgJob::getTasks(RWCollection& into) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < tasks_.entries(); ++i) into.insert(tasks_.at(i));
    return static_cast<int>(into.entries());
}

void CvAgJob::setLookupContext(SmartPtr<CvLookupContextBody> context) {
    lookupContext_ = context;
}

double CvAgJob::secondsElapsed() const {
    return static_cast<double>(RWTime().seconds() - startTime_.seconds());
}

int CvAgJob::orderedDataRequired() const {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        if (int ordered = static_cast<CvAgTask*>(tasks_.at(i))->orderedDataRequired())
            return ordered;
    return 0;
}

void CvAgJob::setTotalNumColumns() {
    for (size_t i = 0; i < tasks_.entries(); ++i)
        totalNumColumns_ += static_cast<CvAgTask*>(tasks_.at(i))->getTotalNumColumns();
    if (jobTrace)
        CvTraceStatic::output("CvAgJob::setTotalNumColumns()", RWEString(totalNumColumns_).data());
}

bool CvAgJob::jobPercentComplete(int& percent) {
    std::lock_guard<std::mutex> guard(lock_);
    percent = 0;
    int remaining = 0;
    for (size_t i = 0; i < tasks_.entries(); ++i)
        remaining += static_cast<CvAgTask*>(tasks_.at(i))->columnsStillToProcess();
    percent = CvAgTask::percentage(remaining, totalNumColumns_);
    if (percent >= lastReported_ + 10) {
        lastReported_ = percent;
        return true;
    }
    return false;
}

void CvAgJob::write(const RWEString& text) {
    std::lock_guard<std::mutex> guard(lock_);
    writeLocked(text);
}

void CvAgJob::writeLocked(const RWEString& text) {
    // Closed at shut-down (failLiveJobs).
    if (clientFd_ == -1) return;
    ClientSocketStream stream(clientFd_, nullptr);
    stream << text.data();
}

RWEString CvAgJob::statusText(const RWEString& status, int exitCode, int taskId) const {
    return "<AGGREGATOR Job=\"" + RWEString(jobId_) + "\" Task=\"" + RWEString(taskId) +
           "\">\n   <MSG Status=\"" + status + "\"\n        ExitCode=\"" +
           RWEString(exitCode) + "\"/>\n</AGGREGATOR>";
}

void CvAgJob::sendStatusMsg(RWEString status, int exitCode, int taskId) {
    write(statusText(status, exitCode, taskId));
}

void CvAgJob::sendFileDir() {
    if (clientFd_ == -1) return;
    write("<AGGREGATORDIR>\n\t<FILEDIR name=\"" + theLogDirectory + "\"/>\n</AGGREGATORDIR>");
}

void CvAgJob::removeAndDestroy(CvAgTask* task) {
    CvAgJob* job = task->job();
    if (job) job->removeTask(task);
    delete task;
    if (job && job->numTasks() == 0) delete job;
}

// ---- tasks

int CvAgTask::percentage(int remaining, int total) {
    if (total == 0) return 0;
    const float share = static_cast<float>(remaining) / static_cast<float>(total);
    const float scaled = share * 100.0f;
    const float left = 100.0f - scaled;
    return static_cast<int>(left);
}

CvAgTask::CvAgTask(CvAgJob* job, int taskId) : job_(job), taskId_(taskId) {
    setLogStream();
}

CvAgTask::~CvAgTask() {
    delete def_;
    def_ = nullptr;
    delete exception_;
    exception_ = nullptr;
    if (job_) {
        if (hasFailed()) {
            job_->setFailed(1);
            job_->sendStatusMsg("Task Failed", 1, taskId_);
        } else {
            job_->sendStatusMsg("Task Finished", 1, taskId_);
        }
    }
    entries_.clearAndDestroy();
    lookupContext_ = SmartPtr<CvLookupContextBody>();
    resultGateway_ = CvGatewayHandle();
    log_.flush();
    log_.rdbuf(nullptr);
    logBuffer_.reset();
}

void CvAgTask::setLogStream() {
    RWEString dir = theLogDirectory;
    if (dir.isNull()) dir = "./";
    logPath_ = dir + "/AG_" + RWEString(job_ ? job_->jobId() : 0) + "_" + RWEString(taskId_);
    logBuffer_ = openLog(logPath_);
    if (!logBuffer_)
        throw CvException("Unable to open task log file " + logPath_ +
                          (errno == ELOOP ? RWEString(": it is a symbolic link") : RWEString()));
    log_.rdbuf(logBuffer_.get());
    writeLogPreamble();
}

void CvAgTask::writeLogPreamble() {
    const std::string plus20(20, '+');
    const std::string plus47(47, '+');
    const std::string plus80(80, '+');
    log_ << plus20 << "TASK LOG FILE" << plus47 << '\n' << std::flush;
    log_ << "Start Time = " << RWTime().asString().data() << '\n' << std::flush;
    log_ << "Task Id = " << taskId_ << '\n' << std::flush;
    log_ << "Job Id = " << (job_ ? job_->jobId() : 0) << '\n' << std::flush;
    log_ << "Job Time = " << (job_ ? job_->jobTime().asString().data() : "") << '\n' << std::flush;
    log_ << plus80 << '\n' << std::flush;
}

void CvAgTask::aggrDef(CvAgDef* def) {
    def_ = def;
    if (def) {
        postAggrCount_ = def->numColumns();
        orderedData_ = def->orderedDataRequired();
    }
}

int CvAgTask::rowsProcessed() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return rowsProcessed_;
}

int CvAgTask::getTotalNumColumns() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return totalNumColumns_;
}

void CvAgTask::validateExpressions(CvPackage* package) {
    if (def_) def_->validateExpressions(package);
}

void CvAgTask::setLookupContext(SmartPtr<CvLookupContextBody> context) {
    lookupContext_ = context;
}

double CvAgTask::secondsElapsed() const {
    return static_cast<double>(RWTime().seconds() - startTime_.seconds());
}

void CvAgTask::addExpectedResult(int blockId) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int columns = def_ ? def_->numColumns() : 0;
    entries_.append(new CvAgBlockEntry(blockId, columns));
    totalNumColumns_ = static_cast<int>(entries_.entries()) * columns;
}

CvAgBlockEntry* CvAgTask::findEntryLocked(int blockId) {
    for (size_t i = 0; i < entries_.entries(); ++i) {
        auto* entry = static_cast<CvAgBlockEntry*>(entries_.at(i));
        if (entry->blockId() == blockId) return entry;
    }
    return nullptr;
}

CvAgBlockEntry* CvAgTask::findBlockEntry(int blockId) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return findEntryLocked(blockId);
}

void CvAgTask::pushResult(CvAgBlockResult result) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!result.isValid()) return;
    if (CvException* e = result.exception()) exception(*e);
    CvAgBlockDef* block = result.getBlockDef();
    if (!block) return;
    if (CvAgBlockEntry* entry = findEntryLocked(block->blockId())) entry->setResult(result);
}

void CvAgTask::finishedBlock(CvAgBlockResult result) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!result.isValid() || !result.getBlockDef()) return;
    CvAgBlockEntry* entry = findEntryLocked(result.getBlockDef()->blockId());
    if (!entry) return;
    if (entry->finishedColumn() > 0) return;
    if (entry->hasResult()) {
        CvGatewayHandle gateway = entry->getResult().getGateway();
        if (gateway.isValid()) rowsProcessed_ += gateway.nObjects();
    }
    for (size_t i = 0; i < entries_.entries(); ++i)
        if (entries_.at(i) == entry) {
            entries_.removeAt(i);
            break;
        }
    delete entry;
}

bool CvAgTask::anyBlocksPending() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (size_t i = 0; i < entries_.entries(); ++i)
        if (static_cast<CvAgBlockEntry*>(entries_.at(i))->hasResult()) return true;
    return false;
}

CvAgBlockResult CvAgTask::findNextValidBlock(int take) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bool missing = false;
    for (size_t i = 0; i < entries_.entries(); ++i) {
        auto* entry = static_cast<CvAgBlockEntry*>(entries_.at(i));
        if (!entry->hasResult()) {
            missing = true;
            continue;
        }
        if (entry->beingProcessed()) continue;
        if (orderedData_ && missing) return CvAgBlockResult();
        if (take) entry->beingProcessed(1);
        return entry->getResult();
    }
    return CvAgBlockResult();
}

CvAgBlockResult CvAgTask::getNextBlock() {
    return findNextValidBlock(1);
}

CvAgBlockResult CvAgTask::peekNextBlock() {
    return findNextValidBlock(0);
}

bool CvAgTask::anyBlocksToProcess() {
    return findNextValidBlock(0).isValid();
}

int CvAgTask::columnsStillToProcess() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int remaining = 0;
    for (size_t i = 0; i < entries_.entries(); ++i)
        remaining += static_cast<CvAgBlockEntry*>(entries_.at(i))->outstandingColumns();
    percentComplete_ = percentage(remaining, totalNumColumns_);
    return remaining;
}

bool CvAgTask::reportPercentComplete(int& percent) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    percent = percentComplete_;
    if (percent >= lastReported_ + 10) {
        lastReported_ = percent;
        return true;
    }
    return false;
}

CvException* CvAgTask::exception() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return exception_;
}

void CvAgTask::exception(CvException& e) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!exception_) exception_ = new CvException(e);
}

CvGatewayHandle CvAgTask::resultGateway() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!resultGatewayBuilt_) {
        auto* gateway = new CvGateway();
        resultGateway_ = CvGatewayHandle(gateway);
        if (def_) {
            RWTime time = job_ ? job_->jobTime() : RWTime();
            def_->buildResultGateway(gateway, time);
        }
        resultGatewayBuilt_ = 1;
    }
    return resultGateway_;
}

int CvAgTask::decrementPostAggrCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return --postAggrCount_;
}

// A task whose job ends here forgets it: destroying the task later reports nothing.
void CvAgTask::deregisterTask() {
    if (!job_) return;
    job_->removeTask(this);
    if (job_->numTasks() == 0) {
        delete job_;
        job_ = nullptr;
    }
}

// ---- queues

CvAgJobProducer::CvAgJobProducer() = default;

CvAgJobProducer::~CvAgJobProducer() {
    shutdownConditional();
    while (CvAgJob* job = dequeueJob(0)) delete job;
}

void CvAgJobProducer::enqueueJob(CvAgJob* job) {
    queue_.write(job);
}

CvAgJob* CvAgJobProducer::dequeueJob(int wait) {
    return dequeue(queue_, wait);
}

CvAgTaskProducer::CvAgTaskProducer() = default;

// A queued task is still listed by its job: the job ends with its last task.
CvAgTaskProducer::~CvAgTaskProducer() {
    shutdownConditional();
    while (CvAgTask* task = dequeueTask(0)) CvAgJob::removeAndDestroy(task);
}

void CvAgTaskProducer::enqueueTask(CvAgTask* task) {
    queue_.write(task);
}

CvAgTask* CvAgTaskProducer::dequeueTask(int wait) {
    return dequeue(queue_, wait);
}

CvAgInput::~CvAgInput() = default;

CvAgJobGenerator::CvAgJobGenerator() : Selector(nullptr) {
    CvTraceStatic::output("CvAgJobGenerator::CvAgJobGenerator()", "");
}

CvAgJobGenerator::~CvAgJobGenerator() {
    shutdownConditional();
    CvTraceStatic::output("CvAgJobGenerator::~CvAgJobGenerator()", "Shut down");
    inputs_.clearAndDestroy();
}

void CvAgJobGenerator::addInput(CvAgInput* input) {
    inputs_.append(input);
    if (generatorTrace) {
        const RWEString message = "Num  inputs = " + RWEString(numInputs());
        CvTraceStatic::output("CvAgJobGenerator::addInput()", message.data());
    }
}

void CvAgJobGenerator::processJob(CvAgJob* job) {
    job->sendFileDir();
    job->sendStatusMsg("Job Starting", 1, 0);
    RWOrdered tasks;
    job->getTasks(tasks);
    for (size_t i = 0; i < tasks.entries(); ++i)
        job->sendStatusMsg("Task Starting", 1, static_cast<CvAgTask*>(tasks.at(i))->taskId());
    enqueueJob(job);
}

void CvAgJobGenerator::run() {
    CvTraceStatic::output("CvAgJobGenerator::run()", "");
    for (;;) {
        serviceCancellation();
        try {
            dispatch(1000);
        } catch (CvException& e) {
            const RWEString message = "Exception caught: " + e.asString();
            CvTraceStatic::output("CvAgJobGenerator::run()", message.data());
        }
    }
}
